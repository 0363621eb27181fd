/*
 * Drives the settings screen through simulated clicks and keystrokes, then checks the shown
 * widgets, the stored preferences and the outcome of the repair actions. Each test builds its own
 * fixture, which puts real stores and databases in a temporary folder and fakes the session,
 * backend, wipers and share service. Helpers find visible widgets by object name, switch tabs,
 * retype fields and wait for dialogs. Changes are checked in both directions: a click must reach
 * the settings store, and a value set in the store must reach the widgets. Repairs finish from the
 * event loop, so the tests wait for a dialog or message before checking results.
 */
#include "ui/settings/settings_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QtConcurrent>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/ble_debug_logger.h"
#include "sync/cloud/auth_service.h"
#include "support/fake_repair_seams.h"
#include "support/fake_session_source.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/signed_out_auth_client.h"
#include "support/temp_dir.h"
#include "ui/components/hero_stat.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/components/tab_top_bar.h"
#include "ui/components/value_stepper.h"
#include "ui/gallery/component_gallery_screen.h"
#include "ui/settings/mod_chips.h"
#include "ui/settings/repair_dialogs.h"
#include "ui/settings/settings_switch.h"
#include "ui/settings/sync_tab.h"
#include "ui/settings/theme_picker.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/message_bar.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;

namespace {

// Holds one settings screen and what it depends on. Member order matters: members are built from
// top to bottom, several take references or pointers to earlier ones, and destruction runs in
// reverse. Keep a new member below whatever it uses.
struct ScreenFixture {
    test::TempDir dir;
    PreferencesStore preferences{QString::fromStdString(dir.file("prefs.json").string())};
    SettingsNotifier settings{preferences};
    db::AppDatabase app{dir.file("brinemoor.sqlite")};
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session;
    // The log paths come as an already finished future, so looking them up needs no thread. The
    // folder is copied into the lambda, which therefore does not depend on the fixture's address.
    shearwater::BleDebugLogger bleLog{[folder = dir.path()] {
        return QtFuture::makeReadyFuture(
            shearwater::BleDebugLogger::Paths{folder / "ble-debug.log", folder / "ble-debug.log.prev"});
    }};
    // Both wipers below get a pointer to this list, so the names in it show which of them ran and
    // in what sequence.
    std::vector<std::string> order;
    std::shared_ptr<test::FakeBackendRestTables> rest = std::make_shared<test::FakeBackendRestTables>();
    std::shared_ptr<test::FakeAccountWiper> attachments =
        std::make_shared<test::FakeAccountWiper>("attachments", &order);
    std::shared_ptr<test::FakeAccountWiper> cloudRows = std::make_shared<test::FakeAccountWiper>("cloud rows", &order);
    std::shared_ptr<test::FakeShareService> share = std::make_shared<test::FakeShareService>();
    // A copy with a cloud server: the Sync tab offers every repair row.
    test::SignedOutAuthClient authClient;
    cloud::AuthService auth{&authClient, nullptr};
    // Declared after the stores and services so that the host, with the screen inside it, is
    // destroyed before them.
    test::ThemedHost host{"wreck", 0};
    SettingsScreen* screen = nullptr;
    int homeCalls = 0;
    std::vector<QWidget*> pushed;

    // The build date is a parameter so that a test can pass one that does not exist in the
    // calendar. The other build details are fixed, and the About test expects exactly these
    // values.
    explicit ScreenFixture(QString buildDate = QStringLiteral("2026-11-09"))
    {
        // The settings are loaded before the screen is built, so its widgets start from loaded
        // values.
        settings.load();
        SettingsScreenOptions options;
        options.onHome = [this] { ++homeCalls; };
        // Pages the screen asks to open are collected here instead of being shown. The fixture
        // then owns them and deletes them in its destructor.
        options.pushPage = [this](QWidget* page) { pushed.push_back(page); };
        options.syncTab = [this] {
            SyncTabDeps deps;
            deps.auth = &auth;
            return deps;
        };
        options.about =
            AboutInfo{QStringLiteral("1.1.0"), 45, buildDate, QStringLiteral("Quillmarsh"), QStringLiteral("Release")};
        screen = host.hold(new SettingsScreen(
            settings, {app, *sync, session, preferences, bleLog, rest, attachments, cloudRows, share},
            std::move(options)));
        host.showAt(QSize(900, 860));
    }
    // This body runs before the members are destroyed, so pushed pages and leftover dialogs go
    // while the stores and services still exist.
    ~ScreenFixture()
    {
        for (QWidget* page : pushed)
            delete page;
        // Dialogs are top-level windows. One left open by a failed test could otherwise be found
        // by name in the next test, since openDialog searches the whole application.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(top))
                delete top;
    }

