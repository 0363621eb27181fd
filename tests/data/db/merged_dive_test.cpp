/*
 * Tests the two halves of merging dives: validateMerge decides whether a selection may be merged,
 * and buildMergedDive turns the members' rows and samples into one dive. The build sorts members
 * by start time, joins their sample columns with surface samples in the gaps, and renumbers gas
 * indexes to fit a combined mix list. The helpers supply small dives with 10 s samples whose
 * depths tell which member and position they came from, so a misplaced sample is visible. The
 * build makes checks of its own and throws on members it cannot join.
 */
#include "data/db/merged_dive.h"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/models/sample_columns.h"
#include "support/sample_set_testing.h"
#include "util/json.h"

using namespace kb::db;
using kb::analysis::MergeEligibility;
using kb::model::SampleSet;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Duration is the whole span from start to end, and the serial defaults to 7, so rows count as
// coming from one computer unless a test says otherwise.
Dive row(const char* id, std::int64_t start, std::int64_t end, std::int64_t serial = 7)
{
    Dive d;
    d.id = id;
    d.dcSerial = serial;
    d.dcDiveNumber = 1;
    d.startTime = start;
    d.endTime = end;
    d.durationSeconds = end - start;
    d.maxDepthMm = 20000;
    d.sampleIntervalMs = 10000;
    d.gasMixesJson = R"([{"o2":21,"he":0,"dil":false}])";
    d.parserVersion = 1;
    d.importedAt = 1'800'000'000;
    return d;
}

// A set of `count` samples whose depth is first + i, gas index `gas`,
// with `tanks` tank columns.
SampleSet samples(std::int64_t count, float first, std::uint8_t gas = 0, std::size_t tanks = 0)
{
    SampleSet s;
    s.sampleCount = count;
    s.sampleIntervalMs = 10000;
    const auto n = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < n; ++i) {
        // Depth and temperature carry the position, temperature shifted by 100 so the two columns
        // cannot be confused. Status 5 and the nonzero times set real samples apart from fillers,
        // which hold 0 there.
        const float v = first + static_cast<float>(i);
        s.depth.push_back(v);
        s.temperature.push_back(v + 100);
        s.ppo2.push_back(1.2F);
        s.cellMv0.push_back(40);
        s.cellMv1.push_back(41);
        s.cellMv2.push_back(42);
        s.setpoint.push_back(1.3F);
        s.cns.push_back(0.1F);
        s.decoDepth.push_back(3);
        s.decoTime.push_back(60);
        s.tts.push_back(300);
        s.gasMixIdx.push_back(gas);
        s.status.push_back(5);
    }
    for (std::size_t t = 0; t < tanks; ++t)
        s.tankPressures.emplace_back(n, 200.0F - static_cast<float>(t));
    return s;
}

MergeEligibility validate(const std::vector<Dive>& list, const std::vector<Dive>& selected)
{
    return validateMerge(list, selected);
}

} // namespace

