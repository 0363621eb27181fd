/*
 * Checks how an oxygen cell is graded from its peak millivolts per dive. Dives are ordered by
 * start, the highest peak of the first five is compared with that of the last five, and the ratio
 * decides the status. The age in months is worked out separately from an optional start date and
 * the given present time, so it can be known even with no dives.
 */
#include "analysis/series/cell_health.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace kb::analysis;
using std::chrono::days;
using std::chrono::hours;

namespace {

const double kNaNd = std::numeric_limits<double>::quiet_NaN();

// Day 0 lies 20000 days after the clock's epoch; the tests depend just on the distance between
// days.
CellTimePoint dayNo(int n) { return CellTimePoint{} + days(20000 + n); }

// Gives the values consecutive days in list order, so the first value is the oldest dive.
std::vector<CellDivePeak> peaks(std::initializer_list<double> mv)
{
    std::vector<CellDivePeak> dives;
    int n = 0;
    for (double v : mv) {
        dives.push_back({v, dayNo(n++)});
    }
    return dives;
}

} // namespace

TEST(CellHealthTest, FewerThanFiveDivesIsInsufficient)
{
    const auto h = evaluateCellHealth(peaks({50, 50, 50, 50}), std::nullopt, dayNo(10));
    EXPECT_EQ(h.status, CellMvStatus::insufficientData);
    EXPECT_EQ(h.diveCount, 4);
    EXPECT_EQ(h.earlyPeakMv, std::nullopt);
    EXPECT_EQ(h.recentPeakMv, std::nullopt);
    EXPECT_EQ(h.ageMonths, std::nullopt);
}

TEST(CellHealthTest, GradesByRecentOverEarlyPeak)
{
    struct Case {
        const char* name;
        std::vector<CellDivePeak> dives;
        double early;
        double recent;
        CellMvStatus status;
    };
    // The limits 0.85 and 0.7 belong to the better grade: 85 / 100 is healthy, 70 / 100 is watch
    // and 69 / 100 is replace. With six dives the groups are dives 1 to 5 and 2 to 6, so the 55
    // counts in both. An early peak of 0 allows no ratio, yet both peaks are still reported.
    const Case cases[] = {
        {"worn_to_watch", peaks({50, 49, 51, 50, 50, 42, 40, 41, 42, 39}), 51, 42, CellMvStatus::watch},
        {"exactly_0_85_healthy", peaks({100, 1, 1, 1, 1, 85, 2, 2, 2, 2}), 100, 85, CellMvStatus::healthy},
        {"exactly_0_7_watch", peaks({100, 1, 1, 1, 1, 70, 2, 2, 2, 2}), 100, 70, CellMvStatus::watch},
        {"below_0_7_replace", peaks({100, 1, 1, 1, 1, 69, 2, 2, 2, 2}), 100, 69, CellMvStatus::replace},
        {"groups_overlap_under_ten", peaks({40, 40, 55, 40, 40, 40}), 55, 55, CellMvStatus::healthy},
        {"nan_peaks_passed_over", peaks({kNaNd, 50, 1, 1, 1, 45, kNaNd, 1, 1, 1}), 50, 45, CellMvStatus::healthy},
        {"early_zero_keeps_peaks", peaks({0, 0, 0, 0, 0, 30}), 0, 30, CellMvStatus::insufficientData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = evaluateCellHealth(c.dives, std::nullopt, dayNo(100));
        EXPECT_EQ(h.earlyPeakMv, c.early);
        EXPECT_EQ(h.recentPeakMv, c.recent);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.diveCount, static_cast<std::int64_t>(c.dives.size()));
    }
}

TEST(CellHealthTest, AllNanRecentPeaksAreInsufficient)
{
    const auto h =
        evaluateCellHealth(peaks({50, 50, 50, 50, 50, kNaNd, kNaNd, kNaNd, kNaNd, kNaNd}), std::nullopt, dayNo(100));
    EXPECT_EQ(h.status, CellMvStatus::insufficientData);
    EXPECT_EQ(h.earlyPeakMv, 50.0);
    // The peak is present but NaN, unlike the case of too few dives, where it is absent.
    ASSERT_TRUE(h.recentPeakMv);
    EXPECT_TRUE(std::isnan(*h.recentPeakMv));
}

TEST(CellHealthTest, SortsDivesByStart)
{
    // Listed newest first: the low peaks are the early ones, so the cell looks better, not worse.
    std::vector<CellDivePeak> dives;
    // Day numbers fall from 10 to 1, so the 30 mV dives are the oldest. Taken in list order the
    // ratio would be 30 / 50 = 0.6, a replace.
    for (int i = 0; i < 10; ++i) {
        dives.push_back({i < 5 ? 50.0 : 30.0, dayNo(10 - i)});
    }
    const auto h = evaluateCellHealth(dives, std::nullopt, dayNo(100));
    EXPECT_EQ(h.earlyPeakMv, 30.0);
    EXPECT_EQ(h.recentPeakMv, 50.0);
    EXPECT_EQ(h.status, CellMvStatus::healthy);
}

TEST(CellHealthTest, AgeInMonthsFromWholeDays)
{
    // The extra 23 hours are dropped before the division; kept, they would give about 2.035
    // instead of 2.004.
    const auto h = evaluateCellHealth({}, dayNo(0), dayNo(61) + hours(23));
    ASSERT_TRUE(h.ageMonths);
    EXPECT_DOUBLE_EQ(*h.ageMonths, 61 / 30.44);
    EXPECT_NEAR(*h.ageMonths, 2.004, 5e-4);
    EXPECT_EQ(h.diveCount, 0);
}