    // Returns the first descendant of the host with this type and name that would be visible if
    // the host were shown, or null. Widgets on a hidden tab are skipped, so a test must select the
    // tab before looking for its widgets.
    template <typename T = QWidget>
    T* find(const QString& name)
    {
        for (T* candidate : host.findChildren<T*>(name))
            if (candidate->isVisibleTo(&host))
                return candidate;
        return nullptr;
    }
    // Clicks the real tab rather than calling the screen, and checks before and after that the
    // index means the expected tab. A failed ASSERT leaves only this helper, so the calling test
    // carries on.
    void selectTab(int tab)
    {
        QTabBar* bar = screen->topBar()->tabBar();
        ASSERT_EQ(bar->tabData(tab).toString(), QString::fromLatin1(SettingsScreen::kTabKeys[tab]));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        QApplication::processEvents();
        ASSERT_EQ(screen->currentTab(), tab);
    }
    /// Replaces a field's text keystroke by keystroke, as a diver would.
    void retype(const QString& name, const QString& text)
    {
        QLineEdit* field = find<QLineEdit>(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->setFocus();
        // Selecting everything and pressing Backspace empties the field first, so the screen sees
        // an empty text and then each prefix. Retyping "32" gives "", "3" and "32". With an empty
        // new text, only the clearing happens.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    void shot(const QString& name) { test::saveScreenshot(host, name); }
};

// Polls for up to five seconds, with events running, for a visible top-level window of this name.
// Returns null on timeout. A window with the right name but another type does not count as found.
template <typename T>
T* openDialog(const QString& name)
{
    T* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == name && top->isVisible())
                    return (found = qobject_cast<T*>(top)) != nullptr;
            return false;
        },
        5000);
    return found;
}

/// Every value a setter stored, in order, from the store's notifications.
template <typename Get>
struct Recorder {
    std::vector<decltype(std::declval<Get>()())> values;
    QMetaObject::Connection connection;
    Recorder(SettingsNotifier& settings, Get get)
    {
        // The handler takes no value from the signal, so it reads the setting again through get. A
        // change to some other setting may also land here.
        connection = QObject::connect(&settings, &SettingsNotifier::changed, [this, get] {
            auto value = get();
            // Consecutive repeats are dropped, so notifications that leave this setting alone add
            // nothing after the first entry. The first notification is recorded whatever its
            // value.
            if (values.empty() || values.back() != value)
                values.push_back(value);
        });
    }
    // The connected lambda holds this object's address, and the notifier outlives the recorder.
    // Without the disconnect, a later change would write into a destroyed object.
    ~Recorder() { QObject::disconnect(connection); }
};

} // namespace

TEST(SettingsScreenTest, TopBarTabsAndHome)
{
    ScreenFixture f;
    QTabBar* bar = f.screen->topBar()->tabBar();
    ASSERT_EQ(bar->count(), 5);
    const char* labels[] = {"General", "Planning", "Gas", "Sync", "About"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bar->tabText(i), labels[i]);
        EXPECT_EQ(bar->tabData(i).toString(), SettingsScreen::kTabKeys[i]);
    }
    // The click must travel through the screen to the onHome callback given by the fixture, which
    // counts it.
    QTest::mouseClick(f.screen->topBar()->homeButton(), Qt::LeftButton);
    EXPECT_EQ(f.homeCalls, 1);
    const char* names[] = {"settings_general", "settings_planning", "settings_gas", "settings_sync", "settings_about"};
    for (int i = 0; i < 5; ++i) {
        f.selectTab(i);
        f.shot(QString::fromLatin1(names[i]));
    }
}

