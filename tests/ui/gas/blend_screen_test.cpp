/*
 * Drives the blend screen with key presses and clicks and compares what it shows with the holder
 * behind it. An acceptable number passes from its field to the holder at each keystroke; the
 * holder plans again, and the band rebuilds its steps, litres, cost and banners in queued work.
 * Tests therefore call settle() after a change and look the band's widgets up afresh. A refused
 * number stays in its field with a message, the holder goes back to the value from before the
 * typing, and the band shows no figures until the number is mended. The last test covers the
 * dialog for entering another mix.
 */
#include "ui/gas/blend_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTransform>

#include "analysis/gas/gas_naming.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/ble_test_support.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/temp_dir.h"
#include "ui/components/component_button.h"
#include "ui/components/hero_stat.h"
#include "ui/components/painted_label.h"
#include "ui/gas/blend_notifier.h"
#include "ui/gas/other_mix_dialog.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;
using kb::shearwater::test::spinUntil;

namespace {

class BlendScreenTest : public testing::Test {
protected:
    // Members are initialised in the order they are declared, so the directory exists before the
    // store over its file, and the store before the settings. The holder's clock stands still, so
    // no edit ages during a test.
    BlendScreenTest()
        : store(QString::fromStdString(dir.file("preferences.json").string()))
        , settings(store)
    {
        (void)settings.load();
        blend = std::make_unique<BlendNotifier>(settings, store, [] { return 1'700'000'000'000'000LL; });
        screen = host.hold(new BlendScreen(*blend));
        host.showAt(QSize(520, 900));
    }

    template <typename W = QWidget>
    W* find(const QString& name)
    {
        // Null when there is no such widget, which tests use to prove that something is not shown.
        // A widget waiting for deferred deletion can still be found, so settle() has to come
        // before such a check.
        return host.findChild<W*>(name);
    }
    QLineEdit* field(const char* key) { return find<QLineEdit>(QString::fromLatin1(key)); }
    /// The keystroke's queued work (the settings write, the band's
    /// rebuild and the widgets it let go) has run.
    void settle() { ASSERT_TRUE(kb::test::runQueuedWork()); }

    /// The value, caption and "to" line of step i.
    std::tuple<QString, QString, QString> step(int i)
    {
        auto* cell = find(QStringLiteral("blend-step-%1").arg(i));
        // A missing step gives three empty strings, which match none of the expected steps, so the
        // comparison fails without a null pointer being followed.
        if (!cell)
            return {};
        auto* stat = cell->findChild<HeroStat*>();
        auto* after = cell->findChild<QLabel*>(QStringLiteral("blend-step-%1-after").arg(i));
        return {stat->valueLine()->text(), stat->labelView()->text(), after->text()};
    }

    kb::test::TempDir dir;
    PreferencesStore store;
    SettingsNotifier settings;
    std::unique_ptr<BlendNotifier> blend;
    // Declared after blend and so destroyed before it: the screen held here was built on a
    // reference to that holder.
    test::ThemedHost host;
    BlendScreen* screen = nullptr;
};

} // namespace

TEST_F(BlendScreenTest, ShowsTheFillOfAnEmptyCylinderStepByStep)
{
    // With ideal gas the figures below can be worked out by hand from partial pressures.
    blend->setUseRealGas(false);
    settle();
    using Step = std::tuple<QString, QString, QString>;
    // Tx18/45 at 230 bar needs 0.45 × 230 = 103.5 bar of helium. Its 85.1 bar of nitrogen comes
    // from 85.1 / 0.79 = 107.7 bar of air, which brings 22.6 bar of oxygen, so 41.4 − 22.6 = 18.8
    // bar is added pure. The amounts and the running totals are rounded separately, which is why
    // 104 and +19 lead to 122: the exact sum is 122.3.
    EXPECT_EQ(step(0), (Step{QStringLiteral("+104"), QStringLiteral("1 · Helium"), QStringLiteral("to 104")}));
    EXPECT_EQ(step(1), (Step{QStringLiteral("+19"), QStringLiteral("2 · Oxygen"), QStringLiteral("to 122")}));
    EXPECT_EQ(step(2), (Step{QStringLiteral("+108"), QStringLiteral("3 · Air"), QStringLiteral("to 230")}));
    EXPECT_EQ(find(QStringLiteral("blend-step-3")), nullptr);
    // Litres are the unrounded bars times the 12 L cylinder: 103.5 × 12 = 1242, 18.78 × 12 = 225
    // and 107.72 × 12 = 1293.
    EXPECT_EQ(find<QLabel>(QStringLiteral("blend-litres"))->text(),
              QStringLiteral("He 1242 L · O₂ 225 L · Air 1293 L"));
    auto* cost = find<QPushButton>(QStringLiteral("blend-cost"));
    ASSERT_NE(cost, nullptr);
    EXPECT_EQ(cost->text(), QStringLiteral("Cost 140.47"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("blend-target-name"))->text(), QStringLiteral("Tx18/45"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("blend-target-pressure"))->text(), QStringLiteral("to 230 bar"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("blend-target-chip-18-45"))->isChecked());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("blend-target-chip-21-35"))->isChecked());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("blend-topoff-chip-21-0"))->isChecked());
    EXPECT_EQ(field("cur-capacity")->text(), QStringLiteral("12"));
    // Filling and settled temperature are both 18 °C by default, so there is no hot fill to
    // announce.
    EXPECT_EQ(find(QStringLiteral("blend-banner-hot-fill")), nullptr);
    test::saveScreenshot(host, QStringLiteral("blend_screen_default"));

    QTest::mouseClick(cost, Qt::LeftButton);
    QLabel* text = nullptr;
    // The click may open the dialog only in a later turn of the event loop, so the test waits. The
    // condition also assigns text, which is therefore not null once the ASSERT has passed.
    ASSERT_TRUE(spinUntil(
        [&] {
            // Looks below the application object first and then below the window, so the test does
            // not depend on which of them the text hangs from.
            return (text = qApp->findChild<QLabel*>(QStringLiteral("blend-cost-text"))) ||
                (text = host.findChild<QLabel*>(QStringLiteral("blend-cost-text")));
        },
        2000));
    // The parts add up to the button's figure: 124.20 + 11.27 + 5.00 = 140.47. The air part is the
    // flat fee and does not depend on the litres.
    EXPECT_EQ(text->text(), QStringLiteral("140.47 (He 124.20 · O₂ 11.27 · air 5.00)"));
    auto* dialog = host.findChild<QDialog*>(QStringLiteral("blend-cost-dialog"));
    ASSERT_NE(dialog, nullptr);
    test::saveScreenshot(*dialog, QStringLiteral("blend_screen_cost_dialog"));
    dialog->accept();

    // Without prices there is no cost to show or tap.
    (void)settings.setBlendOxygenCostPerLitre(0);
    (void)settings.setBlendHeliumCostPerLitre(0);
    (void)settings.setBlendAirFlatFee(0);
    settle();
    EXPECT_EQ(find(QStringLiteral("blend-cost")), nullptr);
}

