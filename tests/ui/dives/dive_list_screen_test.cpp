#include "ui/dives/dive_list_screen.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <unordered_map>

#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "dive_list_test_log.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/dives/dive_filter_sheet.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_view.h"
#include "ui/dives/dive_row_delegate.h"
#include "ui/dives/dive_tile_painter.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/message_bar.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using test::DiveListTestLog;
using test::shownTopLevel;
using test::spinUntil;

constexpr std::int64_t k1Mar2026 = 1772359200; // 10:00 UTC

// The screen over a log in a themed window; the notifier outlives the window.
// With `otherPage` the screen is one page of two, as in the shell's tabs;
// the other holds a gas menu, as the planner does.
class ScreenHarness {
public:
    explicit ScreenHarness(DiveListTestLog& log, DiveListNotifier::Options options = {}, bool otherPage = false)
        : notifier(log.dives(), log.annotations(), log.merges(), std::move(options))
    {
        host = std::make_unique<test::ThemedHost>("wreck", 0);
        // Dialogs, sheets and menus are windows of their own: they take the
        // application's theme, as in the running program.
        AppTheme::apply(*qApp, AppTheme::dataFor(AppThemes::byId("wreck")));
        if (!otherPage) {
            screen = host->hold(new DiveListScreen(notifier));
            return;
        }
        pages = host->hold(new QStackedWidget);
        screen = new DiveListScreen(notifier);
        pages->addWidget(screen);
        auto* other = new QWidget;
        gasMenu = new QComboBox(other);
        gasMenu->addItems({QStringLiteral("EAN32"), QStringLiteral("EAN50")});
        pages->addWidget(other);
    }
    ~ScreenHarness()
    {
        host.reset();
        notifier.dispose();
    }

    void show() { host->showAt(QSize(440, 860)); }

    /// Waits until the list shows everything written so far: a load has
    /// published and none runs, and after a write (see wrote()) the load its
    /// committed change starts has run too. That one comes a throttle window
    /// after the commit, so a load that ended earlier (the delete's own)
    /// proves nothing about it.
    void waitLoaded()
    {
        ASSERT_TRUE(spinUntil([&] {
            return notifier.publishCount() > 0 && !notifier.loading() && notifier.changeLoads() > changeLoadsAtWrite;
        }));
    }
    /// Call just before anything writes dives, annotations or merge links.
    void wrote() { changeLoadsAtWrite = notifier.changeLoads(); }

    template <typename W = QWidget>
    W* find(const QString& name)
    {
        return host->findChild<W*>(name);
    }

    QRect rowRect(const std::string& diveId)
    {
        const auto row = screen->model().rowOfDive(diveId);
        EXPECT_TRUE(row.has_value()) << diveId;
        DiveListView& view = screen->view();
        view.scrollTo(screen->model().index(row.value_or(0)));
        QCoreApplication::processEvents();
        return view.visualRect(screen->model().index(row.value_or(0)));
    }

    void shot(const QString& name)
    {
        QCoreApplication::processEvents();
        test::saveScreenshot(*host, name);
    }

    /// Deletes the dive from the keyboard, as the diver does, and waits for
    /// its bar; the bar as it was first seen (null when none came; it may
    /// have gone since, by its timer).
    QPointer<MessageBar> deleteByKeyboard(const std::string& diveId)
    {
        DiveListView& view = screen->view();
        view.setCurrentIndex(screen->model().index(*screen->model().rowOfDive(diveId)));
        view.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&view, Qt::Key_Delete);
        auto* dialog = shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"));
        if (!dialog)
            return nullptr;
        // Caught as it shows: on a loaded machine a bar with a short time
        // can come and go within one turn of the event loop.
        struct BarCatcher : QObject {
            QPointer<MessageBar> bar;
            bool seen = false;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Show && qobject_cast<MessageBar*>(watched)) {
                    bar = static_cast<MessageBar*>(watched);
                    seen = true;
                }
                return false;
            }
        } catcher;
        qApp->installEventFilter(&catcher);
        wrote();
        dialog->findChild<QPushButton*>("dive-delete-confirm")->click();
        barSeen = spinUntil([&] { return catcher.seen; });
        qApp->removeEventFilter(&catcher);
        QPointer<MessageBar> bar = catcher.bar;
        if (!barSeen)
            return nullptr;
        // Back from the dialog: the window's shortcuts answer again.
        host->activateWindow();
        (void)QTest::qWaitForWindowActive(host.get());
        waitLoaded();
        return bar;
    }

    DiveListNotifier notifier;
    std::unique_ptr<test::ThemedHost> host;
    DiveListScreen* screen = nullptr;
    QStackedWidget* pages = nullptr;
    QComboBox* gasMenu = nullptr;
    /// Whether the last deleteByKeyboard saw its bar.
    bool barSeen = false;
    /// changeLoads() before the last write (none yet: -1).
    int changeLoadsAtWrite = -1;
};

TEST(DiveListScreenEmpty, ShowsTheProgressWhileTheFirstLoadRunsThenNoDivesYet)
{
    DiveListTestLog log(false);
    QSemaphore release;
    DiveListNotifier::Options options;
    options.beforeListRead = [&release](int) { release.acquire(); };
    ScreenHarness h(log, options);
    h.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.find("dive-list-loading")->isVisible());
    h.shot("dive-list-loading");

    release.release(100);
    h.waitLoaded();
    EXPECT_TRUE(h.find("dive-list-empty")->isVisible());
    EXPECT_EQ(h.find<QLabel>("dive-list-empty-text")->text(), QStringLiteral("No dives yet"));
    EXPECT_FALSE(h.find("dive-list-search")->isVisible());
    h.shot("dive-list-no-dives");
}

class DiveListScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        log.annotate(log.idOf(711), "Wreck", {"Sam", "Kim"}, {"night"});
        log.annotate(log.idOf(714), "Reef", {"Jo"});
        groupId = log.merges().mergeDives(std::vector<std::string>{log.idOf(712), log.idOf(713)});
        marchA = log.store({.number = 901, .startUtc = k1Mar2026});
        marchB = log.store({.number = 902, .startUtc = k1Mar2026 + 50 * 60});
        h = std::make_unique<ScreenHarness>(log);
        h->show();
        h->waitLoaded();
    }
    void TearDown() override { h.reset(); }

    DiveListModel& model() { return h->screen->model(); }

    int rowsOfKind(DiveListModel::RowKind kind)
    {
        int count = 0;
        for (int r = 0; r < model().rowCount(); ++r)
            count += model().rowAt(r).kind == kind;
        return count;
    }

    DiveListTestLog log;
    std::string groupId;
    std::string marchA;
    std::string marchB;
    std::unique_ptr<ScreenHarness> h;
};