TEST(DiveMergeTest, ValidateRefusesWithTheReasonItMeets)
{
    const Dive d1 = row("1", 1000, 2000);
    const Dive d2 = row("2", 2600, 3600);
    const Dive d3 = row("3", 4000, 5000);
    const Dive otherComputer = row("x", 2100, 2500, 8);
    const std::vector<Dive> list = {d3, d2, d1};

    EXPECT_EQ(validate(list, {d1}), MergeEligibility::no("Select at least 2 dives to merge."));
    EXPECT_EQ(validate(list, {}), MergeEligibility::no("Select at least 2 dives to merge."));
    EXPECT_EQ(validate(list, {d1, otherComputer}), MergeEligibility::no("Dives must be from the same dive computer."));
    // The middle dive is what refuses this pair: the gap from 2000 to 4000 is 2000 s, well inside
    // the hour allowed.
    EXPECT_EQ(validate(list, {d3, d1}), MergeEligibility::no("Selected dives are not consecutive."));
    EXPECT_EQ(validate(list, {d2, d1, d3}), MergeEligibility::yes());
    EXPECT_EQ(validate(list, {d1, d2}), MergeEligibility::yes());
    EXPECT_TRUE(validate(list, {d1, d2}).ok);
    EXPECT_FALSE(validate(list, {d1, d2}).reason);

    // A dive starting exactly at an end of the selection is not in between.
    const Dive sameStart = row("s", 1000, 1500);
    EXPECT_EQ(validate({sameStart, d1, d2}, {d1, d2}), MergeEligibility::yes());

    const Dive overlapping = row("o", 1900, 2500);
    EXPECT_EQ(validate({d1, overlapping}, {d1, overlapping}), MergeEligibility::no("Dives overlap in time."));

    // Exactly 3600 s at the surface still passes; one second more does not. With an empty list no
    // dive can lie in between, so the interval alone decides.
    const Dive after3600 = row("a", 2000 + 3600, 9000);
    const Dive after3601 = row("b", 2000 + 3601, 9000);
    EXPECT_EQ(validate({}, {after3600, d1}), MergeEligibility::yes());
    EXPECT_EQ(validate({}, {d1, after3601}), MergeEligibility::no("Surface interval exceeds 1 h between two dives."));
}

// 10 s samples: the cap is 120000 / 10000 = 12, a gap g gives round(g / 10).
TEST(DiveMergeTest, FillsGapsWithSurfaceSamplesUpToTwoMinutes)
{
    struct Case {
        std::int64_t gapSeconds;
        std::size_t fillers;
    };
    // 55 s is 5.5 samples and rounds up to 6, 44 s rounds down to 4, and 600 s would give 60 but
    // is capped at 12. A negative gap, where the second member starts before the first ends, adds
    // nothing.
    const Case cases[] = {{90, 9}, {55, 6}, {600, 12}, {-5, 0}, {0, 0}, {44, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapSeconds);
        const std::vector<MergeMember> members = {
            {row("a", 1000, 1030), samples(3, 10)},
            {row("b", 1030 + c.gapSeconds, 1100 + c.gapSeconds), samples(2, 20)},
        };
        const MergeMember merged = buildMergedDive(members, "group");
        const SampleSet& s = merged.samples;
        ASSERT_EQ(s.sampleCount, static_cast<std::int64_t>(5 + c.fillers));
        ASSERT_EQ(s.depth.size(), 5 + c.fillers);
        // Index 2 holds the last sample of the first member (10, 11, 12), so the fillers begin at
        // 3.
        EXPECT_EQ(s.depth[2], 12.0F);
        for (std::size_t i = 3; i < 3 + c.fillers; ++i) {
            EXPECT_EQ(s.depth[i], 0.0F);
            // Nothing was measured during the gap, so these are NaN; integer columns have no such
            // value and take 0.
            EXPECT_TRUE(std::isnan(s.temperature[i]) && std::isnan(s.ppo2[i]) && std::isnan(s.cellMv0[i]) &&
                        std::isnan(s.cellMv1[i]) && std::isnan(s.cellMv2[i]) && std::isnan(s.setpoint[i]) &&
                        std::isnan(s.cns[i]) && std::isnan(s.decoDepth[i]));
            EXPECT_EQ(s.decoTime[i], 0);
            EXPECT_EQ(s.tts[i], 0);
            EXPECT_EQ(s.gasMixIdx[i], 0);
            EXPECT_EQ(s.status[i], 0);
        }
        EXPECT_EQ(s.depth[3 + c.fillers], 20.0F);
        EXPECT_EQ(s.temperature[4 + c.fillers], 121.0F);
        EXPECT_EQ(s.status[4 + c.fillers], 5);
    }
}