TEST_F(BlendScreenTest, NothingToDoImpossibleAndEndsOnAnotherMix)
{
    // The same 230 bar of 18/45 as the default target, so there is nothing left to add.
    blend->setCurrentPressure(230);
    blend->setCurrentMix(18, 45);
    settle();
    auto* nothing = find<QLabel>(QStringLiteral("blend-nothing"));
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->text(), QStringLiteral("Nothing to do — current contents already match the target."));
    test::saveScreenshot(host, QStringLiteral("blend_screen_nothing_to_do"));

    // Air alone can never make a hypoxic nitrox: there is too much oxygen in it.
    blend->setCurrentPressure(0);
    // The 90 parts of nitrogen would have to come from air, which brings 90 / 0.79 × 0.21, about
    // 24 parts of oxygen, where the target allows 10.
    blend->setTargetMix(10, 0);
    settle();
    auto* error = find<QLabel>(QStringLiteral("blend-banner-error"));
    ASSERT_NE(error, nullptr);
    // The band shows the planner's own words. Following message is valid here because an
    // impossible plan carries one.
    EXPECT_EQ(error->text(), QString::fromStdString(*blend->result().message));
    EXPECT_EQ(find(QStringLiteral("blend-step-0")), nullptr);
    test::saveScreenshot(host, QStringLiteral("blend_screen_impossible"));

    // 50/20 topped up with oxygen ends near 71/29: the band says so.
    blend->setTopoff(100, 0);
    // With oxygen as the top-off no gas brings nitrogen into the empty cylinder. What is left is
    // 50 parts of oxygen to 20 of helium: 50 / 70 is 71 % and 20 / 70 is 29 %.
    blend->setTargetMix(50, 20);
    blend->setTargetPressure(200);
    settle();
    auto* finalMix = find<QLabel>(QStringLiteral("blend-banner-final-mix"));
    ASSERT_NE(finalMix, nullptr);
    EXPECT_TRUE(finalMix->text().startsWith(QStringLiteral("This fill ends at "))) << finalMix->text().toStdString();
    EXPECT_TRUE(finalMix->text().contains(QStringLiteral("71/29"))) << finalMix->text().toStdString();
    // Real gas is on by default here, so the result is only held near the plain proportion.
    EXPECT_NEAR(blend->result().finalO2Percent, 71, 1.5);
    test::saveScreenshot(host, QStringLiteral("blend_screen_ends_on_another_mix"));
    blend->setTopoff(21, 0);
    settle();
    EXPECT_EQ(find(QStringLiteral("blend-banner-final-mix")), nullptr);
}

