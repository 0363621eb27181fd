// The planner screen's pieces on their own: the typed-number rule, the gas
// and setpoint menus, the bailout section's texts and views, and the saved
// plans sheet.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "analysis/bailout/team_carry.h"
#include "analysis/planner/plan_run_inputs.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/scoped_time_zone.h"
#include "ui/charts/chart_colors.h"
#include "ui/components/painted_label.h"
#include "ui/planner/bailout_section.h"
#include "ui/planner/dive_plan_screen.h"
#include "ui/planner/plan_fields.h"
#include "ui/planner/plan_gas_safety.h"
#include "ui/planner/plan_gases_editor.h"
#include "ui/planner/plan_segments_editor.h"
#include "ui/planner/saved_plans_sheet.h"
#include "ui/planner/stop_ladder_table.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using analysis::AscentStop;
using analysis::BailoutResult;
using analysis::BailoutScenario;
using analysis::GasUsage;
using analysis::TankRecommendation;
using analysis::TankSpec;
using model::DivePlanGas;
using model::DivePlanSegment;
using model::makeGasMix;
using std::chrono::seconds;
using testing::ElementsAre;

TEST(PlanSegmentsEditor, SetpointChoiceAndGasMenuRules)
{
    EXPECT_EQ(normalisedSp(std::nullopt), std::nullopt);
    for (const auto& [stored, shown] : std::initializer_list<std::pair<double, double>>{
             {1.25, 1.2}, {0.6, 0.5}, {1.3, 1.3}, {0.95, 1.0}, {2.0, 1.4}, {0.1, 0.5}, {1.35, 1.3}})
        EXPECT_EQ(normalisedSp(stored), shown) << stored;

    const std::vector<DivePlanGas> gases{{21, 35, true}, {50, 0, false}, {100, 0, false}};
    const auto indexes = [](const std::vector<SegmentGasChoice>& choices) {
        std::vector<std::pair<int, bool>> out;
        for (const SegmentGasChoice& c : choices)
            out.emplace_back(c.gasIndex, c.tooRich);
        return out;
    };
    // Oxygen is 1.513 bar at 5 m and 1.613 at 6 m.
    EXPECT_THAT(indexes(segmentGasChoices(gases, 5, 0)),
                ElementsAre(std::pair(0, false), std::pair(1, false), std::pair(2, false)));
    EXPECT_THAT(indexes(segmentGasChoices(gases, 6, 0)), ElementsAre(std::pair(0, false), std::pair(1, false)));
    // EAN50 at 40 m (2.5 bar) only as the segment's own gas, flagged.
    EXPECT_THAT(indexes(segmentGasChoices(gases, 40, 0)), ElementsAre(std::pair(0, false)));
    EXPECT_THAT(indexes(segmentGasChoices(gases, 40, 1)), ElementsAre(std::pair(0, false), std::pair(1, true)));
    // An index outside the list lists only what is safe.
    EXPECT_THAT(indexes(segmentGasChoices(gases, 40, 7)), ElementsAre(std::pair(0, false)));

    // What the menu says of a gas it leaves out: the figures of the rule
    // that left it out, where the gas is first breathed.
    const struct {
        const char* name;
        DivePlanGas gas;
        double depth;
        double breathedAt;
        QString text;
    } leftOut[] = {
        // 0.5 x (4 + 1.013) = 2.5065
        {"level", {50, 0, false}, 40, 40, QStringLiteral("EAN50 — not offered: at 40 m its ppO₂ 2.51 is over 1.61")},
        // 0.5 x (3 + 1.013) = 2.0065, breathed at the 30 m level before the switch
        {"zero_minute_switch", {50, 0, false}, 20, 30,
         QStringLiteral("EAN50 — not offered: a 0 min switch is made at 30 m, where its ppO₂ 2.01 is over 1.61")},
        // 1.613 would read as the limit with two decimals
        {"just_over", {100, 0, false}, 6, 6, QStringLiteral("O2 — not offered: at 6 m its ppO₂ 1.613 is over 1.61")},
    };
    for (const auto& c : leftOut) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(leftOutGasText(c.gas, c.depth, c.breathedAt), c.text);
    }
    EXPECT_EQ(leftOutGasText({50, 0, false}, 20, std::numeric_limits<double>::infinity()),
              QStringLiteral("EAN50 — not offered: its ppO₂ cannot be worked out"));

    using model::DivePlanMode;
    EXPECT_EQ(nextPlanSegment({}, DivePlanMode::cc), (DivePlanSegment{10, 10, 0, 1.3}));
    EXPECT_EQ(nextPlanSegment({{30, 0, 1, std::nullopt}, {20, 5, 0, std::nullopt}}, DivePlanMode::oc),
              (DivePlanSegment{40, 10, 0, std::nullopt}));
}