TEST(DiveMergeTest, MergesGasMixesByValueAndRemapsIndexes)
{
    Dive a = row("a", 1000, 1020);
    a.gasMixesJson = R"([{"o2":21,"he":0,"dil":false},{"o2":50,"he":0,"dil":false}])";
    Dive b = row("b", 1020, 1040);
    b.gasMixesJson = R"([{"o2":50,"he":0,"dil":false,"note":"deco"},{"o2":21,"he":35,"dil":false}])";
    SampleSet sb = samples(4, 0);
    // The second member's mix 0 is the first's mix 1, and its mix 1 is new and becomes 2; index 9
    // has no mix. So 0, 1, 9, 0 turns into 1, 2, 0, 1.
    sb.gasMixIdx = {0, 1, 9, 0};

    const MergeMember merged = buildMergedDive(std::vector<MergeMember>{{a, samples(2, 0, 1)}, {b, sb}}, "g");
    EXPECT_EQ(merged.dive.gasMixesJson,
              R"([{"o2":21,"he":0,"dil":false},{"o2":50,"he":0,"dil":false},{"o2":21,"he":35,"dil":false}])");
    // First member keeps its indexes; an index past the member's mixes becomes 0.
    EXPECT_EQ(merged.samples.gasMixIdx, (std::vector<std::uint8_t>{1, 1, 1, 2, 0, 1}));

    // A diluent is another gas than the same open-circuit mix.
    Dive c = row("c", 1020, 1040);
    c.gasMixesJson = R"([{"o2":21,"he":0,"dil":true}])";
    const MergeMember withDil = buildMergedDive(std::vector<MergeMember>{{a, samples(1, 0)}, {c, samples(1, 0)}}, "g");
    EXPECT_EQ(withDil.dive.gasMixesJson,
              R"([{"o2":21,"he":0,"dil":false},{"o2":50,"he":0,"dil":false},{"o2":21,"he":0,"dil":true}])");
    // The diluent lands after both mixes of the first member, though no sample uses the second of
    // them.
    EXPECT_EQ(withDil.samples.gasMixIdx, (std::vector<std::uint8_t>{0, 2}));
}

TEST(DiveMergeTest, TankColumnsWidenToTheWidestMember)
{
    // The gap of 20 s gives two fillers. The second member has no tank column, so its part is NaN
    // like the fillers.
    const MergeMember merged = buildMergedDive(
        std::vector<MergeMember>{{row("a", 1000, 1020), samples(2, 0, 0, 1)}, {row("b", 1040, 1060), samples(2, 0)}},
        "g");
    ASSERT_EQ(merged.samples.tankPressures.size(), 1U);
    const std::vector<float>& tank = merged.samples.tankPressures[0];
    ASSERT_EQ(tank.size(), 6U); // 2 samples, 2 fillers, 2 samples
    EXPECT_EQ(tank[0], 200.0F);
    EXPECT_EQ(tank[1], 200.0F);
    for (std::size_t i = 2; i < 6; ++i)
        EXPECT_TRUE(std::isnan(tank[i])) << i;
}