TEST(SettingsScreenTest, GeneralTabInitialsSwitchesAndWatermark)
{
    ScreenFixture f;
    f.retype("settings-your-initials", "ab");
    EXPECT_EQ(f.settings.yourInitials(), QString("ab"));
    f.retype("settings-your-initials", "");
    EXPECT_EQ(f.settings.yourInitials(), std::nullopt) << "clearing the initials removes them";
    // A second store opened on the same file shows that the key is gone from disk, not just from
    // memory.
    EXPECT_FALSE(PreferencesStore(f.preferences.filePath()).contains("your_initials"));

    auto* speed = f.find<SettingsSwitch>("settings-speed-graph");
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(speed->isChecked());
    QTest::mouseClick(speed, Qt::LeftButton);
    EXPECT_FALSE(f.settings.useSpeedColoredGraph());
    // Tapping the row itself toggles too.
    auto* row = qobject_cast<SettingRow*>(f.find<SettingsSwitch>("settings-end-counts-o2")->parentWidget());
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    EXPECT_FALSE(f.settings.endCountsOxygen());
    // The click went to the row, so the switch has to follow the stored value.
    EXPECT_FALSE(f.find<SettingsSwitch>("settings-end-counts-o2")->isChecked());

    auto* value = f.find<StepperValue>("settings-watermark-value");
    auto* dec = f.find<QAbstractButton>("settings-watermark-dec");
    auto* inc = f.find<QAbstractButton>("settings-watermark-inc");
    ASSERT_TRUE(value && dec && inc);
    EXPECT_EQ(value->text(), "6") << "0.06 shows as 6";
    QTest::mouseClick(inc, Qt::LeftButton);
    // One press adds 0.01 to the opacity, which the label shows as one whole percent: 0.06 is "6"
    // and 0.07 would be "7".
    EXPECT_DOUBLE_EQ(f.settings.watermarkOpacity(), 0.07);
    // Set through the store rather than the buttons, to check that the row follows outside
    // changes. 0.2 is the top of the range, so only the minus button stays usable; 0.0 below is
    // the other end.
    f.settings.setWatermarkOpacity(0.2);
    EXPECT_EQ(value->text(), "20");
    EXPECT_FALSE(inc->isEnabled());
    EXPECT_TRUE(dec->isEnabled());
    f.settings.setWatermarkOpacity(0.0);
    EXPECT_FALSE(dec->isEnabled());
    EXPECT_TRUE(inc->isEnabled());
    f.shot("settings_general_edited");
}

TEST(SettingsScreenTest, ThemeTileStoresTheThemeAndMovesTheCheckMark)
{
    ScreenFixture f;
    auto* picker = f.find<ThemePicker>("theme-picker");
    ASSERT_NE(picker, nullptr);
    const QList<ThemeTile*> tiles = picker->findChildren<ThemeTile*>();
    ASSERT_EQ(tiles.size(), 6);
    const char* ids[] = {"wreck", "ethereal", "retro82", "catppuccin", "hackerman", "miasma"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tiles[i]->objectName(), QString("theme-") + ids[i]);
        EXPECT_EQ(tiles[i]->findChildren<QWidget*>("theme-swatch").size(), 4);
        // Three columns share the width left after two 8 px gaps, hence the 16. A picker 616 px
        // wide gives tiles of (616 - 16) / 3 = 200 px.
        EXPECT_EQ(tiles[i]->width(), (picker->width() - 16) / 3);
        EXPECT_GE(tiles[i]->height(), 44);
    }
    // QRect::right() is x + width - 1, so one more pixel is subtracted to get the gap. A tile at x
    // 0 and 200 px wide has right 199; with the next at 208, the gap is 208 - 199 - 1 = 8.
    EXPECT_EQ(tiles[1]->x() - tiles[0]->geometry().right() - 1, 8) << "8 px between tiles";
    EXPECT_EQ(tiles[3]->y(), tiles[0]->y() + tiles[0]->height() + 8) << "three to a row";
    EXPECT_TRUE(tiles[0]->isSelected());

    QTest::mouseClick(f.find<ThemeTile>("theme-catppuccin"), Qt::LeftButton);
    EXPECT_EQ(f.settings.themeId(), "catppuccin");
    // Read back through a fresh store on the same file, so this proves the choice was written to
    // disk.
    EXPECT_EQ(PreferencesStore(f.preferences.filePath()).getString("app_theme"), QString("catppuccin"));
    EXPECT_FALSE(tiles[0]->isSelected());
    EXPECT_TRUE(tiles[3]->isSelected());
    // The click changed the stored theme id. The test host has its own theme, which is switched
    // here so that the screenshot matches.
    f.host.setTheme("catppuccin");
    f.shot("settings_general_catppuccin");
}