TEST(PlanGasSafety, AnOpenCircuitBreathBelowPointSixteenIsADanger)
{
    constexpr std::uint32_t grey = 0xFF808080;
    const std::string hypoxicPart = " \u00B7 hypoxic \u2014 not safe near surface";
    struct Case {
        const char* name;
        DivePlanGas gas;
        double depth;
        bool openCircuit;
        bool danger;
        std::string ending; ///< how the text ends
    };
    const Case cases[] = {
        // 10 % O2 at the surface: 0.1 × 1.013 bar.
        {"tx10_surface", {10, 70, false}, 0, true, true,
         "END 0 m @ 0 m \u00B7 OC PPO\u2082 0.10" + hypoxicPart + "  \u26A0 PPO\u2082 0.10: hypoxic at 0 m"},
        {"tx10_3m", {10, 70, false}, 3, true, true, "  \u26A0 PPO\u2082 0.13: hypoxic at 3 m"},
        // 0.1613 bar at 6 m is not below the limit.
        {"tx10_6m", {10, 70, false}, 6, true, false, "OC PPO\u2082 0.16" + hypoxicPart},
        // A loop at its setpoint is not hypoxic, whatever its diluent.
        {"tx10_surface_closed_circuit", {10, 70, true}, 0, false, false, "OC PPO\u2082 0.10" + hypoxicPart},
        // The hypoxia danger takes the place of the END warning.
        {"end_warning_replaced", {3, 10, false}, 40, true, true,
         "END 35 m @ 40 m \u00B7 OC PPO\u2082 0.15" + hypoxicPart + "  \u26A0 PPO\u2082 0.15: hypoxic at 40 m"},
        {"air_surface", {21, 0, false}, 0, true, false, "OC PPO\u2082 0.21"},
        // 0.12 × 1.313 = 0.158 bar at 3 m reads past the limit, in both places.
        {"tx12_3m", {12, 65, false}, 3, true, true,
         "OC PPO\u2082 0.15" + hypoxicPart + "  \u26A0 PPO\u2082 0.15: hypoxic at 3 m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<analysis::GasSafetyReadout> r = segmentSafetyReadout(c.gas, c.depth, c.openCircuit, grey);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->danger, c.danger);
        EXPECT_TRUE(r->text.size() >= c.ending.size() &&
                    r->text.compare(r->text.size() - c.ending.size(), c.ending.size(), c.ending) == 0)
            << r->text;
        if (c.danger) {
            EXPECT_FALSE(r->warning);
            EXPECT_EQ(r->colour, 0xFFE74C3Cu);
            EXPECT_EQ(r->text.find("END above"), std::string::npos);
        }
    }
    EXPECT_EQ(segmentSafetyReadout({10, 70, false}, 0, true, grey)->text,
              "MOD 129 m \u00B7 END 0 m @ 0 m \u00B7 OC PPO\u2082 0.10" + hypoxicPart +
                  "  \u26A0 PPO\u2082 0.10: hypoxic at 0 m");
}

// A ladder row is judged by the shallowest breath of every leg folded into
// it; the gas list's read-out of a gas under 0.16 bar at the surface is red
// whatever the depth it is judged at and says so, and the hypoxia note of a
// gas under 18 % is a caution that colours nothing.
TEST(PlanGasSafety, RowsAreJudgedByTheirShallowestBreathAndTheGasListNoteIsADanger)
{
    const auto tx1070 = makeGasMix(10, 70);
    const auto air = makeGasMix(21, 0);
    const auto loop = makeGasMix(10, 70, true);
    const auto leg = [](double from, double to, int secs, const model::DiveGasMixPtr& gas,
                        std::optional<double> sp = std::nullopt) {
        return AscentStop{from, to, seconds(secs), gas, 0, sp};
    };
    struct Case {
        const char* name;
        std::vector<AscentStop> legs;
        std::vector<bool> hypoxic; ///< per ladder row
    };
    const Case cases[] = {
        // 0.10 bar at the surface, 1.10 on arrival.
        {"descent from the surface", {leg(0, 100, 333, tx1070), leg(100, 100, 600, tx1070)}, {true, false}},
        // From 6 m: 0.1613 bar is not below 0.16.
        {"descent from 6 m",
         {leg(6, 6, 60, tx1070), leg(6, 60, 180, tx1070), leg(60, 60, 600, tx1070)},
         {false, false}},
        // From 3 m it is, and the descent folds into the level's row.
        {"descent from 3 m", {leg(3, 3, 60, air), leg(3, 60, 180, tx1070), leg(60, 60, 600, tx1070)}, {false, true}},
        {"climb to 3 m", {leg(60, 60, 600, tx1070), leg(60, 3, 200, tx1070)}, {false, true}},
        // A level leg without time is no breath at all.
        {"no time at 0 m", {leg(0, 0, 0, tx1070), leg(0, 30, 100, air), leg(30, 30, 600, air)}, {false, false}},
        {"loop from the surface", {leg(0, 100, 333, loop, 0.7), leg(100, 100, 600, loop, 1.3)}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> hypoxic;
        for (const analysis::StopLadderLine& line : analysis::buildStopLadder(c.legs, seconds(0)))
            hypoxic.push_back(line.hypoxic);
        EXPECT_EQ(hypoxic, c.hypoxic);
    }

    constexpr std::uint32_t grey = 0xFF808080;
    for (const std::optional<double> depth :
         {std::optional<double>{100}, std::optional<double>{10}, std::optional<double>{}}) {
        const std::optional<analysis::GasSafetyReadout> lean = gasListSafetyReadout({10, 70, false}, depth, grey);
        ASSERT_TRUE(lean);
        EXPECT_EQ(lean->colour, analysis::kGasSafetyDanger);
        EXPECT_TRUE(lean->danger);
        EXPECT_NE(lean->text.find("hypoxic — not safe near surface"), std::string::npos);
    }
    // A gas breathable at the surface (16 % and more: 0.16 bar there, the
    // planner's own limit) keeps the read-out's own colour from 18 % up;
    // under 18 % it carries the note, a caution that wears the warning
    // colour (never the green of a gas fine at its depth, nor plain text).
    EXPECT_EQ(gasListSafetyReadout({18, 45, false}, 30.0, grey),
              analysis::computeGasSafetyReadout({18, 45, false}, 30.0, grey));
    for (const DivePlanGas gas : {DivePlanGas{16, 50, false}, DivePlanGas{17, 50, false}}) {
        for (const std::optional<double> depth : {std::optional<double>{30}, std::optional<double>{}}) {
            const std::optional<analysis::GasSafetyReadout> r = gasListSafetyReadout(gas, depth, grey);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->text, analysis::computeGasSafetyReadout(gas, depth, grey)->text);
            EXPECT_FALSE(r->danger);
            EXPECT_EQ(r->colour, analysis::kGasSafetyWarning);
            EXPECT_NE(r->text.find("hypoxic \u2014 not safe near surface"), std::string::npos);
            const std::optional<analysis::GasSafetyReadout> seg = segmentSafetyReadout(gas, depth.value_or(0), true, grey);
            EXPECT_EQ(seg->colour, analysis::kGasSafetyWarning);
        }
    }
    // Under 0.16 bar at the surface: the note, then the red that says what
    // it means, in place of the END warning.
    const std::optional<analysis::GasSafetyReadout> tx15 = gasListSafetyReadout({15, 55, false}, 30.0, grey);
    EXPECT_TRUE(tx15->danger);
    EXPECT_EQ(tx15->text, "MOD 84 m \u00B7 END 8 m @ 30 m \u00B7 OC PPO\u2082 0.60 \u00B7 hypoxic \u2014 not "
                          "safe near surface  \u26A0 PPO\u2082 0.15 below 0.16 at 0 m");
    EXPECT_EQ(gasListSafetyReadout({50, 0, false}, std::nullopt, grey)->colour, grey);
}

// The bailout depth counts levels with minutes; a gas is judged at the
// deepest depth it is breathed as flown: the descent reaches the first
// segment's depth on its gas, a switch is made where the diver is, and a
// transit down arrives on the gas of the level it leaves.
TEST(PlanScreen, DeepestDepthsAreWhereTheDiverIs)
{
    const std::vector<DivePlanSegment> segments{
        {45, 0, 0, std::nullopt}, {30, 20, 0, std::nullopt}, {21, 5, 1, std::nullopt}, {50, 0, 1, std::nullopt}};
    EXPECT_EQ(planBailoutDepth(segments), 30);
    EXPECT_EQ(deepestDepthForGas(segments, 0), 45);
    EXPECT_EQ(deepestDepthForGas(segments, 1), 21);
    EXPECT_EQ(deepestDepthForGas(segments, 2), std::nullopt);
    EXPECT_EQ(planBailoutDepth({{45, 0, 0, std::nullopt}, {60, 0, 0, std::nullopt}}), 0);
    EXPECT_EQ(deepestDepthForGas({{45, 0, 0, std::nullopt}}, 0), 45);
    // EAN50 at 21 m, then Tx18/45 at 40 m: EAN50 reaches 40 m.
    const std::vector<DivePlanSegment> down{{21, 10, 0, std::nullopt}, {40, 10, 1, std::nullopt}};
    EXPECT_EQ(deepestDepthForGas(down, 0), 40);
    EXPECT_EQ(deepestDepthForGas(down, 1), 40);
    // Oxygen switched to at 34 m, typed at 18 m.
    const std::vector<DivePlanSegment> o2{
        {34, 27, 0, std::nullopt}, {18, 0, 1, std::nullopt}, {18, 5, 1, std::nullopt}, {6, 10, 1, std::nullopt}};
    EXPECT_EQ(deepestDepthForGas(o2, 1), 34);
    EXPECT_EQ(deepestDepthForGas(o2, 0), 34);
}

const TankSpec kAl80{"AL80", 11.1, 207};
const TankSpec kAl40{"AL40", 5.7, 207};

/// A standard-gas bailout from 60 m: Tx18/45 to 21 m, then EAN50.
BailoutResult standardResult()
{
    const auto bottom = makeGasMix(18, 45);
    const auto deco = makeGasMix(50, 0);
    BailoutResult r;
    r.scenario = BailoutScenario::gueStandards;
    r.ascentDuration = seconds(25 * 60 + 59);
    r.stops = {{60, 21, seconds(180), bottom, 900, std::nullopt},
               {21, 21, seconds(60), deco, 60, std::nullopt},
               {21, 6, seconds(120), deco, 120, std::nullopt},
               {6, 6, seconds(600), deco, 400, std::nullopt},
               {6, 0, seconds(60), deco, 40, std::nullopt}};
    r.usage.set(bottom, GasUsage{2400.4, std::nullopt, TankRecommendation{kAl80, 232, 2}});
    r.usage.set(deco, GasUsage{620.2, std::nullopt, TankRecommendation{kAl40, 150, 1}});
    r.verdict = analysis::BailoutVerdict::partialShortfall;
    r.lines = {"Bottom Tx18/45 @ 60 m · PPO2 1.27 · ρ 6.3 g/L", "Tx18/45 2400 L → 2× AL80 @ 232 bar",
               "EAN50 620 L → AL40 @ 150 bar"};
    return r;
}

QStringList visibleTexts(const QWidget& root, const QString& objectName)
{
    QStringList out;
    if (const auto* banner = root.findChild<BailoutBanner*>(objectName); banner && banner->isVisibleTo(&root))
        out = banner->texts();
    return out;
}

TEST(BailoutSection, TextsOfStagesRisksAndSuggestions)
{
    EXPECT_EQ(formatStage({makeGasMix(50, 0), 1850.4, TankRecommendation{kAl80, 232, 2}}),
              "  EAN50 — 1850 L → 2× AL80 @ 232 bar");
    EXPECT_EQ(formatStage({makeGasMix(21, 35), 600.5, TankRecommendation{kAl40, 120, 1}}),
              "  Tx21/35 — 601 L → AL40 @ 120 bar");
    EXPECT_EQ(formatStage({makeGasMix(100, 0), 200, std::nullopt}), "  O2 — 200 L");

    const analysis::IcdRisk severe{makeGasMix(18, 45), makeGasMix(50, 0), 21, analysis::IcdSeverity::severe, 32, -45};
    const analysis::IcdRisk marginal{makeGasMix(21, 35), makeGasMix(35, 25), 36.4, analysis::IcdSeverity::marginal,
                                     14, -10};
    EXPECT_EQ(formatRisk(severe), "  • Tx18/45 → EAN50 at 21 m (ΔO₂ +32 / ΔHe -45 — severe)");
    EXPECT_EQ(formatRisk(marginal), "  • Tx21/35 → Tx35/25 at 36 m (ΔO₂ +14 / ΔHe -10 — marginal)");
    EXPECT_EQ(icdBannerTitle({marginal}), "ICD risk — switch breaks the 5:1 rule");
    EXPECT_EQ(icdBannerTitle({marginal, severe}), "ICD risk — severe gas switch(es) detected");

    const auto carrying = [](std::vector<std::pair<int, int>> mixes) {
        analysis::TeamCarry diver{1, {}};
        for (auto [o2, he] : mixes)
            diver.stages.push_back({makeGasMix(o2, he), 500, std::nullopt});
        return std::vector<analysis::TeamCarry>{diver, {2, {}}};
    };
    EXPECT_EQ(teamIcdSuggestion(carrying({{18, 45}}), {severe}), "TX 21/35 (57 m switch depth)");
    EXPECT_EQ(teamIcdSuggestion(carrying({{18, 45}, {21, 35}}), {severe}), "TX 35/25 (36 m switch depth)");
    EXPECT_EQ(teamIcdSuggestion(carrying({{21, 35}, {35, 25}}), {severe}), std::nullopt);
    EXPECT_EQ(teamIcdSuggestion(carrying({}), {marginal}), std::nullopt);

    EXPECT_EQ(bailoutScenarioText(BailoutScenario::gueStandards, 45.5, 30, 20),
              "GUE standards — no user bailout tanks defined. Worst-case bailout from 46 m · bottom SAC 30 L/min · "
              "deco SAC 20 L/min.");
    EXPECT_EQ(bailoutScenarioText(BailoutScenario::tanksDefined, 30, 25, 18),
              "User-defined bailout tanks. Worst-case bailout from 30 m · bottom SAC 25 L/min · deco SAC 18 L/min.");
}

TEST(BailoutSection, TilesOfStandardAndCarriedGas)
{
    const auto values = [](const BailoutResult& r) {
        QStringList out;
        for (const BailoutTile& t : bailoutTiles(r))
            out << t.label + "=" + t.value;
        return out;
    };
    EXPECT_THAT(values(standardResult()), ElementsAre("Total time=25 min", "Total vol=3021 L", "Stages needed=3"));

    BailoutResult carried = standardResult();
    carried.scenario = BailoutScenario::tanksDefined;
    carried.usage = {};
    const auto bottom = makeGasMix(21, 35);
    const auto deco = makeGasMix(50, 0);
    carried.usage.set(bottom, GasUsage{1500, 2220.4, std::nullopt});
    carried.usage.set(deco, GasUsage{300, 1140, std::nullopt});
    EXPECT_THAT(values(carried).last(), "Available=3360 L");
    // The ascent needs a gas nobody carries.
    carried.usage.set(makeGasMix(100, 0), GasUsage{100, std::nullopt, std::nullopt});
    EXPECT_THAT(values(carried).last(), "Available=—");
}

// The bailout ladder paints its rows as the plan's does: a row breathed
// over 1.6 bar (EAN50 from 24 m, deeper than its 21 m switch) red with its
// richest breath, a density in the red band (air from 45 m) in its colour.
TEST(BailoutSection, ItsLadderShowsRichRowsAndDenseBreathsInTheirColours)
{
    test::ThemedHost host;
    BailoutSectionInputs inputs;
    inputs.result = standardResult();
    const auto air = makeGasMix(21, 0);
    const auto ean50 = makeGasMix(50, 0);
    const auto o2 = makeGasMix(100, 0);
    inputs.result.stops = {{45, 24, seconds(140), air, 300, std::nullopt},
                           {24, 21, seconds(20), ean50, 40, std::nullopt},
                           {21, 21, seconds(60), ean50, 60, std::nullopt},
                           {21, 6, seconds(100), ean50, 90, std::nullopt},
                           {6, 6, seconds(180), o2, 90, std::nullopt},
                           {6, 0, seconds(40), o2, 20, std::nullopt}};
    inputs.bailoutDepthM = 45;
    inputs.timeBeforeBailout = seconds(25 * 60);
    auto* section = host.hold(new BailoutSection(inputs));
    host.showAt({640, 0});
    host.adjustSize();
    const StopLadderTable* ladder = section->ladder();
    ASSERT_NE(ladder, nullptr);
    std::vector<std::string> rows;
    for (const analysis::StopLadderLine& line : ladder->lines())
        rows.push_back(line.depth + " " + line.gas + " " + line.ppo2 + " " + line.density);
    EXPECT_THAT(rows, ElementsAre("→ 24 m Air 0.72 4.2–6.8", "→ 21 m EAN50 1.56–1.71 3.9", "21 m — 1.56 3.9",
                                  "6 m O2 1.61 2.1", "→ surface — 1.01 1.3"));
    EXPECT_FALSE(ladder->isDanger(0));
    EXPECT_EQ(ladder->densityColour(0), chart_colors::kBandRed);
    EXPECT_TRUE(ladder->isDanger(1));
    EXPECT_EQ(ladder->rowTint(1), 0x38E74C3Cu);
    for (std::size_t i = 2; i < rows.size(); ++i) {
        EXPECT_FALSE(ladder->isDanger(i)) << rows[i];
        EXPECT_EQ(ladder->densityColour(i), std::nullopt) << rows[i];
    }
    // The whole section, the ladder's last row above the verdict.
    host.resize(640, section->minimumSizeHint().height() + 40);
    QApplication::processEvents();
    test::saveScreenshot(host, "bailout_rich_and_dense_ladder");
}

TEST(BailoutSection, SoloWithoutTabsThenTeamWithSuggestion)
{
    test::ThemedHost host;
    BailoutSectionInputs inputs;
    inputs.result = standardResult();
    inputs.bailoutDepthM = 60;
    inputs.timeBeforeBailout = seconds(25 * 60);
    auto* section = host.hold(new BailoutSection(inputs));
    host.showAt({640, 0});
    host.adjustSize();

    EXPECT_EQ(section->tabs(), nullptr);
    EXPECT_FALSE(section->findChild<QTabBar*>("bailout-tabs")->isVisibleTo(section));
    ASSERT_NE(section->ladder(), nullptr);
    // The first row's run time already holds the 25 minutes before the bailout.
    EXPECT_EQ(section->ladder()->lines().front().runTime, "28");
    const QStringList icd = visibleTexts(*section, "bailout-icd");
    ASSERT_GE(icd.size(), 2);
    EXPECT_EQ(icd[0], "ICD risk — severe gas switch(es) detected");
    EXPECT_EQ(icd[1], "  • Tx18/45 → EAN50 at 21 m (ΔO₂ +32 / ΔHe -45 — severe)");
    EXPECT_EQ(section->findChild<BailoutBanner*>("bailout-icd")->colour(), 0xFFE74C3Cu);
    EXPECT_EQ(section->findChild<BailoutBanner*>("bailout-verdict")->colour(), 0xFFF39C12u);
    EXPECT_EQ(visibleTexts(*section, "bailout-verdict"), QStringList({QString::fromStdString(inputs.result.lines[0]),
                                                                      QString::fromStdString(inputs.result.lines[1]),
                                                                      QString::fromStdString(inputs.result.lines[2])}));
    EXPECT_EQ(section->findChild<BailoutTileView*>("bailout-tile-third")->tile().value, "3");
    test::saveScreenshot(host, "bailout_section_solo");

    // Two buddies: the team carry of the real split, on its own tab.
    const std::vector<TankSpec> catalogue = analysis::planTankCatalogue(false, false);
    inputs.team = analysis::distributeForTeam(catalogue, inputs.result, 3);
    ASSERT_EQ(inputs.team.size(), 3u);
    section->setInputs(inputs);
    ASSERT_NE(section->tabs(), nullptr);
    EXPECT_TRUE(section->tabs()->isVisibleTo(section));
    EXPECT_EQ(section->tabs()->tabText(0), "Solo");
    EXPECT_TRUE(section->findChild<QWidget*>("bailout-solo")->isVisibleTo(section));
    section->tabs()->setCurrentIndex(1);
    EXPECT_FALSE(section->findChild<QWidget*>("bailout-solo")->isVisibleTo(section));
    const QStringList team = visibleTexts(*section, "bailout-team-carry");
    ASSERT_FALSE(team.isEmpty());
    EXPECT_EQ(team[0], "Team of 3 — suggested per-diver carry");
    EXPECT_EQ(team[1], "Diver 1");
    // Everyone carries the bottom gas, with a recommended tank.
    EXPECT_EQ(std::count_if(team.begin(), team.end(),
                            [](const QString& line) { return line.startsWith("  Tx18/45 — 2400 L → "); }),
              3)
        << team.join('|').toStdString();
    EXPECT_EQ(visibleTexts(*section, "bailout-suggestion"),
              QStringList("Suggestion: add TX 21/35 (57 m switch depth) to one diver's carry to shrink the helium "
                          "gradient at the bottom-mix switch."));
    host.resize(640, 760); // taller than adjustSize allows on the offscreen screen
    QApplication::processEvents();
    test::saveScreenshot(host, "bailout_section_team");

    // An ascent without stops: no ladder, the rest still shows.
    inputs.team.clear();
    inputs.result.stops.clear();
    section->setInputs(inputs);
    EXPECT_EQ(section->ladder(), nullptr);
    EXPECT_FALSE(section->findChild<QWidget*>("bailout-ladder")->isVisibleTo(section));
    EXPECT_FALSE(visibleTexts(*section, "bailout-verdict").isEmpty());
    EXPECT_TRUE(visibleTexts(*section, "bailout-icd").isEmpty());
}

TEST(SavedPlansSheet, LocalTimesEmptyListAndDeletes)
{
    test::ScopedTimeZone zone("Europe/Amsterdam");
    using namespace std::chrono;
    const auto local = [](int y, int mo, int d, int h, int mi) {
        // Amsterdam is UTC+2 in July and UTC+1 in December.
        const int offset = mo >= 4 && mo <= 10 ? 2 : 1;
        return model::EpochMillis{sys_days{year{y} / mo / d} + hours{h - offset} + minutes{mi}};
    };
    EXPECT_EQ(savedPlanTimeText(local(2024, 7, 3, 9, 5)), "3/7/2024 9:05");
    EXPECT_EQ(savedPlanTimeText(local(2025, 12, 25, 14, 0)), "25/12/2025 14:00");

    {
        test::ThemedHost host;
        host.hold(new SavedPlansSheet({}, {}, {}));
        host.showAt({420, 0});
        const auto* empty = host.findChild<PaintedLabel*>("saved-plans-empty");
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->text(), "No saved plans yet.");
        test::saveScreenshot(host, "saved_plans_empty");
    }

    test::ThemedHost host;
    std::vector<std::string> opened;
    std::vector<std::string> deleted;
    auto* sheet = host.hold(new SavedPlansSheet(
        {{"a", "Reef 30", local(2025, 12, 25, 14, 0)}, {"b", "Wreck 45", local(2024, 7, 3, 9, 5)},
         {"c", "Quarry", local(2024, 1, 1, 0, 0)}},
        [&](const std::string& id) { opened.push_back(id); }, [&](const std::string& id) { deleted.push_back(id); }));
    host.showAt({420, 360});
    ASSERT_EQ(sheet->entries().size(), 3u);
    EXPECT_EQ(sheet->entries()[1]->subtitle(), "3/7/2024 9:05");
    test::saveScreenshot(host, "saved_plans_list");

    // A short drag is a tap; a swipe past the threshold deletes one entry.
    SavedPlanEntry* first = sheet->entries()[0];
    const QPoint mid(first->width() / 2, first->height() / 2);
    QTest::mousePress(first, Qt::LeftButton, {}, mid);
    QTest::mouseMove(first, mid + QPoint(30, 0));
    QTest::mouseRelease(first, Qt::LeftButton, {}, mid + QPoint(30, 0));
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(opened.empty());
    QTest::mousePress(first, Qt::LeftButton, {}, mid);
    const QPoint far = mid - QPoint(static_cast<int>(first->width() * 0.4), 0);
    QTest::mouseMove(first, mid - QPoint(20, 0));
    QTest::mouseMove(first, far);
    EXPECT_LT(first->swipeOffset(), 0);
    test::saveScreenshot(host, "saved_plans_swiping");
    QTest::mouseRelease(first, Qt::LeftButton, {}, far);
    EXPECT_THAT(deleted, ElementsAre("a"));
    ASSERT_EQ(sheet->entries().size(), 2u);
    EXPECT_EQ(sheet->entries()[0]->plan().id, "b");

    // The Delete key on the focused entry, and a tap that opens.
    sheet->entries()[1]->setFocus();
    QTest::keyClick(sheet->entries()[1], Qt::Key_Delete);
    EXPECT_THAT(deleted, ElementsAre("a", "c"));
    QTest::mouseClick(sheet->entries()[0], Qt::LeftButton);
    EXPECT_THAT(opened, ElementsAre("b"));
}

