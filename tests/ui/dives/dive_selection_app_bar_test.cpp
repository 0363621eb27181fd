/*
 * Drives the selection bar inside a complete app shell, over a real dive log, by clicking widgets
 * found by object name and reading back both the screen and the stores. The dive list loads in the
 * background, so a test fills its log, calls open(), and from then on brackets each write with
 * wrote() before it and waitLoaded() after it. Selection changes go through the notifier, and the
 * tests let pending events run before they look at the bar.
 */
#include "ui/dives/dive_selection_app_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "data/preferences_store.h"
#include "dive_list_test_log.h"
#include "platform/settings/settings_notifier.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/dives/dive_list_view.h"
#include "ui/dives/renumber_dialog.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/active_theme_builder.h"
#include "ui/theme/bundled_fonts.h"

namespace kb::ui {
namespace {

using test::DiveListTestLog;
using test::spinUntil;

// Seconds since the epoch, 10:00 UTC. It lies before the imported April dives, so dives built from
// it are the oldest in the log.
constexpr std::int64_t kSelection1Mar2026 = 1772359200;

// Finds a dialog that is a window of its own. Hidden ones are passed over, so a dialog closed
// earlier in the test is not taken for the one just opened. The result is null if no name matches
// or the match is not a W.
template <typename W = QWidget>
W* selectionTopLevel(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == name)
            return qobject_cast<W*>(top);
    return nullptr;
}

// Holds the settings, theme and window of one test. The member order matters: the store needs the
// directory's path, the settings need the store, and the theme is built in the constructor body
// once the settings are loaded.
class SelectionBarTest : public testing::Test {
protected:
    SelectionBarTest()
        : store(QString::fromStdString(dir.file("preferences.json").string()))
        , settings(store)
    {
        registerBundledFonts();
        settings.load();
        theme = std::make_unique<ActiveThemeBuilder>(settings, ActiveThemeBuilder::applyToApplication());
    }

    // Shows the shell over the given log and returns when the first load is published. Dives and
    // annotations written before this call are part of that load and need no wrote().
    void open(DiveListTestLog& log)
    {
        window = std::make_unique<QMainWindow>();
        window->resize(480, 820);
        shell = new AppShell(settings, nullptr, nullptr);
        shell->attachDiveList(log.dives(), log.annotations(), log.merges());
        window->setCentralWidget(shell);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        waitLoaded();
    }

    /// Waits until the list shows everything written so far; after a write
    /// (see wrote()) that takes the load its committed change starts, which
    /// comes a throttle window after the commit.
    void waitLoaded()
    {
        // A finished load is not enough after a write, since the list may still be showing the
        // state before it. If wrote() noted 0 change loads, this waits until the count is at least
        // 1 and no load is running.
        ASSERT_TRUE(spinUntil([&] {
            return notifier().publishCount() > 0 && !notifier().loading() &&
                notifier().changeLoads() > changeLoadsAtWrite;
        }));
    }
    /// Call just before anything writes dives, annotations or merge links.
    void wrote() { changeLoadsAtWrite = notifier().changeLoads(); }
    // At -1 even a count of 0 passes, so the wait in open() is content with the initial load.
    int changeLoadsAtWrite = -1;

    // Valid only after open(), which creates the shell and attaches the list.
    DiveListNotifier& notifier() { return *shell->diveList(); }
    template <typename W = QWidget>
    W* find(const char* name)
    {
        return window->findChild<W*>(QString::fromLatin1(name));
    }
    QString title() { return find<QLabel>("dive-selection-title")->text(); }

    void TearDown() override { window.reset(); }