TEST_F(DiveListScreenTest, ShowsDivesByMonthWithTheMergedGroupAsOneRow)
{
    EXPECT_TRUE(h->find("dive-list-content")->isVisible());
    ASSERT_GT(model().rowCount(), 0);
    EXPECT_EQ(model().rowAt(0).kind, DiveListModel::RowKind::header);
    EXPECT_EQ(model().rowAt(0).header, QStringLiteral("April 2026"));
    EXPECT_EQ(rowsOfKind(DiveListModel::RowKind::header), 2);
    EXPECT_EQ(rowsOfKind(DiveListModel::RowKind::merged), 1);
    EXPECT_EQ(rowsOfKind(DiveListModel::RowKind::single), 8);
    // The newest row reads its running number and site.
    const int row711 = *model().rowOfDive(log.idOf(711));
    EXPECT_EQ(model().data(model().index(row711), Qt::DisplayRole).toString(), QStringLiteral("#3 · Wreck"));
    // Every painted row's thumbnail arrives.
    ASSERT_TRUE(spinUntil([&] { return model().pendingSeries() == 0; }));
    h->host->repaint();
    ASSERT_TRUE(spinUntil([&] { return model().pendingSeries() == 0; }));
    h->shot("dive-list-loaded");
}

// A committed change that leaves every row in place (same dive or group, same
// month, same height) repaints the rows in place and shares the load's rows;
// any change to which rows there are, or to a row's height, takes out and
// puts in the rows it moves: never a reset of the whole list.
TEST_F(DiveListScreenTest, AChangeKeepsTheRowsWhenItMovesNoneAndPatchesThemOtherwise)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        bool keepsRows;
    };
    const std::string marchAId = marchA;
    const std::vector<Case> cases{
        {"site-renamed", [&] { log.annotate(log.idOf(714), "Blue Hole", {"Jo"}); }, true},
        {"first-annotation-without-buddies", [&] { log.annotate(log.idOf(716), "Arch"); }, true},
        {"buddy-line-added", [&] { log.annotate(log.idOf(716), "Arch", {"Kim"}); }, false},
        {"dive-added", [&] { (void)log.store({.number = 903, .startUtc = k1Mar2026 + 7200}); }, false},
        {"moved-to-an-earlier-month",
         [&] {
             log.syncDatabase().execute("UPDATE dives SET start_time = ? WHERE id = ?",
                                        {k1Mar2026 - 20 * 86400, marchAId});
         },
         false},
        {"merged", [&] { (void)log.merges().mergeDives(std::vector<std::string>{log.idOf(715), log.idOf(716)}); },
         false},
    };
    QSignalSpy resets(&model(), &DiveListModel::modelReset);
    QSignalSpy changed(&model(), &DiveListModel::dataChanged);
    QSignalSpy inserted(&model(), &DiveListModel::rowsInserted);
    QSignalSpy removed(&model(), &DiveListModel::rowsRemoved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype resetsBefore = resets.count();
        changed.clear();
        inserted.clear();
        removed.clear();
        h->wrote();
        c.change();
        h->waitLoaded();
        EXPECT_EQ(resets.count() - resetsBefore, 0);
        EXPECT_EQ(inserted.count() + removed.count() == 0, c.keepsRows);
        if (c.keepsRows) {
            EXPECT_GE(changed.count(), 1);
        }
        // The rows are the load's own, not a copy.
        EXPECT_EQ(model().items().data(), h->notifier.listItems().data());
        EXPECT_EQ(h->screen->filteredDives().data(), h->notifier.dives().data());
        h->shot(QStringLiteral("dive-list-change-%1").arg(QString::fromLatin1(c.name)));
    }
    const int row714 = *model().rowOfDive(log.idOf(714));
    EXPECT_TRUE(model().data(model().index(row714), Qt::DisplayRole).toString().endsWith(" · Blue Hole"));
    EXPECT_EQ(model().rowAt(model().rowCount() - 2).header, QStringLiteral("February 2026"));

    // A row taken out at once (a delete) goes alone; a reload reads every
    // dive anew, shares no row with the list and goes in as one reset,
    // which brings the row back.
    const std::string gone = log.idOf(717);
    const qsizetype resetsBefore = resets.count();
    const int published = h->notifier.publishCount();
    removed.clear();
    model().removeDive(gone);
    EXPECT_FALSE(model().rowOfDive(gone).has_value());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(resets.count() - resetsBefore, 0);
    h->screen->refresh();
    ASSERT_TRUE(spinUntil([&] { return h->notifier.publishCount() > published && !h->notifier.loading(); }));
    EXPECT_EQ(resets.count() - resetsBefore, 1);
    EXPECT_TRUE(model().rowOfDive(gone).has_value());
}

TEST_F(DiveListScreenTest, ANewSearchShowsItsMatchesFromTheTop)
{
    h->host->resize(440, 360); // short: the list scrolls
    QCoreApplication::processEvents();
    QScrollBar* bar = h->screen->view().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    h->screen->setQuery(QStringLiteral("2026"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0) << "the newest matches were left above the view";
    bar->setValue(bar->maximum());
    h->screen->setQuery(QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(DiveListScreenTest, TypingIsDebouncedIntoOneFilterPassAndClearingAppliesAtOnce)
{
    auto* search = h->find<QLineEdit>("dive-list-search");
    const int before = h->screen->filterPasses();
    search->setFocus();
    // Five keystrokes well within the debounce of each other.
    QTest::keyClicks(search, QStringLiteral("Mar 2"));
    EXPECT_EQ(h->screen->filterPasses(), before);
    ASSERT_TRUE(spinUntil([&] { return h->screen->filterPasses() == before + 1; }));
    // No second pass is on its way: the debounce has nothing left to run.
    ASSERT_TRUE(test::runQueuedWork());
    for (const QTimer* timer : h->screen->findChildren<QTimer*>())
        EXPECT_FALSE(timer->interval() == DiveListScreen::kSearchDebounceMs && timer->isActive());
    EXPECT_EQ(h->screen->filterPasses(), before + 1);
    EXPECT_EQ(h->screen->filteredDives().size(), 2U);
    EXPECT_EQ(model().rowAt(0).header, QStringLiteral("March 2026"));
    h->shot("dive-list-search-march");

    search->clear();
    QTest::keyClicks(search, QStringLiteral("zzz"));
    ASSERT_TRUE(spinUntil([&] { return h->screen->query() == QStringLiteral("zzz"); }));
    EXPECT_TRUE(h->find("dive-list-no-match")->isVisible());
    EXPECT_EQ(h->find<QLabel>("dive-list-no-match")->text(), QStringLiteral("No dives match."));
    EXPECT_TRUE(search->isVisible() && search->isEnabled());
    h->shot("dive-list-no-match");

    auto* clear = search->findChild<QAction*>("dive-list-search-clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->isVisible());
    const int passes = h->screen->filterPasses();
    clear->trigger();
    EXPECT_EQ(h->screen->filterPasses(), passes + 1);
    EXPECT_TRUE(h->screen->query().isEmpty());
    EXPECT_EQ(h->screen->filteredDives().size(), 10U);
}

TEST_F(DiveListScreenTest, AGroupWithOneMemberPassingShowsThatMemberAlone)
{
    auto* search = h->find<QLineEdit>("dive-list-search");
    search->setText(QStringLiteral("#712"));
    emit search->textEdited(search->text());
    ASSERT_TRUE(spinUntil([&] { return h->screen->query() == QStringLiteral("#712"); }));
    EXPECT_EQ(rowsOfKind(DiveListModel::RowKind::merged), 0);
    EXPECT_EQ(rowsOfKind(DiveListModel::RowKind::single), 1);
}

TEST_F(DiveListScreenTest, FilterChipsReadModeAndSiteAndRemovingOneKeepsTheOther)
{
    h->screen->setFilter(DiveFilterSelection{0, {"Wreck"}, {}, {}});
    EXPECT_EQ(h->find<QLabel>("dive-list-chip-mode-label")->text(), QStringLiteral("Mode: CC"));
    EXPECT_EQ(h->find<QLabel>("dive-list-chip-site-Wreck-label")->text(), QStringLiteral("Site: Wreck"));
    EXPECT_EQ(h->screen->filteredDives().size(), 1U);
    h->shot("dive-list-filter-chips");

    h->find<QAbstractButton>("dive-list-chip-site-Wreck-remove")->click();
    ASSERT_TRUE(spinUntil([&] { return h->screen->filter().sites.empty(); }));
    EXPECT_EQ(h->screen->filter().mode, 0);
    EXPECT_NE(h->find("dive-list-chip-mode"), nullptr);
}

TEST_F(DiveListScreenTest, HoldingARowSelectsItAndTapsToggleWithoutSwipes)
{
    const QRect rect = h->rowRect(log.idOf(714));
    QWidget* viewport = h->screen->view().viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rect.center());
    // Held until the hold has taken: a loaded machine may fire the timer late.
    EXPECT_TRUE(spinUntil([&] { return h->notifier.selectionMode(); }, 10000));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rect.center());
    EXPECT_TRUE(h->notifier.selectionMode());
    EXPECT_EQ(h->notifier.selectedDiveIds(), std::vector<std::string>{log.idOf(714)});

    const QRect other = h->rowRect(log.idOf(715));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, other.center());
    EXPECT_EQ(h->notifier.selectedCount(), 2);
    // A drag in selection mode does not swipe.
    const int row = *model().rowOfDive(log.idOf(716));
    const QRect drag = h->rowRect(log.idOf(716));
    QTest::mousePress(viewport, Qt::LeftButton, {}, drag.center());
    QMouseEvent move(QEvent::MouseMove, QPointF(drag.center() - QPoint(200, 0)), viewport->mapToGlobal(drag.center()),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &move);
    EXPECT_EQ(model().swipeOffset(row), 0);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, drag.center() - QPoint(200, 0));
    h->shot("dive-list-selection");

    QTest::mouseClick(viewport, Qt::LeftButton, {}, h->rowRect(log.idOf(714)).center());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, h->rowRect(log.idOf(715)).center());
    EXPECT_FALSE(h->notifier.selectionMode());
}

