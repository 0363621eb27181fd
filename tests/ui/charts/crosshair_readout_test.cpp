/*
 * Checks the text the crosshair shows for one sample: full list rows, compact chips and header,
 * and the small rules for time, rate, colour and placement. Most tests start from a three-sample
 * set with the cursor on its last sample, change a field or two and ask for the rows or chips
 * again. Rows are found by label and compared as finished strings, so labels, units and spacing
 * are all part of what is pinned down. Samples are shared as const; a test that needs other data
 * puts a new set into its inputs.
 */
#include "ui/charts/crosshair_readout.h"

#include <limits>

#include <gtest/gtest.h>

#include "ui/charts/chart_test_support.h"
#include "util/number_text.h"

using namespace kb;
using namespace kb::ui;
namespace ro = kb::ui::crosshair_readout;
using model::TraceType;

namespace {

// A missing depth. The readout has to turn it into a dash.
constexpr float kCrosshairNaN = std::numeric_limits<float>::quiet_NaN();

// Slots count from 1: slot 1 reads the first pressure column, slot 3 the third. Fields other than
// slot and usage keep their defaults.
model::DiveTank tank(int slot, model::TankUsage usage = model::TankUsage::none)
{
    model::DiveTank t;
    t.slot = slot;
    t.usage = usage;
    return t;
}

/// Three samples at 10 s; sample 2 sits at a 6 m stop with 125 s to go.
std::shared_ptr<const model::SampleSet> stopSamples()
{
    model::SampleSet s;
    s.sampleCount = 3;
    s.sampleIntervalMs = 10000;
    s.depth = {10.0f, 10.2f, 6.0f};
    s.temperature = {18.0f, 17.9f, 17.5f};
    s.ppo2 = {1.21f, 1.3f, 1.39f};
    s.setpoint = {1.3f, 1.3f, 1.4f};
    s.cellMv0 = {57.5f, 58.0f, 66.2f};
    s.cellMv1 = {57.0f, 57.9f, 66.0f};
    s.cellMv2 = {56.1f, 56.0f, 65.0f};
    // The stop depth decides how the time column below is read. With 0 the time is a no-stop
    // limit, so 600 s at sample 0 gives an NDL of 10 min; with 6 m the 125 s are stop time.
    s.decoDepth = {0, 0, 6.0f};
    s.decoTime = {600, 0, 125};
    s.tts = {0, 0, 900};
    // Positions in the gas list of the inputs: sample 2 breathes the second mix, shown as EAN50.
    s.gasMixIdx = {0, 0, 1};
    // One inner list per tank, in slot order. The all-zero second tank checks that an empty tank
    // gets no row; 149.6 checks rounding to 150.
    s.tankPressures = {{200, 199, 198}, {0, 0, 0}, {150, 150, 149.6f}};
    return std::make_shared<const model::SampleSet>(std::move(s));
}

ReadoutInputs stopInputs(TraceSet traces)
{
    ReadoutInputs in;
    in.samples = stopSamples();
    in.index = 2;
    in.visibleTraces = traces;
    in.gasMixes = {model::makeGasMix(18, 45, true), model::makeGasMix(50, 0)};
    // Usage picks the label: diluent reads DIL, oxygen would read O2, and a tank without a usage
    // falls back to its slot, T3.
    in.tanks = {tank(1, model::TankUsage::diluent), tank(2, model::TankUsage::oxygen), tank(3)};
    return in;
}

// Dividers become "---", so one list comparison covers both the row order and the place where the
// groups split.
QStringList labels(const std::vector<ReadoutRow>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out << (r.divider ? QStringLiteral("---") : r.label);
    return out;
}

// Points into the given list, so the result must not outlive it. Calling it on a temporary list
// works only within the same expression. Gives null when no row has the label.
const ReadoutRow* rowNamed(const std::vector<ReadoutRow>& rows, const QString& label)
{
    for (const auto& r : rows)
        if (!r.divider && r.label == label)
            return &r;
    return nullptr;
}

} // namespace