TEST(DiveMergeTest, CopiesSamplesBitForBit)
{
    // A NaN with extra bits and a negative zero show whether values are copied unchanged. NaN
    // equals nothing and -0 equals 0, so the checks go by bits and sign.
    const float payloadNan = std::bit_cast<float>(std::uint32_t{0x7FC0'1234});
    SampleSet sa = samples(1, 0);
    sa.ppo2[0] = payloadNan;
    sa.depth[0] = -0.0F;
    const MergeMember merged = buildMergedDive(
        std::vector<MergeMember>{{row("a", 1000, 1010), sa}, {row("b", 1010, 1020), samples(1, 0)}}, "g");
    EXPECT_EQ(std::bit_cast<std::uint32_t>(merged.samples.ppo2[0]), 0x7FC0'1234U);
    EXPECT_TRUE(std::signbit(merged.samples.depth[0]));
}

// Every column of the table reaches the merged set: two members whose columns
// each hold values of their own, one surface sample between them.
TEST(DiveMergeTest, EveryTableColumnIsCopiedAndFilled)
{
    // The members have 4 and 3 samples and lie 10 s apart, so the merged set has 4 + 1 + 3 = 8.
    const SampleSet sa = kb::test::distinctColumnSamples(4, 10000, 1, 1);
    const SampleSet sb = kb::test::distinctColumnSamples(3, 10000, 1, 1);
    const MergeMember merged =
        buildMergedDive(std::vector<MergeMember>{{row("a", 1000, 1040), sa}, {row("b", 1050, 1080), sb}}, "g");

    SampleSet want = sa;
    want.sampleCount = 8;
    // Builds the expected set by walking the column table, so a column added there is checked
    // without a change here.
    kb::model::forEachColumn(want, [&](const auto& column, auto& values) {
        using T = typename std::decay_t<decltype(column)>::Element;
        // Depth is the one floating-point column with a known surface value, 0; the others get
        // NaN.
        const T surface =
            std::is_floating_point_v<T> && column.key != "depth" ? std::numeric_limits<T>::quiet_NaN() : T{0};
        values.push_back(surface);
        const auto& tail = sb.*(column.member);
        values.insert(values.end(), tail.begin(), tail.end());
    });
    // Tank pressures are not part of the table walk and are extended by hand.
    want.tankPressures[0].push_back(std::numeric_limits<float>::quiet_NaN());
    want.tankPressures[0].insert(want.tankPressures[0].end(), sb.tankPressures[0].begin(), sb.tankPressures[0].end());
    EXPECT_TRUE(kb::test::sameSamples(merged.samples, want));
}

TEST(DiveMergeTest, RowTakesTheEarliestMemberWithSummedTimeAndDeepestDepth)
{
    Dive first = row("first", 1000, 2000);
    first.maxDepthMm = 18000;
    first.dcDiveNumber = 11;
    first.tanksJson = "[]";
    first.stackRemainingAtStartSeconds = 9000;
    first.stackRemainingAtEndSeconds = 8000;
    first.rawBlob = {1, 2, 3};
    first.subsurfaceUploadedAt = 5;
    first.deletedAt = 6;
    Dive second = row("second", 2300, 2900);
    second.maxDepthMm = 42000;
    second.dcDiveNumber = 12;
    second.stackRemainingAtStartSeconds = 7700;
    second.stackRemainingAtEndSeconds = 7100;
    second.parserVersion = -1;

    // Given latest first: the build sorts by start time.
    const MergeMember merged =
        buildMergedDive(std::vector<MergeMember>{{second, samples(1, 0)}, {first, samples(1, 0)}}, "merge-1");
    // Starting from a copy of the first row means that what is not changed below, such as dive
    // number 11, tanksJson or the parser version, must come from the earliest member.
    Dive expected = first;
    expected.id = "merge-1";
    expected.endTime = 2900;
    // The 300 s between the dives count toward the end time but not here, so the duration is 1600
    // and not 1900.
    expected.durationSeconds = 1000 + 600;
    expected.maxDepthMm = 42000;
    expected.stackRemainingAtEndSeconds = 7100;
    expected.gasMixesJson = R"([{"o2":21,"he":0,"dil":false}])";
    // The merged row has no raw bytes, upload time or deletion mark, even where the first member
    // has them.
    expected.rawBlob.clear();
    expected.subsurfaceUploadedAt.reset();
    expected.deletedAt.reset();
    EXPECT_EQ(merged.dive, expected);
    EXPECT_EQ(merged.samples.sampleIntervalMs, 10000);
}

// The count comes from the stored row and the columns from their bytes: a
// corrupt count far beyond the columns must not be allocated and filled.
TEST(DiveMergeTest, SampleCountBeyondEveryColumnCopiesOnlyTheHeldSamples)
{
    for (std::int64_t count : {std::int64_t{1'000'000'000'000}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(count);
        SampleSet corrupt = samples(3, 10);
        corrupt.sampleCount = count;
        const MergeMember merged = buildMergedDive(
            std::vector<MergeMember>{{row("a", 1000, 1030), corrupt}, {row("b", 1030, 1050), samples(2, 20)}}, "g");
        EXPECT_EQ(merged.samples.sampleCount, 5);
        EXPECT_EQ(merged.samples.depth, (std::vector<float>{10, 11, 12, 20, 21}));
        EXPECT_EQ(merged.samples.status.size(), 5U);
    }

    // A column shorter than the others is padded up to the longest one.
    SampleSet ragged = samples(3, 10);
    ragged.depth.resize(1);
    const MergeMember merged = buildMergedDive(
        std::vector<MergeMember>{{row("a", 1000, 1030), ragged}, {row("b", 1030, 1050), samples(1, 20)}}, "g");
    // Three samples from the first member, set by its longest columns, and one from the second.
    // The missing depths are NaN and not 0, which would read as being at the surface.
    ASSERT_EQ(merged.samples.sampleCount, 4);
    EXPECT_EQ(merged.samples.depth[0], 10.0F);
    EXPECT_TRUE(std::isnan(merged.samples.depth[1]) && std::isnan(merged.samples.depth[2]));
    EXPECT_EQ(merged.samples.temperature[2], 112.0F);
}

TEST(DiveMergeTest, BuildRefusesBadMembers)
{
    const MergeMember a{row("a", 1000, 1010), samples(1, 0)};
    const MergeMember b{row("b", 1010, 1020), samples(1, 0)};
    // Returns a callable holding its own copy of the members, because ThrowsMessage has to run the
    // call itself.
    auto build = [](std::vector<MergeMember> members) { return [members] { (void)buildMergedDive(members, "g"); }; };

    EXPECT_THAT(build({a}), ThrowsMessage<std::invalid_argument>(StrEq("buildMergedDive requires at least 2 members")));
    MergeMember slower = b;
    slower.dive.sampleIntervalMs = 2000;
    EXPECT_THAT(
        build({a, slower}),
        ThrowsMessage<std::invalid_argument>(StrEq("All merged dives must share the same sample interval (v1)")));
    for (std::int64_t interval : {0, -1000}) {
        MergeMember x = a;
        // Both members get the same interval, so the check for equal intervals passes and the one
        // for positive ones is reached.
        MergeMember y = b;
        x.dive.sampleIntervalMs = interval;
        y.dive.sampleIntervalMs = interval;
        EXPECT_THAT(
            build({x, y}),
            ThrowsMessage<std::invalid_argument>(StrEq("All merged dives must have a positive sample interval")));
    }

    // Gas texts are read strictly, as every reader of a stored dive reads them.
    for (const char* text :
         {"{}", R"([1])", "[", R"({"o2":21})", R"([{"o2":21,"he":0}])", R"([{"o2":21.5,"he":0,"dil":false}])"}) {
        SCOPED_TRACE(text);
        // The texts are, in turn: no array, an element that is no object, broken JSON, a bare mix,
        // a mix without dil and a fractional percentage.
        MergeMember bad = b;
        bad.dive.gasMixesJson = text;
        EXPECT_THROW(build({a, bad})(), kb::util::JsonShapeError);
    }

    // 257 distinct mixes cannot be addressed by a one-byte gas index.
    kb::util::Json many = kb::util::Json::array();
    for (int i = 0; i < 257; ++i)
        many.push_back(kb::util::Json{{"o2", i}, {"he", 0}, {"dil", false}});
    // One byte reaches indexes 0 to 255, so 256 mixes. The first member's 21/0 is also in this
    // list and merges with it, which leaves the total at exactly 257.
    MergeMember wide = b;
    wide.dive.gasMixesJson = kb::util::toCompactJson(many);
    EXPECT_THAT(
        build({a, wide}),
        ThrowsMessage<std::invalid_argument>(StrEq("Merged dives have more gas mixes than a sample can address")));
}
