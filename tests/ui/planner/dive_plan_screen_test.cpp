// The planner screen over the real state holder, its store on a temporary
// sync database and the real planners: editing, naming, saving, opening and
// deleting plans, and what each tab shows.
#include "ui/planner/dive_plan_screen.h"
#include "ui/planner/plan_input_rules.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

#include "data/db/sync/powersync_database.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/fake_session_source.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "ui/charts/chart_colors.h"
#include "ui/charts/dive_profile_chart.h"
#include "ui/components/focus_ring.h"
#include "ui/components/painted_label.h"
#include "ui/planner/bailout_section.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/plan_fields.h"
#include "ui/planner/plan_segments_editor.h"
#include "ui/planner/plan_output_section.h"
#include "ui/planner/plan_settings_panel.h"
#include "ui/planner/saved_plans_sheet.h"
#include "ui/planner/stop_ladder_table.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/message_bar.h"
#include "platform/theme/app_themes.h"
#include "ui/theme/app_theme.h"
#include "ui/themed_host.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

using model::DivePlanBailoutBottle;
using model::DivePlanGas;
using model::DivePlanMode;
using model::DivePlanSegment;
using testing::ElementsAre;

/// Captures the debug lines written while it lives.
class PlanScreenDebugLines {
public:
    PlanScreenDebugLines()
    {
        m_previous = util::setDebugLogSink([this](std::string_view line) { m_lines.emplace_back(line); });
    }
    ~PlanScreenDebugLines() { util::setDebugLogSink(m_previous); }
    [[nodiscard]] bool anyStartsWith(const std::string& prefix) const
    {
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

private:
    std::vector<std::string> m_lines;
    util::DebugLogSink m_previous;
};

/// Counts the widgets made below a root while it lives.
class WidgetBirths : public QObject {
public:
    WidgetBirths() { qApp->installEventFilter(this); }
    ~WidgetBirths() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++count;
        return false;
    }
};

/// The texts of a menu's entries that can be chosen (`enabled`), or of those
/// that cannot, separators left out.
QStringList menuEntries(const QComboBox& menu, bool enabled)
{
    QStringList texts;
    for (int i = 0; i < menu.count(); ++i) {
        const bool on = menu.model()->flags(menu.model()->index(i, 0)) & Qt::ItemIsEnabled;
        if (on == enabled && !menu.itemText(i).isEmpty())
            texts << menu.itemText(i);
    }
    return texts;
}

class DivePlanScreenTest : public testing::Test {
protected:
    DivePlanScreenTest()
    {
        std::filesystem::create_directories(dir.file("prefs"));
        prefs = std::make_unique<PreferencesStore>(QString::fromStdString(dir.file("prefs/preferences.json").string()));
        settings = std::make_unique<SettingsNotifier>(*prefs);
        (void)settings->load();
        holder = std::make_unique<DivePlanNotifier>(dao, *settings);
        holder->load();
        screen = host.hold(new DivePlanScreen(*holder, *settings));
        host.showAt({720, 1000});
        host.activateWindow();
        (void)QTest::qWaitForWindowActive(&host);
    }
    ~DivePlanScreenTest() override { holder->dispose(); }