TEST(CrosshairReadoutTest, TimeCountsOneIntervalForTheFirstSample)
{
    model::SampleSet s;
    s.sampleIntervalMs = 10000;
    // Sample i reads as (i + 1) intervals: index 5 is 6 × 10 s = 60 s, and index 599 is 6000 s.
    EXPECT_EQ(ro::timeAt(s, 0), "0:10");
    EXPECT_EQ(ro::timeAt(s, 5), "1:00");
    EXPECT_EQ(ro::timeAt(s, 599), "100:00"); // minutes are not limited to 59
    s.sampleIntervalMs = 2500;
    // 3 × 2.5 s = 7.5 s reads 0:07, so part seconds are cut off, not rounded.
    EXPECT_EQ(ro::timeAt(s, 2), "0:07");
}

TEST(CrosshairReadoutTest, VerticalRateRoundsAndPointsTheWay)
{
    // The change between neighbouring samples is scaled to a minute: 0.2 m in 10 s is 1.2 m/min,
    // shown as 1. A rise of 0.04 m is 0.24 m/min, which rounds to 0 and loses its arrow. A zero
    // interval must give a dash, not a division by zero.
    const struct {
        const char* name;
        float from;
        float to;
        std::int64_t intervalMs;
        const char* want;
    } cases[] = {
        {"descending", 10.0f, 10.2f, 10000, "↓ 1 m/min"},
        {"rounds_to_zero", 10.0f, 9.96f, 10000, "0 m/min"},
        {"ascending", 20.0f, 19.0f, 10000, "↑ 6 m/min"},
        {"nan_depth", 20.0f, kCrosshairNaN, 10000, "—"},
        {"no_interval", 20.0f, 21.0f, 0, "—"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::SampleSet s;
        s.sampleIntervalMs = c.intervalMs;
        s.depth = {c.from, c.to};
        EXPECT_EQ(ro::verticalRateAt(s, 1), QString::fromUtf8(c.want));
        // The first sample has no earlier one to compare with.
        EXPECT_EQ(ro::verticalRateAt(s, 0), QString::fromUtf8("—"));
    }
    // Index 3 lies beyond a column of one value; the answer must be a dash, not a read out of
    // bounds.
    model::SampleSet shortColumn;
    shortColumn.sampleIntervalMs = 10000;
    shortColumn.depth = {5.0f};
    EXPECT_EQ(ro::verticalRateAt(shortColumn, 3), QString::fromUtf8("—"));
}

TEST(CrosshairReadoutTest, StopShowsDepthAndTimeInListAndChip)
{
    // No trace is visible here, yet the list still carries the stop rows.
    const auto rows = ro::listRows(stopInputs({}));
    ASSERT_NE(rowNamed(rows, "Stop"), nullptr);
    EXPECT_EQ(rowNamed(rows, "Stop")->value, "6.0m");
    ASSERT_NE(rowNamed(rows, "Stop time"), nullptr);
    EXPECT_EQ(rowNamed(rows, "Stop time")->value, "2 min");
    EXPECT_EQ(rowNamed(rows, "TTS")->value, "15 min");
    // A sample shows either a stop or an NDL, so the NDL row must be gone at a stop.
    EXPECT_EQ(rowNamed(rows, "NDL"), nullptr);

    const auto chips = ro::compactChips(stopInputs({TraceType::deco}));
    ASSERT_FALSE(chips.empty());
    EXPECT_EQ(chips[0].label, "Stop");
    EXPECT_EQ(chips[0].value, QString::fromUtf8("6.0 m · 2 min"));

    ReadoutInputs beforeStop = stopInputs({TraceType::deco});
    // Sample 0 has no stop depth, so the whole deco trace comes down to a single NDL chip.
    beforeStop.index = 0;
    const auto ndl = ro::compactChips(beforeStop);
    ASSERT_EQ(ndl.size(), 1u);
    EXPECT_EQ(ndl[0].label, "NDL");
    EXPECT_EQ(ndl[0].value, "10 min");
}

TEST(CrosshairReadoutTest, FullListOrderFollowsTheVisibleTraces)
{
    ReadoutInputs in = stopInputs({TraceType::ppo2, TraceType::setpoint, TraceType::cells, TraceType::gasChanges});
    in.replay = test::replayOf(*in.samples, in.gasMixes);
    const auto rows = ro::listRows(in);
    // Temp and the deco group show whatever the set; tanks whenever there are any.
    EXPECT_EQ(labels(rows),
              (QStringList{"Time", "Depth", "Rate", "PPO2", "SP", "C1", "C2", "C3", "Temp", "---", "Stop", "Stop time",
                           "TTS", "GF99", "Gas", "DIL", "T3"}));
    EXPECT_EQ(rowNamed(rows, "Time")->value, "0:30");
    EXPECT_EQ(rowNamed(rows, "Depth")->value, "6.0m");
    EXPECT_EQ(rowNamed(rows, "PPO2")->value, "1.39 bar");
    EXPECT_EQ(rowNamed(rows, "C1")->value, "66.20");
    EXPECT_EQ(rowNamed(rows, "Temp")->value, QString::fromUtf8("17.5°C"));
    EXPECT_EQ(rowNamed(rows, "Gas")->value, "EAN50  (OC)");
    EXPECT_EQ(rowNamed(rows, "T3")->value, "150 bar"); // 149.6 rounded
    // Back at 6 m after a short dive the replay has no ceiling: no row for it.
    EXPECT_EQ(rowNamed(rows, "Ceiling"), nullptr);
    // The empty second tank reads 0 and gets no row.
    EXPECT_EQ(rowNamed(rows, "O2"), nullptr);

    // Cell names come from the installed cells once there are any.
    in.cellsBySlot[2] = db::OxygenCell{};
    in.cellsBySlot[2].label = std::string("  Nova  ");
    const auto named = labels(ro::listRows(in));
    EXPECT_TRUE(named.contains(QString::fromUtf8("—")));
    EXPECT_TRUE(named.contains("Nova"));
}

TEST(CrosshairReadoutTest, CeilingWhileTheReplayHasOne)
{
    const test::SyntheticCcrDive synthetic = test::syntheticCcrDive(2000);
    ReadoutInputs in;
    in.samples = std::make_shared<const model::SampleSet>(synthetic.samples);
    in.gasMixes = synthetic.gasMixes;
    in.replay = test::replayOf(*in.samples, in.gasMixes);
    in.index = static_cast<std::int64_t>(synthetic.firstStopSample + 10);
    in.visibleTraces = {TraceType::ceiling};
    // The expected text comes from the replay itself, so this test covers the lookup and the
    // format, not the decompression maths.
    const double ceiling = in.replay->ceilingSeries()[static_cast<std::size_t>(in.index)];
    // A ceiling of 0 gives no row, and the checks below would then have nothing to look at.
    ASSERT_GT(ceiling, 0);
    const QString want = QString::fromStdString(util::fixedDecimals(ceiling, 1));
    ASSERT_NE(rowNamed(ro::listRows(in), "Ceiling"), nullptr);
    EXPECT_EQ(rowNamed(ro::listRows(in), "Ceiling")->value, want + "m");
    const auto chips = ro::compactChips(in);
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0].label, "Ceil");
    EXPECT_EQ(chips[0].value, want + " m");
}

