#include "ui/planner/plan_output_section.h"

#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/planner/plan_run_inputs.h"
#include "support/qt/screenshot.h"
#include "ui/charts/chart_colors.h"
#include "ui/components/painted_label.h"
#include "ui/planner/stop_ladder_table.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using analysis::AscentStop;
using analysis::PlanResult;
using model::DivePlanMode;
using model::makeGasMix;
using std::chrono::seconds;

QStringList texts(const QWidget& root, const QString& objectName)
{
    QStringList out;
    for (const PaintedLabel* l : root.findChildren<PaintedLabel*>(objectName)) {
        if (l->isVisibleTo(&root))
            out << l->text();
    }
    return out;
}

PlanResult planned(DivePlanMode mode, std::vector<model::DivePlanGas> gases,
                   std::vector<model::DivePlanSegment> segments)
{
    analysis::PlanRunInputs in = analysis::planRunInputsFor(mode, gases, segments, {}, nullptr, {});
    return analysis::runPlan(in).value();
}

TEST(PlanOutputSection, WithoutAResultOnlyTheHintOrTheProblem)
{
    test::ThemedHost host;
    auto* section = host.hold(new PlanOutputSection);
    host.showAt({560, 120});
    EXPECT_EQ(section->objectName(), "plan-output");
    EXPECT_THAT(texts(*section, "plan-output-hint"),
                testing::ElementsAre("Add gases and segments to see the dive plan."));
    EXPECT_FALSE(section->findChild<QWidget*>("plan-output-header")->isVisibleTo(section));
    EXPECT_FALSE(section->findChild<QWidget*>("stop-ladder")->isVisibleTo(section));
    EXPECT_EQ(section->ladder(), nullptr);
    test::saveScreenshot(host, "plan_output_hint");

    section->setPlan(std::nullopt, DivePlanMode::cc,
                     QStringLiteral("Plan not computed: segment 1 is above the surface"));
    EXPECT_TRUE(texts(*section, "plan-output-hint").isEmpty());
    EXPECT_THAT(texts(*section, "plan-output-problem"),
                testing::ElementsAre("Plan not computed: segment 1 is above the surface"));
    QApplication::processEvents(); // children added to a shown widget appear on the next pass
    test::saveScreenshot(host, "plan_output_problem");
}

TEST(PlanOutputSection, NoStopDiveShowsItsLadderAndTheNdlNote)
{
    test::ThemedHost host;
    auto* section = host.hold(new PlanOutputSection);
    const PlanResult result = planned(DivePlanMode::oc, {{21, 0, false}}, {{9, 20, 0, std::nullopt}});
    ASSERT_FALSE(result.decompressionRequired);
    section->setPlan(result, DivePlanMode::oc);
    host.showAt({560, 260});
    ASSERT_NE(section->ladder(), nullptr);
    // Descent, bottom, and the climb to the surface: 30 + 1200 + 60 s.
    ASSERT_EQ(section->ladder()->lines().size(), 3u);
    EXPECT_EQ(section->ladder()->lines()[2].depth, "→ surface");
    EXPECT_EQ(section->ladder()->lines()[2].runTimeSpan, seconds(1290));
    EXPECT_THAT(texts(*section, "plan-output-ndl"), testing::ElementsAre("NDL — no decompression required."));
    // One gas throughout: no row reads as a switch.
    for (std::size_t i = 0; i < section->ladder()->lines().size(); ++i)
        EXPECT_FALSE(section->ladder()->lines()[i].isSwitch) << i;
    test::saveScreenshot(host, "plan_output_ndl");
}

TEST(PlanOutputSection, DecoPlanLadderMarksOnlyTheRealSwitch)
{
    test::ThemedHost host;
    auto* section = host.hold(new PlanOutputSection);
    const PlanResult result = planned(DivePlanMode::oc, {{21, 0, false}, {50, 0, false}}, {{30, 30, 0, std::nullopt}});
    section->setPlan(result, DivePlanMode::oc);
    host.showAt({600, 420});
    const StopLadderTable* ladder = section->ladder();
    ASSERT_NE(ladder, nullptr);
    EXPECT_EQ(ladder->objectName(), "stop-ladder");
    int switches = 0;
    for (std::size_t i = 0; i < ladder->lines().size(); ++i) {
        if (ladder->lines()[i].isSwitch) {
            ++switches;
            EXPECT_EQ(ladder->lines()[i].gas, "EAN50");
            EXPECT_EQ(ladder->rowTint(i), 0x1F60A5FAu);
        }
    }
    EXPECT_EQ(switches, 1);
    EXPECT_FALSE(ladder->rowTint(1));
    EXPECT_TRUE(texts(*section, "plan-output-ndl").isEmpty());
    test::saveScreenshot(host, "plan_output_deco_oc");
}