    template <typename W = QWidget>
    W* find(const QString& name) const
    {
        W* w = screen->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QLineEdit* field(const QString& name) const { return find<QLineEdit>(name); }
    bool shown(const QString& name) const
    {
        // Widgets added to a shown parent show on the next pass.
        QApplication::processEvents();
        QWidget* w = screen->findChild<QWidget*>(name);
        return w && w->isVisibleTo(screen);
    }
    QString labelText(const QString& name) const { return find<PaintedLabel>(name)->text(); }

    /// Clicks into the field, replaces its text key by key and keeps the focus.
    static void type(QLineEdit* f, const QString& text)
    {
        f->setFocus();
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
    }
    /// Replaces the field's text in one edit, as a paste does.
    static void paste(QLineEdit* f, const QString& text)
    {
        f->setFocus();
        f->selectAll();
        f->insert(text);
    }
    void click(const QString& name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    /// A click on the page outside any field.
    void clickAway() { QTest::mouseClick(find("plan-tab-content"), Qt::LeftButton, {}, QPoint(4, 4)); }
    void shot(const QString& name)
    {
        QApplication::processEvents();
        test::saveScreenshot(host, name);
    }
    QString messageText()
    {
        MessageBar* bar = MessageBar::current(&host);
        return bar ? bar->text() : QString();
    }
    /// The one dialog or sheet open over the window, once it shows.
    template <typename W>
    W* openTopLevel(const QString& name)
    {
        W* found = nullptr;
        (void)test::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == name && w->isVisible())
                    found = qobject_cast<W*>(w);
            }
            return found != nullptr;
        });
        return found;
    }
    void answerNameDialog(const QString& text, bool save)
    {
        auto* dialog = openTopLevel<QDialog>("plan-name-dialog");
        ASSERT_NE(dialog, nullptr);
        auto* input = dialog->findChild<QLineEdit*>("plan-name-dialog-field");
        EXPECT_EQ(input->placeholderText(), "e.g. Zevenhuizerplas 31 m");
        input->setText(text);
        QTest::mouseClick(dialog->findChild<QPushButton*>(save ? "plan-name-dialog-save" : "plan-name-dialog-cancel"),
                          Qt::LeftButton);
        QApplication::processEvents();
    }
    /// Runs `act` on the dialog named `name` as soon as it shows: a modal
    /// question runs its own loop, so the answer has to be waiting for it.
    void whenShown(const QString& name, std::function<void(QDialog&)> act)
    {
        auto* poll = new QTimer(&host);
        poll->setInterval(10);
        auto ticks = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, name, ticks, act = std::move(act)] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                // Active, so that the keys go where the diver's would; a
                // window that never gets there fails the test, not hangs it.
                if (dialog && w->objectName() == name && w->isVisible() &&
                    (QApplication::activeWindow() == w || ++*ticks > 300)) {
                    EXPECT_EQ(QApplication::activeWindow(), w);
                    poll->stop();
                    poll->deleteLater();
                    act(*dialog);
                    return;
                }
            }
        });
        poll->start();
    }
    /// Opens the saved plan of that name from the sheet with the keyboard.
    void openSavedByKeyboard(const std::string& name)
    {
        click("saved-plans");
        auto* sheet = openTopLevel<BottomSheet>("saved-plans-bottom-sheet");
        ASSERT_NE(sheet, nullptr);
        for (SavedPlanEntry* entry : sheet->findChild<SavedPlansSheet*>()->entries()) {
            if (entry->plan().name == name) {
                entry->setFocus();
                QTest::keyClick(entry, Qt::Key_Return);
                QApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "no saved plan " << name;
    }
    std::int64_t savedRows()
    {
        return sync->get("SELECT COUNT(*) AS n FROM dive_plans WHERE name IS NOT NULL AND deleted_at IS NULL")
            .integer("n");
    }

    test::TempDir dir;
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    test::FakeSessionSource session{"user-1"};
    db::DivePlansDao dao{*sync, session};
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<SettingsNotifier> settings;
    std::unique_ptr<DivePlanNotifier> holder;
    test::ThemedHost host;
    DivePlanScreen* screen = nullptr;
};

TEST_F(DivePlanScreenTest, SettingsSummaryAndOverrides)
{
    auto* panel = find<PlanSettingsPanel>("plan-settings");
    EXPECT_EQ(panel->summaryText(), "CC · 30/85 · 1.3 / 0.7 / 1.4 · 6 m");
    EXPECT_FALSE(shown("plan-settings-form"));
    shot("plan_settings_closed");

    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    ASSERT_TRUE(shown("plan-settings-form"));
    EXPECT_EQ(field("gf-low")->text(), "30");
    EXPECT_EQ(field("deco-sp-switch-depth")->text(), "99.0");
    EXPECT_EQ(field("last-stop")->text(), "6.0");
    EXPECT_EQ(field("oc-sac")->text(), "20");

    // The setting's own value typed in still becomes this plan's override.
    type(field("gf-low"), "30");
    EXPECT_EQ(holder->overrides()->gfLow, 30);
    type(field("gf-high"), "70");
    EXPECT_EQ(panel->summaryText(), "CC · 30/70 · 1.3 / 0.7 / 1.4 · 6 m");
    // A cleared field, or text that is no number, keeps the override.
    type(field("gf-high"), "");
    paste(field("gf-high"), "7x");
    paste(field("gf-high"), "99999999999");
    paste(field("gf-high"), "nan");
    EXPECT_EQ(holder->overrides()->gfHigh, 70);
    shot("plan_settings_open_cc");

    QTest::mouseClick(find<QAbstractButton>("plan-algo-vpm-b"), Qt::LeftButton);
    EXPECT_EQ(panel->summaryText(), "CC · VPM-B+2 · 1.3 / 0.7 / 1.4 · 6 m");
    EXPECT_TRUE(shown("plan-settings-vpmb-note"));
    EXPECT_FALSE(shown("gf-low"));
    // Past the range a value is refused beside its field, never bent.
    type(field("vpmb-conservatism"), "7");
    EXPECT_FALSE(holder->overrides()->vpmbConservatism);
    EXPECT_EQ(labelText("vpmb-conservatism-message"), "Must be from 0 to 4");
    type(field("vpmb-conservatism"), "4");
    EXPECT_EQ(holder->overrides()->vpmbConservatism, 4);
    EXPECT_FALSE(shown("vpmb-conservatism-message"));
    EXPECT_EQ(panel->summaryText(), "CC · VPM-B+4 · 1.3 / 0.7 / 1.4 · 6 m");
    shot("plan_settings_vpmb");
    QTest::mouseClick(find<QAbstractButton>("plan-algo-zhl-16c"), Qt::LeftButton);

    // Setpoints the planner would not use are refused with its range, so
    // the field never shows one value while the plan uses another.
    struct Refusal {
        const char* field;
        const char* text;
        const char* message;
    };
    for (const Refusal& r : std::initializer_list<Refusal>{
             {"bottom-sp", "1.8", "Must be from 0.4 to 1.5 bar"},
             {"ascent-sp", "0.3", "Must be from 0.4 to 1.5 bar"},
             {"deco-sp", "2,0", "Must be from 0.4 to 1.6 bar"},
             {"deco-sp-switch-depth", "250", "Must be from 0 to 200 m"},
             {"last-stop", "2", "Must be from 3 to 9 m"},
             {"oc-sac", "4", "Must be from 5 to 60 L/min"},
             {"oc-sac", "20.5", "Must be a whole number"},
             {"gf-low", "0", "Must be from 1 to 100"},
             {"gf-low", "75", "Must not be above GF High (70)"},
             // Judged against the low the field shows, refused as it is.
             {"gf-high", "29", "Must not be below GF Low (75)"},
         }) {
        const model::DivePlanSettingsPtr before = holder->overrides();
        paste(field(r.field), r.text);
        EXPECT_EQ(labelText(QString::fromLatin1(r.field) + "-message"), r.message) << r.field << " " << r.text;
        EXPECT_TRUE(shown(QString::fromLatin1(r.field) + "-message")) << r.field;
        EXPECT_EQ(holder->overrides(), before) << "no new overrides: " << r.field << " " << r.text;
        if (std::string(r.text) == "2,0")
            shot("plan_settings_setpoint_refused");
    }
    type(field("deco-sp"), "1.6");
    EXPECT_EQ(holder->overrides()->decoSetpoint, 1.6);
    EXPECT_FALSE(shown("deco-sp-message"));
    // Closed and opened again, the fields show the values in force and
    // nothing to correct.
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    EXPECT_EQ(field("last-stop")->text(), "6.0");
    EXPECT_FALSE(shown("last-stop-message"));

    // Closed circuit → open circuit → closed: the values in force come back.
    type(field("bottom-sp"), "1,2");
    EXPECT_EQ(holder->overrides()->bottomSetpoint, 1.2);
    clickAway();
    QTest::mouseClick(find<QAbstractButton>("plan-mode-oc"), Qt::LeftButton);
    EXPECT_EQ(holder->mode(), DivePlanMode::oc);
    EXPECT_EQ(panel->summaryText(), "OC · 30/70 · 6 m");
    EXPECT_FALSE(shown("bottom-sp"));
    shot("plan_settings_oc");
    QTest::mouseClick(find<QAbstractButton>("plan-mode-cc"), Qt::LeftButton);
    EXPECT_EQ(field("bottom-sp")->text(), "1.2");
    EXPECT_EQ(field("last-stop")->text(), "6.0");
    // The settings store itself is never written.
    EXPECT_EQ(settings->plannerGfLow(), 30);
}

// The settings panel shows the plan it computes: a plan replaced under the
// open panel (a new plan, a saved plan opened, another writer) shows in every
// field, and a field being typed in keeps the diver's text, marked, until it
// is committed or left.
TEST_F(DivePlanScreenTest, TheOpenSettingsPanelShowsThePlanItComputes)
{
    holder->addGas({21, 35, true});
    holder->addSegment({45, 25, 0, std::nullopt});
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    ASSERT_TRUE(shown("plan-settings-form"));
    auto* panel = find<PlanSettingsPanel>("plan-settings");
    const std::vector<std::pair<QString, QString>> typed{{"gf-low", "50"},     {"gf-high", "80"},
                                                         {"bottom-sp", "1.2"}, {"ascent-sp", "0.8"},
                                                         {"deco-sp", "1.5"},   {"deco-sp-switch-depth", "30"},
                                                         {"last-stop", "3"},   {"oc-sac", "15"}};
    for (const auto& [name, text] : typed) {
        type(field(name), text);
        clickAway();
    }
    ASSERT_EQ(holder->effectiveSettings().gfLow, 50);
    ASSERT_EQ(holder->effectiveSettings().ocSac, 15);
    holder->setPlanName("Fifty eighty");
    (void)holder->save();
    const std::string savedId = holder->savedPlanId().value();

    // Every field against the plan the holder computes: its text reads as
    // the value in force, and nothing marks it.
    const auto fieldsShowThePlan = [&] {
        const analysis::EffectivePlanSettings v = holder->effectiveSettings();
        const std::vector<std::pair<QString, double>> inForce{{"gf-low", v.gfLow},
                                                              {"gf-high", v.gfHigh},
                                                              {"bottom-sp", v.bottomSetpoint},
                                                              {"ascent-sp", v.ascentSetpoint},
                                                              {"deco-sp", v.decoSetpoint},
                                                              {"deco-sp-switch-depth", v.decoSwitchDepthMeters},
                                                              {"last-stop", v.lastStopDepthMeters},
                                                              {"oc-sac", v.ocSac}};
        for (const auto& [name, value] : inForce) {
            auto* f = find<PlanNumberField>(name);
            EXPECT_DOUBLE_EQ(f->text().toDouble(), value) << name.toStdString();
            EXPECT_FALSE(f->behindPlan() || f->refused()) << name.toStdString();
            EXPECT_FALSE(shown(name + "-plan-note")) << name.toStdString();
        }
    };

    click("new-plan");
    QApplication::processEvents();
    EXPECT_EQ(panel->summaryText(), "CC · 30/85 · 1.3 / 0.7 / 1.4 · 6 m");
    EXPECT_EQ(field("gf-low")->text(), "30");
    EXPECT_EQ(field("gf-high")->text(), "85");
    fieldsShowThePlan();
    shot("plan_settings_after_new_plan");

    openSavedByKeyboard("Fifty eighty");
    EXPECT_EQ(panel->summaryText(), "CC · 50/80 · 1.2 / 0.8 / 1.5 · 3 m");
    EXPECT_EQ(field("gf-low")->text(), "50");
    EXPECT_EQ(field("gf-high")->text(), "80");
    fieldsShowThePlan();
    shot("plan_settings_after_opening_a_saved_plan");
    // The keys come back to the window the sheet closed over.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));

    // Typing in GF Low when the plan is replaced: the text stays, marked,
    // while every other field and the summary follow the new plan.
    type(field("gf-low"), "4");
    ASSERT_EQ(holder->effectiveSettings().gfLow, 4);
    ASSERT_TRUE(field("gf-low")->hasFocus());
    holder->newPlan();
    QApplication::processEvents();
    auto* gfLow = find<PlanNumberField>("gf-low");
    EXPECT_TRUE(gfLow->hasFocus());
    EXPECT_EQ(gfLow->text(), "4");
    EXPECT_TRUE(gfLow->behindPlan());
    EXPECT_TRUE(shown("gf-low-plan-note"));
    EXPECT_EQ(labelText("gf-low-plan-note"), "The plan now has 30");
    EXPECT_EQ(field("gf-high")->text(), "85");
    EXPECT_EQ(panel->summaryText(), "CC · 30/85 · 1.3 / 0.7 / 1.4 · 6 m");
    EXPECT_FALSE(holder->overrides()->gfLow);
    shot("plan_settings_typing_when_the_plan_is_replaced");
    // The next keystroke the plan takes commits the text as typed.
    QTest::keyClick(gfLow, Qt::Key_5);
    EXPECT_EQ(holder->overrides()->gfLow, 45);
    EXPECT_FALSE(gfLow->behindPlan());
    EXPECT_FALSE(shown("gf-low-plan-note"));

    // Left, a text the plan moved under shows the plan.
    type(field("last-stop"), "4");
    holder->loadSaved(savedId);
    QApplication::processEvents();
    EXPECT_EQ(field("last-stop")->text(), "4");
    EXPECT_TRUE(find<PlanNumberField>("last-stop")->behindPlan());
    EXPECT_EQ(labelText("last-stop-plan-note"), "The plan now has 3.0");
    clickAway();
    fieldsShowThePlan();

    // Enter commits it as typed; a refused text keeps its message.
    type(field("oc-sac"), "25");
    holder->newPlan();
    QApplication::processEvents();
    EXPECT_TRUE(find<PlanNumberField>("oc-sac")->behindPlan());
    QTest::keyClick(field("oc-sac"), Qt::Key_Return);
    EXPECT_EQ(holder->overrides()->ocSac, 25);
    EXPECT_FALSE(find<PlanNumberField>("oc-sac")->behindPlan());
    type(field("deco-sp"), "1.9");
    ASSERT_TRUE(shown("deco-sp-message"));
    holder->loadSaved(savedId);
    QApplication::processEvents();
    EXPECT_EQ(field("deco-sp")->text(), "1.9");
    EXPECT_TRUE(shown("deco-sp-message"));
    EXPECT_FALSE(shown("deco-sp-plan-note"));
    clickAway();
    fieldsShowThePlan();
    EXPECT_FALSE(shown("deco-sp-message"));
    EXPECT_FALSE(shown("plan-output-problem"));
}

TEST_F(DivePlanScreenTest, GasesRefuseImpossibleMixesAndFollowThePlan)
{
    click("add-gas");
    EXPECT_THAT(holder->gases(), ElementsAre(DivePlanGas{21, 0, true}));
    EXPECT_EQ(field("gas-0-o2")->text(), "21");

    struct Case {
        const char* field;
        const char* text;
        DivePlanGas expected;
        const char* message; ///< under the row; "" for none
    };
    for (const Case& c : std::initializer_list<Case>{
             {"gas-0-o2", "0", {21, 0, true}, "O2: Must be from 1 to 100 %"},
             {"gas-0-o2", "150", {21, 0, true}, "O2: Must be from 1 to 100 %"},
             {"gas-0-o2", "50", {50, 0, true}, ""},
             {"gas-0-he", "70", {50, 0, true}, "O2 + He must be at most 100 % (now 120 %)"},
             {"gas-0-he", "50", {50, 50, true}, ""},
             {"gas-0-o2", "18", {18, 50, true}, ""},
             {"gas-0-he", "100", {18, 50, true}, "He: Must be from 0 to 99 %"},
             {"gas-0-he", "-5", {18, 50, true}, "He: Must be from 0 to 99 %"},
             {"gas-0-he", "45", {18, 45, true}, ""},
             {"gas-0-he", "nan", {18, 45, true}, "He: Not a number"},
             {"gas-0-he", "1e999", {18, 45, true}, "He: Not a number"},
             {"gas-0-he", "4294967341", {18, 45, true}, "He: Must be from 0 to 99 %"},
             {"gas-0-he", "", {18, 45, true}, "He: Enter a number"},
         }) {
        paste(field(c.field), c.text);
        EXPECT_EQ(holder->gases().at(0), c.expected) << c.field << " " << c.text;
        EXPECT_EQ(labelText("gas-0-message"), c.message) << c.field << " " << c.text;
        EXPECT_EQ(shown("gas-0-message"), *c.message != '\0') << c.field << " " << c.text;
        // The field being typed in keeps the text as typed.
        EXPECT_EQ(field(c.field)->text(), c.text);
        if (std::string(c.text) == "70")
            shot("plan_gas_mix_past_100");
    }
    paste(field("gas-0-he"), "45");
    clickAway();
    EXPECT_FALSE(field("gas-0-he")->hasFocus());

    click("add-gas");
    type(field("gas-1-o2"), "50");
    clickAway();
    holder->addSegment({45, 20, 1, std::nullopt});
    EXPECT_TRUE(shown("gas-1-readout"));
    shot("plan_gases_two");

    // A gas a segment uses is not deleted: the row says why.
    click("gas-1-delete");
    QApplication::processEvents();
    EXPECT_EQ(holder->gases().size(), 2u);
    EXPECT_EQ(labelText("gas-1-message"), "Segment 1 uses this gas: give it another gas before deleting it.");
    EXPECT_TRUE(shown("gas-1-message"));
    shot("plan_gas_in_use");

    // Deleting gas 0, which nothing uses, moves the other up into row 0.
    click("gas-0-delete");
    QApplication::processEvents();
    EXPECT_THAT(holder->gases(), ElementsAre(DivePlanGas{50, 0, true}));
    EXPECT_EQ(field("gas-0-o2")->text(), "50");
    EXPECT_EQ(holder->segments().at(0).gasMixIndex, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(screen->findChild<QWidget*>("gas-1"), nullptr);
}

TEST_F(DivePlanScreenTest, SegmentsAddDeeperAndOfferOnlyBreathableGases)
{
    click("add-segment");
    EXPECT_THAT(holder->segments(), ElementsAre(DivePlanSegment{10, 10, 0, 1.3}));
    type(field("seg-0-depth"), "30");
    clickAway();
    holder->addSegment({20, 5, 0, 1.3});
    click("add-segment");
    EXPECT_EQ(holder->segments().at(2).depthMeters, 40);
    holder->setMode(DivePlanMode::oc);
    EXPECT_FALSE(shown("seg-0-sp"));
    click("add-segment");
    EXPECT_EQ(holder->segments().at(3), (DivePlanSegment{50, 10, 0, std::nullopt}));
    holder->setMode(DivePlanMode::cc);
    EXPECT_TRUE(shown("seg-0-sp"));

    // Without gases every segment's menu is empty, with the hint.
    auto* gasMenu = find<QComboBox>("seg-2-gas");
    EXPECT_EQ(gasMenu->currentIndex(), -1);
    EXPECT_EQ(gasMenu->placeholderText(), "Gas");
    EXPECT_FALSE(shown("seg-2-readout"));

    holder->addGas({21, 35, true});
    holder->addGas({50, 0, false});
    // At 40 m EAN50 is not offered on another gas's segment: the menu says
    // why, apart, in an entry that cannot be chosen.
    EXPECT_EQ(menuEntries(*gasMenu, true), QStringList{"Tx21/35"});
    EXPECT_EQ(menuEntries(*gasMenu, false),
              QStringList{QStringLiteral("EAN50 — not offered: at 40 m its ppO₂ 2.51 is over 1.61")});
    EXPECT_EQ(gasMenu->currentText(), "Tx21/35");
    // On its own segment it is listed, in red, with the read-out.
    holder->replaceSegment(2, {40, 10, 1, 1.25});
    EXPECT_EQ(menuEntries(*gasMenu, true), (QStringList{"Tx21/35", "EAN50"}));
    EXPECT_TRUE(menuEntries(*gasMenu, false).isEmpty());
    EXPECT_EQ(gasMenu->currentText(), "EAN50");
    EXPECT_EQ(gasMenu->itemData(1, Qt::ForegroundRole).value<QColor>(), QColor(0xE7, 0x4C, 0x3C));
    EXPECT_TRUE(shown("seg-2-readout"));
    // 1.25 shows as 1.2 and stays 1.25 until a choice is made.
    EXPECT_EQ(find<QComboBox>("seg-2-sp")->currentText(), "1.2");
    EXPECT_EQ(holder->segments().at(2).setpoint, 1.25);
    holder->replaceSegment(1, {20, 5, 0, 0.6});
    EXPECT_EQ(find<QComboBox>("seg-1-sp")->currentText(), "0.5");
    shot("plan_segments");

    // Oxygen: offered at 5 m, not at 6 m; the menu follows the typed depth.
    holder->addGas({100, 0, false});
    type(field("seg-0-depth"), "5");
    auto* first = find<QComboBox>("seg-0-gas");
    EXPECT_NE(first->findText("O2"), -1);
    type(field("seg-0-depth"), "6");
    EXPECT_EQ(first->findText("O2"), -1);
    // Clearing the depth leaves it; the field keeps its empty text.
    type(field("seg-0-depth"), "");
    EXPECT_EQ(holder->segments().at(0).depthMeters, 6);
    EXPECT_EQ(field("seg-0-depth")->text(), "");
    // Depths and times the planner does not plan are refused beside the row.
    for (const auto& [name, text, message] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
             {"seg-0-depth", "1000", "Depth: Must be from 0 to 200 m"},
             {"seg-0-depth", "-3", "Depth: Must be from 0 to 200 m"},
             {"seg-0-depth", "deep", "Depth: Not a number"},
             {"seg-0-time", "601", "Time: Must be from 0 to 600 min"},
             {"seg-0-time", "12.5", "Time: Must be a whole number"},
         }) {
        type(field("seg-0-depth"), "6");
        paste(field(name), text);
        EXPECT_EQ(labelText("seg-0-message"), message) << name << " " << text;
        EXPECT_TRUE(shown("seg-0-message"));
        EXPECT_EQ(holder->segments().at(0).depthMeters, 6) << name << " " << text;
        EXPECT_EQ(holder->segments().at(0).durationMinutes, 10) << name << " " << text;
        if (std::string(text) == "1000")
            shot("plan_segment_too_deep");
        type(field("seg-0-time"), "10");
    }
    type(field("seg-0-depth"), "200");
    EXPECT_EQ(holder->segments().at(0).depthMeters, 200);
    EXPECT_FALSE(shown("seg-0-message"));
    type(field("seg-0-depth"), "6");
    // Choosing from the menus replaces the segment.
    first->activated(first->findText("EAN50"));
    EXPECT_EQ(holder->segments().at(0).gasMixIndex, 1);
    find<QComboBox>("seg-0-sp")->activated(0);
    EXPECT_EQ(holder->segments().at(0).setpoint, std::nullopt);

    // A gas index outside the list: "Gas" and no read-out.
    holder->replaceSegment(3, {50, 10, 9, std::nullopt});
    EXPECT_EQ(find<QComboBox>("seg-3-gas")->currentIndex(), -1);
    EXPECT_FALSE(shown("seg-3-readout"));
}

// "Add segment" pressed by the keyboard again and again: each new row pushes
// the button down, and the page follows it, its ring whole in sight and
// clear of the message bar, with the new row in sight above it. A field
// being typed in that a new message bar would cover is scrolled above it.
TEST_F(DivePlanScreenTest, AddSegmentByKeyboardStaysInSightAboveTheMessageBar)
{
    FocusRing ring;
    host.resize(720, 640);
    holder->addGas({21, 35, true});
    MessageBar::show(screen, QStringLiteral("Plan saved"), 60000);
    auto* scroll = find<QScrollArea>("plan-tab");
    ASSERT_NE(scroll, nullptr);
    QWidget* viewport = scroll->viewport();
    // Whether `w` lies wholly in the view, `margin` round it, above the bar.
    const auto inSight = [&](QWidget* w, int margin) {
        const QRect r = QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()).adjusted(0, -margin, 0, margin);
        int shownBottom = viewport->height();
        if (MessageBar* bar = MessageBar::current(screen))
            shownBottom = std::min(shownBottom, viewport->mapFrom(bar->parentWidget(), bar->geometry().topLeft()).y());
        return r.top() >= 0 && r.bottom() < shownBottom;
    };
    constexpr int ringMargin = FocusRingOverlay::kGap + FocusRingOverlay::kWidth;
    auto* add = find<QPushButton>("add-segment");
    add->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(ring.ringed(), add);
    bool scrolled = false;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        QTest::keyClick(add, Qt::Key_Space);
        ASSERT_EQ(holder->segments().size(), static_cast<std::size_t>(i + 1));
        QTest::qWait(50); // the new row is laid out, the page follows
        EXPECT_TRUE(test::spinUntil([&] { return inSight(add, ringMargin); }, 2000));
        EXPECT_EQ(QApplication::focusWidget(), add);
        EXPECT_EQ(ring.ringed(), add);
        EXPECT_TRUE(inSight(field(QStringLiteral("seg-%1-depth").arg(i)), 0));
        scrolled = scrolled || scroll->verticalScrollBar()->value() > 0;
    }
    EXPECT_TRUE(scrolled) << "the rows outgrew the view";
    shot("plan_add_segment_by_keyboard_in_sight");

    // The last row's depth, typed in while no bar shows, sits where the
    // next bar floats: the bar's coming scrolls it above the bar.
    MessageBar::current(screen)->dismiss();
    QLineEdit* depth = field("seg-9-depth");
    type(depth, "12");
    QTest::qWait(50);
    const int depthY = depth->mapTo(scroll->widget(), QPoint(0, 0)).y();
    scroll->verticalScrollBar()->setValue(depthY - viewport->height() + 40);
    QTest::qWait(50);
    const int before = scroll->verticalScrollBar()->value();
    ASSERT_TRUE(inSight(depth, 0));
    MessageBar::show(screen, QStringLiteral("Plan saved again"), 60000);
    QTest::qWait(50);
    EXPECT_TRUE(test::spinUntil([&] { return inSight(depth, ringMargin); }, 2000));
    EXPECT_GT(scroll->verticalScrollBar()->value(), before) << "the bar would have covered it";
    EXPECT_EQ(QApplication::focusWidget(), depth);
    shot("plan_typed_field_above_the_message_bar");
}