TEST_F(DiveListScreenTest, DeleteThenUndoBringsTheDiveAndItsCarryRowsBack)
{
    db::EquipmentDao& equipment = log.imported().equipmentDao();
    const std::string cylinder = equipment.addCylinder("Bailout", "bailout", 7.0, 232, 1);
    equipment.addBailoutCarry(log.idOf(716), cylinder, 1);
    ASSERT_EQ(equipment.listBailoutCarryWithCylinders(log.idOf(716)).size(), 1U);

    DiveListView& view = h->screen->view();
    view.setCurrentIndex(model().index(*model().rowOfDive(log.idOf(716))));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Delete);
    auto* dialog = shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dive-delete-text")->text(),
              QStringLiteral("Hides #8 from the list. You can undo from the message that appears."));
    test::saveScreenshot(*dialog, QStringLiteral("dive-list-delete-dialog"));
    h->wrote();
    dialog->findChild<QPushButton*>("dive-delete-confirm")->click();

    ASSERT_TRUE(spinUntil([&] { return MessageBar::current(h->screen) != nullptr; }));
    EXPECT_FALSE(model().rowOfDive(log.idOf(716)));
    EXPECT_EQ(MessageBar::current(h->screen)->text(), QStringLiteral("Dive #8 deleted"));
    EXPECT_TRUE(equipment.listBailoutCarryWithCylinders(log.idOf(716)).empty());
    h->waitLoaded();
    EXPECT_EQ(h->notifier.dives().size(), 9U);
    h->shot("dive-list-deleted-undo");

    h->wrote();
    MessageBar::current(h->screen)->findChild<QPushButton*>("message-bar-action")->click();
    ASSERT_TRUE(spinUntil([&] { return h->notifier.dives().size() == 10U; }));
    h->waitLoaded();
    EXPECT_TRUE(model().rowOfDive(log.idOf(716)));
    EXPECT_EQ(equipment.listBailoutCarryWithCylinders(log.idOf(716)).size(), 1U);
}

// The row the keys act on outlives every new list: a deleted dive hands it
// to the next dive (the one before at the end, never a month's header), a
// dive brought back takes it again, a reload keeps it on its dive or on the
// dive that took its place, and a search keeps it on a matching dive or
// starts it at the first match.
TEST_F(DiveListScreenTest, TheCurrentRowStaysOnItsDiveOrTheNextThroughDeletesUndosReloadsAndSearches)
{
    DiveListView& view = h->screen->view();
    const auto currentDive = [&] {
        return view.currentIndex().data(DiveListModel::DiveIdRole).toString().toStdString();
    };
    const auto makeCurrent = [&](const std::string& id) {
        view.setCurrentIndex(model().index(*model().rowOfDive(id)));
        view.setFocus(Qt::TabFocusReason);
    };
    const auto deleteCurrent = [&] {
        QTest::keyClick(&view, Qt::Key_Delete);
        auto* dialog = shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"));
        ASSERT_NE(dialog, nullptr);
        h->wrote();
        dialog->findChild<QPushButton*>("dive-delete-confirm")->click();
        ASSERT_TRUE(spinUntil([&] { return MessageBar::current(h->screen) != nullptr; }));
        h->waitLoaded();
    };
    const auto undo = [&] {
        const std::size_t before = h->notifier.dives().size();
        h->wrote();
        MessageBar::current(h->screen)->findChild<QPushButton*>("message-bar-action")->click();
        ASSERT_TRUE(spinUntil([&] { return h->notifier.dives().size() == before + 1; }));
        h->waitLoaded();
    };

    // Deleted: the next dive; its month's header above is never current.
    makeCurrent(log.idOf(716));
    deleteCurrent();
    EXPECT_EQ(currentDive(), log.idOf(715));
    undo();
    EXPECT_EQ(currentDive(), log.idOf(716)) << "the dive brought back is not the current row";
    EXPECT_TRUE(view.visualRect(view.currentIndex()).intersects(view.viewport()->rect()));
    h->shot("dive-list-undo-current-row");
    // The newest dive, under its month's header: the next one, not the header.
    makeCurrent(log.idOf(718));
    deleteCurrent();
    EXPECT_EQ(currentDive(), log.idOf(717));
    undo();
    EXPECT_EQ(currentDive(), log.idOf(718));
    // The last row: the one before it.
    makeCurrent(marchA);
    deleteCurrent();
    EXPECT_EQ(currentDive(), marchB);
    undo();
    EXPECT_EQ(currentDive(), marchA);

    // A reload keeps the dive; one deleted elsewhere gives its place to the next.
    makeCurrent(log.idOf(715));
    h->screen->refresh();
    h->waitLoaded();
    EXPECT_EQ(currentDive(), log.idOf(715));
    h->wrote();
    log.dives().softDeleteDive(log.idOf(715));
    h->screen->refresh();
    h->waitLoaded();
    ASSERT_FALSE(model().rowOfDive(log.idOf(715)));
    EXPECT_EQ(currentDive(), log.idOf(714));
    h->wrote();
    log.dives().restoreDive(log.idOf(715));
    h->screen->refresh();
    h->waitLoaded();

    // A search that keeps the dive keeps it current; one that drops it
    // starts at the first match.
    makeCurrent(log.idOf(714));
    h->screen->setQuery(QStringLiteral("Reef"));
    EXPECT_EQ(currentDive(), log.idOf(714));
    makeCurrent(log.idOf(714));
    h->screen->setQuery(QStringLiteral("Wreck"));
    EXPECT_EQ(currentDive(), log.idOf(711));
    h->screen->setQuery(QString());
    EXPECT_EQ(currentDive(), log.idOf(711));
}