// A 0 m segment between two deep ones is a second dive inside the first: the
// diver is told where the plan surfaces, and the warning goes with the segment.
TEST(PlanOutputSection, APlanThatSurfacesAndGoesDownAgainIsWarnedOf)
{
    test::ThemedHost host;
    auto* section = host.hold(new PlanOutputSection);
    const PlanResult bounce = planned(DivePlanMode::oc, {{21, 0, false}},
                                      {{30, 20, 0, std::nullopt}, {0, 10, 0, std::nullopt}, {20, 10, 0, std::nullopt}});
    const std::optional<seconds> surfaced = analysis::surfacesBeforeTheEnd(bounce);
    ASSERT_TRUE(surfaced);
    section->setPlan(bounce, DivePlanMode::oc);
    host.showAt({600, 520});
    EXPECT_THAT(texts(*section, "plan-output-surfaces"), testing::ElementsAre(surfacesText(*surfaced)));
    EXPECT_TRUE(surfacesText(*surfaced).startsWith("The plan surfaces at "));
    test::saveScreenshot(host, "plan_output_surfaces");

    section->setPlan(planned(DivePlanMode::oc, {{21, 0, false}}, {{30, 20, 0, std::nullopt}}), DivePlanMode::oc);
    EXPECT_TRUE(texts(*section, "plan-output-surfaces").isEmpty());
}

TEST(PlanOutputSection, SurfacesTextRoundsUpAsTheLadder)
{
    EXPECT_EQ(surfacesText(seconds(40 * 60)), "The plan surfaces at 40 min and then goes down again.");
    EXPECT_EQ(surfacesText(seconds(40 * 60 + 1)), "The plan surfaces at 41 min and then goes down again.");
}

TEST(PlanOutputSection, TotalsOfClosedAndOpenCircuit)
{
    PlanResult r;
    r.cnsPercent = 0.25;
    r.otu = 40.5;
    // The densest breath is read from the legs as the ladder reads them:
    // air at 30 m, (0.21 × 1.314 + 0.79 × 1.2013) × 4.013 = 4.92 g/L.
    const auto air = makeGasMix(21, 0);
    r.bottomLegs = {{0, 30, seconds(100), air, 0, std::nullopt}, {30, 30, seconds(1200), air, 0, std::nullopt}};
    r.runtime = seconds(45 * 60 + 59);
    r.oxygenLitres = 46.5;
    r.totalLitres = 1234.4;
    EXPECT_THAT(planTotalsTexts(r, DivePlanMode::cc),
                testing::ElementsAre("CNS 0.3 %", "OTU 41", "ρ max 4.9 g/L", "Run time 46 min", "O₂ 47 L"));
    // The run time rounds up as the ladder's RT does: 45 min 0 s stays 45.
    r.runtime = seconds(45 * 60);
    EXPECT_EQ(planTotalsTexts(r, DivePlanMode::cc)[3], "Run time 45 min");
    // Open circuit without per-gas litres: the total.
    EXPECT_THAT(planTotalsTexts(r, DivePlanMode::oc).last(), "Gas 1234 L");
    r.litresByGas = {{makeGasMix(18, 45), 2100.5}, {makeGasMix(50, 0), 300.2}};
    const QStringList oc = planTotalsTexts(r, DivePlanMode::oc);
    EXPECT_THAT(oc.mid(4), testing::ElementsAre("Tx18/45 2101 L", "EAN50 300 L"));
    EXPECT_THAT(planTotalsTexts(r, DivePlanMode::cc).mid(4), testing::ElementsAre("O₂ 47 L"));
}