TEST_F(DivePlanScreenTest, BailoutBottlesNeedAGasAndRefuseNonPositiveValues)
{
    screen->setCurrentTab(DivePlanScreen::BailoutTab);
    EXPECT_TRUE(shown("bottles-hint"));
    EXPECT_EQ(labelText("bottles-hint"), "Add a gas first — bottles reference the plan's gas list.");
    EXPECT_FALSE(find<QPushButton>("add-bottle")->isEnabled());
    EXPECT_EQ(labelText("bailout-hint"), "Add gases and segments to see the bailout plan.");
    EXPECT_FALSE(shown("bailout-chart"));
    EXPECT_FALSE(shown("bailout-section"));
    shot("plan_bailout_empty");

    holder->addGas({21, 35, true});
    EXPECT_FALSE(shown("bottles-hint"));
    click("add-bottle");
    EXPECT_THAT(holder->bailout(), ElementsAre(DivePlanBailoutBottle{0, 5.7, 200}));
    EXPECT_EQ(find<QComboBox>("bottle-0-gas")->currentIndex(), 0);
    EXPECT_EQ(field("bottle-0-capacity")->text(), "5.7");
    EXPECT_EQ(field("bottle-0-pressure")->text(), "200");
    for (const char* text : {"0", "-1", "x", "nan", "500"}) {
        type(field("bottle-0-capacity"), text);
        EXPECT_TRUE(labelText("bottle-0-message").startsWith("Capacity: ")) << text;
        type(field("bottle-0-capacity"), "5.7");
        type(field("bottle-0-pressure"), text);
        EXPECT_TRUE(labelText("bottle-0-message").startsWith("Pressure: ")) << text;
        if (std::string(text) == "0")
            shot("plan_bottle_refused");
        type(field("bottle-0-pressure"), "200");
    }
    EXPECT_THAT(holder->bailout(), ElementsAre(DivePlanBailoutBottle{0, 5.7, 200}));
    EXPECT_FALSE(shown("bottle-0-message"));
    type(field("bottle-0-capacity"), "11.1");
    type(field("bottle-0-pressure"), "232");
    EXPECT_THAT(holder->bailout(), ElementsAre(DivePlanBailoutBottle{0, 11.1, 232}));

    // With a plan the section shows the carried bottle's verdict.
    holder->addSegment({45, 25, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    EXPECT_FALSE(shown("bailout-hint"));
    EXPECT_TRUE(shown("bailout-chart"));
    ASSERT_TRUE(shown("bailout-section"));
    const BailoutSectionInputs& inputs = find<BailoutSection>("bailout-section")->inputs();
    EXPECT_EQ(inputs.bailoutDepthM, 45);
    EXPECT_EQ(inputs.bottomSac, 30);
    EXPECT_EQ(inputs.decoSac, 20);
    EXPECT_TRUE(inputs.team.empty());
    EXPECT_GT(inputs.timeBeforeBailout.count(), 25 * 60);
    clickAway();
    QApplication::processEvents();
    // The ladder filled in place takes the height of its rows.
    const auto* ladder = find<StopLadderTable>("bailout-ladder");
    ASSERT_GT(ladder->lines().size(), 1u);
    EXPECT_EQ(ladder->height(), ladder->sizeHint().height());
    shot("plan_bailout_tab");

    // The gas the bottle and the segment use cannot be removed.
    EXPECT_THROW(holder->removeGas(0), plan_rules::RefusedPlanEdit);
    EXPECT_TRUE(shown("bottle-0"));
    EXPECT_EQ(find<QComboBox>("bottle-0-gas")->currentIndex(), 0);
}

TEST_F(DivePlanScreenTest, PlanTabShowsChartOnlyWithAResultAndAProblemInPlaceOfTheHint)
{
    EXPECT_FALSE(shown("plan-chart"));
    EXPECT_FALSE(shown("plan-dirty-pip"));
    shot("plan_screen_empty");

    holder->addGas({21, 35, true});
    holder->addGas({50, 0, false});
    holder->addSegment({60, 20, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    EXPECT_TRUE(shown("plan-chart"));
    EXPECT_FALSE(find<DiveProfileChart>("plan-chart")->showsPlaceholder());
    EXPECT_TRUE(shown("plan-dirty-pip"));
    shot("plan_screen_deco");

    // A plan that cannot be computed says why on both tabs.
    holder->replaceSegment(0, {-5, 20, 0, std::nullopt});
    ASSERT_TRUE(holder->planProblem());
    EXPECT_FALSE(shown("plan-chart"));
    EXPECT_TRUE(shown("plan-output-problem"));
    screen->setCurrentTab(DivePlanScreen::BailoutTab);
    EXPECT_EQ(labelText("bailout-hint"), QString::fromStdString(*holder->planProblem()));
}

/// Every ladder row's run time, the chart's waypoints, and what a diver reads
/// of three plans: one gas with stops, two levels, and no stop at all.
TEST_F(DivePlanScreenTest, PlanTabShowsTheWholeAscentFromTheLastLevel)
{
    holder->setMode(DivePlanMode::oc);
    holder->addGas({21, 0, false});
    holder->addSegment({30, 40, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    clickAway();
    const auto* chart = find<DiveProfileChart>("plan-chart");
    const auto* ladder = find<StopLadderTable>("stop-ladder");
    const auto scene = [&] { return chart->painter()->scene(QSizeF(chart->size())); };

    // One gas throughout: the chart marks no switch and names air once.
    ASSERT_NE(chart->painter(), nullptr);
    ASSERT_TRUE(scene());
    EXPECT_TRUE(scene()->switches.empty());
    ASSERT_EQ(scene()->gasLabels.size(), 1u);
    EXPECT_EQ(scene()->gasLabels[0].text, "Air");
    // The last ladder row is the climb to the surface and ends at the run time.
    ASSERT_FALSE(ladder->lines().empty());
    EXPECT_EQ(ladder->lines().back().depth, "→ surface");
    EXPECT_EQ(ladder->lines().back().runTimeSpan, holder->result()->runtime);
    shot("plan_one_gas_deco");

    // 40 m then 20 m: after the 20 m row nothing is deeper, and the chart
    // never descends once the last level is reached.
    holder->addGas({50, 0, false});
    holder->replaceSegment(0, {40, 25, 0, std::nullopt});
    holder->addSegment({20, 20, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    clickAway();
    const std::vector<analysis::StopLadderLine>& lines = ladder->lines();
    const auto twenty = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.depth == "20 m"; });
    ASSERT_NE(twenty, lines.end());
    for (auto it = twenty + 1; it != lines.end(); ++it) {
        const QString depth = QString::fromStdString(it->depth).remove(QStringLiteral("→ ")).remove(" m");
        EXPECT_TRUE(depth == "surface" || depth.toDouble() <= 20) << it->depth;
    }
    EXPECT_EQ(lines.back().runTimeSpan, holder->result()->runtime);
    const auto waypoints = DiveProfilePainter::waypoints(chart->painter()->legs());
    // The 20 m level ends after descent, 40 m, transit and 20 m: 133 + 1500 +
    // 67 + 1200 = 2900 s = 48.33 min.
    const auto levelEnd = std::find_if(waypoints.begin(), waypoints.end(),
                                       [](const auto& w) { return std::abs(w.minutes - 2900.0 / 60) < 1e-9; });
    ASSERT_NE(levelEnd, waypoints.end());
    EXPECT_EQ(levelEnd->depth, 20);
    for (auto it = levelEnd + 1; it != waypoints.end(); ++it)
        EXPECT_LE(it->depth, (it - 1)->depth) << it->minutes;
    EXPECT_EQ(waypoints.back().depth, 0);
    shot("plan_multilevel");

    // 10 m for 10 min: no stop, but the climb is drawn and counted.
    // Descent 10 m at 18 m/min = 33 s, 600 s, 10 m at 9 m/min = 67 s: 700 s.
    holder->removeSegment(1);
    holder->replaceSegment(0, {10, 10, 0, std::nullopt});
    holder->removeGas(1);
    ASSERT_TRUE(holder->result());
    clickAway();
    EXPECT_EQ(holder->result()->runtime, std::chrono::seconds(700));
    const auto shallow = DiveProfilePainter::waypoints(chart->painter()->legs());
    ASSERT_FALSE(shallow.empty());
    EXPECT_NEAR(shallow.back().minutes, 700.0 / 60, 1e-9);
    EXPECT_EQ(shallow.back().depth, 0);
    EXPECT_TRUE(shown("plan-output-ndl"));
    EXPECT_EQ(ladder->lines().back().depth, "→ surface");
    EXPECT_EQ(ladder->lines().back().runTime, "12"); // 700 s rounded up
    QStringList totals;
    for (const PaintedLabel* l : screen->findChildren<PaintedLabel*>("plan-output-total")) {
        if (l->isVisibleTo(screen))
            totals << l->text();
    }
    // 700 s rounded up, as the ladder's last run time reads.
    EXPECT_TRUE(totals.contains("Run time 12 min")) << totals.join(" | ").toStdString();
    shot("plan_no_stop");
}

/// A shallower level typed below the ceiling keeps the stops on the way up to
/// it, and neither chart draws a descent once the deepest level has ended:
/// the bailout is drawn from the end of that level, where the loop fails.
TEST_F(DivePlanScreenTest, ChartsNeverDescendAfterTheDeepestLevel)
{
    holder->addGas({21, 35, true});
    holder->addGas({50, 0, false});
    holder->addSegment({50, 25, 0, std::nullopt});
    holder->addSegment({9, 10, 0, std::nullopt});
    holder->addBailoutBottle({0, 11.1, 232});
    holder->addBailoutBottle({1, 7.0, 200});
    ASSERT_TRUE(holder->result());
    clickAway();
    const analysis::PlanResult& result = *holder->result();
    EXPECT_TRUE(result.decompressionRequired);
    EXPECT_FALSE(shown("plan-output-ndl"));
    ASSERT_GT(result.bailoutAfterLegs, 0u);
    std::chrono::seconds deepestEnd{0};
    for (std::size_t i = 0; i < result.bailoutAfterLegs; ++i)
        deepestEnd += result.bottomLegs[i].duration;
    // Descent 50 m at 18 m/min = 167 s, then 25 min.
    EXPECT_EQ(deepestEnd, std::chrono::seconds(167 + 1500));

    const auto noDescentAfter = [&](const DiveProfileChart* chart) {
        const auto waypoints = DiveProfilePainter::waypoints(chart->painter()->legs());
        const double end = static_cast<double>(deepestEnd.count()) / 60;
        bool after = false;
        for (std::size_t i = 1; i < waypoints.size(); ++i) {
            if (waypoints[i - 1].minutes >= end - 1e-9) {
                after = true;
                EXPECT_LE(waypoints[i].depth, waypoints[i - 1].depth)
                    << chart->objectName().toStdString() << " at " << waypoints[i].minutes << " min";
            }
        }
        EXPECT_TRUE(after);
        EXPECT_EQ(waypoints.back().depth, 0);
    };
    const auto* planChart = find<DiveProfileChart>("plan-chart");
    ASSERT_NE(planChart->painter(), nullptr);
    noDescentAfter(planChart);
    // Stops on the way up to 9 m are ladder rows like any other.
    const std::vector<analysis::StopLadderLine>& lines = find<StopLadderTable>("stop-ladder")->lines();
    const auto nine = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.depth == "9 m"; });
    ASSERT_NE(nine, lines.end());
    EXPECT_TRUE(std::any_of(lines.begin(), nine, [](const auto& l) { return l.depth == "12 m"; }));
    shot("plan_multilevel_climb_stops");

    screen->setCurrentTab(DivePlanScreen::BailoutTab);
    clickAway();
    const auto* bailoutChart = find<DiveProfileChart>("bailout-chart");
    ASSERT_NE(bailoutChart->painter(), nullptr);
    noDescentAfter(bailoutChart);
    // The bailout ladder's run time picks up where the deepest level ends.
    const auto* section = find<BailoutSection>("bailout-section");
    EXPECT_EQ(section->inputs().timeBeforeBailout, deepestEnd);
    shot("plan_multilevel_bailout");
}

/// The Bailout tab computes with the SAC its banner shows, and two bottles of
/// one mix count together.
TEST_F(DivePlanScreenTest, BailoutTabComputesWithTheSacItShowsAndPoolsBottlesOfOneMix)
{
    (void)settings->setBailoutSacBottom(25);
    (void)settings->setBailoutSacDeco(18);
    screen->setCurrentTab(DivePlanScreen::BailoutTab);
    holder->addGas({21, 35, true});
    holder->addGas({50, 0, false});
    holder->addSegment({45, 30, 0, std::nullopt});
    holder->addBailoutBottle({0, 11.1, 232});
    holder->addBailoutBottle({1, 3.0, 200});
    holder->addBailoutBottle({1, 3.0, 200});
    ASSERT_TRUE(holder->result());
    clickAway();
    QApplication::processEvents();
    const analysis::PlanResult& result = *holder->result();
    EXPECT_EQ(result.bailoutSac.bottom, 25);
    EXPECT_EQ(result.bailoutSac.deco, 18);

    const auto* section = find<BailoutSection>("bailout-section");
    EXPECT_EQ(section->inputs().bottomSac, 25);
    EXPECT_EQ(section->inputs().decoSac, 18);
    const QStringList scenario = find<BailoutBanner>("bailout-scenario")->texts();
    ASSERT_FALSE(scenario.isEmpty());
    EXPECT_TRUE(scenario.join(' ').contains("bottom SAC 25 L/min · deco SAC 18 L/min")) << scenario.join(' ').toStdString();

    // Each litre breathed at the shown rates: 25 L/min before the first stop,
    // 18 from it on, times the leg's mean ambient pressure.
    double neededEan50 = 0;
    double neededAll = 0;
    bool deco = false;
    for (const analysis::AscentStop& leg : result.bailout.stops) {
        deco = deco || leg.fromDepthM == leg.toDepthM;
        const double litres =
            (deco ? 18 : 25) * ((leg.fromDepthM + leg.toDepthM) / 20 + 1.013) * leg.duration.count() / 60.0;
        EXPECT_NEAR(leg.litres, litres, 1e-9);
        neededAll += litres;
        if (leg.gas->o2 == 50)
            neededEan50 += litres;
    }
    // The trimix bottle, then one EAN50 entry holding both 3 L × 200 bar
    // bottles: 1200 L against what the ascent breathes of it.
    ASSERT_EQ(result.bailout.usage.size(), 2u);
    const analysis::GasUsage& ean50 = result.bailout.usage[1].second;
    EXPECT_EQ(result.bailout.usage[1].first->o2, 50);
    EXPECT_NEAR(ean50.litresNeeded, neededEan50, 1e-9);
    EXPECT_NEAR(ean50.litresAvailable.value_or(0), 1200, 1e-9);
    EXPECT_GT(neededEan50, 600) << "one bottle alone must fall short for this case to show the pooling";
    EXPECT_LE(neededEan50, 1200);
    EXPECT_EQ(result.bailout.verdict, analysis::BailoutVerdict::sufficient);
    EXPECT_EQ(find<BailoutBanner>("bailout-verdict")->colour(), 0xFF4ADE80u);
    // The bailout ladder's last row ends with the bailout's whole ascent.
    const auto* bailoutLadder = find<StopLadderTable>("bailout-ladder");
    ASSERT_FALSE(bailoutLadder->lines().empty());
    EXPECT_EQ(bailoutLadder->lines().back().depth, "→ surface");
    EXPECT_EQ(bailoutLadder->lines().back().runTimeSpan,
              section->inputs().timeBeforeBailout + result.bailout.ascentDuration);
    // The volume tile adds what every gas needs.
    EXPECT_EQ(find<BailoutTileView>("bailout-tile-volume")->tile().value,
              QString::number(std::llround(neededAll)) + " L");
    shot("plan_bailout_sac_pooled");
}

TEST_F(DivePlanScreenTest, SavingAsksForANameThenSavesAndOverwrites)
{
    holder->addGas({21, 0, true});
    holder->addSegment({30, 20, 0, 1.3});

    // No name: the dialog; Cancel and blanks save nothing.
    click("save-as");
    answerNameDialog("Reef", false);
    click("save-as");
    answerNameDialog("   ", true);
    EXPECT_EQ(savedRows(), 0);
    EXPECT_FALSE(holder->planName());

    click("save-as");
    answerNameDialog("  Reef 30 ", true);
    EXPECT_EQ(savedRows(), 1);
    EXPECT_EQ(field("plan-name")->text(), "Reef 30");
    EXPECT_EQ(messageText(), "Saved \"Reef 30\"");
    EXPECT_EQ(MessageBar::current(&host)->timeoutMs(), 2000);
    EXPECT_FALSE(shown("plan-dirty-pip"));
    EXPECT_EQ(find<QPushButton>("save-as")->text(), "Overwrite");
    shot("plan_saved");

    // The first edit shows the pip until the next save, which overwrites.
    type(field("seg-0-time"), "25");
    EXPECT_TRUE(shown("plan-dirty-pip"));
    shot("plan_dirty");
    click("save-as");
    EXPECT_EQ(messageText(), "Overwrote \"Reef 30\"");
    EXPECT_EQ(savedRows(), 1);
    EXPECT_FALSE(shown("plan-dirty-pip"));

    // Another name is another plan.
    type(field("plan-name"), "Reef 31");
    EXPECT_EQ(find<QPushButton>("save-as")->text(), "Save");
    click("save-as");
    EXPECT_EQ(messageText(), "Saved \"Reef 31\"");
    EXPECT_EQ(savedRows(), 2);

    // New plan: empty, clean, no name.
    click("new-plan");
    EXPECT_TRUE(holder->gases().empty());
    EXPECT_EQ(field("plan-name")->text(), "");
    EXPECT_FALSE(shown("plan-dirty-pip"));
    EXPECT_EQ(find<QPushButton>("save-as")->text(), "Save");
    shot("plan_new");
}

TEST_F(DivePlanScreenTest, SavedSheetOpensAPlanAndADeleteUnlinksIt)
{
    holder->addGas({21, 0, true});
    holder->addSegment({30, 20, 0, 1.3});
    holder->setPlanName("Reef 30");
    (void)holder->save();
    holder->setPlanName("Wreck 45");
    (void)holder->save();
    click("new-plan");

    click("saved-plans");
    QPointer<BottomSheet> sheet = openTopLevel<BottomSheet>("saved-plans-bottom-sheet");
    ASSERT_NE(sheet, nullptr);
    auto* content = sheet->findChild<SavedPlansSheet*>();
    ASSERT_EQ(content->entries().size(), 2u);
    test::saveScreenshot(*sheet, "plan_saved_sheet");
    // The sheet stands on the window's bottom edge, all of it inside.
    EXPECT_EQ(sheet->geometry().bottom(), host.geometry().bottom());
    test::saveScreenshot(test::composeOver(host, *sheet), "plan_saved_sheet_in_window");
    SavedPlanEntry* reef = content->entries()[1];
    ASSERT_EQ(reef->plan().name, "Reef 30");
    QTest::mouseClick(reef, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(sheet && sheet->isVisible());
    EXPECT_EQ(field("plan-name")->text(), "Reef 30");
    EXPECT_EQ(find<QPushButton>("save-as")->text(), "Overwrite");
    EXPECT_FALSE(shown("plan-dirty-pip"));

    // Deleting the plan being edited leaves the editor but drops the link:
    // the next save makes a new plan instead of rewriting the deleted row.
    click("saved-plans");
    sheet = openTopLevel<BottomSheet>("saved-plans-bottom-sheet");
    ASSERT_NE(sheet, nullptr);
    content = sheet->findChild<SavedPlansSheet*>();
    SavedPlanEntry* open = content->entries()[0]->plan().name == "Reef 30" ? content->entries()[0]
                                                                           : content->entries()[1];
    open->setFocus();
    QTest::keyClick(open, Qt::Key_Delete);
    QApplication::processEvents();
    EXPECT_EQ(content->entries().size(), 1u);
    EXPECT_EQ(savedRows(), 1);
    sheet->reject();
    EXPECT_EQ(field("plan-name")->text(), "Reef 30");
    EXPECT_EQ(holder->gases().size(), 1u);
    EXPECT_EQ(find<QPushButton>("save-as")->text(), "Save");
    click("save-as");
    EXPECT_EQ(messageText(), "Saved \"Reef 30\"");
    EXPECT_EQ(savedRows(), 2);
}

// Opening a saved plan used to replace a plan with unsaved changes without
// a word. It asks now, as leaving a dive page with unsaved edits does, and
// the keyboard answers: Escape stays, Discard opens, Save (the default, by
// Enter) saves first, asking for a name when the plan has none.
TEST_F(DivePlanScreenTest, OpeningASavedPlanOverUnsavedChangesAsks)
{
    holder->addGas({21, 0, true});
    holder->addSegment({30, 20, 0, 1.3});
    holder->setPlanName("Reef 30");
    (void)holder->save();
    click("new-plan");
    openSavedByKeyboard("Reef 30");
    EXPECT_EQ(field("plan-name")->text(), "Reef 30") << "a clean plan is replaced without a question";

    click("new-plan");
    holder->addGas({32, 0, false});
    holder->addSegment({24, 40, 0, std::nullopt});
    QString question;
    whenShown("open-plan-dialog", [&](QDialog& dialog) {
        question = dialog.findChild<QLabel*>("open-plan-dialog-text")->text();
        EXPECT_EQ(dialog.findChild<QLabel*>("open-plan-dialog-title")->text(), "Unsaved changes");
        test::saveScreenshot(dialog, "plan_open_over_unsaved");
        test::saveScreenshot(test::composeOver(host, dialog), "plan_open_over_unsaved_in_window");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    openSavedByKeyboard("Reef 30");
    EXPECT_EQ(question, "You have unsaved changes to this plan. Save them before opening \"Reef 30\"?");
    EXPECT_EQ(holder->gases().front().o2, 32) << "Stay keeps the plan";
    EXPECT_EQ(savedRows(), 1);

    // Tab to "Discard", Space presses it.
    whenShown("open-plan-dialog", [](QDialog& dialog) {
        for (int i = 0; i < 5 && QApplication::focusWidget()->objectName() != "open-plan-discard"; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog.findChild<QPushButton*>("open-plan-discard"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    openSavedByKeyboard("Reef 30");
    EXPECT_EQ(holder->gases().front().o2, 21);
    EXPECT_EQ(field("plan-name")->text(), "Reef 30");
    EXPECT_EQ(savedRows(), 1);

    // Enter saves: the new plan has no name, so it is asked for first.
    click("new-plan");
    holder->addGas({32, 0, false});
    holder->addSegment({24, 40, 0, std::nullopt});
    whenShown("open-plan-dialog", [](QDialog&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
    openSavedByKeyboard("Reef 30");
    answerNameDialog("Nitrox 24", true);
    EXPECT_EQ(savedRows(), 2);
    EXPECT_EQ(holder->planName(), "Reef 30");
    EXPECT_EQ(holder->gases().front().o2, 21);
    EXPECT_EQ(dao.loadSaved(dao.listSaved().front().id)->name, "Nitrox 24");
}

TEST_F(DivePlanScreenTest, StoreFailuresAreShownAndLeaveTheScreen)
{
    PlanScreenDebugLines lines;
    holder->addGas({21, 0, true});
    // A depth with no stored form: the store refuses the save.
    holder->addSegment({std::numeric_limits<double>::quiet_NaN(), 20, 0, std::nullopt});
    holder->setPlanName("Broken");
    click("save-as");
    EXPECT_TRUE(messageText().startsWith("Could not save the plan: ")) << messageText().toStdString();
    EXPECT_TRUE(lines.anyStartsWith("Plan save failed: "));
    EXPECT_EQ(field("plan-name")->text(), "Broken");
    holder->removeSegment(0);

    // A saved plan whose gases no longer decode.
    sync->execute("INSERT INTO dive_plans (id, owner_id, name, mode, gases_json, segments_json, bailout_json, "
                  "created_at, updated_at, version, sync_status) VALUES ('odd', 'user-1', 'Odd', 'cc', "
                  "'{', '[]', '[]', 1, 1, 1, 0)");
    click("saved-plans");
    auto* sheet = openTopLevel<BottomSheet>("saved-plans-bottom-sheet");
    ASSERT_NE(sheet, nullptr);
    // The unsaved plan in the editor is given up for it.
    whenShown("open-plan-dialog", [](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>("open-plan-discard"), Qt::LeftButton);
    });
    QTest::mouseClick(sheet->findChild<SavedPlansSheet*>()->entries()[0], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(messageText().startsWith("Could not open the plan: ")) << messageText().toStdString();
    EXPECT_TRUE(lines.anyStartsWith("Saved plan load failed: "));
    EXPECT_EQ(field("plan-name")->text(), "Broken");

    // This device's draft is written, so that "New plan" has a row to delete.
    QTRY_VERIFY_WITH_TIMEOUT(dao.draftId().has_value(), 3000);
    sync->execute("DROP TABLE dive_plans");
    click("saved-plans");
    EXPECT_TRUE(messageText().startsWith("Could not list the saved plans: ")) << messageText().toStdString();
    EXPECT_TRUE(lines.anyStartsWith("Saved plans list failed: "));
    click("new-plan");
    EXPECT_TRUE(messageText().startsWith("Could not start a new plan: ")) << messageText().toStdString();
    EXPECT_TRUE(lines.anyStartsWith("New plan failed: "));
    EXPECT_EQ(holder->gases().size(), 1u);
}

TEST_F(DivePlanScreenTest, AKeystrokeUpdatesTheScreenInPlace)
{
    holder->addGas({21, 35, true});
    holder->addGas({50, 0, false});
    holder->addGas({100, 0, false});
    holder->addSegment({45, 25, 0, std::nullopt});
    holder->addSegment({21, 0, 1, std::nullopt});
    QApplication::processEvents();
    QLineEdit* depth = field("seg-0-depth");
    const StopLadderTable* ladder = find<StopLadderTable>("stop-ladder");
    const auto before = ladder->lines().size();

    WidgetBirths births;
    type(depth, "60");
    QApplication::processEvents();
    EXPECT_EQ(births.count, 0);
    EXPECT_EQ(holder->segments().at(0).depthMeters, 60);
    EXPECT_EQ(field("seg-0-depth"), depth);
    EXPECT_EQ(find<StopLadderTable>("stop-ladder"), ladder);
    EXPECT_NE(ladder->lines().size(), before);
}

/// Where every field, menu and button of the gases, segments and bottles
/// cards stands in the window, by name.
std::map<std::string, std::pair<int, int>> editorPlaces(QWidget& window, const QWidget& screen)
{
    std::map<std::string, std::pair<int, int>> places;
    for (const char* card : {"plan-gases", "plan-segments", "plan-bottles"}) {
        const auto* editor = screen.findChild<QWidget*>(QString::fromLatin1(card));
        if (!editor)
            continue;
        for (QWidget* w : editor->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                qobject_cast<QAbstractButton*>(w);
            if (control && w->isVisible() && !w->objectName().isEmpty()) {
                const QPoint at = w->mapTo(&window, QPoint(0, 0));
                places[w->objectName().toStdString()] = {at.x(), at.y()};
            }
        }
    }
    return places;
}

// A read-out or a message that appears under a row takes room the row kept
// for it: no other field moves away from a click aimed at it. Typing 60 m
// into the first segment brings its END warning; refused values bring their
// messages.
TEST_F(DivePlanScreenTest, ANoteAppearingUnderARowMovesNoOtherField)
{
    holder->setMode(DivePlanMode::oc);
    holder->addGas({18, 45, true});
    holder->addGas({50, 0, false});
    holder->addSegment({45, 25, 0, std::nullopt});
    holder->addSegment({6, 5, 1, std::nullopt});
    holder->addBailoutBottle({1, 11.1, 200});
    QApplication::processEvents();
    ASSERT_FALSE(shown("seg-0-readout"));
    const auto before = editorPlaces(host, *screen);
    ASSERT_TRUE(before.count("seg-1-depth") && before.count("gas-1-o2"));
    shot("plan_rows_before_typing");

    const struct {
        const char* field;
        const char* text;
        const char* note;
    } edits[] = {{"seg-0-depth", "60", "seg-0-readout"},
                 {"seg-0-time", "abc", "seg-0-message"},
                 {"gas-0-o2", "150", "gas-0-message"}};
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.field);
        QLineEdit* f = field(QString::fromLatin1(edit.field));
        const QString kept = f->text();
        type(f, QString::fromLatin1(edit.text));
        QApplication::processEvents();
        EXPECT_TRUE(shown(QString::fromLatin1(edit.note)));
        if (QString::fromLatin1(edit.field) == QStringLiteral("seg-0-depth"))
            shot("plan_rows_after_typing_60_m");
        EXPECT_EQ(editorPlaces(host, *screen), before);
        if (QString::fromLatin1(edit.field) != QStringLiteral("seg-0-depth"))
            type(f, kept);
    }

    find<QTabBar>("plan-tabs")->setCurrentIndex(1);
    QApplication::processEvents();
    const auto bailout = editorPlaces(host, *screen);
    ASSERT_TRUE(bailout.count("bottle-0-capacity"));
    shot("plan_bailout_rows_before_typing");
    type(field("bottle-0-capacity"), "0");
    shot("plan_bailout_rows_after_a_refused_capacity");
    EXPECT_TRUE(shown("bottle-0-message"));
    EXPECT_EQ(editorPlaces(host, *screen), bailout);
}

} // namespace
} // namespace kb::ui

namespace kb::ui {
namespace {

/// The totals the output section shows, in order.
QStringList shownTotals(const QWidget* screen)
{
    QStringList totals;
    for (const PaintedLabel* l : screen->findChildren<PaintedLabel*>("plan-output-total")) {
        if (l->isVisibleTo(screen))
            totals << l->text();
    }
    return totals;
}

TEST_F(DivePlanScreenTest, NoFigureComesFromAKeystrokeOfARefusedNumber)
{
    holder->addGas({21, 35, true});
    holder->addSegment({40, 20, 0, 1.3});
    holder->addBailoutBottle({0, 11.1, 200});
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    ASSERT_TRUE(shown("plan-settings-form"));
    const auto settingsValue = [this](double analysis::EffectivePlanSettings::*value) {
        return [this, value] { return holder->effectiveSettings().*value; };
    };
    const auto wholeSetting = [this](int analysis::EffectivePlanSettings::*value) {
        return [this, value] { return static_cast<double>(holder->effectiveSettings().*value); };
    };
    const auto segment = [this] { return holder->segments().at(0); };
    const auto bottle = [this] { return holder->bailout().at(0); };

    struct Case {
        const char* field;
        const char* message; ///< the line that shows the refusal
        const char* typed; ///< key by key: its first keys make a number the field takes
        const char* corrected;
        std::function<double()> held;
        double correctedValue;
        bool bailout; ///< the field's figures are on the Bailout tab
        const char* firstField = nullptr; ///< typed before, with its text
        const char* firstText = nullptr;
    };
    const Case cases[] = {
        {"bottom-sp", "bottom-sp-message", "1.8", "1.2", settingsValue(&analysis::EffectivePlanSettings::bottomSetpoint),
         1.2, false},
        {"ascent-sp", "ascent-sp-message", "1.55", "0.8",
         settingsValue(&analysis::EffectivePlanSettings::ascentSetpoint), 0.8, false},
        {"deco-sp", "deco-sp-message", "1.65", "1.5", settingsValue(&analysis::EffectivePlanSettings::decoSetpoint),
         1.5, false},
        {"deco-sp-switch-depth", "deco-sp-switch-depth-message", "2000", "30",
         settingsValue(&analysis::EffectivePlanSettings::decoSwitchDepthMeters), 30, false},
        {"last-stop", "last-stop-message", "66", "3",
         settingsValue(&analysis::EffectivePlanSettings::lastStopDepthMeters), 3, false},
        {"gf-low", "gf-low-message", "300", "40", wholeSetting(&analysis::EffectivePlanSettings::gfLow), 40, false},
        {"gf-high", "gf-high-message", "850", "90", wholeSetting(&analysis::EffectivePlanSettings::gfHigh), 90, false},
        {"oc-sac", "oc-sac-message", "200", "15", wholeSetting(&analysis::EffectivePlanSettings::ocSac), 15, false},
        {"seg-0-depth", "seg-0-message", "1000", "45", [&] { return segment().depthMeters; }, 45, false},
        {"seg-0-time", "seg-0-message", "1000", "25", [&] { return double(segment().durationMinutes); }, 25, false},
        {"gas-0-he", "gas-0-message", "70", "40", [this] { return double(holder->gases().at(0).he); }, 40, false,
         "gas-0-o2", "50"},
        {"bottle-0-capacity", "bottle-0-message", "500", "7", [&] { return bottle().capacityL; }, 7, true},
        {"bottle-0-pressure", "bottle-0-message", "2000", "232", [&] { return double(bottle().pressureBar); }, 232,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        screen->setCurrentTab(c.bailout ? DivePlanScreen::BailoutTab : DivePlanScreen::PlanTab);
        const auto away = [&] {
            QTest::mouseClick(find(c.bailout ? "bailout-tab-content" : "plan-tab-content"), Qt::LeftButton, {},
                              QPoint(4, 4));
        };
        if (c.firstField) {
            type(field(c.firstField), c.firstText);
            away();
        }
        const double before = c.held();
        const auto expectNoFigures = [&] {
            EXPECT_TRUE(shown(c.message));
            EXPECT_EQ(c.held(), before) << "the plan is the one before the refused keystrokes";
            // Nor does the gas row judge a mix other than the one in its fields.
            if (QString::fromLatin1(c.field).startsWith("gas-0")) {
                EXPECT_FALSE(shown("gas-0-readout"));
            }
            if (c.bailout) {
                EXPECT_EQ(labelText("bailout-hint"), "Correct the marked field");
                EXPECT_TRUE(shown("bailout-hint"));
                EXPECT_FALSE(shown("bailout-section"));
                EXPECT_FALSE(shown("bailout-chart"));
            } else {
                EXPECT_EQ(labelText("plan-output-problem"), "Correct the marked field");
                EXPECT_TRUE(shown("plan-output-problem"));
                EXPECT_TRUE(shownTotals(screen).isEmpty()) << shownTotals(screen).join(" | ").toStdString();
                EXPECT_FALSE(shown("plan-chart"));
                EXPECT_FALSE(shown("stop-ladder"));
            }
        };
        type(field(c.field), c.typed);
        expectNoFigures();
        if (std::string(c.field) == "bottom-sp" || std::string(c.field) == "bottle-0-pressure")
            shot(QStringLiteral("plan_refused_%1").arg(c.field));
        // Let go of, the field keeps what was typed and its message.
        away();
        EXPECT_EQ(field(c.field)->text(), c.typed);
        expectNoFigures();

        type(field(c.field), c.corrected);
        EXPECT_FALSE(shown(c.message));
        EXPECT_DOUBLE_EQ(c.held(), c.correctedValue);
        ASSERT_TRUE(holder->result());
        if (c.bailout) {
            EXPECT_TRUE(shown("bailout-section"));
            EXPECT_FALSE(shown("bailout-hint"));
        } else {
            EXPECT_FALSE(shown("plan-output-problem"));
            EXPECT_EQ(shownTotals(screen), planTotalsTexts(*holder->result(), holder->mode()));
        }
        away();
    }
}

TEST_F(DivePlanScreenTest, ARefusedTextGoesWithItsRowOrAReplacedPlan)
{
    holder->addGas({21, 35, true});
    holder->addSegment({40, 20, 0, 1.3});
    holder->addSegment({20, 10, 0, 1.3});
    type(field("seg-1-depth"), "1000");
    clickAway();
    ASSERT_TRUE(shown("plan-output-problem"));
    // Segment 1 moves up into the row of segment 0: the text typed for it is gone.
    click("seg-0-delete");
    QApplication::processEvents();
    EXPECT_EQ(field("seg-0-depth")->text(), "20");
    EXPECT_FALSE(shown("seg-0-message"));
    EXPECT_FALSE(shown("plan-output-problem"));
    EXPECT_FALSE(shownTotals(screen).isEmpty());

    // A settings field that leaves the screen takes back the value in force.
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    type(field("bottom-sp"), "1.8");
    ASSERT_TRUE(shown("plan-output-problem"));
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    EXPECT_FALSE(shown("plan-output-problem"));
    EXPECT_FALSE(shownTotals(screen).isEmpty());
    EXPECT_EQ(holder->effectiveSettings().bottomSetpoint, 1.3);
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    EXPECT_EQ(field("bottom-sp")->text(), "1.3");
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);

    type(field("seg-0-time"), "1000");
    clickAway();
    ASSERT_TRUE(shown("plan-output-problem"));
    click("new-plan");
    QApplication::processEvents();
    EXPECT_FALSE(shown("plan-output-problem"));
    EXPECT_TRUE(shown("plan-output-hint"));
}

// GF Low and GF High, and the O2 and He of a gas, are judged together
// whichever of the two is typed in: both are marked while they clash, the
// message is said once, and correcting either one takes both and brings the
// figures back.
TEST_F(DivePlanScreenTest, ARuleBetweenTwoFieldsIsJudgedAgainWhenEitherChanges)
{
    holder->addGas({21, 35, true});
    holder->addSegment({40, 20, 0, 1.3});
    QTest::mouseClick(find("plan-settings-toggle"), Qt::LeftButton);
    ASSERT_TRUE(shown("plan-settings-form"));
    auto* panel = find<PlanSettingsPanel>("plan-settings");
    const auto marked = [this](const char* name) { return find<PlanNumberField>(name)->refused(); };
    const auto expectNoFigures = [&] {
        EXPECT_EQ(labelText("plan-output-problem"), "Correct the marked field");
        EXPECT_TRUE(shown("plan-output-problem"));
        EXPECT_TRUE(shownTotals(screen).isEmpty());
    };
    const auto expectFigures = [&] {
        EXPECT_FALSE(shown("plan-output-problem"));
        ASSERT_TRUE(holder->result());
        EXPECT_EQ(shownTotals(screen), planTotalsTexts(*holder->result(), holder->mode()));
    };
    struct Step {
        const char* field;
        const char* typed; ///< key by key
        const char* lowMessage; ///< "" when hidden
        const char* highMessage;
        const char* summary; ///< the values in force
    };
    const Step steps[] = {
        // The low first, mended by the high.
        {"gf-low", "95", "Must not be above GF High (85)", "", "CC · 30/85 · 1.3 / 0.7 / 1.4 · 6 m"},
        {"gf-high", "100", "", "", "CC · 95/100 · 1.3 / 0.7 / 1.4 · 6 m"},
        // The high first, mended by the low.
        {"gf-high", "20", "", "Must not be below GF Low (95)", "CC · 95/100 · 1.3 / 0.7 / 1.4 · 6 m"},
        {"gf-low", "10", "", "", "CC · 10/20 · 1.3 / 0.7 / 1.4 · 6 m"},
        // A clash mended by retyping the field that made it.
        {"gf-low", "50", "Must not be above GF High (20)", "", "CC · 10/20 · 1.3 / 0.7 / 1.4 · 6 m"},
        {"gf-low", "15", "", "", "CC · 15/20 · 1.3 / 0.7 / 1.4 · 6 m"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.field) + " " + step.typed);
        type(field(step.field), step.typed);
        const bool clash = *step.lowMessage || *step.highMessage;
        EXPECT_EQ(shown("gf-low-message"), *step.lowMessage != '\0');
        EXPECT_EQ(shown("gf-high-message"), *step.highMessage != '\0');
        if (*step.lowMessage) {
            EXPECT_EQ(labelText("gf-low-message"), step.lowMessage);
        }
        if (*step.highMessage) {
            EXPECT_EQ(labelText("gf-high-message"), step.highMessage);
        }
        EXPECT_EQ(marked("gf-low"), clash);
        EXPECT_EQ(marked("gf-high"), clash);
        EXPECT_EQ(panel->summaryText(), step.summary);
        if (clash) {
            expectNoFigures();
            shot(QStringLiteral("plan_gf_clash_%1_%2").arg(step.field, step.typed));
        } else {
            expectFigures();
        }
    }
    EXPECT_EQ(holder->overrides()->gfLow, 15);
    EXPECT_EQ(holder->overrides()->gfHigh, 20);
    shot(QStringLiteral("plan_gf_mended"));

    // The O2 and He of a gas, either field mending the sum.
    type(field("gas-0-o2"), "50");
    type(field("gas-0-he"), "70");
    EXPECT_EQ(labelText("gas-0-message"), "O2 + He must be at most 100 % (now 120 %)");
    EXPECT_TRUE(marked("gas-0-o2"));
    EXPECT_TRUE(marked("gas-0-he"));
    EXPECT_EQ(holder->gases().at(0), (DivePlanGas{50, 35, true}));
    expectNoFigures();
    shot(QStringLiteral("plan_gas_sum_clash"));
    type(field("gas-0-o2"), "30");
    EXPECT_FALSE(shown("gas-0-message"));
    EXPECT_FALSE(marked("gas-0-o2"));
    EXPECT_FALSE(marked("gas-0-he"));
    EXPECT_EQ(holder->gases().at(0), (DivePlanGas{30, 70, true}));
    expectFigures();
    type(field("gas-0-o2"), "35");
    ASSERT_TRUE(shown("gas-0-message"));
    type(field("gas-0-he"), "40");
    EXPECT_FALSE(shown("gas-0-message"));
    EXPECT_EQ(holder->gases().at(0), (DivePlanGas{35, 40, true}));
    expectFigures();
    shot(QStringLiteral("plan_gas_sum_mended"));
}

// The holder keeps the plan from before a refused value: saving it would
// store a plan the screen does not show, so Save stores nothing and says why.
TEST_F(DivePlanScreenTest, SaveWithARefusedFieldStoresNothingAndSaysWhy)
{
    holder->addGas({21, 0, true});
    holder->addSegment({30, 20, 0, 1.3});
    holder->setPlanName("Reef 30");
    click("save-as");
    ASSERT_EQ(savedRows(), 1);
    const auto storedSegments = [this] {
        return sync->get("SELECT segments_json AS s FROM dive_plans WHERE name = 'Reef 30'").text("s");
    };
    const std::string before = storedSegments();

    type(field("seg-0-time"), "1000");
    click("save-as");
    EXPECT_EQ(messageText(), "Not saved: correct the marked fields");
    EXPECT_EQ(storedSegments(), before);
    EXPECT_EQ(field("seg-0-time")->text(), "1000");
    shot(QStringLiteral("plan_save_refused"));

    type(field("seg-0-time"), "25");
    click("save-as");
    EXPECT_EQ(messageText(), "Overwrote \"Reef 30\"");
    EXPECT_NE(storedSegments(), before);
}

TEST_F(DivePlanScreenTest, HypoxicBreathsTakeTheDangerColour)
{
    holder->setMode(DivePlanMode::oc);
    for (const DivePlanGas& g : {DivePlanGas{10, 70, false}, DivePlanGas{21, 35, false}, DivePlanGas{50, 0, false},
                                 DivePlanGas{100, 0, false}})
        holder->addGas(g);
    for (const DivePlanSegment& s :
         {DivePlanSegment{100, 20, 0, std::nullopt}, DivePlanSegment{80, 10, 0, std::nullopt},
          DivePlanSegment{0, 10, 0, std::nullopt}, DivePlanSegment{60, 10, 0, std::nullopt}})
        holder->addSegment(s);
    ASSERT_TRUE(holder->result());
    const QColor danger(0xE7, 0x4C, 0x3C);
    const std::uint32_t dangerTint = 0x38E74C3C;

    // The surface segment: a read-out of its own, in red.
    ASSERT_TRUE(shown("seg-2-readout"));
    EXPECT_TRUE(labelText("seg-2-readout").endsWith("  ⚠ PPO₂ 0.10: hypoxic at 0 m"))
        << labelText("seg-2-readout").toStdString();
    EXPECT_EQ(find<PaintedLabel>("seg-2-readout")->currentColor(), danger);
    EXPECT_FALSE(shown("seg-1-readout")) << "0.91 bar at 80 m is neither too much nor too little";

    const auto* ladder = find<StopLadderTable>("stop-ladder");
    ASSERT_NE(ladder, nullptr);
    bool surfaceRow = false;
    for (std::size_t i = 0; i < ladder->lines().size(); ++i) {
        const analysis::StopLadderLine& line = ladder->lines()[i];
        SCOPED_TRACE(line.depth + " " + line.ppo2);
        // Below 0.16 bar where the row is read, or on the way there: the
        // descents to 100 m and, after the surface interval, to the 10 min
        // at 60 m start at the surface on Tx10/70.
        const bool fromSurface = line.depth == "→ 100 m" || (line.depth == "60 m" && line.stopTime == "10");
        const bool below = std::stod(line.ppo2) < 0.155 || fromSurface;
        EXPECT_EQ(ladder->isHypoxic(i), below);
        if (below) {
            EXPECT_EQ(ladder->rowTint(i), dangerTint);
            // The row shows the figure that makes it red, first.
            EXPECT_LT(std::stod(line.ppo2), 0.16);
        }
        if (line.depth == "0 m" && line.stopTime == "10") {
            surfaceRow = true;
            EXPECT_TRUE(ladder->isHypoxic(i));
        }
    }
    EXPECT_TRUE(surfaceRow);
    clickAway();
    QApplication::processEvents();
    test::saveScreenshot(*find("plan-segments-card"), "plan_hypoxic_segment");
    test::saveScreenshot(*find("plan-output-card"), "plan_hypoxic_ladder");

    // A bailout on a Tx10/70 bottle alone would end its shallow stops on too
    // little oxygen: it takes the standard EAN50, which it reads short of,
    // and no row of its ladder is hypoxic.
    holder->addBailoutBottle({0, 11.1, 200});
    screen->setCurrentTab(DivePlanScreen::BailoutTab);
    const auto* bailout = find<StopLadderTable>("bailout-ladder");
    ASSERT_NE(bailout, nullptr);
    ASSERT_FALSE(bailout->lines().empty());
    for (std::size_t i = 0; i < bailout->lines().size(); ++i) {
        const analysis::StopLadderLine& line = bailout->lines()[i];
        SCOPED_TRACE(line.depth + " " + line.ppo2);
        EXPECT_FALSE(bailout->isHypoxic(i));
    }
    EXPECT_EQ(holder->result()->bailout.stops.back().gas->o2, 50);
    const std::vector<std::string>& verdict = holder->result()->bailout.lines;
    EXPECT_TRUE(std::any_of(verdict.begin(), verdict.end(), [](const std::string& l) {
        return l.rfind("EAN50 needs ", 0) == 0 && l.find(" L short") != std::string::npos;
    }));
    QTest::mouseClick(find("bailout-tab-content"), Qt::LeftButton, {}, QPoint(4, 4));
    QApplication::processEvents();
    test::saveScreenshot(*find("plan-bailout-card"), "plan_hypoxic_bailout");

    // On closed circuit the loop is held at its setpoint: nothing is hypoxic.
    screen->setCurrentTab(DivePlanScreen::PlanTab);
    holder->setMode(DivePlanMode::cc);
    EXPECT_FALSE(shown("seg-2-readout"));
    for (std::size_t i = 0; i < ladder->lines().size(); ++i)
        EXPECT_FALSE(ladder->isHypoxic(i)) << ladder->lines()[i].depth;
}

// A row is judged by its shallowest breath: a descent from the surface on
// Tx10/70 breathes 0.10 bar for its first metres, however deep it arrives.
// The gas list's hypoxia note is a danger whatever the deepest segment.
TEST_F(DivePlanScreenTest, ADescentFromTheSurfaceOnAHypoxicGasIsADanger)
{
    holder->setMode(DivePlanMode::oc);
    for (const DivePlanGas& g : {DivePlanGas{10, 70, false}, DivePlanGas{21, 35, false}, DivePlanGas{50, 0, false},
                                 DivePlanGas{100, 0, false}})
        holder->addGas(g);
    holder->addSegment({100, 20, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    const QColor danger(0xE7, 0x4C, 0x3C);
    const std::uint32_t dangerTint = 0x38E74C3C;
    const auto* ladder = find<StopLadderTable>("stop-ladder");
    ASSERT_NE(ladder, nullptr);
    ASSERT_FALSE(ladder->lines().empty());
    const analysis::StopLadderLine& descent = ladder->lines().front();
    EXPECT_EQ(descent.depth, "→ 100 m");
    // Red for its first metres at 0.10 bar: that figure first, its arrival after.
    EXPECT_EQ(descent.ppo2, "0.10–1.10");
    EXPECT_TRUE(ladder->isHypoxic(0));
    EXPECT_EQ(ladder->rowTint(0), dangerTint);
    // The level itself and the rows of the ascent on richer gases are not.
    for (std::size_t i = 1; i < ladder->lines().size(); ++i) {
        const analysis::StopLadderLine& line = ladder->lines()[i];
        EXPECT_EQ(ladder->isHypoxic(i), std::stod(line.ppo2) < 0.155) << line.depth << " " << line.ppo2;
    }

    // The gas list says the gas is hypoxic in red with its deepest segment
    // at 100 m, at 10 m and with none.
    const auto expectRedNote = [&](const char* where) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(shown("gas-0-readout"));
        EXPECT_TRUE(labelText("gas-0-readout").contains(QStringLiteral("hypoxic — not safe near surface")))
            << labelText("gas-0-readout").toStdString();
        EXPECT_EQ(find<PaintedLabel>("gas-0-readout")->currentColor(), danger);
        // A gas with enough oxygen keeps the colour of its own figures.
        EXPECT_NE(find<PaintedLabel>("gas-2-readout")->currentColor(), danger);
    };
    expectRedNote("100 m");
    clickAway();
    QApplication::processEvents();
    test::saveScreenshot(*find("plan-output-card"), "plan_hypoxic_descent_ladder");
    test::saveScreenshot(*find("plan-gases-card"), "plan_hypoxic_gas_deepest_100m");

    // 0 -> 60 m on Tx10/70: the descent row, now to 60 m, is still a danger.
    holder->replaceSegment(0, {60, 20, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    EXPECT_EQ(ladder->lines().front().depth, "→ 60 m");
    EXPECT_TRUE(ladder->isHypoxic(0));
    EXPECT_EQ(ladder->lines().front().ppo2, "0.10–0.70");

    holder->replaceSegment(0, {10, 20, 0, std::nullopt});
    expectRedNote("10 m");
    QApplication::processEvents();
    test::saveScreenshot(*find("plan-gases-card"), "plan_hypoxic_gas_deepest_10m");
    holder->replaceSegment(0, {10, 20, 2, std::nullopt});
    expectRedNote("no segment");
}

// A transit down breathes the gas of the level it leaves: from EAN50 at
// 21 m to Tx18/45 at 40 m the diver arrives on EAN50 at 2.51 bar. That
// travel has a red row of its own with its figure, in the plan's ladder.
TEST_F(DivePlanScreenTest, ATransitDownOnARichGasIsARedRowWithItsFigure)
{
    holder->setMode(DivePlanMode::oc);
    for (const DivePlanGas& g : {DivePlanGas{50, 0, false}, DivePlanGas{18, 45, false}, DivePlanGas{100, 0, false}})
        holder->addGas(g);
    holder->addSegment({21, 10, 0, std::nullopt});
    holder->addSegment({40, 10, 1, std::nullopt});
    ASSERT_TRUE(holder->result());
    const std::uint32_t dangerTint = 0x38E74C3C;
    const auto* ladder = find<StopLadderTable>("stop-ladder");
    ASSERT_NE(ladder, nullptr);
    std::vector<std::string> rows;
    for (const analysis::StopLadderLine& line : ladder->lines())
        rows.push_back(line.depth + " " + line.gas + " " + line.ppo2);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(rows.begin(), rows.begin() + 4),
                ElementsAre("→ 21 m EAN50 1.56", "21 m — 1.56", "→ 40 m — 2.51", "40 m Tx18/45 0.90"));
    for (std::size_t i = 0; i < ladder->lines().size(); ++i) {
        SCOPED_TRACE(rows[i]);
        // Only the transit down is over 1.6 bar; oxygen at 6 m (1.61) is
        // where the ascent switches to it.
        EXPECT_EQ(ladder->isDanger(i), i == 2);
        EXPECT_EQ(ladder->rowTint(i) == dangerTint, i == 2);
    }
    // The totals' densest breath is the one the ladder shows on arrival at
    // 40 m on EAN50, not the transit's mean-depth figure (5.1 g/L).
    EXPECT_TRUE(planTotalsTexts(*holder->result(), holder->mode()).contains(QStringLiteral("ρ max 6.3 g/L")))
        << planTotalsTexts(*holder->result(), holder->mode()).join(QStringLiteral(" | ")).toStdString();
    // The gas list judges EAN50 where it is breathed deepest: 40 m.
    ASSERT_TRUE(shown("gas-0-readout"));
    EXPECT_TRUE(labelText("gas-0-readout").contains(QStringLiteral("@ 40 m · OC PPO₂ 2.51")))
        << labelText("gas-0-readout").toStdString();
    EXPECT_EQ(find<PaintedLabel>("gas-0-readout")->currentColor(), QColor(0xE7, 0x4C, 0x3C));
    clickAway();
    QApplication::processEvents();
    test::saveScreenshot(*find("plan-output-card"), "plan_rich_transit_down_ladder");
    test::saveScreenshot(*find("plan-gases-card"), "plan_rich_transit_down_gases");

    // The bailout never starts on a bottom mix too rich for its depth: it
    // takes a standard trimix at 40 m, and no row of it is red.
    holder->addBailoutBottle({0, 11.1, 200});
    screen->setCurrentTab(DivePlanScreen::BailoutTab);
    const auto* bailout = find<StopLadderTable>("bailout-ladder");
    ASSERT_NE(bailout, nullptr);
    ASSERT_FALSE(bailout->lines().empty());
    for (std::size_t i = 0; i < bailout->lines().size(); ++i) {
        const analysis::StopLadderLine& line = bailout->lines()[i];
        // Every red row carries a figure over 1.6 bar; the others none.
        const std::size_t dash = line.ppo2.find("–");
        const double richest = std::stod(dash == std::string::npos ? line.ppo2 : line.ppo2.substr(dash + 3));
        EXPECT_EQ(bailout->isDanger(i), richest > 1.615) << line.depth << " " << line.ppo2;
    }
    QTest::mouseClick(find("bailout-tab-content"), Qt::LeftButton, {}, QPoint(4, 4));
    QApplication::processEvents();
    test::saveScreenshot(*find("plan-bailout-card"), "plan_rich_bailout_ladder");
}

// The density cell reads in its band's colour: air at 45 m (6.8 g/L) red,
// Tx21/35 at 57 m (5.8 g/L) red, at 45 m (4.8 g/L) plain; the climb from
// the bottom reads its densest breath beside its own figure.
TEST_F(DivePlanScreenTest, TheDensityCellReadsInItsBandsColour)
{
    holder->setMode(DivePlanMode::oc);
    holder->addGas({21, 0, false});
    holder->addGas({21, 35, false});
    holder->addSegment({45, 20, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    const auto* ladder = find<StopLadderTable>("stop-ladder");
    ASSERT_NE(ladder, nullptr);
    ASSERT_GE(ladder->lines().size(), 3u);
    EXPECT_EQ(ladder->lines()[1].depth, "45 m");
    EXPECT_EQ(ladder->lines()[1].density, "6.8");
    EXPECT_EQ(ladder->densityColour(1), chart_colors::kBandRed);
    EXPECT_FALSE(ladder->isDanger(1)) << "dense, not over 1.6 bar: only the figure is coloured";
    EXPECT_EQ(ladder->lines()[2].density.substr(ladder->lines()[2].density.find("–") + 3), "6.8");
    for (std::size_t i = 0; i < ladder->lines().size(); ++i) {
        const analysis::StopLadderLine& line = ladder->lines()[i];
        const std::size_t dash = line.density.find("–");
        const double densest = std::stod(dash == std::string::npos ? line.density : line.density.substr(dash + 3));
        const std::optional<QRgb> expected = densest >= 5.7   ? std::optional<QRgb>(chart_colors::kBandRed)
                                             : densest >= 5.2 ? std::optional<QRgb>(chart_colors::kBandOrange)
                                                              : std::nullopt;
        // 5.15 to 5.25 (and 5.65 to 5.75) read alike at one decimal.
        if (std::abs(densest - 5.2) > 0.051 && std::abs(densest - 5.7) > 0.051) {
            EXPECT_EQ(ladder->densityColour(i), expected) << line.depth << " " << line.density;
        }
    }
    clickAway();
    QApplication::processEvents();
    test::saveScreenshot(*find("plan-output-card"), "plan_density_band_ladder");

    holder->replaceSegment(0, {57, 15, 1, std::nullopt});
    ASSERT_TRUE(holder->result());
    EXPECT_EQ(ladder->lines()[1].density, "5.8");
    EXPECT_EQ(ladder->densityColour(1), chart_colors::kBandRed);
    holder->replaceSegment(0, {45, 15, 1, std::nullopt});
    ASSERT_TRUE(holder->result());
    EXPECT_EQ(ladder->lines()[1].density, "4.8");
    EXPECT_EQ(ladder->densityColour(1), std::nullopt);
}

// A switch of 0 minutes is made where the diver is: oxygen typed at 18 m
// after 27 minutes at 34 m is switched to at 34 m, 4.41 bar, and its
// read-out says so in red; the gas menu judges the gases there too.
TEST_F(DivePlanScreenTest, AZeroMinuteSwitchIsJudgedWhereTheDiverIs)
{
    holder->setMode(DivePlanMode::oc);
    holder->addGas({21, 35, false});
    holder->addGas({100, 0, false});
    holder->addSegment({34, 27, 0, std::nullopt});
    holder->addSegment({18, 0, 1, std::nullopt});
    ASSERT_TRUE(holder->result());
    const QColor danger(0xE7, 0x4C, 0x3C);
    ASSERT_TRUE(shown("seg-1-readout"));
    const QString text = labelText("seg-1-readout");
    EXPECT_TRUE(text.contains(QStringLiteral("@ 34 m · OC PPO₂ 4.41"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("⚠ PPO₂ 4.41 exceeds 1.51 at 34 m"))) << text.toStdString();
    EXPECT_EQ(find<PaintedLabel>("seg-1-readout")->currentColor(), danger);
    // Oxygen is on the menu only as the segment's own choice, marked too rich.
    auto* menu = find<QComboBox>("seg-1-gas");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->property("tooRich").toBool());
    clickAway();
    QApplication::processEvents();
    test::saveScreenshot(*find("plan-segments-card"), "plan_zero_minute_switch_readout");

    // After a level at 6 m the same switch is judged at 6 m.
    holder->replaceSegment(0, {6, 27, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    EXPECT_TRUE(labelText("seg-1-readout").contains(QStringLiteral("@ 6 m · OC PPO₂ 1.61")))
        << labelText("seg-1-readout").toStdString();
}

// A gas left out of a 0-minute switch's menu says why, in the menu: the
// switch is made where the diver is, at the 30 m level before it, not at the
// 20 m typed. The keys pass over the entry; a shallower level offers the gas.
TEST_F(DivePlanScreenTest, AGasLeftOutOfASwitchsMenuSaysWhy)
{
    holder->setMode(DivePlanMode::oc);
    holder->addGas({21, 35, false});
    holder->addGas({50, 0, false});
    holder->addSegment({30, 20, 0, std::nullopt});
    holder->addSegment({20, 0, 0, std::nullopt});
    auto* menu = find<QComboBox>("seg-1-gas");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuEntries(*menu, true), QStringList{"Tx21/35"});
    const QString why =
        QStringLiteral("EAN50 — not offered: a 0 min switch is made at 30 m, where its ppO₂ 2.01 is over 1.61");
    EXPECT_EQ(menuEntries(*menu, false), QStringList{why});
    menu->setFocus();
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown}) {
        QTest::keyClick(menu, key);
        EXPECT_EQ(menu->currentText(), "Tx21/35") << key;
    }
    EXPECT_EQ(holder->segments().at(1).gasMixIndex, 0);

    // Opened as the application shows it: themed as a whole, the page at the
    // top of a screen with room below the field.
    const QString sheetBefore = qApp->styleSheet();
    const QPalette paletteBefore = QApplication::palette();
    AppTheme::apply(*qApp, AppTheme::dataFor(AppThemes::byId("wreck")));
    host.move(0, 0);
    host.resize(760, 520);
    QTest::qWait(50);
    menu->showPopup();
    QWidget* popup = menu->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    // The whole reason reads in the open menu.
    const int row = menu->findText(why);
    ASSERT_GE(row, 0);
    const int shown = menu->view()->viewport()->width();
    EXPECT_GT(shown, menu->fontMetrics().horizontalAdvance(why));
    EXPECT_GT(shown, menu->view()->fontMetrics().horizontalAdvance(why));
    test::saveScreenshot(*popup, "plan_segment_menu_gas_left_out");
    shot("plan_segment_menu_gas_left_out_page");
    menu->hidePopup();
    qApp->setStyleSheet(sheetBefore);
    QApplication::setPalette(paletteBefore);

    // After a level at 10 m the switch there offers EAN50 (1.0065 bar).
    holder->replaceSegment(0, {10, 20, 0, std::nullopt});
    EXPECT_EQ(menuEntries(*menu, true), (QStringList{"Tx21/35", "EAN50"}));
    EXPECT_TRUE(menuEntries(*menu, false).isEmpty());
}

/// Pixels of `image` inside `area` as red as the danger colour's text.
int redPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 170 && c.green() < 120 && c.blue() < 110 && c.red() - c.green() > 90)
                ++n;
        }
    }
    return n;
}

/// The open pop-up of `menu`, once it shows.
QWidget* openPopup(QComboBox& menu)
{
    QTest::keyClick(&menu, Qt::Key_Space);
    QWidget* popup = menu.view()->window();
    if (!QTest::qWaitForWindowExposed(popup))
        return nullptr;
    QTest::qWait(20);
    return popup;
}

/// The open list as shown, in the list's viewport's pixels.
QImage listImage(QComboBox& menu) { return menu.view()->viewport()->grab().toImage(); }

/// The colour behind row `row` of the open list, at its right end.
QColor rowGround(QComboBox& menu, const QImage& image, int row)
{
    const QRect r = menu.view()->visualRect(menu.model()->index(row, 0));
    return image.pixelColor(r.right() - 3, r.center().y());
}

// A segment's gas menu colours a gas by where it would be breathed: at the
// 0-minute switch to EAN50 typed at 20 m and made at 30 m, EAN50 (2.01 bar)
// is red and Tx21/35 (0.84 bar there) is not, open or closed. In every theme
// the keyboard's line is highlighted, and the menu gives the focus back to
// itself, marked by its frame, when it closes.
TEST_F(DivePlanScreenTest, ASegmentsGasMenuPaintsOnlyTheGasTooRichWhereItIsBreathed)
{
    holder->setMode(DivePlanMode::oc);
    holder->addGas({21, 35, false});
    holder->addGas({50, 0, false});
    holder->addSegment({40, 20, 0, std::nullopt});
    holder->addSegment({30, 10, 0, std::nullopt});
    holder->addSegment({20, 0, 1, std::nullopt});
    auto* menu = find<PlanMenu>("seg-2-gas");
    ASSERT_NE(menu, nullptr);
    const QColor danger(0xE7, 0x4C, 0x3C);
    ASSERT_EQ(menuEntries(*menu, true), (QStringList{"Tx21/35", "EAN50"}));
    EXPECT_FALSE(menu->itemData(0, Qt::ForegroundRole).isValid());
    EXPECT_EQ(menu->itemData(1, Qt::ForegroundRole).value<QColor>(), danger);
    EXPECT_EQ(menu->textColour(), danger);
    EXPECT_TRUE(labelText("seg-2-readout").contains(QStringLiteral("PPO₂ 2.01 exceeds 1.51 at 30 m")));
    // The other rows' menus wear no red.
    EXPECT_EQ(find<PlanMenu>("seg-1-gas")->textColour(), std::nullopt);

    const QString sheetBefore = qApp->styleSheet();
    const QPalette paletteBefore = QApplication::palette();
    host.move(0, 0);
    for (const AppThemeDef& theme : AppThemes::all()) {
        SCOPED_TRACE(theme.id);
        AppTheme::apply(*qApp, AppTheme::dataFor(theme));
        host.setTheme(theme.id);
        QApplication::processEvents();
        const QImage closed = menu->grab().toImage();
        EXPECT_GT(redPixels(closed, closed.rect()), 10) << "the chosen gas reads red closed";

        menu->setFocus(Qt::TabFocusReason);
        QWidget* popup = openPopup(*menu);
        ASSERT_NE(popup, nullptr);
        const QImage open = listImage(*menu);
        const QRect safeLine = menu->view()->visualRect(menu->model()->index(0, 0));
        const QRect richLine = menu->view()->visualRect(menu->model()->index(1, 0));
        EXPECT_EQ(redPixels(open, safeLine), 0) << "Tx21/35 is safe at 30 m";
        EXPECT_GT(redPixels(open, richLine), 10) << "EAN50 is too rich at 30 m, marked on the keyboard's line";
        // The keyboard's line (EAN50, the segment's gas) stands out on the
        // accent, and moves with Up.
        EXPECT_EQ(rowGround(*menu, open, 1).rgb(), toQColor(theme.palette.accentPrimary).rgb());
        EXPECT_NE(rowGround(*menu, open, 0).rgb(), toQColor(theme.palette.accentPrimary).rgb());
        test::saveScreenshot(*popup, QStringLiteral("plan_segment_gas_menu_%1").arg(QString::fromStdString(theme.id)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::qWait(20);
        const QImage moved = listImage(*menu);
        EXPECT_EQ(rowGround(*menu, moved, 0).rgb(), toQColor(theme.palette.accentPrimary).rgb());
        EXPECT_NE(rowGround(*menu, moved, 1).rgb(), toQColor(theme.palette.accentPrimary).rgb());
        EXPECT_GT(redPixels(moved, richLine), 40) << "its words red off the keyboard's line";
        EXPECT_EQ(redPixels(moved, safeLine), 0);
        test::saveScreenshot(*popup,
                             QStringLiteral("plan_segment_gas_menu_%1_up").arg(QString::fromStdString(theme.id)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(test::spinUntil([&] { return !popup->isVisible(); }, 2000));
        EXPECT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == menu; }, 2000));
        EXPECT_FALSE(wearsFocusRing(*menu)) << "its frame is its one focus mark";
        const QImage focused = menu->grab().toImage();
        EXPECT_EQ(focused.pixelColor(focused.width() / 2, 0).rgb(), toQColor(theme.palette.accentPrimary).rgb())
            << "framed in the accent";
        EXPECT_EQ(holder->segments().at(2).gasMixIndex, 1) << "Escape changes nothing";
    }
    // Down then Enter picks the line the highlight showed.
    QWidget* popup = openPopup(*menu);
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(test::spinUntil([&] { return !popup->isVisible(); }, 2000));
    EXPECT_EQ(holder->segments().at(2).gasMixIndex, 0);
    EXPECT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == menu; }, 2000));
    EXPECT_EQ(menu->textColour(), std::nullopt);
    qApp->setStyleSheet(sheetBefore);
    QApplication::setPalette(paletteBefore);
}

// A segment's gas menu is as tall as its lines: with two gases both read
// whole, and with gases left out the last reason reads whole though the keys
// never reach it. OC; Tx10/70, EAN50, O2; 60 m 15 min on Tx10/70, then a
// 0-minute switch typed at 21 m and made at 60 m.
TEST_F(DivePlanScreenTest, ASegmentsGasMenuShowsEveryLineWhole)
{
    holder->setMode(DivePlanMode::oc);
    holder->addGas({10, 70, false});
    holder->addGas({50, 0, false});
    holder->addGas({100, 0, false});
    holder->addSegment({60, 15, 0, std::nullopt});
    holder->addSegment({21, 0, 0, std::nullopt});
    holder->addSegment({5, 10, 1, std::nullopt});
    const QString sheetBefore = qApp->styleSheet();
    const QPalette paletteBefore = QApplication::palette();
    AppTheme::apply(*qApp, AppTheme::dataFor(AppThemes::byId("wreck")));
    host.move(0, 0);
    host.resize(760, 620);
    QTest::qWait(50);
    const struct {
        const char* menu;
        QStringList offered;
        int reasons;
    } cases[] = {
        {"seg-1-gas", {"Tx10/70"}, 2},
        // At 5 m all three are offered: three whole lines.
        {"seg-2-gas", {"Tx10/70", "EAN50", "O2"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.menu);
        auto* menu = find<PlanMenu>(c.menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menuEntries(*menu, true), c.offered);
        const QStringList reasons = menuEntries(*menu, false);
        ASSERT_EQ(reasons.size(), c.reasons);
        menu->setFocus(Qt::TabFocusReason);
        QWidget* popup = openPopup(*menu);
        ASSERT_NE(popup, nullptr);
        QAbstractItemView* list = menu->view();
        const QRect shown = list->viewport()->rect();
        for (int i = 0; i < menu->count(); ++i)
            EXPECT_TRUE(shown.contains(list->visualRect(menu->model()->index(i, 0))))
                << menu->itemText(i).toStdString();
        EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(popup->screen()->availableGeometry().contains(popup->geometry()))
            << popup->geometry().x() << "," << popup->geometry().y() << " " << popup->geometry().width() << "x"
            << popup->geometry().height() << " in " << popup->screen()->availableGeometry().width() << "x"
            << popup->screen()->availableGeometry().height();
        test::saveScreenshot(*popup, QStringLiteral("plan_segment_gas_menu_whole_%1").arg(QLatin1String(c.menu)));
        // The keys stay on the gases offered.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_TRUE(c.offered.contains(menu->view()->currentIndex().data().toString()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(test::spinUntil([&] { return !popup->isVisible(); }, 2000));
    }
    const QStringList reasons = menuEntries(*find<PlanMenu>("seg-1-gas"), false);
    ASSERT_FALSE(reasons.isEmpty());
    EXPECT_TRUE(reasons.last().startsWith(QStringLiteral("O2 — not offered: a 0 min switch is made at 60 m")))
        << reasons.last().toStdString();
    qApp->setStyleSheet(sheetBefore);
    QApplication::setPalette(paletteBefore);
}

// A planner field focused by the keyboard wears one mark: the theme's accent
// frame, no ring round it as well.
TEST_F(DivePlanScreenTest, AFocusedPlannerFieldWearsOneMark)
{
    FocusRing ring;
    holder->addGas({21, 35, false});
    holder->addSegment({30, 20, 0, 1.3});
    for (const char* name : {"seg-0-depth", "seg-0-gas", "seg-0-sp", "gas-0-o2"}) {
        SCOPED_TRACE(name);
        QWidget* control = find(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_FALSE(wearsFocusRing(*control));
        EXPECT_TRUE(ring.overlay() == nullptr || !ring.overlay()->isVisible());
    }
    shot("plan_field_focused_one_mark");
}

// Ctrl+S does what Save does, on either tab.
TEST_F(DivePlanScreenTest, CtrlSSavesOnEitherTab)
{
    holder->addGas({21, 0, true});
    holder->addSegment({30, 20, 0, 1.3});
    type(field("plan-name"), "Reef 30");
    QLineEdit* time = field("seg-0-time");
    time->setFocus();
    QTest::keyClick(time, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(savedRows(), 1);
    EXPECT_EQ(messageText(), "Saved \"Reef 30\"");

    type(field("plan-name"), "Reef 31");
    screen->setCurrentTab(DivePlanScreen::BailoutTab);
    QApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : screen, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(savedRows(), 2);
    // Without a name, the question a click on Save asks.
    click("new-plan");
    holder->addGas({21, 0, true});
    holder->addSegment({30, 20, 0, 1.3});
    QTest::keyClick(screen, Qt::Key_S, Qt::ControlModifier);
    answerNameDialog("Reef 32", true);
    EXPECT_EQ(savedRows(), 3);
}

// A ladder row tinted for counter-diffusion says why on the Plan tab, as on
// the Bailout tab: the switch to EAN50 at 21 m is severe (red), the switch
// back to Tx21/35 at 9 m is a plain switch (blue).
TEST_F(DivePlanScreenTest, ATintedLadderRowSaysWhyOnThePlanTab)
{
    holder->setMode(DivePlanMode::oc);
    holder->addGas({21, 35, false});
    holder->addGas({50, 0, false});
    holder->addSegment({40, 20, 0, std::nullopt});
    holder->addSegment({21, 5, 1, std::nullopt});
    holder->addSegment({9, 5, 0, std::nullopt});
    ASSERT_TRUE(holder->result());
    auto* ladder = find<PlanOutputSection>("plan-output")->ladder();
    ASSERT_NE(ladder, nullptr);
    bool severe = false;
    bool plain = false;
    auto* banner = find<BailoutBanner>("plan-output-icd");
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(shown("plan-output-icd"));
    const QString risks = banner->texts().join(QLatin1Char('\n'));
    std::string gasAbove;
    for (std::size_t i = 0; i < ladder->lines().size(); ++i) {
        const analysis::StopLadderLine& line = ladder->lines()[i];
        const std::string gas = line.gas == "—" ? gasAbove : line.gas;
        // Every switch tinted for its risk is named in the banner.
        if (line.isSwitch && line.severity != analysis::IcdSeverity::none) {
            const QString named = QString::fromStdString(gasAbove + " → " + gas + " at ");
            EXPECT_TRUE(risks.contains(named)) << line.depth << "\n" << risks.toStdString();
        }
        severe = severe || (line.isSwitch && line.severity == analysis::IcdSeverity::severe && line.depth == "21 m");
        plain = plain || (line.isSwitch && line.severity == analysis::IcdSeverity::none && line.depth == "9 m");
        gasAbove = gas;
    }
    EXPECT_TRUE(severe);
    EXPECT_TRUE(plain);
    EXPECT_TRUE(risks.contains(QStringLiteral("Tx21/35 → EAN50 at 21 m (ΔO₂ +29 / ΔHe -35 — severe)")))
        << risks.toStdString();
    EXPECT_EQ(banner->colour(), 0xFFE74C3Cu);
    ASSERT_TRUE(shown("plan-output-switch-note"));
    EXPECT_EQ(find<BailoutBanner>("plan-output-switch-note")->texts(),
              QStringList{"Blue rows switch gas without an ICD risk."});
    test::saveScreenshot(*find("plan-output-card"), "plan_ladder_icd_note");

    // One gas throughout: no tint, no note.
    holder->replaceSegment(1, {21, 5, 0, std::nullopt});
    holder->removeGas(1);
    ASSERT_EQ(holder->gases().size(), 1u);
    EXPECT_FALSE(shown("plan-output-icd"));
    EXPECT_FALSE(shown("plan-output-switch-note"));
}

} // namespace
} // namespace kb::ui