// Counts the rows the view asks the size of: each is a row laid out.
class CountingRowDelegate : public DiveRowDelegate {
public:
    using DiveRowDelegate::DiveRowDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++asked;
        return DiveRowDelegate::sizeHint(option, index);
    }
    mutable int asked = 0;
};

// Keeping the current row through a new list lays out no row: the list is
// laid out once, when it is painted, not also while the row is kept (on a
// long log every row of the list). The heights the layout reads are the
// painter's, from what the model knew when it set the rows.
TEST_F(DiveListScreenTest, KeepingTheCurrentRowLaysOutNoRowsAndTheRowsKeepThePaintersHeights)
{
    DiveListView& view = h->screen->view();
    auto* counting = new CountingRowDelegate(model(), &view);
    view.setItemDelegate(counting);
    QCoreApplication::processEvents();
    view.setCurrentIndex(model().index(*model().rowOfDive(log.idOf(714))));
    h->find("dive-list-search")->setFocus(Qt::TabFocusReason); // the diver reads, the list has no focus
    QCoreApplication::processEvents();

    // The rows the view asks for while the model takes the deleted row out
    // (the keeper's work runs then), and where the current row is right after.
    QObject probe;
    int askedInReset = -1;
    std::string keptInReset;
    QObject::connect(&model(), &QAbstractItemModel::rowsAboutToBeRemoved, &probe, [&] {
        counting->asked = 0;
        QObject::connect(
            &model(), &QAbstractItemModel::rowsRemoved, &probe,
            [&] {
                askedInReset = counting->asked;
                keptInReset = view.currentKey();
            },
            Qt::SingleShotConnection);
    });

    // Another writer's delete, followed as a change; a reload, which reads
    // every dive anew and resets the list; then a search that keeps the dive.
    h->wrote();
    log.dives().softDeleteDive(log.idOf(716));
    h->waitLoaded();
    EXPECT_EQ(askedInReset, 0) << "keeping the current row laid out the list";
    EXPECT_EQ(keptInReset, "d:" + log.idOf(714));
    askedInReset = -1;
    keptInReset.clear();
    QObject::connect(&model(), &QAbstractItemModel::modelAboutToBeReset, &probe, [&] {
        counting->asked = 0;
        QObject::connect(
            &model(), &QAbstractItemModel::modelReset, &probe,
            [&] {
                askedInReset = counting->asked;
                keptInReset = view.currentKey();
            },
            Qt::SingleShotConnection);
    });
    const int published = h->notifier.publishCount();
    h->screen->refresh();
    ASSERT_TRUE(spinUntil([&] { return h->notifier.publishCount() > published && !h->notifier.loading(); }));
    EXPECT_EQ(askedInReset, 0) << "keeping the current row through the reload laid out the list";
    EXPECT_EQ(keptInReset, "d:" + log.idOf(714));
    counting->asked = 0;
    h->screen->setQuery(QStringLiteral("Reef"));
    EXPECT_EQ(counting->asked, 0) << "a search laid out the list before it was painted";
    EXPECT_EQ(view.currentKey(), "d:" + log.idOf(714));
    h->screen->setQuery(QString());
    EXPECT_EQ(counting->asked, 0);
    EXPECT_EQ(view.currentKey(), "d:" + log.idOf(714));
    QCoreApplication::processEvents();
    h->host->repaint();
    EXPECT_GT(counting->asked, 0) << "the paint laid nothing out";

    // Laid out by the paint: every row as tall as the painter draws it.
    for (const DiveRow& shown : h->notifier.dives()) {
        const db::Dive& dive = *shown;
        const std::optional<int> row = model().rowOfDive(dive.id);
        ASSERT_TRUE(row);
        const bool merged = model().rowAt(*row).kind == DiveListModel::RowKind::merged;
        const db::Dive& drawn = merged ? std::get<MergedGroupItem>(*model().itemAt(*row)).group.earliest() : dive;
        const int tile = diveTileHeight({&drawn, nullptr, h->notifier.annotationOf(drawn.id), std::nullopt});
        EXPECT_EQ(view.visualRect(model().index(*row)).height(),
                  tile + (merged ? DiveRowDelegate::kMergeLineHeight : 0))
            << dive.id;
    }
    EXPECT_GT(view.visualRect(model().index(*model().rowOfDive(log.idOf(711)))).height(),
              view.visualRect(model().index(*model().rowOfDive(log.idOf(715)))).height())
        << "the buddy line took no room";
}

// The list's only dive deleted: nothing is current and the list gives way
// to "No dives yet"; brought back, it is the current row again.
TEST(DiveListScreenCurrentRow, TheOnlyDiveDeletedLeavesNoCurrentRowAndComesBackCurrent)
{
    DiveListTestLog log(false);
    const std::string only = log.store({.number = 901});
    ScreenHarness h(log);
    h.show();
    h.waitLoaded();
    DiveListView& view = h.screen->view();
    view.setCurrentIndex(h.screen->model().index(*h.screen->model().rowOfDive(only)));
    view.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Delete);
    auto* dialog = shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    h.wrote();
    dialog->findChild<QPushButton*>("dive-delete-confirm")->click();
    ASSERT_TRUE(spinUntil([&] { return MessageBar::current(h.screen) != nullptr; }));
    h.waitLoaded();
    EXPECT_FALSE(view.currentIndex().isValid());
    EXPECT_TRUE(h.find("dive-list-empty")->isVisible());
    h.wrote();
    MessageBar::current(h.screen)->findChild<QPushButton*>("message-bar-action")->click();
    ASSERT_TRUE(spinUntil([&] { return h.notifier.dives().size() == 1U; }));
    h.waitLoaded();
    ASSERT_TRUE(view.isVisible());
    EXPECT_EQ(view.currentIndex().data(DiveListModel::DiveIdRole).toString().toStdString(), only);
}