TEST_F(BlendScreenTest, FieldsPassEachKeystrokeAndShowTheHeldValueOnceUnfocused)
{
    QLineEdit* size = field("cur-capacity");
    ASSERT_NE(size, nullptr);
    size->setFocus();
    size->selectAll();
    // The keys arrive one at a time, so the holder is given 1 and 12 on the way to 12.6.
    QTest::keyClicks(size, QStringLiteral("12.6"));
    EXPECT_DOUBLE_EQ(blend->waterCapacity(), 12.6);
    EXPECT_EQ(size->text(), QStringLiteral("12.6")) << "a focused field is never rewritten";
    // A click outside any field takes the focus away; the field follows the holder.
    QTest::mouseClick(find(QStringLiteral("blend-plan-band")), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_FALSE(size->hasFocus());
    // Once unfocused, the field is written from the held 12.6 and shows it as a whole number.
    EXPECT_EQ(size->text(), QStringLiteral("13"));

    // Letters change nothing.
    QLineEdit* pressure = field("tgt-pressure");
    // The number of steps stands for the plan: letters must leave it as it was.
    const int before = blend->result().steps.size();
    pressure->setFocus();
    pressure->selectAll();
    QTest::keyClicks(pressure, QStringLiteral("abc"));
    EXPECT_EQ(blend->targetPressure(), 230);
    EXPECT_EQ(static_cast<int>(blend->result().steps.size()), before);

    auto* targetMessage = find<PaintedLabel>(QStringLiteral("blend-target-message"));
    ASSERT_NE(targetMessage, nullptr);
    EXPECT_EQ(targetMessage->text(), QStringLiteral("Pressure: Not a number"));
    EXPECT_TRUE(targetMessage->isVisible());

    // 450 bar is refused with the range, not bent to 400 behind the field;
    // once the field lets go it keeps what was typed and its message until
    // it is corrected.
    pressure->selectAll();
    pressure->insert(QStringLiteral("450")); // in one edit, as a paste
    // Typed key by key, 450 would first be 4 and then 45, both acceptable. Put in at once it is
    // never a number the field takes, so 230 is held throughout.
    EXPECT_EQ(blend->targetPressure(), 230);
    EXPECT_EQ(targetMessage->text(), QStringLiteral("Pressure: Must be above 0 and at most 400 bar"));
    test::saveScreenshot(host, QStringLiteral("blend_target_pressure_refused"));
    QTest::mouseClick(find(QStringLiteral("blend-plan-band")), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(pressure->text(), QStringLiteral("450"));
    EXPECT_TRUE(targetMessage->isVisible());
    pressure->setFocus();
    pressure->selectAll();
    pressure->insert(QStringLiteral("230"));
    EXPECT_FALSE(targetMessage->isVisible());

    // A mix past 100 % is not taken either: 50 % O2 beside 70 % He.
    QLineEdit* currentHe = field("cur-he");
    currentHe->setFocus();
    currentHe->selectAll();
    QTest::keyClicks(currentHe, QStringLiteral("70"));
    QLineEdit* currentO2 = field("cur-o2");
    currentO2->setFocus();
    currentO2->selectAll();
    QTest::keyClicks(currentO2, QStringLiteral("50"));
    // 70 beside the held 21 % of oxygen makes 91, so the helium was taken before any oxygen was
    // typed.
    EXPECT_EQ(blend->currentHe(), 70);
    // The "5" typed first was a possible mix, but only the start of 50.
    EXPECT_EQ(blend->currentO2(), 21);
    EXPECT_EQ(find<PaintedLabel>(QStringLiteral("blend-current-message"))->text(),
              QStringLiteral("O₂ + He must be at most 100 % (now 120 %)"));
    test::saveScreenshot(host, QStringLiteral("blend_current_mix_refused"));

    // Target chips set the mix.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-target-chip-21-35")), Qt::LeftButton);
    settle();
    EXPECT_EQ(blend->targetO2(), 21);
    EXPECT_EQ(blend->targetHe(), 35);
    // The chip changes the holder, and the unfocused field follows it.
    EXPECT_EQ(field("tgt-he")->text(), QStringLiteral("35"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("blend-target-chip-21-35"))->isChecked());
}

TEST_F(BlendScreenTest, OtherTopoffAddsItsOwnChipAndFillOptionsFold)
{
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-topoff-other")), Qt::LeftButton);
    OtherMixDialog* dialog = nullptr;
    // The dialog may appear a few turns of the event loop after the click. Waiting until it is
    // visible, not merely created, makes sure that the clicks below reach it.
    ASSERT_TRUE(spinUntil([&] { return (dialog = host.findChild<OtherMixDialog*>()) && dialog->isVisible(); }, 2000));
    dialog->findChild<QLineEdit*>(QStringLiteral("desired-mix-other-o2"))->setText(QStringLiteral("30"));
    dialog->findChild<QLineEdit*>(QStringLiteral("desired-mix-other-he"))->setText(QStringLiteral("30"));
    QTest::mouseClick(dialog->findChild<ComponentButton*>(QStringLiteral("desired-mix-other-ok")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return blend->topoffO2() == 30; }, 2000));
    settle();
    // Chips are named after their mix. The one for 30/30 exists only while that mix is the
    // top-off, so choosing air below makes it disappear.
    auto* own = find<QPushButton>(QStringLiteral("blend-topoff-chip-30-30"));
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->isChecked());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("blend-topoff-chip-21-0"))->isChecked());
    test::saveScreenshot(host, QStringLiteral("blend_screen_other_topoff"));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-topoff-chip-21-0")), Qt::LeftButton);
    settle();
    EXPECT_EQ(find(QStringLiteral("blend-topoff-chip-30-30")), nullptr);

    // Fill options: collapsed with a summary, open with their controls.
    auto* summary = find<QLabel>(QStringLiteral("blend-fill-summary"));
    EXPECT_EQ(summary->text(), QStringLiteral("He → O₂ → top-off · real gas · 18 °C"));
    EXPECT_FALSE(find(QStringLiteral("blend-fill-order"))->isVisible());
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-fill-options")), Qt::LeftButton);
    settle();
    EXPECT_TRUE(screen->fillOptionsExpanded());
    auto* order = find<QComboBox>(QStringLiteral("blend-fill-order"));
    ASSERT_TRUE(order->isVisible());
    order->setCurrentIndex(2);
    // Qt emits activated only when the user picks an entry, not from setCurrentIndex(), so the
    // test sends the signal itself.
    Q_EMIT order->activated(2);
    EXPECT_EQ(blend->sequence(), analysis::FillSequence::o2ThenTopoffThenHe);
    find<QCheckBox>(QStringLiteral("use-real-gas"))->setChecked(false);
    EXPECT_FALSE(blend->useRealGas());
    QLineEdit* fillTemp = field("fill-temp");
    fillTemp->setFocus();
    fillTemp->selectAll();
    // 30 °C at filling against 18 °C settled: the pressure falls as the gas cools, so the cylinder
    // has to be filled above the target.
    QTest::keyClicks(fillTemp, QStringLiteral("30"));
    settle();
    auto* hot = find<QLabel>(QStringLiteral("blend-banner-hot-fill"));
    ASSERT_NE(hot, nullptr);
    EXPECT_TRUE(hot->text().startsWith(QStringLiteral("Hot fill to "))) << hot->text().toStdString();
    // The figure between the two fixed parts of the text is left unchecked; the ending ties it to
    // the target pressure and the settled temperature.
    EXPECT_TRUE(hot->text().endsWith(QStringLiteral(" bar — settles to 230 bar at 18 °C.")));
    EXPECT_EQ(summary->text(), QStringLiteral("O₂ → top-off → He · ideal gas · 30 °C"));
    test::saveScreenshot(host, QStringLiteral("blend_screen_fill_options_hot_fill"));
}