TEST(SettingsScreenTest, PlanningSteppersAndSwitches)
{
    ScreenFixture f;
    f.selectTab(SettingsScreen::Planning);
    QTest::mouseClick(f.find<QAbstractButton>("settings-sac-bottom-inc"), Qt::LeftButton);
    EXPECT_EQ(f.settings.bailoutSacBottom(), 31);
    // 30 is the upper limit of the fast ascent rate. Setting it in the store must update the shown
    // value and disable the plus button without a click.
    f.settings.setBailoutAscentRateFast(30);
    EXPECT_FALSE(f.find<QAbstractButton>("settings-ascent-fast-inc")->isEnabled());
    EXPECT_EQ(f.find<StepperValue>("settings-ascent-fast-value")->text(), "30");
    QTest::mouseClick(f.find<QAbstractButton>("settings-ascent-slow-dec"), Qt::LeftButton);
    EXPECT_EQ(f.settings.bailoutAscentRateSlow(), 8);
    QTest::mouseClick(f.find<SettingsSwitch>("settings-tank-12"), Qt::LeftButton);
    EXPECT_TRUE(f.settings.tank12L300Available());
    QTest::mouseClick(f.find<SettingsSwitch>("settings-gue-diluent"), Qt::LeftButton);
    EXPECT_TRUE(f.settings.gueDiluentConfig());
    f.shot("settings_planning_edited");
}

TEST(SettingsScreenTest, PriceFieldStoresEachKeystrokeAndShowsTheClampedValueOnceRebuilt)
{
    ScreenFixture f;
    f.selectTab(SettingsScreen::Gas);
    EXPECT_EQ(f.find<QLineEdit>("settings-blend-o2-cost")->text(), "0.050");
    EXPECT_EQ(f.find<QLineEdit>("settings-blend-air-fee")->text(), "5.00");
    EXPECT_EQ(f.find<QLineEdit>("settings-blend-fill-temp")->text(), "18");
    EXPECT_EQ(f.find<QLineEdit>("settings-fill-pressure-start")->text(), "230");
    {
        Recorder stored(f.settings, [&] { return f.settings.blendOxygenCostPerLitre(); });
        f.retype("settings-blend-o2-cost", "5000");
        // Each prefix of "5000" is stored as it is typed: 5, 50, 500, and then 5000 is clamped to
        // 1000. The list starts at 5, so emptying the field first stored nothing.
        EXPECT_EQ(stored.values, (std::vector<double>{5, 50, 500, 1000.0}));
    }
    EXPECT_EQ(f.find<QLineEdit>("settings-blend-o2-cost")->text(), "5000") << "the typed text stays";
    // Leaving the tab and returning rebuilds the field from the store, which is when the clamped
    // 1000 replaces the typed text, with three decimals.
    f.selectTab(SettingsScreen::General);
    f.selectTab(SettingsScreen::Gas);
    EXPECT_EQ(f.find<QLineEdit>("settings-blend-o2-cost")->text(), "1000.000");

    {
        Recorder stored(f.settings, [&] { return f.settings.blendHeliumCostPerLitre(); });
        f.retype("settings-blend-he-cost", "0,07");
        // The leading "0" stores 0.0, and the longer texts "0,", "0,0" and "0,07" bring no other
        // value.
        EXPECT_EQ(stored.values, (std::vector<double>{0.0})) << "the comma is no decimal point here";
    }
    f.settings.setAnalyzerFillPressureStartBar(232.5);
    // The value was set while the Gas tab was open, so the test goes through another tab to have
    // the field rebuilt. A whole number such as 230 shows no decimals, while 232.5 keeps its half.
    f.selectTab(SettingsScreen::Sync);
    f.selectTab(SettingsScreen::Gas);
    EXPECT_EQ(f.find<QLineEdit>("settings-fill-pressure-start")->text(), "232.5");
    // The field passes through "", "-" and "-5", and none of them may replace 232.5.
    f.retype("settings-fill-pressure-start", "-5");
    EXPECT_EQ(f.settings.analyzerFillPressureStartBar(), 232.5) << "'-' is no number; '-5' is refused by the store";
}