// The sync never deletes in the Subsurface repository: a dive pushed there,
// or imported from there, stays there when it is deleted here, and the
// dialog says so. A dive that never was there gets no such line.
// "Dive #N deleted" with its UNDO goes by its timer; while the keyboard is
// on the bar it waits, so a keyboard diver can reach it and use it.
TEST(DiveListScreenUndoBar, TheDeletedDivesBarTimesOutAndWaitsWhileTheKeyboardIsOnIt)
{
    DiveListTestLog log;
    ScreenHarness h(log);
    h.show();
    h.waitLoaded();
    QPointer<MessageBar> bar = h.deleteByKeyboard(log.idOf(716));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->timeoutMs(), DiveListScreen::kDeletedMessageMs);
    bar->dismiss();

    h.screen->setDeletedMessageMs(150);
    bar = h.deleteByKeyboard(log.idOf(715));
    ASSERT_TRUE(h.barSeen);
    EXPECT_TRUE(spinUntil([&] { return bar.isNull() && !MessageBar::current(h.screen); }))
        << "the UNDO bar never timed out";
    QTest::keyClick(&h.screen->view(), Qt::Key_Z, Qt::ControlModifier);
    // A restore would write at once, or from what the key queued.
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(log.dives().getAllDives().size(), 6U) << "Ctrl+Z acted after its bar had gone";
    h.waitLoaded();
    EXPECT_EQ(h.notifier.dives().size(), 6U);

    h.screen->setDeletedMessageMs(1000);
    bar = h.deleteByKeyboard(log.idOf(714));
    ASSERT_TRUE(bar);
    bar->findChild<QPushButton*>("message-bar-action")->setFocus(Qt::TabFocusReason);
    QTest::qWait(1500);
    ASSERT_TRUE(bar) << "the bar went while the keyboard was on its UNDO";
    h.shot("dive-list-undo-bar-held");
    h.wrote();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return h.notifier.dives().size() == 6U; }));
    h.waitLoaded();
    EXPECT_TRUE(h.screen->model().rowOfDive(log.idOf(714)));
}

// The bar and its Ctrl+Z belong to the list's page: the diver who goes to
// another page finds no bar there, and that page's Ctrl+Z (the planner's,
// on its gas menu) brings no dive back.
TEST(DiveListScreenUndoBar, CtrlZOnAnotherPageBringsNoDiveBack)
{
    DiveListTestLog log;
    ScreenHarness h(log, {}, true);
    h.show();
    h.waitLoaded();
    QPointer<MessageBar> bar = h.deleteByKeyboard(log.idOf(716));
    ASSERT_TRUE(bar);
    ASSERT_EQ(h.notifier.dives().size(), 7U);
    h.pages->setCurrentIndex(1);
    // Gone for the diver at once; the widget itself goes by a deferred delete.
    EXPECT_FALSE(MessageBar::current(h.screen)) << "the bar followed the diver to another page";
    EXPECT_TRUE(spinUntil([&] { return bar.isNull(); })) << "the bar followed the diver to another page";
    h.gasMenu->setFocus(Qt::TabFocusReason);
    QTest::keyClick(h.gasMenu, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(log.dives().getAllDives().size(), 7U) << "another page's Ctrl+Z brought the dive back";
    h.waitLoaded();
    EXPECT_EQ(h.notifier.dives().size(), 7U);
    h.shot("dive-list-undo-bar-gone-on-another-page");
    h.pages->setCurrentIndex(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(MessageBar::current(h.screen));
    EXPECT_FALSE(h.screen->model().rowOfDive(log.idOf(716)));

    // On its own page the key still undoes while the bar shows.
    bar = h.deleteByKeyboard(log.idOf(715));
    ASSERT_TRUE(bar);
    QTest::keyClick(&h.screen->view(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return h.notifier.dives().size() == 7U; }));
    EXPECT_TRUE(spinUntil([&] { return bar.isNull(); })) << "the bar stayed after its undo";
}

TEST_F(DiveListScreenTest, TheDeleteDialogSaysAPushedOrImportedDiveStaysInSubsurface)
{
    log.dives().markSubsurfaceUploaded(std::vector<std::string>{log.idOf(716)}, k1Mar2026);
    log.syncDatabase().execute("UPDATE dives SET parser_version = -1 WHERE id = ?", {log.idOf(715)});
    h->notifier.startLoad();
    ASSERT_TRUE(spinUntil([&] {
        int seen = 0;
        for (const DiveRow& dive : h->notifier.dives())
            seen += (dive->id == log.idOf(716) && dive->subsurfaceUploadedAt) ||
                (dive->id == log.idOf(715) && dive->parserVersion == -1);
        return seen == 2 && !h->notifier.loading();
    }));
    const QString stays = QStringLiteral(" and stays there: deleting it here does not remove it from Subsurface.");
    const struct {
        int number;
        QString note;
        QString shot;
    } cases[] = {
        {716, QStringLiteral("#8 was pushed to Subsurface") + stays, QStringLiteral("dive-list-delete-dialog-pushed")},
        {715, QStringLiteral("#7 came from Subsurface") + stays, QStringLiteral("dive-list-delete-dialog-imported")},
        {714, QStringLiteral("<none>"), QString()},
    };
    DiveListView& view = h->screen->view();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        view.setCurrentIndex(model().index(*model().rowOfDive(log.idOf(c.number))));
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Delete);
        auto* dialog = shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"));
        ASSERT_NE(dialog, nullptr);
        auto* note = dialog->findChild<QLabel*>("dive-delete-subsurface");
        EXPECT_EQ(note ? note->text() : QStringLiteral("<none>"), c.note);
        if (!c.shot.isEmpty())
            test::saveScreenshot(*dialog, c.shot);
        // The answer reaches the screen on a later turn, which then lets the dialog go.
        QPointer<QDialog> asked(dialog);
        dialog->findChild<QPushButton*>("dive-delete-cancel")->click();
        ASSERT_TRUE(spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return asked.isNull();
        }));
    }
    EXPECT_EQ(h->notifier.dives().size(), 10U) << "nothing deleted";
}

TEST_F(DiveListScreenTest, ASwipeAsksFirstAndCancelSlidesTheRowBack)
{
    const QRect rect = h->rowRect(log.idOf(717));
    const int row = *model().rowOfDive(log.idOf(717));
    QWidget* viewport = h->screen->view().viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rect.center());
    for (int dx = 20; dx <= 260; dx += 40) {
        const QPoint at = rect.center() - QPoint(dx, 0);
        QMouseEvent move(QEvent::MouseMove, QPointF(at), viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &move);
    }
    EXPECT_LT(model().swipeOffset(row), -200);
    h->shot("dive-list-swiping");
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rect.center() - QPoint(260, 0));
    auto* dialog = shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>("dive-delete-cancel")->click();
    ASSERT_TRUE(spinUntil([&] { return model().swipeOffset(row) == 0; }));
    EXPECT_TRUE(model().rowOfDive(log.idOf(717)));
    EXPECT_TRUE(log.dives().getDive(log.idOf(717))->deletedAt == std::nullopt);
}