// The fill the band shows stays whole in sight while the diver edits the
// options at the foot of a short window, and the open options wear a
// chevron turned down, not an arrow.
TEST_F(BlendScreenTest, EditingFillOptionsKeepsTheFillInSight)
{
    auto* header = find<QPushButton>(QStringLiteral("blend-fill-options"));
    const auto icon = [header] { return header->findChild<QLabel*>()->pixmap().toImage(); };
    // A copy of the image, so it still shows the closed state after the header has changed its
    // icon.
    const QImage closed = icon();
    QTest::mouseClick(header, Qt::LeftButton);
    settle();
    // Open, the icon is the closed chevron turned a quarter down.
    EXPECT_EQ(icon(), closed.transformed(QTransform().rotate(90)).convertToFormat(icon().format()));

    // Too short for the whole screen, so the options have to be scrolled to and the band could be
    // pushed out of sight.
    host.resize(520, 560);
    settle();
    auto* scroll = find<QScrollArea>(QStringLiteral("blend-scroll"));
    QLineEdit* fillTemp = field("fill-temp");
    scroll->ensureWidgetVisible(fillTemp);
    fillTemp->setFocus();
    fillTemp->selectAll();
    QTest::keyClicks(fillTemp, QStringLiteral("35"));
    settle();
    auto* band = find(QStringLiteral("blend-plan-band"));
    // visibleRegion() leaves out whatever the parents clip, so equal rectangles mean that no edge
    // of the band is cut off. The field and the banner below only need to be partly visible.
    EXPECT_EQ(band->visibleRegion().boundingRect(), band->rect());
    EXPECT_FALSE(fillTemp->visibleRegion().isEmpty());
    ASSERT_NE(find(QStringLiteral("blend-banner-hot-fill")), nullptr);
    EXPECT_FALSE(find(QStringLiteral("blend-banner-hot-fill"))->visibleRegion().isEmpty());
    test::saveScreenshot(host, QStringLiteral("blend_screen_fill_options_short_window"));
}

TEST_F(BlendScreenTest, NarrowWindowsUseTwoFieldColumns)
{
    host.resize(339 + 32, 900); // the host's margins are 16 px each side
    settle();
    auto* o2 = find(QStringLiteral("cur-o2-field"));
    auto* he = find(QStringLiteral("cur-he-field"));
    auto* pressure = find(QStringLiteral("cur-pressure-field"));
    // Makes sure of the premise: 371 less the two margins leaves 339, one pixel below the width at
    // which the layout changes. If the margins changed, this would fail before the row checks
    // could mislead.
    ASSERT_LT(o2->parentWidget()->width(), 340);
    EXPECT_EQ(o2->y(), he->y());
    EXPECT_GT(pressure->y(), o2->y()) << "the third field starts a second row";
    test::saveScreenshot(host, QStringLiteral("blend_screen_narrow"));
    host.resize(600, 900);
    settle();
    // At 600 the fields have 568 pixels to share and all three stand in one row again.
    EXPECT_EQ(find(QStringLiteral("cur-pressure-field"))->y(), o2->y());
}