TEST(SettingsScreenTest, TopOffFieldsAndFillOrder)
{
    ScreenFixture f;
    f.selectTab(SettingsScreen::Gas);
    auto* he = f.find<QLineEdit>("settings-blend-topoff-he");
    ASSERT_NE(he, nullptr);
    he->setFocus();
    // Moves the cursor to the end and drops any selection, so the letter is added after the "0"
    // instead of replacing it.
    he->end(false);
    QTest::keyClicks(he, "x");
    EXPECT_EQ(f.settings.blendTopoffHePercent(), 0) << "a letter changes nothing";
    EXPECT_EQ(he->text(), "0x");
    f.retype("settings-blend-topoff-he", "100");
    // Helium is clamped to 99, so the last keystroke of "100" stores 99.
    EXPECT_EQ(f.settings.blendTopoffHePercent(), 99);
    f.retype("settings-blend-topoff-o2", "32");
    EXPECT_EQ(f.settings.blendTopoffO2Percent(), 32);
    EXPECT_EQ(f.settings.blendTopoffHePercent(), 99) << "the O2 field keeps the current He";

    auto* order = f.find<QComboBox>("settings-blend-sequence");
    ASSERT_NE(order, nullptr);
    EXPECT_LE(order->maximumWidth(), 170);
    EXPECT_EQ(order->count(), 3);
    EXPECT_EQ(order->currentText(), "He → O₂ → top-off");
    // QComboBox emits activated only when a user picks an entry, not when code sets the index. The
    // test therefore sends the signal itself to imitate the pick.
    order->setCurrentIndex(2);
    emit order->activated(2);
    EXPECT_EQ(f.settings.blendFillSequence(), "o2ThenTopoffThenHe");
    f.shot("settings_gas_edited");
}