TEST_F(DiveListScreenTest, TheMergedRowOpensTheMergedDiveAndUnmerges)
{
    std::optional<db::MergeMember> opened;
    std::string annotationId;
    QObject::connect(h->screen, &DiveListScreen::openMergedDiveRequested, h->screen,
                     [&](const db::MergeMember& merged, std::optional<std::int64_t>, const std::string& id) {
                         opened = merged;
                         annotationId = id;
                     });
    const QRect rect = h->rowRect(log.idOf(712));
    QWidget* viewport = h->screen->view().viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rect.topLeft() + QPoint(120, 20));
    ASSERT_TRUE(spinUntil([&] { return opened.has_value(); }));
    const std::vector<db::MergeMember> members{
        {*log.dives().getDive(log.idOf(712)), *log.dives().getSamples(log.idOf(712))},
        {*log.dives().getDive(log.idOf(713)), *log.dives().getSamples(log.idOf(713))}};
    const db::MergeMember expected = db::buildMergedDive(members, groupId);
    EXPECT_EQ(opened->dive.id, groupId);
    EXPECT_EQ(opened->samples.sampleCount, expected.samples.sampleCount);
    EXPECT_EQ(opened->dive.durationSeconds, expected.dive.durationSeconds);
    EXPECT_EQ(annotationId, log.idOf(712));
    EXPECT_EQ(shownTopLevel(QStringLiteral("dive-merged-progress")), nullptr);

    QTest::mouseClick(viewport, Qt::LeftButton, {}, DiveRowDelegate::mergeMenuRect(rect).center());
    auto* menu = shownTopLevel<QMenu>(QStringLiteral("dive-merge-menu"));
    ASSERT_NE(menu, nullptr);
    h->shot("dive-list-merge-menu");
    h->wrote();
    menu->findChild<QAction*>("dive-merge-unmerge")->trigger();
    menu->close();
    ASSERT_TRUE(spinUntil([&] { return rowsOfKind(DiveListModel::RowKind::merged) == 0; }));
    h->waitLoaded();
    EXPECT_TRUE(log.merges().getActiveLinks().empty());
}

TEST_F(DiveListScreenTest, OpeningAMergedGroupWithoutSamplesOrWithBadSamplesSaysSoAndClosesTheProgress)
{
    int opened = 0;
    QObject::connect(h->screen, &DiveListScreen::openMergedDiveRequested, h->screen, [&] { ++opened; });
    const QRect rect = h->rowRect(log.idOf(712));
    QWidget* viewport = h->screen->view().viewport();

    log.imported().syncDatabase().execute("DELETE FROM dive_samples WHERE id = ?", {log.idOf(713)});
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rect.topLeft() + QPoint(120, 20));
    ASSERT_TRUE(spinUntil([&] { return MessageBar::current(h->screen) != nullptr; }));
    EXPECT_EQ(MessageBar::current(h->screen)->text(), QStringLiteral("Samples not available yet — try again later."));
    EXPECT_EQ(shownTopLevel(QStringLiteral("dive-merged-progress")), nullptr);

    // A depth column that is not base64 fails the read with an error.
    log.imported().syncDatabase().execute("UPDATE dive_samples SET depth_blob = '***' WHERE id = ?",
                                          {log.idOf(712)});
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rect.topLeft() + QPoint(120, 20));
    ASSERT_TRUE(spinUntil([&] {
        return MessageBar::current(h->screen) &&
               MessageBar::current(h->screen)->text().startsWith(QStringLiteral("Could not open: "));
    }));
    EXPECT_EQ(shownTopLevel(QStringLiteral("dive-merged-progress")), nullptr);
    EXPECT_EQ(opened, 0);
}

TEST_F(DiveListScreenTest, OpeningADiveGivesThePagerTheFilteredListAndPosition)
{
    std::vector<db::Dive> pager;
    int position = -1;
    QObject::connect(h->screen, &DiveListScreen::openDiveRequested, h->screen,
                     [&](const std::vector<db::Dive>& dives, int index, const DiveNumbers&) {
                         pager = dives;
                         position = index;
                     });
    QTest::mouseClick(h->screen->view().viewport(), Qt::LeftButton, {}, h->rowRect(log.idOf(716)).center());
    ASSERT_EQ(pager.size(), 10U);
    EXPECT_EQ(pager[static_cast<std::size_t>(position)].id, log.idOf(716));
}

TEST_F(DiveListScreenTest, TheFilterSheetAppliesAndClearAllThenCancelKeepsTheSelection)
{
    h->screen->setFilter(DiveFilterSelection{std::nullopt, {"Reef"}, {}, {}});
    h->screen->openFilterSheet();
    auto* sheet = shownTopLevel<BottomSheet>(QStringLiteral("dive-filter-bottom-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->findChild<QPushButton*>("filter-site-Reef")->isChecked());
    EXPECT_NE(sheet->findChild<QWidget*>("filter-tag-night"), nullptr);
    test::saveScreenshot(*sheet, QStringLiteral("dive-list-filter-sheet"));
    sheet->findChild<QPushButton*>("filter-clear-all")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet->findChild<QPushButton*>("filter-site-Reef")->isChecked());
    sheet->findChild<QPushButton*>("filter-cancel")->click();
    ASSERT_TRUE(spinUntil([&] { return shownTopLevel(QStringLiteral("dive-filter-bottom-sheet")) == nullptr; }));
    EXPECT_EQ(h->screen->filter().sites, (std::set<std::string>{"Reef"}));

    h->screen->openFilterSheet();
    sheet = shownTopLevel<BottomSheet>(QStringLiteral("dive-filter-bottom-sheet"));
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QPushButton*>("filter-buddy-Sam")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sheet->findChild<QPushButton*>("filter-apply")->click();
    ASSERT_TRUE(spinUntil([&] { return h->screen->filter().buddies.count("Sam") == 1; }));
    EXPECT_EQ(h->screen->filter().sites, (std::set<std::string>{"Reef"}));
    EXPECT_TRUE(h->screen->filteredDives().empty()); // Reef and Sam never meet
}

TEST(DiveFilterSheet, OneChipPerModeCodeAndADashForEmptyFacets)
{
    test::ThemedHost host;
    DiveFilterFacets facets;
    facets.modes = {0, 5};
    auto* sheet = host.hold(new DiveFilterSheet(facets, DiveFilterSelection{}));
    host.showAt(QSize(420, 420));
    auto* cc = sheet->findChild<QPushButton*>("filter-mode-0");
    auto* cc2 = sheet->findChild<QPushButton*>("filter-mode-5");
    ASSERT_TRUE(cc && cc2);
    EXPECT_EQ(cc->text(), QStringLiteral("CC"));
    EXPECT_EQ(cc2->text(), QStringLiteral("CC"));
    EXPECT_NE(sheet->findChild<QWidget*>("filter-site-empty"), nullptr);
    EXPECT_NE(sheet->findChild<QWidget*>("filter-tag-empty"), nullptr);
    cc2->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sheet->selection().mode, 5);
    sheet->findChild<QPushButton*>("filter-mode-5")->click(); // tapping it again means "Any"
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet->selection().mode);
    EXPECT_TRUE(sheet->findChild<QPushButton*>("filter-mode-any")->isChecked());
    test::saveScreenshot(host, QStringLiteral("dive-filter-sheet-modes"));
}