// The Menu key on a saved plan lights "Open"; Delete chosen from it deletes
// the entry the menu belongs to, and the keys go to the plan that takes its
// place.
TEST(SavedPlansSheetTest, DeleteChosenFromTheMenuKeysMenuDeletesTheEntry)
{
    test::ThemedHost host;
    std::vector<std::string> deleted;
    auto* sheet = host.hold(new SavedPlansSheet(
        {{"a", "Reef 30", {}}, {"b", "Wreck 45", {}}}, [](const std::string&) {},
        [&](const std::string& id) { deleted.push_back(id); }));
    host.showAt({420, 300});
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    SavedPlanEntry* first = sheet->entries()[0];
    first->setFocus(Qt::TabFocusReason);
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, first->rect().center(),
                              first->mapToGlobal(first->rect().center()));
    QApplication::sendEvent(first, &menuKey);
    QMenu* menu = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (menu = first->findChild<QMenu*>()) && menu->isVisible(); }));
    ASSERT_TRUE(menu->activeAction());
    EXPECT_EQ(menu->activeAction()->text(), "Open");
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return !deleted.empty(); }));
    EXPECT_THAT(deleted, ElementsAre("a"));
    ASSERT_EQ(sheet->entries().size(), 1u);
    // The window is active again, as a desktop keeps it when its pop-up goes
    // (the offscreen platform may leave none active).
    if (!QApplication::activeWindow()) {
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }
    EXPECT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == sheet->entries()[0]; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
}

} // namespace
} // namespace kb::ui

