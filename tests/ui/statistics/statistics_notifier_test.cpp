/*
 * Loads dive statistics from the fixture's stores and checks what comes out, how often samples are
 * decoded, which figures are cached and how many change notifications go out. A case stores its
 * dives, builds a notifier over a source that can observe or alter the reads, and usually runs the
 * load to its end on the test's event loop. It then looks at the notifier's result and at the
 * cache rows behind it. The cache belongs to the fixture, so a second notifier in the same case
 * sees what the first one wrote.
 */
#include "ui/statistics/statistics_notifier.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

#include "stats_test_dives.h"
#include "util/debug_log.h"
#include "support/scoped_time_zone.h"

namespace kb::ui {
namespace {

using analysis::StatsResult;
using test::StatsDiveSpec;

// The store-backed source, counting how often a dive's samples are decoded.
class CountingSource : public DaoStatsDiveSource {
public:
    using DaoStatsDiveSource::DaoStatsDiveSource;
    std::optional<model::SampleSet> loadSamples(const std::string& diveId) override
    {
        // Counted before the read, so a call that finds no samples or throws is counted too.
        ++decodes;
        return DaoStatsDiveSource::loadSamples(diveId);
    }
    // Belongs to one source, so a new notifier starts again from zero. The cases read it after
    // load() has returned.
    int decodes = 0;
};

// The store-backed source, noting whether samples were read on the thread
// that runs the window.
class ThreadNotingSource : public DaoStatsDiveSource {
public:
    using DaoStatsDiveSource::DaoStatsDiveSource;
    std::optional<model::SampleSet> loadSamples(const std::string& diveId) override
    {
        // The flag is set here and not cleared again, so a single read on the window's thread
        // among many is enough to leave a mark.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            readOnWindowThread = true;
        return DaoStatsDiveSource::loadSamples(diveId);
    }
    std::atomic<bool> readOnWindowThread = false;
};

// A source that has lost track of the dives' parser versions.
class VersionlessSource : public DaoStatsDiveSource {
public:
    using DaoStatsDiveSource::DaoStatsDiveSource;
    std::optional<std::int64_t> parserVersion(const std::string&) const override { return std::nullopt; }
};

// Captures the debug lines written while it lives.
class DebugLines {
public:
    DebugLines()
    {
        // The sink keeps a pointer to this object and may be called from a loading thread, hence
        // the lock. Each line is copied because a view does not own its text.
        m_previous = util::setDebugLogSink([this](std::string_view line) {
            const std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    // Puts the earlier sink back before the members go, so that no later line reaches a dead
    // object. Two of these must end in the reverse order of their making.
    ~DebugLines() { util::setDebugLogSink(m_previous); }
    [[nodiscard]] std::vector<std::string> lines()
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    util::DebugLogSink m_previous;
};

using test::ScopedTimeZone;

// Gives each case its own stores and the helpers to load from them. Notifiers are locals of a case
// and so are gone before TearDown(), which then waits for the thread pool while the stores are
// still alive.
class StatisticsNotifierTest : public testing::Test {
protected:
    // A load's worker may still read the stores of a case that ended mid-load.
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

    template <typename Source = CountingSource>
    std::unique_ptr<StatisticsNotifier> notifier()
    {
        auto source = std::make_unique<Source>(stores.dives, stores.annotations);
        // The notifier takes over the source, so this plain pointer is valid just as long as that
        // notifier lives, and a later call with the counting source points it at the newer one.
        // The compile-time test is needed because another source type would not convert to
        // CountingSource.
        if constexpr (std::is_same_v<Source, CountingSource>)
            counting = source.get();
        return std::make_unique<StatisticsNotifier>(std::move(source), stores.derived);
    }

    // Turns the event loop until the load's coroutine has finished, so results and notifications
    // are in place when it returns. An exception leaving the coroutine would be thrown here.
    static void load(StatisticsNotifier& n) { QCoro::waitFor(n.load()); }

    [[nodiscard]] db::CachedDerivedStats cached(const std::string& id)
    {
        const std::string ids[] = {id};
        auto rows = stores.derived.getByIds(ids);
        // A function that returns a value cannot use ASSERT, so a missing row is reported here and
        // the code below hands back a default one.
        EXPECT_EQ(rows.count(id), 1U) << id;
        return rows[id];
    }

    test::StatsStores stores;
    CountingSource* counting = nullptr;
};

TEST_F(StatisticsNotifierTest, NoDivesGiveTheEmptyResultAndCacheNothing)
{
    auto n = notifier();
    QSignalSpy spy(n.get(), &StatisticsNotifier::changed);
    load(*n);
    ASSERT_TRUE(n->result());
    EXPECT_EQ(n->result()->diveCount, 0);
    EXPECT_TRUE(n->result()->years.empty());
    EXPECT_FALSE(n->loading());
    EXPECT_EQ(spy.count(), 2); // loading, then loaded
    EXPECT_EQ(stores.cachedRows(), 0);
}

TEST_F(StatisticsNotifierTest, ComputesFiguresOnceAndServesThemFromTheCacheNextTime)
{
    const std::string id = stores.store(StatsDiveSpec{.temperatureC = 12, .decoSamples = 15}, 3);
    auto first = notifier();
    load(*first);
    EXPECT_EQ(counting->decodes, 1);
    const db::CachedDerivedStats row = cached(id);
    EXPECT_EQ(row.parserVersion, 3);
    EXPECT_EQ(row.stats.minWaterTempC, 12.0);
    EXPECT_EQ(row.stats.maxWaterTempC, 12.0);
    EXPECT_EQ(row.stats.timeInDecoSeconds, 150);
    ASSERT_TRUE(first->result()->mostDeco);
    // Deco records hold whole seconds as an integer and temperature records a double, so the
    // expected value has to be built from the matching type.
    EXPECT_EQ(first->result()->mostDeco->value, analysis::RecordValue(std::int64_t{150}));

    auto second = notifier();
    load(*second);
    EXPECT_EQ(counting->decodes, 0);
    EXPECT_EQ(second->result()->coldest, first->result()->coldest);
    EXPECT_EQ(second->result()->mostDeco, first->result()->mostDeco);
}

TEST_F(StatisticsNotifierTest, DiveWithoutSamplesIsCachedAsEmptyFiguresAndNotDecodedAgain)
{
    const std::string id = stores.store(StatsDiveSpec{}, 2);
    stores.sync->execute("DELETE FROM dive_samples WHERE id = ?", {id});

    auto first = notifier();
    load(*first);
    // The attempt counts as a read even though it finds nothing. The row with empty figures is
    // what spares the next load from asking again.
    EXPECT_EQ(counting->decodes, 1);
    const db::CachedDerivedStats row = cached(id);
    EXPECT_EQ(row.parserVersion, 2);
    EXPECT_FALSE(row.stats.minWaterTempC);
    EXPECT_FALSE(row.stats.maxWaterTempC);
    EXPECT_EQ(row.stats.timeInDecoSeconds, 0);
    EXPECT_EQ(first->result()->diveCount, 1);

    auto second = notifier();
    load(*second);
    EXPECT_EQ(counting->decodes, 0);
}

TEST_F(StatisticsNotifierTest, RowOfAnotherParserVersionIsRecomputedAndReplaced)
{
    const std::string id = stores.store(StatsDiveSpec{.temperatureC = 9}, 1);
    // Version 7 is higher than the dive's 1, so a row is replaced when the versions differ, not
    // just when the row is older. Its figures do not fit a dive at 9 degrees without deco, so any
    // that leaked through would show.
    const db::DerivedStatsEntry stale[] = {{id, 7, analysis::DerivedStats{-5.0, 40.0, 999}}};
    stores.derived.upsertAll(stale);

    auto n = notifier();
    load(*n);
    EXPECT_EQ(counting->decodes, 1);
    const db::CachedDerivedStats row = cached(id);
    EXPECT_EQ(row.parserVersion, 1);
    EXPECT_EQ(row.stats.minWaterTempC, 9.0);
    EXPECT_EQ(row.stats.timeInDecoSeconds, 0);
    EXPECT_EQ(n->result()->coldest->value, analysis::RecordValue(9.0));
    EXPECT_FALSE(n->result()->mostDeco);
}

TEST_F(StatisticsNotifierTest, OnlyNaNTemperaturesGiveNoTemperatureRecords)
{
    model::ConvertedDive dive = test::statsDive(StatsDiveSpec{});
    std::fill(dive.samples.temperature.begin(), dive.samples.temperature.end(),
              std::numeric_limits<float>::quiet_NaN());
    const std::string id = stores.store(dive);

    auto n = notifier();
    load(*n);
    EXPECT_FALSE(n->result()->coldest);
    EXPECT_FALSE(n->result()->warmest);
    const db::CachedDerivedStats row = cached(id);
    EXPECT_FALSE(row.stats.minWaterTempC);
    EXPECT_FALSE(row.stats.maxWaterTempC);
}

TEST_F(StatisticsNotifierTest, UnknownParserVersionCountsAsOne)
{
    const std::string id = stores.store(StatsDiveSpec{}, 5);
    auto n = notifier<VersionlessSource>();
    load(*n);
    EXPECT_EQ(cached(id).parserVersion, 1);
}

TEST_F(StatisticsNotifierTest, LateNewYearsEveCountsInItsUtcYearAndMonthInAnyTimeZone)
{
    // 2023-12-31 23:30 on the dive computer's clock.
    stores.store(StatsDiveSpec{.startUtc = 1704065400});
    for (const char* zone : {"Pacific/Auckland", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        // Auckland is the telling zone: there the dive falls at 12:30 on 1 January 2024, so a
        // local-time conversion would move it to the next year. In Los Angeles it is 15:30 on 31
        // December, the same month as in UTC.
        const ScopedTimeZone tz(zone);
        auto n = notifier();
        load(*n);
        ASSERT_EQ(n->result()->years.size(), 1U);
        EXPECT_EQ(n->result()->years.front().year, 2023);
        EXPECT_EQ(n->result()->years.front().months.front().month, 12);
        EXPECT_EQ(n->resultForScope(StatsScope::ofYear(2023)).diveCount, 1);
        EXPECT_EQ(n->resultForScope(StatsScope::ofMonth(2023, 12)).diveCount, 1);
        EXPECT_EQ(n->resultForScope(StatsScope::ofYear(2024)).diveCount, 0);
        EXPECT_EQ(n->resultForScope(StatsScope::ofMonth(2024, 1)).diveCount, 0);
    }
}

TEST_F(StatisticsNotifierTest, MonthScopeMatchesYearAndMonthWhileYearScopeIgnoresTheMonth)
{
    stores.store(StatsDiveSpec{.startUtc = 1678698000, .number = 1}); // 2023-03-13
    stores.store(StatsDiveSpec{.startUtc = 1684054800, .number = 2}); // 2023-05-14
    stores.store(StatsDiveSpec{.startUtc = 1710320400, .number = 3}); // 2024-03-13
    auto n = notifier();
    load(*n);
    // March occurs in two years and May in one, so a filter that compared the month alone would
    // count 2 for March 2023 and 1 for May 2024.
    const struct {
        const char* name;
        StatsScope scope;
        std::int64_t dives;
    } cases[] = {
        {"total", StatsScope::total(), 3},
        {"year_2023", StatsScope::ofYear(2023), 2},
        {"year_2023_with_a_stray_month", StatsScope{StatsScopeKind::year, 2023, 5}, 2},
        {"march_2023", StatsScope::ofMonth(2023, 3), 1},
        {"march_2024", StatsScope::ofMonth(2024, 3), 1},
        {"may_2024", StatsScope::ofMonth(2024, 5), 0},
        {"year_2022", StatsScope::ofYear(2022), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatsResult r = n->resultForScope(c.scope);
        EXPECT_EQ(r.diveCount, c.dives);
        if (c.dives == 0) {
            EXPECT_FALSE(r.deepest);
            EXPECT_TRUE(r.modeTotals.empty());
            EXPECT_TRUE(r.years.empty());
        }
    }
}

TEST_F(StatisticsNotifierTest, BeforeTheFirstLoadEveryScopeIsEmpty)
{
    stores.store(StatsDiveSpec{});
    auto n = notifier();
    EXPECT_FALSE(n->loading());
    EXPECT_FALSE(n->result());
    for (const StatsScope& scope : {StatsScope::total(), StatsScope::ofYear(2024), StatsScope::ofMonth(2024, 3)}) {
        const StatsResult r = n->resultForScope(scope);
        EXPECT_EQ(r.diveCount, 0);
        EXPECT_EQ(r.totalSeconds, 0);
        EXPECT_TRUE(r.years.empty());
    }
}

TEST_F(StatisticsNotifierTest, UndecodableSamplesCountWithoutFiguresAndStayUncached)
{
    const std::string good = stores.store(StatsDiveSpec{.temperatureC = 11, .number = 1});
    const std::string bad = stores.store(StatsDiveSpec{.startUtc = 1709377200, .temperatureC = 3, .number = 2});
    // Breaks the stored temperatures of the colder dive. At 3 degrees it would be the coldest
    // record if its figures were used, so the 11 expected below shows that they were not.
    stores.sync->execute("UPDATE dive_samples SET temperature_blob = 'not base64!' WHERE id = ?", {bad});

    DebugLines debug;
    auto n = notifier();
    load(*n);
    ASSERT_TRUE(n->result());
    EXPECT_FALSE(n->loading());
    EXPECT_EQ(n->result()->diveCount, 2);
    EXPECT_EQ(n->result()->coldest->value, analysis::RecordValue(11.0));
    const std::string ids[] = {good, bad};
    const auto rows = stores.derived.getByIds(ids);
    EXPECT_EQ(rows.count(good), 1U);
    EXPECT_EQ(rows.count(bad), 0U);
    const auto lines = debug.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines.front().rfind("Statistics: samples of " + bad + " unreadable: ", 0), 0U) << lines.front();

    // Not cached, so tried again next time.
    auto again = notifier();
    load(*again);
    // One decode, not two: the good dive comes from its row and just the broken one is tried
    // again.
    EXPECT_EQ(counting->decodes, 1);
}

TEST_F(StatisticsNotifierTest, FailedLoadKeepsLoadingAndWritesOneDebugLine)
{
    stores.store(StatsDiveSpec{});
    stores.app.connection().execute("DROP TABLE dive_derived_stats");

    DebugLines debug;
    auto n = notifier();
    QSignalSpy spy(n.get(), &StatisticsNotifier::changed);
    load(*n);
    // A failed load does not reach the loaded state: loading() stays true and no second
    // notification follows, although load() itself returns normally.
    EXPECT_TRUE(n->loading());
    EXPECT_FALSE(n->result());
    EXPECT_EQ(spy.count(), 1); // the loading notification only
    EXPECT_EQ(n->resultForScope(StatsScope::ofYear(2024)).diveCount, 0);
    const auto lines = debug.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines.front().rfind("Statistics load failed: ", 0), 0U) << lines.front();
}

TEST_F(StatisticsNotifierTest, NotifierDestroyedMidLoadIsLeftAlone)
{
    for (int i = 1; i <= 3; ++i)
        stores.store(StatsDiveSpec{.startUtc = 1709290800 + i * 86400, .number = i});
    auto n = notifier();
    int calls = 0;
    QObject listener;
    QObject::connect(n.get(), &StatisticsNotifier::changed, &listener, [&calls] { ++calls; });
    (void)n->load();
    // The call above runs up to its first wait and gives one notification. Dropping the task does
    // not stop the coroutine, so it is still pending when the notifier goes.
    EXPECT_TRUE(n->loading());
    n.reset();
    QTest::qWait(200);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stores.cachedRows(), 0); // the abandoned figures are not written
}

TEST_F(StatisticsNotifierTest, FirstLoadDecodesOffTheWindowThreadAndReportsProgressPerBatch)
{
    constexpr int kDives = 70; // more than one batch
    for (int i = 1; i <= kDives; ++i)
        stores.store(StatsDiveSpec{.startUtc = 1709290800 + i * 86400, .temperatureC = 10, .number = i});
    auto source = std::make_unique<ThreadNotingSource>(stores.dives, stores.annotations);
    ThreadNotingSource& noting = *source;
    StatisticsNotifier n(std::move(source), stores.derived);
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    QObject::connect(&n, &StatisticsNotifier::changed, &n, [&] {
        if (n.progress())
            seen.emplace_back(n.progress()->done, n.progress()->total);
    });
    load(n);
    EXPECT_FALSE(noting.readOnWindowThread);
    ASSERT_GE(seen.size(), 3U);
    EXPECT_EQ(seen.front(), std::make_pair(std::int64_t{0}, std::int64_t{kDives}));
    EXPECT_EQ(seen.back(), std::make_pair(std::int64_t{kDives}, std::int64_t{kDives}));
    // Pairs compare by the done count first, so sorted means that it does not go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_FALSE(n.progress()); // gone once loaded
    ASSERT_TRUE(n.result());
    EXPECT_EQ(n.result()->diveCount, kDives);
    EXPECT_EQ(stores.cachedRows(), kDives);

    // Served from the cache: nothing to decode, so no progress at all.
    StatisticsNotifier again(std::make_unique<DaoStatsDiveSource>(stores.dives, stores.annotations), stores.derived);
    bool progressed = false;
    QObject::connect(&again, &StatisticsNotifier::changed, &again, [&] { progressed |= again.progress().has_value(); });
    load(again);
    EXPECT_FALSE(progressed);
    EXPECT_EQ(again.result()->diveCount, kDives);
}

TEST_F(StatisticsNotifierTest, SiteNamesAreThoseOfTheDivesAskedForAsStored)
{
    const std::string named = stores.store(StatsDiveSpec{.number = 1});
    const std::string unnamed = stores.store(StatsDiveSpec{.startUtc = 1709377200, .number = 2});
    const std::string other = stores.store(StatsDiveSpec{.startUtc = 1709463600, .number = 3});
    stores.setSite(named, "Blue Hole");
    stores.setSite(unnamed, std::nullopt);
    stores.setSite(other, "Not asked for");
    DaoStatsDiveSource source(stores.dives, stores.annotations);

    // A long list (every dive of a long log) and a short one give the same.
    const std::vector<std::string> few = {named, unnamed, "no-notes"};
    std::vector<std::string> many = few;
    // Adds unknown ids until there are 1201, which is 1198 on top of the three above. They must
    // neither fail the lookup nor add names.
    for (std::size_t i = 0; many.size() <= 1200; ++i)
        many.push_back("no-such-dive-" + std::to_string(i));
    // A braced list needs one element type, and the address of the non-const list is a different
    // pointer type from that of the const one, hence the cast.
    for (const std::vector<std::string>* ids : {&few, static_cast<const std::vector<std::string>*>(&many)}) {
        const StatsSiteNames names = source.loadSiteNames(*ids);
        // Three outcomes are kept apart: a stored name, a dive whose site is unset, which is
        // present without a value, and an id without notes, which is absent.
        EXPECT_EQ(names.size(), 2U) << ids->size();
        ASSERT_EQ(names.count(named), 1U) << ids->size();
        EXPECT_EQ(names.at(named), std::optional<std::string>("Blue Hole"));
        ASSERT_EQ(names.count(unnamed), 1U) << ids->size();
        EXPECT_EQ(names.at(unnamed), std::nullopt);
        EXPECT_EQ(names.count(other), 0U);
    }
    EXPECT_TRUE(source.loadSiteNames({}).empty());
}

TEST_F(StatisticsNotifierTest, DisposedNotifierNotifiesNoMore)
{
    stores.store(StatsDiveSpec{});
    auto n = notifier();
    QSignalSpy spy(n.get(), &StatisticsNotifier::changed);
    QCoro::Task<> running = n->load();
    n->dispose();
    QCoro::waitFor(std::move(running));
    // Just the notification for the start of loading. The load is let run to its end first, so a
    // late one would have been counted.
    EXPECT_EQ(spy.count(), 1);
}

} // namespace
} // namespace kb::ui