// Totals past a limit take the colours the profile chart uses for them: CNS
// above 100 % and a density in the chart's red band read red, the orange band
// orange; the rest stay in the secondary text colour.
TEST(PlanOutputSection, TotalsPastTheirLimitsTakeTheWarningColours)
{
    test::ThemedHost host;
    auto* section = host.hold(new PlanOutputSection);
    // Air at 60 m: 1.22497 g/L × 7.013 = 8.6 g/L, red.
    PlanResult r = planned(DivePlanMode::oc, {{21, 0, false}}, {{60, 20, 0, std::nullopt}});
    r.cnsPercent = 465;
    section->setPlan(r, DivePlanMode::oc);
    host.showAt({600, 0});
    host.adjustSize();
    const auto colourOf = [&](const QString& prefix) {
        for (const PaintedLabel* l : section->findChildren<PaintedLabel*>("plan-output-total")) {
            if (l->isVisibleTo(section) && l->text().startsWith(prefix))
                return l->currentColor().rgba();
        }
        ADD_FAILURE() << prefix.toStdString();
        return QRgb{0};
    };
    const QRgb grey = colourOf("OTU ");
    EXPECT_EQ(colourOf("CNS "), chart_colors::kBandRed);
    EXPECT_EQ(colourOf("\u03C1 max "), chart_colors::kBandRed);
    EXPECT_NE(grey, chart_colors::kBandRed);
    EXPECT_EQ(colourOf("Run time "), grey);
    test::saveScreenshot(host, "plan_output_totals_warning");

    // At 100 % CNS and in the orange band: CNS plain, density orange. Air
    // at 36 m is 5.65 g/L: "5.6", on the side of its band, as its row reads.
    r = planned(DivePlanMode::oc, {{21, 0, false}}, {{36, 20, 0, std::nullopt}});
    r.cnsPercent = 100;
    section->setPlan(r, DivePlanMode::oc);
    EXPECT_EQ(colourOf("CNS "), grey);
    EXPECT_EQ(colourOf("\u03C1 max "), chart_colors::kBandOrange);
    EXPECT_THAT(texts(*section, "plan-output-total"), testing::Contains("\u03C1 max 5.6 g/L"));
    ASSERT_NE(section->ladder(), nullptr);
    EXPECT_THAT(section->ladder()->lines(),
                testing::Contains(testing::Field(&analysis::StopLadderLine::density, "5.6")));
    test::saveScreenshot(host, "plan_output_totals_orange");
    // Back in the green band (air at 32 m, 5.16 g/L, reads "5.1") the warning
    // colour goes.
    r = planned(DivePlanMode::oc, {{21, 0, false}}, {{32, 20, 0, std::nullopt}});
    section->setPlan(r, DivePlanMode::oc);
    EXPECT_EQ(colourOf("\u03C1 max "), grey);
    EXPECT_THAT(texts(*section, "plan-output-total"), testing::Contains("\u03C1 max 5.1 g/L"));
}

// A red CNS reads past 100 %: 100.036 is "100.1", 100 itself "100.0" and
// plain. A result whose ladder has no breath reads the planner's density,
// never 0.0.
TEST(PlanOutputSection, ATotalPastItsLimitReadsPastItAndRhoMaxIsNeverEmpty)
{
    PlanResult r = planned(DivePlanMode::oc, {{21, 0, false}}, {{30, 20, 0, std::nullopt}});
    const struct {
        double cns;
        const char* text;
        bool red;
    } cases[] = {{100.036, "CNS 100.1 %", true},
                 {100.0, "CNS 100.0 %", false},
                 {100.04, "CNS 100.1 %", true},
                 {99.96, "CNS 100.0 %", false},
                 {100.2, "CNS 100.2 %", true}};
    for (const auto& c : cases) {
        r.cnsPercent = c.cns;
        const std::vector<PlanTotal> totals = planTotals(r, DivePlanMode::oc);
        ASSERT_FALSE(totals.empty());
        EXPECT_EQ(totals.front().text, QString::fromLatin1(c.text)) << c.cns;
        EXPECT_EQ(totals.front().warning.has_value(), c.red) << c.cns;
    }

    PlanResult legless;
    legless.maxDensityGPerL = 5.93;
    EXPECT_THAT(planTotalsTexts(legless, DivePlanMode::oc), testing::Contains("\u03C1 max 5.9 g/L"));
    EXPECT_EQ(planTotals(legless, DivePlanMode::oc)[2].warning, chart_colors::kBandRed);
    // With legs the figure is the densest breath on a row, as before.
    EXPECT_THAT(planTotalsTexts(r, DivePlanMode::oc),
                testing::Contains(QStringLiteral("\u03C1 max ") +
                                  QString::fromStdString(analysis::densityFigure(analysis::densestBreathGPerL(r))) +
                                  QStringLiteral(" g/L")));
}