TEST(CrosshairReadoutTest, CompactChipsOnlyForVisibleTraces)
{
    ReadoutInputs in = stopInputs({});
    // An empty trace set removes the chips but not the header, which keeps depth and time.
    EXPECT_TRUE(ro::compactChips(in).empty());
    const ReadoutHeader header = ro::compactHeader(in);
    EXPECT_EQ(header.depth, "6.0");
    EXPECT_TRUE(header.hasDepth);
    EXPECT_EQ(header.time, "0:30");

    in.visibleTraces = {TraceType::waterTemp, TraceType::tanks, TraceType::gasChanges};
    const auto chips = ro::compactChips(in);
    // Three traces give four chips, because tanks adds one for each tank with pressure: DIL and
    // T3.
    ASSERT_EQ(chips.size(), 4u);
    EXPECT_EQ(chips[0].label, "Temp");
    EXPECT_EQ(chips[0].value, QString::fromUtf8("17.5°"));
    EXPECT_EQ(chips[1].label, "Gas");
    EXPECT_EQ(chips[1].value, "EAN50");
    EXPECT_EQ(chips[2].label, "DIL");
    EXPECT_EQ(chips[2].value, "198");
    EXPECT_EQ(chips[3].label, "T3");
}

TEST(CrosshairReadoutTest, Gf99ColourBands)
{
    // Three bands: green up to and including the limit, amber above it, red above 100. With a
    // limit of 100 the amber band vanishes, so 100 is still green.
    EXPECT_EQ(ro::gf99Colour(90, 85), QColor(0xF5, 0x9E, 0x0B));
    EXPECT_EQ(ro::gf99Colour(101, 85), QColor(0xDC, 0x26, 0x26));
    EXPECT_EQ(ro::gf99Colour(86, std::nullopt), QColor(0xF5, 0x9E, 0x0B)); // VPM-B: 85 stands in
    EXPECT_EQ(ro::gf99Colour(85, 85), QColor(0x4A, 0xDE, 0x80));
    EXPECT_EQ(ro::gf99Colour(100, 100), QColor(0x4A, 0xDE, 0x80));
    // The figure reads past the limit its colour crossed.
    EXPECT_EQ(ro::gf99Figure(100.3, 85), "101%");
    // Rounds up: plain rounding would show 85% in amber, as if the limit had not been crossed.
    EXPECT_EQ(ro::gf99Figure(85.3, 85), "86%");
    EXPECT_EQ(ro::gf99Figure(85.3, std::nullopt), "86%");
    EXPECT_EQ(ro::gf99Figure(85, 85), "85%");
    EXPECT_EQ(ro::gf99Figure(99.6, 85), "100%");
}

