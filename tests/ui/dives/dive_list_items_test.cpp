/*
 * Checks the dive list's calculations on small hand-made inputs: turning dives and merge links
 * into rows, numbering and renumbering them, gathering rows by month, and preparing and painting
 * depth curves. One helper builds dives in memory and another flattens list items to text, so that
 * an expected list reads as a few strings. The tests share no mutable state and need no order
 * among themselves. Numbering, which can run up to the largest 64-bit value, is also checked at
 * that limit.
 */
#include "ui/dives/dive_list_items.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <limits>

#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_row_delegate.h"
#include "ui/dives/dive_tile_painter.h"
#include "ui/dives/lru_cache.h"
#include "ui/dives/renumber_dialog.h"

namespace kb::ui {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The end time is derived from start and duration, because surface gaps are measured from one
// dive's end to the next one's start. A test sets only the values it depends on.
DiveRow itemDive(const std::string& id, std::int64_t start, std::int64_t durationSeconds = 1800,
                 std::int64_t maxDepthMm = 20000)
{
    auto d = std::make_shared<db::Dive>();
    d->id = id;
    d->startTime = start;
    d->durationSeconds = durationSeconds;
    d->endTime = start + durationSeconds;
    d->maxDepthMm = maxDepthMm;
    return d;
}

// Writes a single dive as its id and a group as its members' ids run together in brackets, so one
// comparison checks the order of the rows and the order inside each group.
std::vector<std::string> shape(const std::vector<DiveListItem>& items)
{
    std::vector<std::string> out;
    for (const DiveListItem& item : items) {
        if (const auto* single = std::get_if<SingleDive>(&item)) {
            out.push_back(single->dive->id);
        } else {
            std::string text = "[";
            for (const DiveRow& member : std::get<MergedGroupItem>(item).group.dives)
                text += member->id;
            out.push_back(text + "]");
        }
    }
    return out;
}

TEST(BuildListItems, GroupsStandWhereTheirFirstMemberStandsWithMembersOldestFirst)
{
    // Newest first, as the store gives them; c (newest) is in the group of three.
    const std::vector<DiveRow> dives{itemDive("c", 300), itemDive("x", 250), itemDive("b", 200), itemDive("a", 100)};
    // The newest dive, c, stands first and brings its whole group to the first row. So x comes
    // second, although its start (250) lies between those of c (300) and b (200).
    const std::vector<db::MergeLink> links{{"a", "g"}, {"b", "g"}, {"c", "g"}};
    EXPECT_EQ(shape(buildListItems(dives, links)), (std::vector<std::string>{"[abc]", "x"}));
}

TEST(BuildListItems, AGroupWithOnePresentMemberIsASingleDiveAndLaterLinksWin)
{
    const std::vector<DiveRow> dives{itemDive("b", 200), itemDive("a", 100)};
    // "z" is soft-deleted: its link is ignored, so "a" stands alone; "b"
    // moved from group h to group g.
    EXPECT_EQ(shape(buildListItems(dives, std::vector<db::MergeLink>{{"a", "g"}, {"z", "g"}})),
              (std::vector<std::string>{"b", "a"}));
    // Dive b has two links and the later one, to g, counts. Were h kept, each group would have one
    // present member and the result would be two single rows.
    EXPECT_EQ(shape(buildListItems(dives, std::vector<db::MergeLink>{{"b", "h"}, {"a", "g"}, {"b", "g"}})),
              (std::vector<std::string>{"[ab]"}));
    EXPECT_TRUE(buildListItems(std::vector<DiveRow>{}, std::vector<db::MergeLink>{}).empty());
}

TEST(MergeGroup, GapsTotalsAndMergeLine)
{
    // The first dive ends at 1800 and the second starts at 3300, which leaves a gap of 1500
    // seconds, shown as 25 minutes. Time in the water is 1800 + 600 and leaves the gap out.
    MergeGroup two{"g", {itemDive("a", 0, 1800, 12000), itemDive("b", 1800 + 1500, 600, 30500)}};
    EXPECT_EQ(two.surfaceGapsSeconds(), (std::vector<std::int64_t>{1500}));
    EXPECT_EQ(two.totalInWaterSeconds(), 2400);
    EXPECT_EQ(two.maxDepthMm(), 30500);
    EXPECT_EQ(mergeLineText(two), QStringLiteral("2 dives · SI 25min"));

    // The third starts before the second ended: a negative gap, unclamped.
    MergeGroup three{"g", {itemDive("a", 0, 600), itemDive("b", 900, 600), itemDive("c", 1400, 600)}};
    // The dives run 0-600, 900-1500 and 1400-2000, so the gaps are 900 - 600 = 300 and 1400 - 1500
    // = -100. With more than one gap the merge line gives their count instead of a duration.
    EXPECT_EQ(three.surfaceGapsSeconds(), (std::vector<std::int64_t>{300, -100}));
    EXPECT_EQ(mergeLineText(three), QStringLiteral("3 dives · 2 surface intervals"));
}

TEST(ComputeSequence, RunningNumbersRestartAfterAUserNumber)
{
    struct Case {
        const char* name;
        std::vector<SequenceRecord> records;
        // A dive that gets no number is absent from this map, so comparing whole maps also proves
        // that no entry was made for it.
        DiveNumbers expected;
    };
    const std::vector<Case> cases{
        {"any list order", {{"c", 30, {}}, {"a", 10, {}}, {"b", 20, {}}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"user number 10", {{"d4", 40, {}}, {"d2", 20, 10}, {"d1", 10, {}}, {"d3", 30, {}}},
         {{"d1", 1}, {"d2", 10}, {"d3", 11}, {"d4", 12}}},
        {"equal starts by id", {{"y", 10, {}}, {"x", 10, {}}}, {{"x", 1}, {"y", 2}}},
        // A synced number at the top of the range: the next one does not
        // fit, so that dive has none (its row shows the computer's number).
        {"overflow", {{"a", 10, kMax}, {"b", 20, {}}, {"c", 30, 7}, {"d", 40, {}}},
         {{"a", kMax}, {"c", 7}, {"d", 8}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(computeSequence(c.records), c.expected) << c.name;
}

TEST(ComputeRenumber, CountsUpByStartTimeAndAStartThatDoesNotFitReadsAsOne)
{
    const std::vector<RenumberRecord> records{{"b", 20}, {"c", 30}, {"a", 10}};
    EXPECT_EQ(computeRenumber(records, 5), (DiveNumbers{{"a", 5}, {"b", 6}, {"c", 7}}));
    // Three dives from kMax - 2 end exactly on kMax, the last start that fits. One higher would
    // need kMax + 1, so the whole run falls back to 1, 2, 3 instead of being cut short.
    EXPECT_EQ(computeRenumber(records, kMax - 2), (DiveNumbers{{"a", kMax - 2}, {"b", kMax - 1}, {"c", kMax}}));
    EXPECT_EQ(computeRenumber(records, kMax - 1), (DiveNumbers{{"a", 1}, {"b", 2}, {"c", 3}}));
    // The last dive takes the largest number; nothing is counted past it
    // (a running increment overflowed here, which the sanitizer run shows).
    const std::vector<RenumberRecord> one{{"only", 10}};
    EXPECT_EQ(computeRenumber(one, kMax), (DiveNumbers{{"only", kMax}}));
}

TEST(RenumberDialogTexts, StartTitleAndPreview)
{
    struct Case {
        QString field;
        // The number of dives matters to reading the field, since the last number is start + count
        // - 1. The largest value is therefore accepted for one dive and replaced by 1 for two.
        std::int64_t count;
        std::int64_t start;
    };
    const std::vector<Case> cases{
        {"1", 3, 1},
        {" 12 ", 2, 12},
        {"0", 2, 0},
        {"", 2, 1},
        {"1234567890123456789012345", 2, 1}, // 25 digits do not read
        {"9223372036854775807", 1, kMax},
        {"9223372036854775807", 2, 1}, // the last number would not fit
    };
    for (const Case& c : cases)
        EXPECT_EQ(renumberStart(c.field, c.count), c.start) << c.field.toStdString();
    // The end of the range is start + count - 1, here 0 + 2 - 1 = 1.
    EXPECT_EQ(renumberPreview(0, 2), QStringLiteral("#0 → #1 · by date (oldest first)"));
    EXPECT_EQ(renumberPreview(1, 3), QStringLiteral("#1 → #3 · by date (oldest first)"));
    EXPECT_EQ(renumberTitle(1), QStringLiteral("Renumber 1 dive"));
    EXPECT_EQ(renumberTitle(2), QStringLiteral("Renumber 2 dives"));
}

TEST(LruCache, TheFiftyFirstPutEvictsTheLeastRecentlyRead)
{
    LruCache<std::string, int> cache(50);
    for (int i = 0; i < 50; ++i)
        cache.put("d" + std::to_string(i), i);
    // Reading d0 makes d1 the least recently used.
    EXPECT_EQ(cache.get("d0"), 0);
    // This is the 51st distinct key in a cache of 50, so one entry has to go: d1, since d0 was
    // just read.
    cache.put("d50", 50);
    EXPECT_EQ(cache.size(), 50U);
    EXPECT_TRUE(cache.contains("d0"));
    EXPECT_FALSE(cache.contains("d1"));
    EXPECT_EQ(cache.get("d1"), std::nullopt);
    // Putting an existing key again does not grow the cache.
    cache.put("d0", 7);
    EXPECT_EQ(cache.size(), 50U);
    EXPECT_EQ(cache.get("d0"), 7);
}

TEST(DownsampleDepth, ThinsToThirtyByFlooredIndex)
{
    // Each value equals its index, so the thinned output shows directly which samples were picked.
    const auto ramp = [](int n) {
        std::vector<float> values;
        for (int i = 0; i < n; ++i)
            values.push_back(static_cast<float>(i));
        return values;
    };
    EXPECT_EQ(downsampleDepth(ramp(30)), ramp(30));
    EXPECT_EQ(downsampleDepth(ramp(31)), ramp(30)); // floor(31/30 * i) = i for i < 30
    // The step is 300 / 30 = 10, so indexes 0, 10 up to 290 are kept and the final sample, 299, is
    // not.
    const std::vector<float> thinned = downsampleDepth(ramp(300));
    ASSERT_EQ(thinned.size(), 30U);
    for (std::size_t i = 0; i < thinned.size(); ++i)
        EXPECT_EQ(thinned[i], static_cast<float>(i * 10));
    EXPECT_TRUE(downsampleDepth({}).empty());
}

TEST(DepthSparkline, DrawsNothingForFewerThanTwoValuesOrNoDepth)
{
    const auto painted = [](const std::vector<float>& values) {
        // The format needs an alpha channel and the image a transparent fill, because a new QImage
        // holds uninitialized pixels and any pixel with alpha above zero is counted as painted.
        QImage image(56, 36, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintDepthSparkline(painter, QRectF(0, 0, 56, 36), values, Qt::red);
        painter.end();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    EXPECT_EQ(painted({}), 0);
    EXPECT_EQ(painted({12.0f}), 0);
    EXPECT_EQ(painted({0.0f, 0.0f, 0.0f}), 0);
    // Only a lower bound is checked, as the exact count depends on how the curve is rasterized.
    EXPECT_GT(painted({0.0f, 10.0f, 0.0f}), 20);
}

TEST(GroupByMonth, AGroupIsFiledUnderItsLatestMembersMonthAndMonthsGatherTheirItems)
{
    constexpr std::int64_t k31Mar = 1774951200; // 2026-03-31 10:00 UTC
    constexpr std::int64_t k1Apr = 1775037600; // 2026-04-01 10:00 UTC
    constexpr std::int64_t k2Feb = 1770026400; // 2026-02-02 10:00 UTC
    std::vector<DiveListItem> items;
    // The members lie on either side of a month boundary: the earlier one on 31 March, the later
    // on 1 April. Filing by the earlier member would produce a third month.
    items.emplace_back(MergedGroupItem{MergeGroup{"g", {itemDive("m1", k31Mar - 3600), itemDive("m2", k1Apr)}}});
    items.emplace_back(SingleDive{itemDive("feb", k2Feb)});
    items.emplace_back(SingleDive{itemDive("apr", k1Apr + 60)}); // not adjacent to the group
    const auto groups = groupByMonth(items);
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0].first, QStringLiteral("April 2026"));
    // The months hold indexes into the item list. The February dive at index 1 lies between the
    // two April items, so April must be found again rather than opened a second time.
    EXPECT_EQ(groups[0].second, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(groups[1].first, QStringLiteral("February 2026"));
}

} // namespace
} // namespace kb::ui