// A climb the planner flies on a gas neither level breathes has a row of its
// own naming that gas: EAN32 levels at 47 m and 37 m, the climb on Tx21/35.
TEST(PlanOutputSection, AClimbOnAThirdGasReadsOnARowOfItsOwn)
{
    test::ThemedHost host;
    auto* section = host.hold(new PlanOutputSection);
    analysis::PlanRunInputs in = analysis::planRunInputsFor(
        DivePlanMode::oc, {{32, 0, false}, {21, 35, false}, {36, 0, false}},
        {{31, 25, 0, std::nullopt}, {27, 24, 0, std::nullopt}, {46, 10, 0, std::nullopt}, {47, 11, 0, std::nullopt},
         {37, 24, 0, std::nullopt}},
        {}, nullptr, {});
    in.gfLow = 80;
    in.gfHigh = 85;
    in.lastStopDepthMeters = 3;
    in.descentRate = 14;
    in.ascentRate = 7;
    section->setPlan(analysis::runPlan(in).value(), DivePlanMode::oc);
    host.showAt({600, 0});
    host.adjustSize();
    ASSERT_NE(section->ladder(), nullptr);
    const std::vector<analysis::StopLadderLine>& lines = section->ladder()->lines();
    const auto rowOf = [&](const char* depth, const char* minutes) {
        std::size_t r = 0;
        while (r < lines.size() && !(lines[r].depth == depth && lines[r].stopTime == minutes))
            ++r;
        return r;
    };
    const std::size_t level = rowOf("47 m", "11");
    const std::size_t next = rowOf("37 m", "24");
    ASSERT_LT(level + 1, next);
    ASSERT_LT(next, lines.size());
    std::vector<std::string> between;
    for (std::size_t r = level + 1; r < next; ++r)
        between.push_back(lines[r].gas);
    EXPECT_THAT(between, testing::Contains("Tx21/35"));
    EXPECT_EQ(lines[next].gas, "EAN32");
    // The level at 47 m is red, its figure past 1.6 bar.
    EXPECT_TRUE(section->ladder()->isDanger(level));
    EXPECT_EQ(lines[level].ppo2, "1.83");
    test::saveScreenshot(host, "plan_output_climb_on_a_third_gas");
}

TEST(PlanOutputSection, ClosedCircuitTrimixPlanOnScreen)
{
    test::ThemedHost host;
    auto* section = host.hold(new PlanOutputSection);
    const PlanResult result = planned(DivePlanMode::cc, {{21, 35, true}}, {{60, 25, 0, std::nullopt}});
    section->setPlan(result, DivePlanMode::cc);
    host.showAt({600, 0});
    host.adjustSize();
    const QStringList totals = texts(*section, "plan-output-total");
    ASSERT_EQ(totals.size(), 5);
    EXPECT_TRUE(totals.last().startsWith("O₂ "));
    test::saveScreenshot(host, "plan_output_deco_cc");
}