TEST(DiveListModelSeries, ALateSeriesLandsOnItsDivesCurrentRow)
{
    DiveListTestLog log;
    QSemaphore release;
    std::atomic<bool> hold{true};
    DiveListNotifier::Options options;
    options.beforeSeriesRead = [&](const std::string&) {
        if (hold)
            release.acquire();
    };
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges(), options);
    test::runTask(notifier.loadDives());
    ASSERT_TRUE(spinUntil([&] { return notifier.publishCount() > 0 && !notifier.loading(); }));
    DiveListModel model(notifier);
    model.setItems(notifier.listItems());
    const std::string target = log.idOf(714);
    ASSERT_TRUE(model.rowOfDive(target));
    const int before = *model.rowOfDive(target);
    EXPECT_EQ(model.seriesAt(before), nullptr);
    QCoreApplication::processEvents(); // the read starts and waits

    model.removeDive(log.idOf(718)); // every row below the newest moves up
    const int after = *model.rowOfDive(target);
    ASSERT_NE(after, before);
    QSignalSpy changed(&model, &DiveListModel::dataChanged);
    hold = false;
    release.release(10);
    ASSERT_TRUE(spinUntil([&] { return model.pendingSeries() == 0; }));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().value<QModelIndex>().row(), after);
    EXPECT_NE(model.seriesAt(after), nullptr);
    notifier.dispose();
}

// A delete shifts the running number of every later dive. The list follows
// it as it follows any change: the deleted dive's row goes, the rows whose
// number moved announce their data as changed, no other row is touched and
// the model is never reset; a search for a number matches the numbers of
// now, as the whole search text made afresh would.
TEST(DiveListScreenRenumber, ADeleteMovesTheNumbersWithoutAResetAndASearchForANumberFollows)
{
    DiveListTestLog log;
    for (int i = 0; i < 6; ++i)
        (void)log.store({.number = 800 + i, .startUtc = k1Mar2026 - i * 86400LL});
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    // Never shown: no thumbnail is asked for, so every row change seen is
    // the list's own.
    DiveListScreen screen(notifier);
    test::runTask(notifier.loadDives());
    DiveListModel& model = screen.model();
    const auto ids = [](const std::vector<DiveRow>& dives) {
        std::vector<std::string> out;
        for (const DiveRow& dive : dives)
            out.push_back(dive->id);
        return out;
    };
    const auto expected = [&](const char* query) {
        std::vector<DiveRow> matching;
        for (const DiveRow& dive : notifier.dives())
            if (diveMatchesQuery(*dive, notifier.annotationOf(dive->id), QString::fromLatin1(query),
                                 notifier.sequenceOf(dive->id)))
                matching.push_back(dive);
        return ids(matching);
    };
    const auto numbers = [&] {
        std::unordered_map<std::string, std::optional<std::int64_t>> out;
        for (const DiveRow& dive : notifier.dives())
            out.emplace(dive->id, notifier.sequenceOf(dive->id));
        return out;
    };
    QSignalSpy resets(&model, &DiveListModel::modelReset);
    QSignalSpy changed(&model, &DiveListModel::dataChanged);
    QSignalSpy removed(&model, &DiveListModel::rowsRemoved);
    const auto changedRows = [&] {
        std::set<int> rows;
        for (const QList<QVariant>& signal : changed)
            for (int r = signal.at(0).value<QModelIndex>().row(); r <= signal.at(1).value<QModelIndex>().row(); ++r)
                rows.insert(r);
        return rows;
    };
    // Deletes the dive as another writer and follows it; gives the rows whose
    // number moved, as they stand now.
    const auto deleteElsewhere = [&](const std::string& id) {
        const auto before = numbers();
        resets.clear();
        changed.clear();
        removed.clear();
        log.dives().softDeleteDive(id);
        test::runTask(notifier.catchUp());
        std::set<int> moved;
        for (const auto& [diveId, number] : numbers())
            if (before.at(diveId) != number)
                moved.insert(*model.rowOfDive(diveId));
        return moved;
    };

    screen.setQuery(QStringLiteral("#12"));
    const std::vector<std::string> twelveBefore = ids(screen.filteredDives());
    ASSERT_EQ(twelveBefore, expected("#12"));
    // The oldest dive goes: every other number moves down by one.
    (void)deleteElsewhere(notifier.dives().back()->id);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(ids(screen.filteredDives()), expected("#12"));
    EXPECT_NE(ids(screen.filteredDives()), twelveBefore);
    for (const char* query : {"#1", "#13", "#11 ", "1 #1", "#8", "2026"}) {
        SCOPED_TRACE(query);
        screen.setQuery(QString::fromLatin1(query));
        EXPECT_EQ(ids(screen.filteredDives()), expected(query));
    }

    screen.setQuery(QString());
    // A dive in the middle goes: its row alone is taken out, and only the
    // rows of the later dives, whose numbers moved, change.
    const std::set<int> moved = deleteElsewhere(notifier.dives().at(5)->id);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.first().at(1).toInt(), removed.first().at(2).toInt());
    EXPECT_EQ(moved.size(), 5U);
    EXPECT_EQ(changedRows(), moved);
    const std::string newest = notifier.dives().front()->id;
    EXPECT_EQ(model.data(model.index(*model.rowOfDive(newest)), Qt::DisplayRole).toString(),
              QStringLiteral("#%1").arg(*notifier.sequenceOf(newest)));
    // The newest dive goes: no number moves, and no other row changes.
    EXPECT_TRUE(deleteElsewhere(newest).empty());
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_TRUE(changedRows().empty());
    notifier.dispose();
}

// A search that takes out too many runs of rows for a patch goes in as a
// reset built from the kept rows; the current row, noted as the reset
// begins, stays on its dive when the search keeps it.
TEST(DiveListScreenSearch, ASearchTooScatteredForAPatchKeepsTheCurrentRow)
{
    DiveListTestLog log(false);
    std::string kept;
    for (int i = 0; i < 2 * (DiveListModel::kMaxPatchRuns + 4); ++i) {
        const std::string id = log.store({.number = 800 + i, .startUtc = k1Mar2026 - i * 3600LL});
        log.annotate(id, i % 2 == 0 ? "Wreck" : "Reef");
        if (i == 6)
            kept = id;
    }
    DiveListNotifier notifier(log.dives(), log.annotations(), log.merges());
    DiveListScreen screen(notifier);
    test::runTask(notifier.loadDives());
    DiveListModel& model = screen.model();
    screen.view().setCurrentIndex(model.index(*model.rowOfDive(kept)));
    QSignalSpy resets(&model, &DiveListModel::modelReset);
    screen.setQuery(QStringLiteral("wreck"));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(screen.filteredDives().size(), static_cast<std::size_t>(DiveListModel::kMaxPatchRuns + 4));
    EXPECT_EQ(screen.view().currentKey(), "d:" + kept);
    notifier.dispose();
}

