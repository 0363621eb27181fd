/*
 * Pins down the functions that turn a dive's samples, deco replay, dive row and tanks into the
 * tiles of the details view. Most tests fill a DetailsStatistics by hand, or let
 * computeDetailsStatistics derive it from a small SampleSet, pass it to detailsTiles and look the
 * outcome up by tile key. The rest call the colour, label, tank and layout helpers directly. Each
 * test builds its own input, so no window, database or running order is involved. The figures sit
 * on or right beside a limit, so moving a bound or changing a rounding breaks a test.
 */
#include "ui/dive_detail/dive_details_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/util/formatting.h"

namespace kb::ui::dive_details {
namespace {

QStringList keysOf(const std::vector<DetailsTile>& tiles)
{
    QStringList keys;
    for (const DetailsTile& t : tiles)
        keys << t.key;
    return keys;
}

// Returns a reference into the vector it is given. A call on a temporary, as in
// tile(detailsTiles(...), "cns").value, holds only until the end of that full expression, so
// compare it there and don't keep the reference.
const DetailsTile& tile(const std::vector<DetailsTile>& tiles, const QString& key)
{
    for (const DetailsTile& t : tiles)
        if (t.key == key)
            return t;
    // The static stand-by tile gives a missing key something valid to refer to. ADD_FAILURE is not
    // fatal, so the test fails but runs on and reports its remaining checks.
    static const DetailsTile none;
    ADD_FAILURE() << "no tile " << key.toStdString();
    return none;
}

// Sets just the two gradient factor figures the GF tiles are tested with; the other replay data
// keep their defaults.
std::shared_ptr<const analysis::DecoReplayResult> replayWithGf(double endGf, double maxGf)
{
    analysis::DecoReplayResult::Data data;
    data.endGf = endGf;
    data.maxGf = maxGf;
    return std::make_shared<const analysis::DecoReplayResult>(std::move(data));
}

// Readings are in mbar and the result in bar: 500 becomes 0.5. Anything lower, a missing reading
// of 0 included, gives the standard 1.013 bar, so 499 yields a higher pressure than 500 does.
TEST(DetailsValues, SurfacePressureTakesTheBarometerFrom500Mbar)
{
    EXPECT_DOUBLE_EQ(surfacePressureBar(499), 1.013);
    EXPECT_DOUBLE_EQ(surfacePressureBar(500), 0.5);
    EXPECT_DOUBLE_EQ(surfacePressureBar(1013), 1.013);
    EXPECT_DOUBLE_EQ(surfacePressureBar(0), 1.013);
}

// Equality stays in the lower band: 70 against a GF high of 70 is green and 100 is amber. Without
// a GF high the limit is 85, which is why 80 is green there but amber against 70. 100.4 is red
// although it rounds to 100, so rounding must not come before the comparison.
TEST(DetailsValues, GfColoursCompareStrictlyOnTheUnroundedValue)
{
    const struct {
        double gf;
        std::optional<int> gfHigh;
        QColor colour;
    } cases[] = {
        {80, 70, kAmber},   {70, 70, kGreen},  {80, std::nullopt, kGreen}, {85, std::nullopt, kGreen},
        {86, std::nullopt, kAmber}, {100, std::nullopt, kAmber}, {100.4, 70, kRed}, {101, std::nullopt, kRed},
        {101, 70, kRed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colourForGf(c.gf, c.gfHigh), c.colour) << c.gf;
}

// Seconds are cut off, not rounded, so 59 s reads 0min. Minutes are padded to two digits only
// behind an hour: 3900 s is 1h 05min.
TEST(DetailsValues, RuntimeReadout)
{
    EXPECT_EQ(runtimeReadout(3900), QStringLiteral("1h 05min"));
    EXPECT_EQ(runtimeReadout(2520), QStringLiteral("42min"));
    EXPECT_EQ(runtimeReadout(59), QStringLiteral("0min"));
    EXPECT_EQ(runtimeReadout(3600), QStringLiteral("1h 00min"));
    EXPECT_EQ(runtimeReadout(0), QStringLiteral("0min"));
}

// 13 and 14 look alike but take different paths: 13 still gets the maker's name, while 14 and
// negative numbers are plain Unknown.
TEST(DetailsValues, ModeBadgeModelNames)
{
    EXPECT_EQ(diveComputerModelLabel(0), QStringLiteral("Shearwater Predator"));
    EXPECT_EQ(diveComputerModelLabel(7), QStringLiteral("Shearwater Perdix AI"));
    EXPECT_EQ(diveComputerModelLabel(13), QStringLiteral("Shearwater (unknown)"));
    EXPECT_EQ(diveComputerModelLabel(14), QStringLiteral("Unknown"));
    EXPECT_EQ(diveComputerModelLabel(-1), QStringLiteral("Unknown"));
}

// The pairs are an index into the gas list and the time on that gas. The mix made without the
// diluent flag is passed over even with 5000 against 600, and a list holding no diluent gives a
// dash.
TEST(DetailsValues, GasTileNamesTheDiluentBreathedLongest)
{
    const std::vector<model::DiveGasMixPtr> gases{model::makeGasMix(21, 35, true), model::makeGasMix(50, 0),
                                                  model::makeGasMix(10, 70, true)};
    EXPECT_EQ(activeDiluentLabel(gases, {{0, 600}, {2, 1200}}), QStringLiteral("Tx10/70"));
    EXPECT_EQ(activeDiluentLabel(gases, {{0, 600}, {1, 5000}}), QStringLiteral("Tx21/35"));
    // Equal time keeps the list order; never breathed counts 0.
    EXPECT_EQ(activeDiluentLabel(gases, {}), QStringLiteral("Tx21/35"));
    EXPECT_EQ(activeDiluentLabel({model::makeGasMix(32, 0)}, {{0, 100}}), QStringLiteral("—"));
}

TEST(DetailsValues, CnsMaximumIsRoundedPercentAndSkipsNan)
{
    model::SampleSet samples;
    samples.sampleCount = 4;
    samples.sampleIntervalMs = 10000;
    samples.depth = {5, 10, 10, 5};
    // Each comparison with NaN is false, so a running maximum can get stuck on one or lose its
    // value. The two series put it after the maximum and among zeros.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    samples.cns = {0.1f, 0.456f, nan, 0.2f};
    EXPECT_EQ(tile(detailsTiles(computeDetailsStatistics(samples, {}, true, false), nullptr, {}, {}, {}), "cns").value,
              QStringLiteral("46%"));
    // A series of zeros is still a measured one and reads 0%. The depths stay as set above.
    samples.cns = {0, nan, 0, 0};
    EXPECT_EQ(tile(detailsTiles(computeDetailsStatistics(samples, {}, true, false), nullptr, {}, {}, {}), "cns").value,
              QStringLiteral("0%"));
}

// A band begins on its bound: 5.2 g/L and 30 m are already amber, 5.7 g/L and 40 m already red.
// This is the opposite of the GF limits, where equality stays below.
TEST(DetailsValues, DensityAndEndBandsIncludeTheirBounds)
{
    const struct {
        double density;
        double end;
        QColor densityColour;
        QColor endColour;
    } cases[] = {{5.1, 29, kGreen, kGreen}, {5.2, 30, kAmber, kAmber}, {5.7, 40, kRed, kRed}};
    for (const auto& c : cases) {
        DetailsStatistics stats;
        stats.maxDensity = c.density;
        stats.maxEnd = c.end;
        const auto tiles = detailsTiles(stats, nullptr, {}, {}, {});
        EXPECT_EQ(tile(tiles, "density").colour, c.densityColour) << c.density;
        EXPECT_EQ(tile(tiles, "end").colour, c.endColour) << c.end;
    }
}

// A GF figure reads past the limit its colour crossed: an end GF of 100.3
// is red and reads 101, never the 100 that is not red; 85.3 over a GF high
// of 85 is amber and reads 86. At a limit, or under it, it reads as rounded.
TEST(DetailsValues, AGfTileReadsPastTheLimitItsColourCrossed)
{
    const struct {
        double gf;
        std::optional<int> gfHigh;
        const char* figure;
        QColor colour;
    } cases[] = {
        {100.3, std::nullopt, "101", kRed}, {100.4, 80, "101", kRed},           {100.6, 85, "101", kRed},
        {85.3, 85, "86", kAmber},           {85.3, std::nullopt, "86", kAmber}, {70.2, 70, "71", kAmber},
        {100, 85, "100", kAmber},           {99.7, 85, "100", kAmber},          {85, 85, "85", kGreen},
        {84.7, 85, "85", kGreen},           {0, std::nullopt, "0", kGreen},
    };
    for (const auto& c : cases) {
        db::Dive dive;
        // Without a GF high in the case, the dive's field stays unset and the limit of 85 applies:
        // 85.3 then reads 86 in amber.
        if (c.gfHigh)
            dive.gfHigh = *c.gfHigh;
        // The same figure goes in as end and maximum GF, so both tiles must agree. The replay is
        // gone after this statement, so the tiles have to carry their own text and colour.
        const auto tiles = detailsTiles({}, replayWithGf(c.gf, c.gf).get(), dive, {}, {});
        for (const char* key : {"surfgf", "gf"}) {
            EXPECT_EQ(tile(tiles, key).value, QString::fromLatin1(c.figure)) << key << " " << c.gf;
            EXPECT_EQ(tile(tiles, key).colour, c.colour) << key << " " << c.gf;
        }
    }
}

// Optional tiles are slotted in at fixed places, not appended: otu comes between cns and temp. The
// basic nine remain without data, and ppo2 then shows a dash.
TEST(DetailsValues, OptionalTilesAppearOnlyWithTheirValues)
{
    db::Dive dive;
    DetailsStatistics bare;
    EXPECT_EQ(keysOf(detailsTiles(bare, nullptr, dive, {}, {})),
              QStringList({"ppo2", "cns", "temp", "vspeed", "gas", "density", "end", "surfgf", "gf"}));
    EXPECT_EQ(tile(detailsTiles(bare, nullptr, dive, {}, {}), "ppo2").value, QStringLiteral("—"));

    DetailsStatistics full;
    full.otu = 12.4;
    // Times turn into whole minutes by rounding: 630 s is 10.5 min and reads 11, and 1500 s reads
    // 25.
    full.timeInDecoSeconds = 630;
    full.peakTtsSeconds = 1500;
    full.maxDecoDepth = 9;
    // The tile's value is what remains at the end, 7200 s or 2:00. Its second line gives the time
    // used, 9000 - 7200 = 1800 s as 30:00, then the configured 10800 s as 3:00.
    dive.stackRemainingAtEndSeconds = 7200;
    dive.stackRemainingAtStartSeconds = 9000;
    dive.configuredStackSeconds = 10800;
    model::DiveTank tank;
    tank.slot = 0;
    tank.usage = model::TankUsage::diluent;
    tank.beginBar = 200.4;
    tank.endBar = 150.6;
    const auto tiles = detailsTiles(full, nullptr, dive, {tank}, {});
    EXPECT_EQ(keysOf(tiles), QStringList({"ppo2", "cns", "otu", "temp", "vspeed", "gas", "tanks", "stack", "density",
                                          "end", "surfgf", "gf", "deco", "tts"}));
    EXPECT_EQ(tile(tiles, "otu").value, QStringLiteral("12"));
    EXPECT_EQ(tile(tiles, "deco").value, QStringLiteral("11"));
    EXPECT_EQ(tile(tiles, "deco").sub, QStringLiteral("max 9 m"));
    EXPECT_EQ(tile(tiles, "tts").value, QStringLiteral("25"));
    EXPECT_EQ(tile(tiles, "stack").value, QStringLiteral("2:00"));
    EXPECT_EQ(tile(tiles, "stack").sub, QStringLiteral("30:00 · 3:00"));
    EXPECT_EQ(tile(tiles, "tanks").tankLines, QStringList({QStringLiteral("DIL 200→151")}));
}

// A tank counts as active when either pressure is above zero: slots 3 and 4 each have one zero and
// stay, slot 2 has two and drops out.
TEST(DetailsValues, ActiveTanksGoDiluentOxygenSidemountThenTheRest)
{
    auto tank = [](int slot, model::TankUsage usage, double begin, double end) {
        model::DiveTank t;
        t.slot = slot;
        t.usage = usage;
        t.beginBar = begin;
        t.endBar = end;
        return t;
    };
    const std::vector<model::DiveTank> tanks{tank(0, model::TankUsage::none, 200, 100),
                                             tank(1, model::TankUsage::oxygen, 180, 120),
                                             tank(2, model::TankUsage::diluent, 0, 0),
                                             tank(3, model::TankUsage::diluent, 210, 0),
                                             tank(4, model::TankUsage::sidemount, 0, 50)};
    std::vector<int> order;
    for (const auto& t : activeTanks(tanks))
        order.push_back(t.slot);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 0}));
    // Labels are keyed by slot, not by position in the sorted list. A label of mere spaces counts
    // as none, so slot 1 falls back to O2 from its usage.
    db::Cylinder named;
    named.label = "Left 7L";
    db::Cylinder blank;
    blank.label = "  ";
    EXPECT_EQ(tanksCellLines(activeTanks(tanks), {{3, named}, {1, blank}}),
              QStringList({"Left 7L 210→0", "O2 180→120", "BO 0→50", "T0 200→100"}));
}