namespace kb::ui {
namespace {

const QString kLongPlanName = QStringLiteral("Wreck of the Thistlegorm, stern section, second dive of the day on trimix");

} // namespace

// Without the focus a name too long for its field shows its head cut with
// "…", drawn exactly where and how the field draws a text that fits; with the
// focus it is the plain field again, and a name that fits is never cut.
TEST(PlanScreen, ALongPlanNameShowsItsHeadElidedUntilItsFieldHasTheFocus)
{
    test::ThemedHost host;
    auto* edit = host.hold(new ElidingLineEdit);
    auto* other = host.hold(new QLineEdit);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 4px 0px;"
                                       " font-size: 12pt; font-weight: 600; }"));
    host.showAt(QSize(260, 120));
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    other->setFocus();
    edit->setText(kLongPlanName); // the cursor at the end: a QLineEdit shows the tail
    QApplication::processEvents();

    const QString shown = edit->shownText();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(kLongPlanName.startsWith(shown.chopped(1)));
    const QImage elided = test::saveScreenshot(host, QStringLiteral("plan_name_elided_head"));
    const QRect box(edit->mapTo(&host, QPoint(0, 0)), edit->size());

    // The same field holding just the head and "…" looks the same.
    edit->setText(shown);
    QApplication::processEvents();
    EXPECT_EQ(edit->shownText(), shown);
    const QImage plain = host.grab().toImage();
    EXPECT_EQ(elided.copy(box), plain.copy(box));

    // With the focus: the field's own look, scrolled to the cursor.
    edit->setText(kLongPlanName);
    edit->setFocus();
    QApplication::processEvents();
    const QImage focused = test::saveScreenshot(host, QStringLiteral("plan_name_focused"));
    EXPECT_NE(focused.copy(box), elided.copy(box));
}

} // namespace kb::ui