TEST(StopLadderTable, HeaderOnlyAndTintedSwitches)
{
    test::ThemedHost host;
    auto* empty =
        host.hold(new StopLadderTable({}, seconds(0), kLadderSevereColour, kLadderMarginalColour, kLadderSwitchColour));
    const auto tx1845 = makeGasMix(18, 45);
    const auto ean50 = makeGasMix(50, 0);
    const auto oxygen = makeGasMix(100, 0);
    const auto tx2135 = makeGasMix(21, 35);
    const auto tx3525 = makeGasMix(35, 25);
    std::vector<AscentStop> legs{{60, 21, seconds(240), tx1845, 300, std::nullopt},
                                 {21, 21, seconds(60), ean50, 60, std::nullopt},
                                 {21, 6, seconds(100), ean50, 80, std::nullopt},
                                 {6, 6, seconds(300), oxygen, 100, std::nullopt},
                                 {6, 0, seconds(60), oxygen, 20, std::nullopt}};
    auto* severe = host.hold(
        new StopLadderTable(legs, seconds(1500), kLadderSevereColour, kLadderMarginalColour, kLadderSwitchColour));
    auto* marginal = host.hold(new StopLadderTable(
        {{40, 30, seconds(60), tx2135, 40, std::nullopt}, {30, 30, seconds(120), tx3525, 90, std::nullopt}}, seconds(0),
        kLadderSevereColour, kLadderMarginalColour, kLadderSwitchColour));
    host.showAt({560, 0});
    host.adjustSize();

    EXPECT_TRUE(empty->lines().empty());
    EXPECT_LT(empty->height(), 30);
    ASSERT_EQ(severe->lines().size(), 4u); // the 21→6 m travel folds into the 6 m stop
    EXPECT_EQ(severe->rowTint(1), 0x29E74C3Cu);
    EXPECT_EQ(severe->rowTint(2), 0x1F60A5FAu);
    EXPECT_FALSE(severe->rowTint(3));
    EXPECT_EQ(marginal->rowTint(1), 0x24F39C12u);

    // The tint is painted behind the row.
    const QImage image = test::saveScreenshot(host, "stop_ladder_switches");
    const QPoint inRow = severe->mapTo(&host, QPoint(severe->width() - 4, severe->height() * 2 / 5 + 4));
    const QColor painted = image.pixelColor(inRow * image.devicePixelRatio());
    EXPECT_GT(painted.red(), painted.blue()) << painted.name().toStdString();
}

// A red figure never reads as its limit, and a density figure reads on the
// side of its colour's band: Tx12/65 at a 3 m stop (0.158 bar) reads "0.15",
// air at 36 m (5.65 g/L, orange) "5.6", air at 41 m (6.26 g/L) red.
TEST(StopLadderTable, FiguresPastALimitReadPastItOnScreen)
{
    test::ThemedHost host;
    const auto tx1265 = makeGasMix(12, 65);
    const auto air = makeGasMix(21, 0);
    const auto ean50 = makeGasMix(50, 0);
    auto* table = host.hold(new StopLadderTable({{36, 36, seconds(600), air, 500, std::nullopt},
                                                 {36, 21, seconds(100), air, 60, std::nullopt},
                                                 {21, 21, seconds(60), ean50, 40, std::nullopt},
                                                 {21, 3, seconds(120), ean50, 60, std::nullopt},
                                                 {3, 3, seconds(180), tx1265, 30, std::nullopt},
                                                 {3, 0, seconds(20), tx1265, 5, std::nullopt}},
                                                seconds(0), kLadderSevereColour, kLadderMarginalColour,
                                                kLadderSwitchColour));
    host.showAt({560, 0});
    host.adjustSize();
    const std::vector<analysis::StopLadderLine>& lines = table->lines();
    // The climb from 36 m, orange where it starts, has a row of its own.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].density, "5.6");
    EXPECT_EQ(table->densityColour(0), chart_colors::kBandOrange);
    EXPECT_EQ(lines[1].depth, "\u2192 21 m");
    EXPECT_EQ(lines[1].density, "3.8\u20135.6");
    EXPECT_EQ(lines[3].depth, "3 m");
    EXPECT_EQ(lines[3].ppo2, "0.15");
    EXPECT_TRUE(table->isDanger(3));
    EXPECT_EQ(lines[4].ppo2, "0.12");
    test::saveScreenshot(host, "stop_ladder_figures_past_their_limits");
}