TEST(DetailsValues, TilesShareOneRowUntilEightyPixelsThenWrap)
{
    // 14 tiles on 600 px would get (600 - 16) / 14 ≈ 41.7 px each: they wrap.
    const std::vector<QRect> wrapped = statTileLayout(14, 600, 60);
    ASSERT_EQ(wrapped.size(), 14U);
    for (const QRect& r : wrapped)
        EXPECT_EQ(r.width(), 80);
    EXPECT_EQ(wrapped[0], QRect(8, 0, 80, 60));
    // The step is 88 px, a tile plus its 8 px gap. A seventh tile would need 7 × 80 + 6 × 8 = 608
    // px, more than the 584 available.
    EXPECT_EQ(wrapped[1].left(), 96);
    // Six fit in the 584 px between the insets (6 × 80 + 5 × 8).
    EXPECT_EQ(wrapped[5], QRect(448, 0, 80, 60));
    EXPECT_EQ(wrapped[6], QRect(8, 68, 80, 60));

    // 7 tiles on 576 px get exactly 80 each: one row, equal shares.
    const std::vector<QRect> row = statTileLayout(7, 576, 60);
    // Tiles sharing a single row touch: the step is the bare 80 px share, without the gap that
    // wrapped tiles get.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(row[static_cast<std::size_t>(i)], QRect(8 + 80 * i, 0, 80, 60));
    // With no tiles an equal share would mean dividing by zero; the result is an empty list.
    EXPECT_TRUE(statTileLayout(0, 600, 60).empty());

    // 14 tiles at 1200 px would share 84.6 px each, narrower than a 110 px
    // caption: they wrap as 110 px tiles, ten to a line.
    const std::vector<QRect> wide = statTileLayout(14, 1200, 60, 110);
    for (const QRect& r : wide)
        EXPECT_EQ(r.width(), 110);
    // Ten tiles take 10 × 110 + 9 × 8 = 1172 of the 1184 px, so the eleventh starts the next line.
    EXPECT_EQ(wide[9], QRect(8 + 9 * 118, 0, 110, 60));
    EXPECT_EQ(wide[10], QRect(8, 68, 110, 60));
    // A width under 80 keeps the 80 px floor.
    EXPECT_EQ(statTileLayout(7, 576, 60, 50)[1], QRect(88, 0, 80, 60));
}