    test::TempDir dir;
    PreferencesStore store;
    SettingsNotifier settings;
    std::unique_ptr<ActiveThemeBuilder> theme;
    std::unique_ptr<QMainWindow> window;
    // Owned by the window as its central widget, so it goes when the window does.
    AppShell* shell = nullptr;
};

// With an empty log, selecting all enters selection mode without a dive. The selection bar must
// then take the shell bar's place, and cancelling must swap them back.
TEST_F(SelectionBarTest, ZeroSelectedDisablesRenumberAndOneSelectedExplainsTheMerge)
{
    DiveListTestLog log(false);
    open(log);
    EXPECT_FALSE(find("dive-selection-app-bar")->isVisible());
    notifier().selectAll(); // nothing to select: selection mode with 0 dives
    QCoreApplication::processEvents();
    EXPECT_TRUE(find("dive-selection-app-bar")->isVisible());
    EXPECT_FALSE(find("shell-app-bar")->isVisible());
    EXPECT_EQ(title(), QStringLiteral("0 selected"));
    EXPECT_FALSE(find<QToolButton>("dive-selection-renumber")->isEnabled());
    test::saveScreenshot(*window, QStringLiteral("dive-selection-zero"));

    find<QToolButton>("dive-selection-cancel")->click();
    EXPECT_FALSE(notifier().selectionMode());
    EXPECT_FALSE(find("dive-selection-app-bar")->isVisible());
    EXPECT_TRUE(find("shell-app-bar")->isVisible());
}

TEST_F(SelectionBarTest, MergingTwoDivesTwentyMinutesApartThroughTheBar)
{
    DiveListTestLog log;
    const std::string a = log.store({.number = 901, .startUtc = kSelection1Mar2026});
    // The first dive lasts the default 30 minutes, so a start 50 minutes after its start leaves 20
    // minutes at the surface.
    const std::string b = log.store({.number = 902, .startUtc = kSelection1Mar2026 + 50 * 60});
    open(log);

    notifier().enterSelectionMode(a);
    QCoreApplication::processEvents();
    auto* merge = find<QToolButton>("dive-selection-merge");
    EXPECT_EQ(title(), QStringLiteral("1 selected"));
    EXPECT_EQ(merge->toolTip(), QStringLiteral("Select at least 2 dives to merge."));
    // With one dive selected the button still takes the click, but answers with the message and
    // writes no link.
    merge->click();
    ASSERT_NE(MessageBar::current(shell), nullptr);
    EXPECT_EQ(MessageBar::current(shell)->text(), QStringLiteral("Select at least 2 dives to merge."));
    EXPECT_TRUE(log.merges().getActiveLinks().empty());

    notifier().toggleSelected(b);
    QCoreApplication::processEvents();
    EXPECT_EQ(merge->toolTip(), QStringLiteral("Merge selected dives"));
    test::saveScreenshot(*window, QStringLiteral("dive-selection-two"));
    wrote();
    merge->click();
    // The merge is done when the mode has ended and there are two active links, one for each dive.
    ASSERT_TRUE(spinUntil([&] { return !notifier().selectionMode() && log.merges().getActiveLinks().size() == 2; }));
    waitLoaded();
    DiveListModel& model = shell->diveListScreen()->model();
    const int row = *model.rowOfDive(a);
    EXPECT_EQ(model.rowAt(row).kind, DiveListModel::RowKind::merged);
    // Both ids must lead to the same row, as the merged pair takes up one row in the list.
    EXPECT_EQ(model.rowOfDive(b), row);
    // The rows can be in place while their series are still pending, and the screenshot should
    // show them complete.
    ASSERT_TRUE(spinUntil([&] { return model.pendingSeries() == 0; }));
    shell->diveListScreen()->view().scrollToBottom();
    QCoreApplication::processEvents();
    test::saveScreenshot(*window, QStringLiteral("dive-list-merged-row"));
}

TEST_F(SelectionBarTest, TheRenumberDialogAppliesItsStartToTheSelection)
{
    DiveListTestLog log;
    open(log);
    // The later dive is selected first, so the numbers checked below can only come from date
    // order, not from the order of selection.
    notifier().enterSelectionMode(log.idOf(716));
    notifier().toggleSelected(log.idOf(715));
    QCoreApplication::processEvents();
    find<QToolButton>("dive-selection-renumber")->click();
    auto* dialog = selectionTopLevel<RenumberDialog>(QStringLiteral("renumber-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("renumber-title")->text(), QStringLiteral("Renumber 2 dives"));
    auto* field = dialog->findChild<QLineEdit*>("renumber-start");
    auto* preview = dialog->findChild<QLabel*>("renumber-preview");
    EXPECT_EQ(field->text(), QStringLiteral("1"));
    EXPECT_EQ(preview->text(), QStringLiteral("#1 → #2 · by date (oldest first)"));
    // Selects the suggested 1 so that the typed 0 replaces it instead of following it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("0"));
    EXPECT_EQ(preview->text(), QStringLiteral("#0 → #1 · by date (oldest first)"));
    QTest::keyClicks(field, QStringLiteral("x- 4"));
    EXPECT_EQ(field->text(), QStringLiteral("04")); // letters, signs and blanks are refused
    test::saveScreenshot(*dialog, QStringLiteral("dive-renumber-dialog"));
    wrote();
    dialog->findChild<QPushButton*>("renumber-apply")->click();
    ASSERT_TRUE(spinUntil([&] { return !notifier().selectionMode(); }));
    waitLoaded();
    // The field's "04" counts as 4: the older dive 715 gets 4 and 716 gets 5.
    EXPECT_EQ(log.annotations().get(log.idOf(715))->userDiveNumber, 4);
    EXPECT_EQ(log.annotations().get(log.idOf(716))->userDiveNumber, 5);
    // Dive 717 was not selected and counts on from 5. Without the renumbering it would be 7, as
    // the log starts at 711.
    EXPECT_EQ(notifier().sequenceByDiveId().at(log.idOf(717)), 6);
}

TEST_F(SelectionBarTest, ResetToAutomaticAndCancel)
{
    DiveListTestLog log;
    // Written before open(), so the first load already contains the number 50.
    log.annotate(log.idOf(713), std::nullopt, {}, {}, 50);
    open(log);
    notifier().enterSelectionMode(log.idOf(713));
    QCoreApplication::processEvents();
    find<QToolButton>("dive-selection-renumber")->click();
    auto* dialog = selectionTopLevel<RenumberDialog>(QStringLiteral("renumber-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("renumber-title")->text(), QStringLiteral("Renumber 1 dive"));
    dialog->findChild<QPushButton*>("renumber-cancel")->click();
    // Runs whatever the cancel click may have queued, so the checks below would notice a write or
    // an ended selection.
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_TRUE(notifier().selectionMode());
    EXPECT_EQ(log.annotations().get(log.idOf(713))->userDiveNumber, 50);

    find<QToolButton>("dive-selection-renumber")->click();
    dialog = selectionTopLevel<RenumberDialog>(QStringLiteral("renumber-dialog"));
    ASSERT_NE(dialog, nullptr);
    wrote();
    dialog->findChild<QPushButton*>("renumber-reset")->click();
    ASSERT_TRUE(spinUntil([&] { return !notifier().selectionMode(); }));
    waitLoaded();
    EXPECT_EQ(log.annotations().get(log.idOf(713))->userDiveNumber, std::nullopt);
    // Without its own number the dive falls back to its place in the log: 711, 712, 713 gives 3.
    EXPECT_EQ(notifier().sequenceByDiveId().at(log.idOf(713)), 3);
}

} // namespace
} // namespace kb::ui