TEST(CrosshairReadoutTest, WidthAndSideRules)
{
    // 520 px is the first width that gets the full list.
    EXPECT_TRUE(ro::usesFullList(520));
    EXPECT_FALSE(ro::usesFullList(519));
    EXPECT_FALSE(ro::sitsRight(300, 600)); // exactly the middle: left
    EXPECT_TRUE(ro::sitsRight(300.5, 600));
}

TEST(CrosshairReadoutTest, MissingValuesReadAsDashesWithoutReadingPastAColumn)
{
    model::SampleSet s;
    // The count promises ten samples while depth holds two and the other columns none, so each
    // lookup has to check its own column's length.
    s.sampleCount = 10;
    s.sampleIntervalMs = 10000;
    s.depth = {5.0f, kCrosshairNaN};
    ReadoutInputs in;
    in.samples = std::make_shared<const model::SampleSet>(s);
    in.index = 50; // clamped to the last sample
    in.visibleTraces = TraceSet::all();
    in.gasMixes = {model::makeGasMix(21, 0)};
    in.tanks = {tank(1)};
    const auto rows = ro::listRows(in);
    // Index 50 becomes 9, and (9 + 1) × 10 s = 100 s.
    EXPECT_EQ(rowNamed(rows, "Time")->value, "1:40");
    EXPECT_EQ(rowNamed(rows, "Depth")->value, QString::fromUtf8("—m"));
    EXPECT_EQ(rowNamed(rows, "PPO2")->value, QString::fromUtf8("— bar"));
    // A gas list alone gives no row; without a gas column there is no mix to pick.
    EXPECT_EQ(rowNamed(rows, "Gas"), nullptr);
    EXPECT_EQ(ro::compactHeader(in).depth, QString::fromUtf8("—"));
    EXPECT_FALSE(ro::compactHeader(in).hasDepth);

    // With no samples there is nothing to clamp the index to, so there is no index and no rows.
    in.samples = std::make_shared<const model::SampleSet>();
    EXPECT_TRUE(ro::listRows(in).empty());
    EXPECT_FALSE(ro::sampleIndex(in));
}