// What a list screen shows, row by row, in a form two screens compare by:
// each row's kind, month, item (dive or group with its members), height and
// the text it reads (running number and site).
std::vector<std::string> shownRows(const DiveListScreen& screen)
{
    const DiveListModel& model = screen.model();
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const DiveListModel::Row& shown = model.rowAt(row);
        std::string line = std::to_string(static_cast<int>(shown.kind)) + " " + shown.header.toStdString() + " h" +
            std::to_string(model.tileHeightAt(row));
        if (const DiveListItem* item = model.itemAt(row)) {
            line += " " + DiveListModel::rowKey(*item);
            if (const auto* group = std::get_if<MergedGroupItem>(item))
                for (const DiveRow& member : group->group.dives)
                    line += " " + member->id;
            line += " " + model.data(model.index(row), Qt::DisplayRole).toString().toStdString();
            EXPECT_EQ(model.rowOfKey(DiveListModel::rowKey(*item)), row) << line;
        }
        out.push_back(std::move(line));
    }
    return out;
}

// Seeded random edits, deletes, restores, merges, unmerges, renumberings,
// imports and sync batches, under a changing search and filter, each
// patched into a shown list: after every step the list shows, row by row,
// what a list loaded afresh shows, the current row stays on its dive while
// that dive is shown (else on a dive row), the list stays scrolled where it
// was (as far as the new list reaches), and no step reset the model.
TEST(DiveListScreenProperty, ChangingOnlyTheRowsThatDifferShowsWhatAFullReloadShows)
{
    DiveListTestLog log;
    for (int i = 0; i < 24; ++i)
        (void)log.store({.number = 800 + i, .startUtc = k1Mar2026 - i * 5 * 86400LL + (i % 3) * 3600});
    ScreenHarness h(log);
    h.show();
    h.host->resize(440, 500);
    h.waitLoaded();
    DiveListScreen& screen = *h.screen;
    DiveListView& view = screen.view();
    QSignalSpy resets(&screen.model(), &DiveListModel::modelReset);
    std::mt19937 random(20260512);
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    const char* const sites[] = {"Mar Wall", "Wreck", "Reef"};
    const char* const queries[] = {"", "", "mar", "#1", "reef"};
    std::vector<std::string> deleted;
    int imported = 0;
    for (int step = 0; step < 70; ++step) {
        std::vector<std::string> live;
        for (const DiveRow& dive : h.notifier.dives())
            live.push_back(dive->id);
        const int kind = std::uniform_int_distribution<int>(0, 8)(random);
        SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind));
        // The current row and the scroll position before the change.
        if (const std::optional<int> row = screen.model().rowOfDive(pick(live)))
            view.setCurrentIndex(screen.model().index(*row));
        QScrollBar* bar = view.verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();
        const std::string currentBefore = view.currentKey();
        const int scrolledBefore = bar->value();
        const qsizetype resetsBefore = resets.count();
        const int published = h.notifier.publishCount();
        if (kind == 0) {
            const std::optional<std::string> site =
                random() % 4 == 0 ? std::nullopt : std::optional<std::string>(sites[random() % 3]);
            log.annotate(pick(live), site, random() % 2 ? std::vector<std::string>{"Sam"} : std::vector<std::string>{},
                         {random() % 2 ? "deep" : "reef"},
                         random() % 3 == 0 ? std::optional<std::int64_t>(random() % 50) : std::nullopt);
        } else if (kind == 1 && live.size() > 3) {
            const std::string id = pick(live);
            test::runTask(h.notifier.softDeleteDive(id));
            deleted.push_back(id);
        } else if (kind == 2 && !deleted.empty()) {
            const std::string id = pick(deleted);
            std::erase(deleted, id);
            test::runTask(h.notifier.restoreDive(id));
        } else if (kind == 3 && live.size() > 3) {
            const std::string a = pick(live);
            const std::string b = pick(live);
            if (a != b)
                (void)log.merges().mergeDives(std::vector<std::string>{a, b});
        } else if (kind == 4 && !h.notifier.links().empty()) {
            test::runTask(h.notifier.unmergeGroup(h.notifier.links()[random() % h.notifier.links().size()].groupId));
        } else if (kind == 5) {
            h.notifier.enterSelectionMode(pick(live));
            h.notifier.toggleSelected(pick(live));
            if (random() % 3 == 0)
                test::runTask(h.notifier.resetNumberingSelected());
            else if (h.notifier.selectedCount() > 0)
                test::runTask(h.notifier.renumberSelected(static_cast<std::int64_t>(random() % 30)));
            else
                h.notifier.exitSelectionMode();
        } else if (kind == 6) {
            const std::int64_t start = random() % 2
                ? h.notifier.dives().at(random() % h.notifier.dives().size())->startTime
                : k1Mar2026 - static_cast<std::int64_t>(random() % 120) * 86400;
            (void)log.store({.number = 950 + imported++, .startUtc = start});
        } else if (kind == 7) {
            screen.setQuery(QString::fromLatin1(queries[random() % 5]));
            DiveFilterSelection filter;
            if (random() % 3 == 0)
                filter.sites = {sites[random() % 3]};
            screen.setFilter(filter);
            continue; // a new search starts from the top: nothing to keep
        } else if (!live.empty()) {
            const std::string moved = pick(live);
            const std::string noted = pick(live);
            const bool drop = live.size() > 4 && random() % 2 == 0;
            log.applySyncBatch(moved, noted, drop ? std::optional<std::string>(pick(live)) : std::nullopt);
        }
        test::runTask(h.notifier.catchUp());
        ASSERT_TRUE(spinUntil([&] { return !h.notifier.loading(); }));
        QCoreApplication::processEvents();

        DiveListNotifier freshNotifier(log.dives(), log.annotations(), log.merges());
        test::runTask(freshNotifier.loadDives());
        DiveListScreen fresh(freshNotifier);
        fresh.setQuery(screen.query());
        fresh.setFilter(screen.filter());
        ASSERT_EQ(shownRows(screen), shownRows(fresh));
        std::vector<std::string> filteredIds;
        for (const DiveRow& dive : fresh.filteredDives())
            filteredIds.push_back(dive->id);
        std::vector<std::string> shownIds;
        for (const DiveRow& dive : screen.filteredDives())
            shownIds.push_back(dive->id);
        EXPECT_EQ(shownIds, filteredIds);
        if (h.notifier.publishCount() > published) {
            EXPECT_EQ(resets.count(), resetsBefore) << "the change reset the list";
        }
        // The current row: on its dive while the list shows it.
        if (!currentBefore.empty() && screen.model().rowOfKey(currentBefore)) {
            EXPECT_EQ(view.currentKey(), currentBefore);
        } else if (!currentBefore.empty() && screen.model().rowCount() > 0) {
            EXPECT_FALSE(view.currentKey().empty()) << "the current row went to a header or nowhere";
        }
        EXPECT_EQ(bar->value(), std::min(scrolledBefore, bar->maximum()));
        freshNotifier.dispose();
    }
    h.shot("dive-list-property-end");
}

} // namespace
} // namespace kb::ui