TEST(DetailsValues, OpenCircuitDensityIgnoresThePpo2Column)
{
    model::SampleSet samples;
    samples.sampleCount = 2;
    samples.sampleIntervalMs = 10000;
    samples.depth = {40, 40};
    samples.gasMixIdx = {0, 0};
    // Air at 5.013 bar has a ppO2 of about 1.05 bar. The recorded 1.3 is set apart from it on
    // purpose, so that using the column would shift the density.
    samples.ppo2 = {1.3f, 1.3f};
    const std::vector<model::DiveGasMixPtr> air{model::makeGasMix(21, 0, true)};
    const DetailsStatistics oc = computeDetailsStatistics(samples, air, true, false);
    const DetailsStatistics loop = computeDetailsStatistics(samples, air, true, true);
    // Air at 40 m: (1.013 + 4) bar × 1.29 g/L ≈ 6.4 g/L, the loop at 1.3 bar differs.
    EXPECT_NEAR(oc.maxDensity, 5.013 * (0.21 * 1.314 + 0.79 * 1.2013), 0.05);
    // Shows that the column does count on the loop; without this, the check before it could pass
    // with a column that has no effect anywhere.
    EXPECT_GT(std::abs(oc.maxDensity - loop.maxDensity), 0.01);
}

} // namespace
} // namespace kb::ui::dive_details