TEST(SettingsScreenTest, ModChipsAndTheAddDialog)
{
    ScreenFixture f;
    f.selectTab(SettingsScreen::Gas);
    for (const char* v : {"1.1", "1.4", "1.6"})
        EXPECT_NE(f.find(QString("settings-mod-ppo2-%1-remove").arg(v)), nullptr) << v;
    QTest::mouseClick(f.find<QAbstractButton>("settings-mod-ppo2-1.1-remove"), Qt::LeftButton);
    QTest::mouseClick(f.find<QAbstractButton>("settings-mod-ppo2-1.6-remove"), Qt::LeftButton);
    // Lets pending events run so that the chips are rebuilt from the new list before the test
    // looks for them.
    QApplication::processEvents();
    EXPECT_EQ(f.settings.analyzerModPpo2s(), std::vector<double>{1.4});
    ASSERT_NE(f.find("settings-mod-ppo2-1.4"), nullptr);
    EXPECT_EQ(f.find("settings-mod-ppo2-1.4-remove"), nullptr) << "a single value cannot be removed";

    // Opens the dialog, types the text and confirms with Return or the button. Returns the dialog
    // if it is still open, which means the value was refused, and null once it has closed.
    auto add = [&](const QString& text, bool enter) -> AddModDialog* {
        QTest::mouseClick(f.find<QAbstractButton>("settings-mod-ppo2-add"), Qt::LeftButton);
        // A guarded pointer: an accepted dialog deletes itself.
        QPointer<AddModDialog> dialog = openDialog<AddModDialog>("settings-mod-ppo2-dialog");
        if (!dialog)
            return nullptr;
        auto* input = dialog->findChild<QLineEdit*>("settings-mod-ppo2-input");
        EXPECT_EQ(input->placeholderText(), "1.6");
        QTest::keyClicks(input, text);
        if (enter)
            QTest::keyClick(input, Qt::Key_Return);
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>("settings-mod-ppo2-add-confirm"), Qt::LeftButton);
        QApplication::processEvents();
        // The pointer turns null if the dialog was deleted while events ran, so it is tested
        // before isVisible is called on it.
        return dialog && dialog->isVisible() ? dialog.data() : nullptr;
    };
    EXPECT_EQ(add("1.4", true), nullptr);
    EXPECT_EQ(f.settings.analyzerModPpo2s(), std::vector<double>{1.4}) << "a repeat changes nothing";
    EXPECT_EQ(add("1.555", false), nullptr);
    // Values are rounded to two decimals, so 1.555 is stored as 1.56.
    EXPECT_EQ(f.settings.analyzerModPpo2s(), (std::vector<double>{1.4, 1.56}));
    EXPECT_EQ(add(" 2.004 ", true), nullptr);
    EXPECT_EQ(add("0,196", true), nullptr);
    // Spaces are trimmed and a comma counts as a decimal point here, unlike in the price fields.
    // The range is checked after rounding: 2.004 becomes 2.0 and 0.196 becomes 0.2, so both are
    // accepted. The list is kept in ascending order, whatever the order of entry.
    EXPECT_EQ(f.settings.analyzerModPpo2s(), (std::vector<double>{0.2, 1.4, 1.56, 2.0}));
    QApplication::processEvents();
    EXPECT_NE(f.find("settings-mod-ppo2-2.0"), nullptr);
    f.shot("settings_gas_mod_chips");

    // These stay out of range even after rounding, or are no number at all. "0,07" is read as
    // 0.07, which is too low.
    for (const char* refused : {"0.19", "2.01", "abc", "0,07"}) {
        SCOPED_TRACE(refused);
        AddModDialog* dialog = add(refused, true);
        ASSERT_NE(dialog, nullptr) << "the dialog stays open";
        EXPECT_EQ(dialog->errorText(), "Enter a ppO₂ from 0.2 to 2.0");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("settings-mod-ppo2-input")->text(), refused) << "the text is kept";
        if (std::string(refused) == "2.01")
            test::saveScreenshot(*dialog, "settings_mod_add_dialog_error");
        // The dialog is closed before the next round, because openDialog finds dialogs by name and
        // could pick up this one again.
        dialog->reject();
        QApplication::processEvents();
    }
    EXPECT_EQ(f.settings.analyzerModPpo2s(), (std::vector<double>{0.2, 1.4, 1.56, 2.0}));
}

TEST(SettingsScreenTest, AboutShowsTheBuildAndItsActions)
{
    ScreenFixture f;
    f.selectTab(SettingsScreen::About);
    EXPECT_EQ(f.find<HeroValueLine>("about-version")->text(), "1.1.0");
    EXPECT_EQ(f.find<HeroValueLine>("about-build")->text(), "45");
    ASSERT_NE(f.find<HeroValueLine>("about-date"), nullptr);
    EXPECT_EQ(f.find<HeroValueLine>("about-date")->text(), "9 Nov 2026");
    ASSERT_NE(f.find("about-author"), nullptr);
    EXPECT_FALSE(f.find<PaintedLabel>("about-author-value")->text().isEmpty());
    EXPECT_EQ(f.find<PaintedLabel>("about-channel-value")->text(), "Release");
    auto* share = f.find<SettingRow>("about-share-ble-log");
    ASSERT_NE(share, nullptr);
    EXPECT_NE(share->chevron(), nullptr);

    QTest::mouseClick(share, Qt::LeftButton);
    // The message arrives from the event loop, so the test waits for it. The fixture's folder
    // holds no log file, which leads to the "No BLE log yet" text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBar::current(f.screen) != nullptr; }, 5000));
    EXPECT_EQ(MessageBar::current(f.screen)->text(),
              "No BLE log yet — trigger an import to populate it, then try again.");

    // A long press on the logo opens the component gallery as a new page.
    QWidget* logo = f.find("about-logo");
    ASSERT_NE(logo, nullptr);
    QTest::mousePress(logo, Qt::LeftButton);
    // Held until the gallery opens: a loaded machine may fire the timer late.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.pushed.empty(); }, 10000));
    QTest::mouseRelease(logo, Qt::LeftButton);
    ASSERT_EQ(f.pushed.size(), 1u);
    EXPECT_NE(f.pushed[0]->findChild<ComponentGalleryScreen*>(), nullptr);
    // A short click opens nothing.
    QTest::mouseClick(logo, Qt::LeftButton);
    // Waits 100 ms past the long-press time, so a timer still running after the release would have
    // opened a second page by now.
    QTest::qWait(AboutTab::kLongPressMs + 100);
    EXPECT_EQ(f.pushed.size(), 1u);
}