TEST_F(BlendScreenTest, NoFillIsShownFromAKeystrokeOfARefusedNumber)
{
    // 50 and 45 add up to 95, so a helium of 7 still fits (57) while 70 does not (120). That gives
    // the tgt-he case a first key that is taken and a second that is refused.
    blend->setTargetMix(50, 45);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-fill-options")), Qt::LeftButton);
    settle();
    struct Case {
        const char* field;
        const char* message; ///< the line under the field's group
        const char* typed; ///< key by key: its first keys make a number the field takes
        const char* corrected;
        // A function and not a value, because the held number is read before, during and after the
        // typing.
        std::function<double()> held;
        double correctedValue;
    };
    BlendNotifier& b = *blend;
    // The cases build on each other, since each leaves its corrected value behind: tgt-o2 is typed
    // beside the helium of 40 from the case before it. Each typed text passes through acceptable
    // numbers first, as 2300 does through 2, 23 and 230, and only its last key is refused.
    // Reordering the rows or changing a corrected value can turn a refused number into an accepted
    // one.
    const Case cases[] = {
        {"cur-pressure", "blend-current-message", "500", "150", [&] { return b.currentPressure(); }, 150},
        {"tgt-he", "blend-target-message", "70", "40", [&] { return double(b.targetHe()); }, 40},
        {"tgt-o2", "blend-target-message", "500", "21", [&] { return double(b.targetO2()); }, 21},
        {"tgt-pressure", "blend-target-message", "2300", "200", [&] { return b.targetPressure(); }, 200},
        {"cur-o2", "blend-current-message", "500", "32", [&] { return double(b.currentO2()); }, 32},
        {"cur-he", "blend-current-message", "100", "10", [&] { return double(b.currentHe()); }, 10},
        {"cur-capacity", "blend-current-message", "500", "11", [&] { return b.waterCapacity(); }, 11},
        {"fill-temp", "blend-temps-message", "800", "25", [&] { return b.fillTempC(); }, 25},
        {"settled-temp", "blend-temps-message", "800", "20", [&] { return b.settledTempC(); }, 20},
    };
    const auto typeKeys = [](QLineEdit* f, const char* text) {
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, QString::fromLatin1(text));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const double before = c.held();
        // Used twice for each case, right after the typing and again once the focus has gone. An
        // ASSERT inside a lambda leaves only the lambda, so the test itself carries on after a
        // failure here.
        const auto expectNoFigures = [&] {
            EXPECT_TRUE(find<PaintedLabel>(QString::fromLatin1(c.message))->isVisible());
            // The first keys were taken by the holder, so the refusal has to undo them: after 500
            // in cur-pressure neither the 5 nor the 50 may remain.
            EXPECT_EQ(c.held(), before) << "the fill is the one before the refused keystrokes";
            auto* correct = find<QLabel>(QStringLiteral("blend-banner-correct"));
            ASSERT_NE(correct, nullptr);
            EXPECT_EQ(correct->text(), QStringLiteral("Correct the marked field"));
            EXPECT_EQ(find(QStringLiteral("blend-step-0")), nullptr);
            EXPECT_EQ(find(QStringLiteral("blend-litres")), nullptr);
            EXPECT_EQ(find(QStringLiteral("blend-target-name")), nullptr);
        };
        typeKeys(field(c.field), c.typed);
        settle();
        expectNoFigures();
        if (std::string(c.field) == "cur-pressure" || std::string(c.field) == "tgt-he")
            test::saveScreenshot(host, QStringLiteral("blend_refused_%1").arg(c.field));
        // A tap outside the fields keeps what was typed and its message.
        QTest::mouseClick(find(QStringLiteral("blend-plan-band")), Qt::LeftButton, {}, QPoint(5, 5));
        settle();
        EXPECT_EQ(field(c.field)->text(), QString::fromLatin1(c.typed));
        expectNoFigures();

        typeKeys(field(c.field), c.corrected);
        settle();
        EXPECT_FALSE(find<PaintedLabel>(QString::fromLatin1(c.message))->isVisible());
        EXPECT_DOUBLE_EQ(c.held(), c.correctedValue);
        EXPECT_EQ(find(QStringLiteral("blend-banner-correct")), nullptr);
        // The band shows the fill of a holder given the typed values.
        BlendNotifier typed(settings, store, [] { return 1'700'000'000'000'000LL; });
        // Only the typed values are copied. Top-off, order and gas model stay as a new holder has
        // them, which fits the screen's holder because this test leaves those alone.
        typed.setCurrentMix(b.currentO2(), b.currentHe());
        typed.setCurrentPressure(b.currentPressure());
        typed.setWaterCapacity(b.waterCapacity());
        typed.setTargetMix(b.targetO2(), b.targetHe());
        typed.setTargetPressure(b.targetPressure());
        typed.setFillTempC(b.fillTempC());
        typed.setSettledTempC(b.settledTempC());
        // These two checks keep the comparison meaningful: with an error or an empty plan the loop
        // below would have nothing to compare.
        ASSERT_FALSE(typed.result().error);
        ASSERT_FALSE(typed.result().steps.empty());
        for (std::size_t i = 0; i < typed.result().steps.size(); ++i)
            EXPECT_EQ(std::get<2>(step(static_cast<int>(i))),
                      QStringLiteral("to %1").arg(std::llround(typed.result().steps[i].pressureAfterBar)));
        // One past the last planned step: no step of an earlier, longer plan may be left in the
        // band.
        EXPECT_EQ(find(QStringLiteral("blend-step-%1").arg(typed.result().steps.size())), nullptr);
        // Takes the focus away so that the next case starts from fields that follow the holder.
        QTest::mouseClick(find(QStringLiteral("blend-plan-band")), Qt::LeftButton, {}, QPoint(5, 5));
        settle();
    }
}

TEST_F(BlendScreenTest, AClickIntoAnotherFieldKeepsTheRefusedTextAndTakesTheKeys)
{
    blend->setTargetMix(50, 45);
    settle();
    QLineEdit* he = field("tgt-he");
    QTest::mouseClick(he, Qt::LeftButton);
    he->selectAll();
    QTest::keyClicks(he, QStringLiteral("70"));
    auto* message = find<PaintedLabel>(QStringLiteral("blend-target-message"));
    ASSERT_EQ(message->text(), QStringLiteral("O₂ + He must be at most 100 % (now 120 %)"));
    // The 7 typed first was acceptable beside 50 and had been taken; the refusal of 70 brings back
    // the 45 from before the typing.
    EXPECT_EQ(blend->targetHe(), 45);

    // A press on the box of another field, beside its text, gives that field
    // the keys typed next.
    QTest::mouseClick(find(QStringLiteral("cur-pressure-field")), Qt::LeftButton, {}, QPoint(6, 6));
    QLineEdit* pressure = field("cur-pressure");
    ASSERT_TRUE(pressure->hasFocus());
    QTest::keyClick(pressure, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(pressure, QStringLiteral("100"));
    settle();
    // A refusal in the target group does not hold up the current group: the 100 is taken while the
    // helium field keeps its 70 and the band still asks for a correction.
    EXPECT_EQ(blend->currentPressure(), 100);
    EXPECT_EQ(he->text(), QStringLiteral("70"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(blend->targetHe(), 45);
    EXPECT_NE(find(QStringLiteral("blend-banner-correct")), nullptr);
    test::saveScreenshot(host, QStringLiteral("blend_refused_he_kept_after_click"));

    // Corrected, the fill is the typed target's.
    QTest::mouseClick(he, Qt::LeftButton);
    he->selectAll();
    QTest::keyClicks(he, QStringLiteral("40"));
    settle();
    // 50 + 40 is 90, so the mix is taken again, and the name below is built from the new pair.
    EXPECT_EQ(blend->targetHe(), 40);
    EXPECT_FALSE(message->isVisible());
    EXPECT_EQ(find(QStringLiteral("blend-banner-correct")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("blend-target-name"))->text(), QStringLiteral("Tx50/40"));
    // A target chip sets the whole mix, over whatever was typed there.
    he->selectAll();
    // 90 beside 50 makes 140, so the field holds refused text when the chip is clicked.
    QTest::keyClicks(he, QStringLiteral("90"));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-target-chip-21-35")), Qt::LeftButton);
    settle();
    // Elsewhere refused text survives the loss of focus. A chip is the exception: it replaces both
    // numbers of the mix, and with them the text and its message.
    EXPECT_EQ(he->text(), QStringLiteral("35"));
    EXPECT_FALSE(message->isVisible());
    EXPECT_EQ(find(QStringLiteral("blend-banner-correct")), nullptr);
}

// The O2 and He of a mix are judged together whichever is typed in: past
// 100 % both fields are marked, the message says so once, and correcting
// either one takes the mix and brings the fill back.
TEST_F(BlendScreenTest, AMixPastOneHundredPercentMarksBothFieldsAndEitherMendsIt)
{
    blend->setTargetMix(50, 45);
    blend->setCurrentMix(21, 0);
    settle();
    // Reads the message of the field's own box, which is empty while the field is unmarked. This
    // is apart from the line under the group, which says the same thing once for both fields.
    const auto markedLine = [this](const char* key) {
        return find<BlendNumberField>(QString::fromLatin1(key) + QStringLiteral("-field"))->message();
    };
    const auto typeKeys = [](QLineEdit* f, const char* text) {
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, QString::fromLatin1(text));
    };
    struct Case {
        const char* group; ///< the line under the mix's fields
        const char* first; ///< typed to pass 100 %
        const char* firstText;
        const char* mended; ///< either field, typed to mend it
        const char* mendedText;
        int now; ///< O2 + He as typed
        int o2;
        int he;
        std::function<std::pair<int, int>()> held;
    };
    BlendNotifier& b = *blend;
    // Each sum is the typed number plus what the other field holds at that point. In the target
    // group 70 + 50 = 120 is mended to 30/70, then 80 + 70 = 150 to 80/20. In the current group 90
    // + 21 = 111 is mended to 10/90, then 32 + 90 = 122 to 32/30. The first three end at exactly
    // 100 %, which is allowed, and the second row of each group needs the result of the first.
    const Case cases[] = {
        {"blend-target-message", "tgt-he", "70", "tgt-o2", "30", 120, 30, 70,
         [&] { return std::pair(b.targetO2(), b.targetHe()); }},
        {"blend-target-message", "tgt-o2", "80", "tgt-he", "20", 150, 80, 20,
         [&] { return std::pair(b.targetO2(), b.targetHe()); }},
        {"blend-current-message", "cur-he", "90", "cur-o2", "10", 111, 10, 90,
         [&] { return std::pair(b.currentO2(), b.currentHe()); }},
        {"blend-current-message", "cur-o2", "32", "cur-he", "30", 122, 32, 30,
         [&] { return std::pair(b.currentO2(), b.currentHe()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // Read before the first key, because the opening digit may be an acceptable mix that is
        // held for a moment.
        const std::pair<int, int> before = c.held();
        typeKeys(field(c.first), c.firstText);
        settle();
        auto* line = find<PaintedLabel>(QString::fromLatin1(c.group));
        ASSERT_TRUE(line->isVisible());
        // Said once, with no field's label before it.
        EXPECT_EQ(line->text(), QStringLiteral("O₂ + He must be at most 100 % (now %1 %)").arg(c.now));
        EXPECT_FALSE(markedLine(c.first).isEmpty());
        EXPECT_FALSE(markedLine(c.mended).isEmpty()) << "the other field of the mix is marked too";
        // The pair is refused as a whole, so neither number has moved.
        EXPECT_EQ(c.held(), before);
        EXPECT_NE(find(QStringLiteral("blend-banner-correct")), nullptr);
        EXPECT_EQ(find(QStringLiteral("blend-step-0")), nullptr);
        test::saveScreenshot(host, QStringLiteral("blend_sum_clash_%1").arg(c.first));

        typeKeys(field(c.mended), c.mendedText);
        settle();
        EXPECT_FALSE(line->isVisible());
        EXPECT_TRUE(markedLine(c.first).isEmpty());
        EXPECT_TRUE(markedLine(c.mended).isEmpty());
        // Both numbers arrive together: the text refused at first is taken as soon as the other
        // field makes room for it.
        EXPECT_EQ(c.held(), std::pair(c.o2, c.he));
        EXPECT_EQ(find(QStringLiteral("blend-banner-correct")), nullptr);
        // Taken from the holder rather than the table, because the last two cases change the
        // current mix and leave the target at 80/20.
        EXPECT_EQ(find<QLabel>(QStringLiteral("blend-target-name"))->text(),
                  QString::fromStdString(analysis::gasMixName(b.targetO2(), b.targetHe())));
        QTest::mouseClick(find(QStringLiteral("blend-plan-band")), Qt::LeftButton, {}, QPoint(5, 5));
        settle();
    }
    test::saveScreenshot(host, QStringLiteral("blend_sum_mended"));

    // One field wrong on its own says so after its label; the other, fine
    // on its own, is not marked, and nothing is taken until it is mended.
    typeKeys(field("tgt-o2"), "0");
    settle();
    // Here the oxygen breaks its own range and the sum of 0 and 20 is fine, so the message carries
    // the field's label and the helium is left unmarked.
    EXPECT_EQ(find<PaintedLabel>(QStringLiteral("blend-target-message"))->text(),
              QStringLiteral("O₂: Must be from 1 to 100 %"));
    EXPECT_TRUE(markedLine("tgt-he").isEmpty());
    typeKeys(field("tgt-o2"), "21");
    settle();
    EXPECT_FALSE(find<PaintedLabel>(QStringLiteral("blend-target-message"))->isVisible());
    EXPECT_EQ(std::pair(b.targetO2(), b.targetHe()), std::pair(21, 20));
}

/// Where the plan band and every named widget outside it stand in the
/// window, and how big they are; message lines, which come and go in their
/// kept room, are left out.
std::vector<std::string> placesAround(QWidget& window, const QWidget& band)
{
    // The band has to be excluded by itself as well, since isAncestorOf() is false for the widget
    // it is called on. What is inside the band is expected to change and would drown out real
    // shifts elsewhere.
    std::vector<std::string> places = test::placesOf(window, window, [&band](const QWidget& w) {
        return &w != &band && !band.isAncestorOf(&w) && !w.objectName().endsWith(QStringLiteral("-message"));
    });
    // The filter turns every child away, leaving the band's own entry at the front. Its place and
    // size are compared, its contents are not.
    places.push_back(test::placesOf(window, band, [](const QWidget&) { return false; }).front());
    return places;
}

// The fill card keeps its room while a field is refused or the mix cannot be
// made, and says so inside it: nothing below it moves or changes size, so a
// click aimed at a field lands in that field. Mended, the fill is the one
// from before.
TEST_F(BlendScreenTest, ARefusalOrAnUnreachableMixMovesNothingBelowTheFillCard)
{
    blend->setCurrentMix(18, 45);
    blend->setCurrentPressure(50);
    blend->setTargetMix(50, 40);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-fill-options")), Qt::LeftButton);
    settle();
    QWidget* band = find(QStringLiteral("blend-plan-band"));
    // Joins the steps up to the first missing one into a single string, so that two fills can be
    // compared in one go. It is empty when the band shows no steps.
    const auto fillText = [this] {
        QStringList steps;
        for (int i = 0; find(QStringLiteral("blend-step-%1").arg(i)); ++i)
            steps << std::get<0>(step(i)) + QLatin1Char(' ') + std::get<2>(step(i));
        return steps.join(QStringLiteral(" | "));
    };
    const QString fill = fillText();
    // If there were no fill to begin with, the later comparison would match empty with empty and
    // prove nothing.
    ASSERT_FALSE(fill.isEmpty());
    const std::vector<std::string> before = placesAround(host, *band);
    // The middle of the target oxygen field in window coordinates, taken before any refusal, to be
    // hit again afterwards.
    const QPoint targetO2 = field("tgt-o2")->mapTo(&host, field("tgt-o2")->rect().center());
    test::saveScreenshot(host, QStringLiteral("blend_room_before"));

    const auto typeKeys = [this](const char* key, const char* text) {
        QLineEdit* f = field(key);
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, QString::fromLatin1(text));
        // Settles inside the helper, so the places can be compared directly after each call.
        settle();
    };
    // Key by key, as a diver types: the "6" is a fill of its own first.
    typeKeys("tgt-he", "6");
    // 60 beside 50 % of oxygen makes 110 and is refused.
    typeKeys("tgt-he", "60");
    ASSERT_NE(find(QStringLiteral("blend-banner-correct")), nullptr);
    EXPECT_TRUE(band->isAncestorOf(find(QStringLiteral("blend-banner-correct"))));
    EXPECT_EQ(placesAround(host, *band), before);
    test::saveScreenshot(host, QStringLiteral("blend_room_refused_target"));
    // Where the target O2 was, the target O2 still is.
    QWidget* hit = host.childAt(targetO2);
    ASSERT_NE(hit, nullptr);
    // childAt() returns the innermost widget at the point, which may be the line edit itself,
    // something inside it or the box around it. Each of these counts as the same field.
    EXPECT_TRUE(hit == field("tgt-o2") || hit->isAncestorOf(field("tgt-o2")) || field("tgt-o2")->isAncestorOf(hit))
        << hit->objectName().toStdString();

    // A second refusal in the same group adds its line in the kept room.
    typeKeys("tgt-pressure", "abc");
    // The helium is still refused at this point, so two messages are due at once, and the room
    // kept for them has to be enough for both.
    EXPECT_EQ(placesAround(host, *band), before);
    test::saveScreenshot(host, QStringLiteral("blend_room_two_refusals"));
    // The pressure is mended first while the helium stays refused, so the fill comes back only
    // with the next correction.
    typeKeys("tgt-pressure", "230");

    typeKeys("tgt-he", "40");
    EXPECT_EQ(find(QStringLiteral("blend-banner-correct")), nullptr);
    EXPECT_EQ(fillText(), fill) << "the fill follows the mended value, and nothing else changed";
    EXPECT_EQ(placesAround(host, *band), before);

    // A top-off the target cannot be made with (EAN50 brings more oxygen
    // with its nitrogen than Tx18/45 holds): the card says so in its room.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-target-chip-18-45")), Qt::LeftButton);
    settle();
    const QString trimixFill = fillText();
    ASSERT_FALSE(trimixFill.isEmpty());
    // A baseline of its own for the new target, so that the comparisons below measure the top-off
    // change alone.
    const std::vector<std::string> trimix = placesAround(host, *band);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-topoff-chip-50-0")), Qt::LeftButton);
    settle();
    // The cylinder already holds 50 bar of 18/45, so the 180 bar to be added must be 18/45 too. In
    // plain proportions that is 67 bar of nitrogen, and EAN50 would bring as much oxygen with it
    // where only 32 bar is wanted.
    ASSERT_TRUE(blend->result().error);
    ASSERT_NE(find(QStringLiteral("blend-banner-error")), nullptr);
    EXPECT_EQ(placesAround(host, *band), trimix);
    test::saveScreenshot(host, QStringLiteral("blend_room_unreachable_mix"));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("blend-topoff-chip-21-0")), Qt::LeftButton);
    settle();
    // The failed plan leaves nothing behind: with air as the top-off again, the steps are those
    // from before.
    EXPECT_EQ(fillText(), trimixFill);
    EXPECT_EQ(placesAround(host, *band), trimix);
}

TEST(OtherMixDialogTest, ChecksTheMixBeforeClosing)
{
    test::ThemedHost host;
    host.showAt(QSize(400, 300));
    struct Case {
        QString o2;
        QString he;
        // Empty error texts mean that none is expected, and a row with both empty has to be
        // accepted.
        QString o2Error;
        QString heError;
    };
    // The rows sit on the edges of the ranges: 1/99 and 100/0 just pass. 0/100 adds up to 100 but
    // breaks both ranges, so each field gets its own message, while 50/51 has two good numbers
    // whose sum of 101 is reported under the helium. An empty helium passes, an empty oxygen does
    // not.
    const std::vector<Case> cases = {
        {QStringLiteral("21"), QString(), {}, {}},
        {QStringLiteral("100"), QStringLiteral("0"), {}, {}},
        {QStringLiteral("1"), QStringLiteral("99"), {}, {}},
        {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("O2 must be 1–100 %"), {}},
        {QStringLiteral("101"), QStringLiteral("0"), QStringLiteral("O2 must be 1–100 %"), {}},
        {QStringLiteral("0"), QStringLiteral("100"), QStringLiteral("O2 must be 1–100 %"),
         QStringLiteral("He must be 0–99 %")},
        {QStringLiteral("50"), QStringLiteral("51"), {}, QStringLiteral("O2 + He can't exceed 100 %")},
        {QString(), QStringLiteral("99"), QStringLiteral("O2 must be 1–100 %"), {}},
    };
    for (const Case& c : cases) {
        // A new dialog for each row, because errors stay hidden only until the first OK and a
        // reused one would already be past it. It lives on the stack and is gone before the host
        // that is its parent.
        OtherMixDialog dialog(&host);
        dialog.show();
        auto* o2 = dialog.findChild<QLineEdit*>(QStringLiteral("desired-mix-other-o2"));
        auto* he = dialog.findChild<QLineEdit*>(QStringLiteral("desired-mix-other-he"));
        auto* o2Error = dialog.findChild<QLabel*>(QStringLiteral("desired-mix-other-o2-error"));
        auto* heError = dialog.findChild<QLabel*>(QStringLiteral("desired-mix-other-he-error"));
        EXPECT_EQ(he->text(), QStringLiteral("0"));
        o2->setText(c.o2);
        he->setText(c.he);
        EXPECT_FALSE(o2Error->isVisible()) << "no error before the first OK";
        QTest::mouseClick(dialog.findChild<ComponentButton*>(QStringLiteral("desired-mix-other-ok")), Qt::LeftButton);
        // Derived from the expected errors, so a row cannot contradict itself about whether it
        // should pass.
        const bool valid = c.o2Error.isEmpty() && c.heError.isEmpty();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, valid) << c.o2.toStdString() << "/" << c.he.toStdString();
        if (valid) {
            ASSERT_TRUE(dialog.mix());
            EXPECT_EQ(dialog.mix()->o2, c.o2.toInt());
            // A helium field left empty counts as 0 %.
            EXPECT_EQ(dialog.mix()->he, c.he.isEmpty() ? 0 : c.he.toInt());
            continue;
        }
        // What matters is what the user sees, so a hidden label counts as empty whatever text it
        // may still hold.
        EXPECT_EQ(o2Error->isVisible() ? o2Error->text() : QString(), c.o2Error);
        EXPECT_EQ(heError->isVisible() ? heError->text() : QString(), c.heError);
        if (c.o2 == QStringLiteral("50"))
            test::saveScreenshot(dialog, QStringLiteral("other_mix_dialog_errors"));
        // The shown errors follow the typing.
        o2->setText(QStringLiteral("21"));
        // 21/35 is a good mix, so both messages go without a second OK.
        he->setText(QStringLiteral("35"));
        EXPECT_FALSE(o2Error->isVisible());
        EXPECT_FALSE(heError->isVisible());
    }
    // Letters and a fourth digit do not get in.
    OtherMixDialog dialog(&host);
    dialog.show();
    auto* o2 = dialog.findChild<QLineEdit*>(QStringLiteral("desired-mix-other-o2"));
    o2->setFocus();
    QTest::keyClicks(o2, QStringLiteral("1a234"));
    // The 1 goes in, the a is turned away, 2 and 3 follow, and the 4 would be a fourth digit. 123
    // is above 100 and can still be typed: the range is judged at OK, not at the keys.
    EXPECT_EQ(o2->text(), QStringLiteral("123"));
}