// The screens give one ladder new legs at every keystroke; the cells it keeps
// from the ladder before (the same text in a row that stayed) and those it
// finds laid out already must paint exactly as a ladder made for the new legs.
TEST(StopLadderTable, ALadderGivenNewLegsPaintsAsOneMadeForThem)
{
    const auto tx1845 = makeGasMix(18, 45);
    const auto ean50 = makeGasMix(50, 0);
    const auto oxygen = makeGasMix(100, 0);
    const auto deco = [&](seconds sixMetreStop, double topDepth) {
        return std::vector<AscentStop>{{60, 21, seconds(240), tx1845, 300, std::nullopt},
                                       {21, 21, seconds(60), ean50, 60, std::nullopt},
                                       {21, topDepth, seconds(100), ean50, 80, std::nullopt},
                                       {topDepth, topDepth, sixMetreStop, oxygen, 100, std::nullopt},
                                       {topDepth, 0, seconds(60), oxygen, 20, std::nullopt}};
    };
    struct Step {
        const char* name;
        std::vector<AscentStop> legs;
        seconds start;
    };
    const std::vector<Step> steps{
        {"longer-last-stop", deco(seconds(420), 6), seconds(1500)}, // RT of the rows below it moves
        {"other-stop-depth", deco(seconds(420), 9), seconds(1500)},
        {"later-start", deco(seconds(420), 9), seconds(1800)},
        {"no-stop", {{30, 0, seconds(180), tx1845, 90, std::nullopt}}, seconds(1200)},
        {"empty", {}, seconds(0)},
        {"back-to-deco", deco(seconds(300), 6), seconds(1500)},
    };
    test::ThemedHost host;
    auto* updated = host.hold(new StopLadderTable(deco(seconds(300), 6), seconds(1500), kLadderSevereColour,
                                                  kLadderMarginalColour, kLadderSwitchColour));
    auto* fresh = host.hold(
        new StopLadderTable({}, seconds(0), kLadderSevereColour, kLadderMarginalColour, kLadderSwitchColour));
    host.showAt({560, 0});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        updated->setLegs(step.legs, step.start);
        delete fresh;
        fresh = host.hold(new StopLadderTable(step.legs, step.start, kLadderSevereColour, kLadderMarginalColour,
                                              kLadderSwitchColour));
        host.adjustSize();
        QApplication::processEvents();
        ASSERT_EQ(updated->size(), fresh->size());
        EXPECT_EQ(updated->grab().toImage(), fresh->grab().toImage());
        test::saveScreenshot(host, QStringLiteral("stop_ladder_new_legs_%1").arg(QString::fromLatin1(step.name)));
    }
}

// A long deco's volumes run to four and five figures and a trimix name is
// long: at every width the planner and the bailout tab are laid out at, each
// figure reads whole (in its cell or a little smaller), never faded out.
TEST(StopLadderTable, EveryFigureReadsWholeAtTheWidthsTheScreensUse)
{
    const auto tx1070 = makeGasMix(10, 70);
    const auto ean50 = makeGasMix(50, 0);
    const auto oxygen = makeGasMix(100, 0);
    const std::vector<AscentStop> legs{{100, 100, seconds(1800), tx1070, 3277, std::nullopt},
                                       {100, 21, seconds(480), tx1070, 10240, std::nullopt},
                                       {21, 21, seconds(60), ean50, 268, std::nullopt},
                                       {21, 6, seconds(2400), ean50, 12034, std::nullopt},
                                       {6, 6, seconds(3600), oxygen, 2640, std::nullopt},
                                       {6, 0, seconds(60), oxygen, 20, std::nullopt}};
    test::ThemedHost host;
    auto* ladder = host.hold(
        new StopLadderTable(legs, seconds(0), kLadderSevereColour, kLadderMarginalColour, kLadderSwitchColour));
    for (const int width : {360, 440, 533, 650, 900}) {
        SCOPED_TRACE(width);
        host.showAt({width, 0});
        host.adjustSize();
        host.resize(width, host.height());
        QApplication::processEvents();
        ASSERT_LE(ladder->width(), width);
        for (std::size_t row = 0; row < ladder->lines().size(); ++row) {
            for (std::size_t column = 0; column < 8; ++column)
                EXPECT_TRUE(ladder->readsWhole(row, column)) << "row " << row << " column " << column;
        }
        test::saveScreenshot(host, QStringLiteral("stop_ladder_long_figures_%1").arg(width));
    }
}

} // namespace
} // namespace kb::ui