TEST(SettingsScreenTest, AnImpossibleBuildDateHidesTheDate)
{
    ScreenFixture f(QStringLiteral("2026-02-30"));
    f.selectTab(SettingsScreen::About);
    // Searches the host directly instead of using find, which skips hidden widgets. This proves
    // that the date widget was not created at all.
    EXPECT_EQ(f.host.findChild<QWidget*>("about-date"), nullptr);
    EXPECT_NE(f.find("about-version"), nullptr);
    f.shot("settings_about_no_date");
}

TEST(SettingsScreenTest, ResetDialogSignedInTickedThenReport)
{
    ScreenFixture f;
    // Being signed in is what gives the reset dialog its checkbox; the signed-out test below
    // expects none.
    f.session.signIn("user-1");
    f.selectTab(SettingsScreen::Sync);
    auto* reset = f.find<SettingRow>("settings-repair-reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_NE(f.find("settings-repair-reassign"), nullptr);
    EXPECT_NE(f.find("settings-repair-push"), nullptr);
    QTest::mouseClick(reset, Qt::LeftButton);
    auto* dialog = openDialog<RepairQuestionDialog>("repair-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* confirm = dialog->findChild<QPushButton*>("repair-dialog-confirm");
    EXPECT_EQ(confirm->text(), "Reset");
    auto* box = dialog->findChild<QCheckBox*>("repair-dialog-checkbox");
    ASSERT_NE(box, nullptr);
    box->click();
    // Ticking the box changes the button text, so the user sees the wider scope before confirming.
    EXPECT_EQ(confirm->text(), "Reset everything");
    test::saveScreenshot(*dialog, "settings_reset_dialog_signed_in_ticked");
    confirm->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return MessageBar::current(f.screen) != nullptr; }, 5000));
    // With the box ticked both wipers run, attachments first and cloud rows second.
    EXPECT_EQ(f.order, (std::vector<std::string>{"attachments", "cloud rows"}));
    ASSERT_NE(MessageBar::current(f.screen), nullptr);
    EXPECT_EQ(MessageBar::current(f.screen)->text(), "Local + cloud data cleared. Please quit and reopen the app.");
    f.shot("settings_reset_done");
}

TEST(SettingsScreenTest, ResetSignedOutHasNoCheckboxAndCancelKeepsEverything)
{
    ScreenFixture f;
    // One row in the upload queue acts as a marker: a reset that ran despite Cancel would change
    // the count checked below.
    f.sync->execute("INSERT INTO ps_crud (tx_id, data) VALUES (1, '{}')");
    f.selectTab(SettingsScreen::Sync);
    QTest::mouseClick(f.find<SettingRow>("settings-repair-reset"), Qt::LeftButton);
    auto* dialog = openDialog<RepairQuestionDialog>("repair-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QCheckBox*>("repair-dialog-checkbox"), nullptr);
    test::saveScreenshot(*dialog, "settings_reset_dialog_signed_out");
    dialog->findChild<QPushButton*>("repair-dialog-cancel")->click();
    // Lets work queued by the cancel finish, so the checks below would notice a wipe that started
    // late.
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(f.sync->get("SELECT COUNT(*) AS n FROM ps_crud").integer("n"), 1);
    EXPECT_TRUE(f.order.empty());
}

TEST(SettingsScreenTest, DrainAndStampReportsWithCopy)
{
    ScreenFixture f;
    f.session.signIn("user-1");
    for (const char* id : {"a", "b", "c", "d", "e"})
        f.sync->execute("INSERT INTO ps_crud (tx_id, data) VALUES (1, ?)",
                        {std::string(R"({"op":"PUT","type":"dives","id":")") + id + R"(","data":{}})"});
    // The fake backend refuses two of the five queued rows. The dialog therefore offers "Drain 5",
    // and the report shows 3 pushed, 2 failed and 2 still in the queue.
    f.rest->refuse = {"b", "d"};
    f.selectTab(SettingsScreen::Sync);

    QTest::mouseClick(f.find<SettingRow>("settings-repair-push"), Qt::LeftButton);
    auto* question = openDialog<RepairQuestionDialog>("repair-dialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QPushButton*>("repair-dialog-confirm")->text(), "Drain 5");
    test::saveScreenshot(*question, "settings_drain_dialog");
    question->findChild<QPushButton*>("repair-dialog-confirm")->click();
    auto* report = openDialog<RepairReportDialog>("repair-report");
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->report().contains("Pushed:      3\nFailed:      2\nps_crud now: 2\n"));
    test::saveScreenshot(*report, "settings_drain_report");
    report->findChild<QPushButton*>("repair-report-copy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), report->report());
    EXPECT_TRUE(report->isVisible()) << "Copy leaves the report open";
    report->findChild<QPushButton*>("repair-report-close")->click();
    // Runs the event loop briefly so that the first repair can resume after its report closes,
    // before the second one starts.
    QTest::qWait(20);

    QTest::mouseClick(f.find<SettingRow>("settings-repair-reassign"), Qt::LeftButton);
    question = openDialog<RepairQuestionDialog>("repair-dialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QPushButton*>("repair-dialog-confirm")->text(), "Stamp");
    question->findChild<QPushButton*>("repair-dialog-confirm")->click();
    report = openDialog<RepairReportDialog>("repair-report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->windowTitle(), "Force-stamp diagnostic");
    EXPECT_TRUE(report->report().startsWith("User: user-1\n"));
    test::saveScreenshot(*report, "settings_stamp_report");
    // The report's wait resumes from the event loop: the test lets it, or the
    // waiting repair (and all it holds) would outlive the test unfreed.
    const QPointer<RepairReportDialog> closing(report);
    report->findChild<QPushButton*>("repair-report-close")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 2000)) << "the closed report is let go";
}

TEST(SettingsScreenTest, TheShellShowsItInTheSettingsTab)
{
    ScreenFixture f;
    // The shell makes its own settings screen, apart from the one in the fixture, but shares the
    // fixture's stores and services. Declared after the fixture, it is destroyed first.
    AppShell shell(f.settings, nullptr, nullptr);
    shell.installSettingsScreen(
        {f.app, *f.sync, f.session, f.preferences, f.bleLog, f.rest, f.attachments, f.cloudRows, f.share});
    shell.resize(900, 700);
    shell.show();
    // Creation is delayed until the tab is opened, so a search right after show() must find
    // nothing.
    EXPECT_EQ(shell.findChild<SettingsScreen*>(), nullptr) << "built when the tab is first shown";
    QTest::mouseClick(shell.findChild<QToolButton*>("shell-nav-settings"), Qt::LeftButton);
    EXPECT_EQ(shell.tabIndex(), AppShell::Settings);
    auto* screen = shell.findChild<SettingsScreen*>();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(shell.findChild<QStackedWidget*>("shell-tabs")->widget(AppShell::Settings), screen);
    QTest::mouseClick(screen->topBar()->homeButton(), Qt::LeftButton);
    // Here Home is handled by the shell, which switches to its Dives tab; the fixture's onHome
    // counter belongs to the other screen.
    EXPECT_EQ(shell.tabIndex(), AppShell::Dives) << "Home goes home";
}
