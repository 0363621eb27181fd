// The sync health service against the test backend: the report read and
// rated (the test table shapes it per account), failed polls keeping the last
// slots, the cluster's own slots, polling that follows the session, and polls
// that end after the service is gone.
#include "sync/cloud/cloud_test_support.h"

#include "support/debug_lines.h"
#include "support/qt/manual_flow_clock.h"
#include "support/qt/run_task.h"
#include "sync/cloud/sync_health_client.h"
#include "sync/cloud/sync_health_service.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace kb::cloud {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of `SyncHealthSlot`. A failed comparison then prints a slot as "(lost, 10 MB)" instead of its
// raw bytes.
void PrintTo(const SyncHealthSlot& slot, std::ostream* out)
{
    *out << "(" << slot.walStatus.toStdString() << ", " << slot.retainedMb << " MB)";
}
} // namespace kb::cloud

namespace kb::test {
namespace {

using cloud::SyncHealthService;
using cloud::SyncHealthSeverity;
using cloud::SyncHealthSlot;
using cloud::SyncHealthSnapshot;

// 300,000 ms. Tests pass this time by advancing a manual clock, so none of them waits for it.
constexpr std::chrono::milliseconds kInterval{std::chrono::seconds(300)};
// Start of the debug line a failed poll writes; the tests append the expected reason to it.
const QString kPollFailed = QStringLiteral("SyncHealthService poll failed: ");

// Builds one report row. An undefined value leaves its key out, while a null value is written as
// an explicit null. A `{}` argument is a null `QJsonValue`, so it takes the second path.
QJsonObject slotRow(const char* name, const QJsonValue& status, const QJsonValue& retainedMb)
{
    QJsonObject row{{"slot_name", name}, {"active", true}};
    if (!status.isUndefined())
        row.insert("wal_status", status);
    if (!retainedMb.isUndefined())
        row.insert("retained_mb", retainedMb);
    return row;
}

// Expected value for comparisons. It carries a status and a size but no slot name, so rows named
// "a" and "b" are told apart by those two values.
SyncHealthSlot slot(const char* status, qint64 mb) { return SyncHealthSlot{QString::fromLatin1(status), mb}; }

// One account on a lane whose health report the test writes, and a service
// over the real client that polls it.
struct HealthRig {
    explicit HealthRig(const TestBackendLane& lane, std::shared_ptr<ManualFlowClock> flowClock = nullptr)
        : rig(lane.config())
        , owner(rig.signUpFresh(&email).user.id)
        , clock(flowClock ? std::move(flowClock) : std::make_shared<ManualFlowClock>())
        , service(std::make_unique<SyncHealthService>(std::make_shared<cloud::SupabaseSyncHealthClient>(rig.client),
                                                      kInterval, clock))
    {
    }

    /// Makes `rows` the account's report; a null row is left out of it.
    void report(const QJsonArray& rows)
    {
        // The old rows go first because ids are built from the index: after a two-row report, a
        // one-row report would overwrite row 0 and leave row 1 behind. A failing ASSERT here
        // leaves this method but not the calling test, which would go on to poll whatever was
        // stored.
        ASSERT_TRUE(QCoro::waitFor(
            rig.client.remove(QStringLiteral("sync_health_test_slots"), QStringLiteral("owner_id"), owner)));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // The owner id plus the index keeps the rows of one report apart. `position` records
            // the array order, which the expectations on `allSlots` and on the first of the worst
            // slots depend on.
            const auto written = QCoro::waitFor(rig.client.upsert(
                QStringLiteral("sync_health_test_slots"),
                QJsonObject{{"id", owner + QString::number(i)},
                            {"owner_id", owner},
                            {"position", static_cast<int>(i)},
                            {"report_row", rows.at(i)}}));
            ASSERT_TRUE(written) << written.error().text().toStdString();
        }
    }

    // Waits for one poll to end and returns what the service then holds. A service without a
    // snapshot yields a default one here, so a test that must tell the two apart asks
    // `service->snapshot()` itself.
    SyncHealthSnapshot poll()
    {
        runTask(service->pollOnce());
        return service->snapshot().value_or(SyncHealthSnapshot{});
    }

    ClientRig rig;
    // Must stay declared before `owner`: members are initialised in declaration order, and the
    // sign-up that initialises `owner` writes the address into this string. It is kept for signing
    // in again later.
    QString email;
    QString owner;
    std::shared_ptr<ManualFlowClock> clock;
    // Declared last and so destroyed first, while the client and the clock it was built on still
    // exist.
    std::unique_ptr<SyncHealthService> service;
};

// Parses rows directly, without a backend. Each case expects either a slot or an
// `std::invalid_argument` whose message names the offending key.
TEST(SyncHealthSlotJson, ReadsTheReportRowOrNamesTheKeyItRefuses)
{
    struct Case {
        const char* name;
        QJsonObject row;
        std::optional<SyncHealthSlot> expected; // none: refused
        // The message after its common prefix; read when `expected` is empty.
        const char* refusal = "";
    };
    // JSON text has no infinity, so this value can reach `fromJson` just as an in-memory
    // `QJsonValue`.
    const double inf = std::numeric_limits<double>::infinity();
    // The size cases sit on the edges of the conversion to `qint64`. Doubles just below 2^63 are
    // 1024 apart, so 9223372036854774784 is the largest that fits and 2^63 itself is refused.
    // Fractions are cut towards zero: 767.9 gives 767 and -0.5 gives 0. Absent or null fields
    // become "unknown" and 0, but a missing or null slot name is refused.
    const Case cases[] = {
        {"fraction_dropped", slotRow("s", "reserved", 767.9), slot("reserved", 767)},
        {"absent_keys", QJsonObject{{"slot_name", "s"}}, slot("unknown", 0)},
        {"nulls_count_as_absent",
         QJsonObject{{"slot_name", "s"}, {"active", QJsonValue::Null}, {"wal_status", QJsonValue::Null},
                     {"retained_mb", QJsonValue::Null}},
         slot("unknown", 0)},
        {"largest_below_2_63", slotRow("s", "extended", 9223372036854774784.0),
         slot("extended", 9223372036854774784LL)},
        {"negative_truncates_towards_zero", slotRow("s", "reserved", -0.5), slot("reserved", 0)},
        {"no_slot_name", QJsonObject{{"wal_status", "lost"}}, std::nullopt, "slot_name is not a text"},
        {"null_slot_name", QJsonObject{{"slot_name", QJsonValue::Null}}, std::nullopt, "slot_name is not a text"},
        {"numeric_slot_name", QJsonObject{{"slot_name", 7}}, std::nullopt, "slot_name is not a text"},
        {"active_as_text", QJsonObject{{"slot_name", "s"}, {"active", "yes"}}, std::nullopt,
         "active is not a boolean"},
        {"status_as_number", slotRow("s", 3, 1), std::nullopt, "wal_status is not a text"},
        {"size_as_text", slotRow("s", "lost", "12"), std::nullopt, "retained_mb is not a number"},
        {"size_2_63", slotRow("s", "lost", 9223372036854775808.0), std::nullopt,
         "retained_mb is not a finite number within the 64-bit range"},
        {"size_minus_1e30", slotRow("s", "lost", -1e30), std::nullopt,
         "retained_mb is not a finite number within the 64-bit range"},
        {"size_infinite", slotRow("s", "lost", inf), std::nullopt,
         "retained_mb is not a finite number within the 64-bit range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(SyncHealthSlot::fromJson(c.row), *c.expected);
            continue;
        }
        // The matcher calls the lambda itself, and checks both the exception type and the whole
        // message.
        EXPECT_THAT([&] { (void)SyncHealthSlot::fromJson(c.row); },
                    testing::ThrowsMessage<std::invalid_argument>(
                        testing::StrEq(std::string("sync_health_check row: ") + c.refusal)));
    }
}

// Covers both ways to a rating. A lost slot is critical even at 10 MB, while a reserved one is
// rated by size: a warning from 256 MB, critical from 768 MB. On a tie the earlier slot stays the
// worst.
TEST(SyncHealthService, RatesTheReportAndKeepsTheFirstOfTheWorstSlots)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    HealthRig health(lane);
    struct Case {
        const char* name;
        QJsonArray rows;
        SyncHealthSeverity severity;
        std::optional<SyncHealthSlot> worst;
        std::vector<SyncHealthSlot> allSlots;
    };
    // Sizes are rated after the fraction is cut, so 767.9 counts as 767 and is still a warning,
    // and 255.5 counts as 255 and is ok. The empty report needs its one null row: an account with
    // no rows at all gets the cluster's own slots, as TheClustersOwnSlotsAreHealthy relies on.
    const Case cases[] = {
        {"lost_after_a_warning", QJsonArray{slotRow("a", "extended", 300), slotRow("b", "lost", 10)},
         SyncHealthSeverity::critical, slot("lost", 10), {slot("extended", 300), slot("lost", 10)}},
        {"first_of_two_critical", QJsonArray{slotRow("a", QJsonValue::Undefined, 800), slotRow("b", "lost", {})},
         SyncHealthSeverity::critical, slot("unknown", 800), {slot("unknown", 800), slot("lost", 0)}},
        {"just_under_768", QJsonArray{slotRow("a", "reserved", 767.9)}, SyncHealthSeverity::warn,
         slot("reserved", 767), {slot("reserved", 767)}},
        {"at_768", QJsonArray{slotRow("a", "reserved", 768)}, SyncHealthSeverity::critical, slot("reserved", 768),
         {slot("reserved", 768)}},
        {"just_under_256", QJsonArray{slotRow("a", "reserved", 255.5)}, SyncHealthSeverity::ok, std::nullopt,
         {slot("reserved", 255)}},
        {"a_later_warning_does_not_replace_a_critical_slot",
         QJsonArray{slotRow("a", "reserved", 900), slotRow("b", "reserved", 400)}, SyncHealthSeverity::critical,
         slot("reserved", 900), {slot("reserved", 900), slot("reserved", 400)}},
        {"empty_report", QJsonArray{QJsonValue::Null}, SyncHealthSeverity::ok, std::nullopt, {}},
    };
    // One service runs through all cases, so a rating or worst slot left over from the case before
    // would show up as a mismatch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        health.report(c.rows);
        const SyncHealthSnapshot snapshot = health.poll();
        EXPECT_EQ(snapshot.severity, c.severity);
        EXPECT_EQ(snapshot.worstSlot, c.worst);
        EXPECT_EQ(snapshot.allSlots, c.allSlots);
        EXPECT_FALSE(snapshot.fetchFailed);
    }
}

// After a failure the snapshot mixes old and new: the slots and the worst slot come from the last
// good poll, while the severity drops to ok and `fetchFailed` is set.
TEST(SyncHealthService, AFailedPollKeepsTheLastSlotsRatedOkAndSaysWhy)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    HealthRig health(lane);
    health.report(QJsonArray{slotRow("a", "extended", 300), slotRow("b", "lost", 10)});
    const SyncHealthSnapshot good = health.poll();
    // The baseline has to be critical, or the drop to ok below would prove nothing.
    ASSERT_EQ(good.severity, SyncHealthSeverity::critical);

    struct Case {
        const char* name;
        QJsonArray rows;
        const char* error;
    };
    // Two cases put a valid lost row before the bad one. Its 10 MB must not appear in the
    // snapshot, since one bad row refuses the whole report.
    const Case cases[] = {
        {"row_without_slot_name",
         QJsonArray{slotRow("a", "lost", 10), QJsonObject{{"wal_status", "lost"}, {"retained_mb", 1}}},
         "sync_health_check row: slot_name is not a text"},
        {"row_not_an_object", QJsonArray{slotRow("a", "lost", 10), "lost"},
         "sync_health_check row 1 is not an object"},
        {"size_beyond_64_bits", QJsonArray{slotRow("a", "lost", 1e30)},
         "sync_health_check row: retained_mb is not a finite number within the 64-bit range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        health.report(c.rows);
        // Created after the report is written, so the single line expected below comes from the
        // poll.
        DebugLines debug;
        QSignalSpy changed(health.service.get(), &SyncHealthService::changed);
        const SyncHealthSnapshot failed = health.poll();
        EXPECT_TRUE(failed.fetchFailed);
        EXPECT_EQ(failed.severity, SyncHealthSeverity::ok);
        EXPECT_EQ(failed.allSlots, good.allSlots);
        EXPECT_EQ(failed.worstSlot, good.worstSlot);
        // A failure is announced too, even in the later cases, where the poll before it had also
        // failed.
        EXPECT_EQ(changed.count(), 1);
        ASSERT_EQ(debug.lines.size(), 1U);
        EXPECT_EQ(debug.lines.front(), kPollFailed.toStdString() + c.error);
    }

    // A refused call fails the same way; the next good report is rated
    // afresh.
    QCoro::waitFor(health.rig.client.signOut());
    {
        DebugLines debug;
        EXPECT_TRUE(health.poll().fetchFailed);
        ASSERT_EQ(debug.lines.size(), 1U);
        // `rfind` with position 0 tests for a prefix; the rest of the text is left open.
        EXPECT_EQ(debug.lines.front().rfind(kPollFailed.toStdString() + "BackendError(", 0), 0U) << debug.lines.front();
    }
    ASSERT_TRUE(QCoro::waitFor(health.rig.client.signInWithPassword(health.email, kPassword)));
    health.report(QJsonArray{slotRow("a", "reserved", 500)});
    const SyncHealthSnapshot again = health.poll();
    EXPECT_FALSE(again.fetchFailed);
    EXPECT_EQ(again.severity, SyncHealthSeverity::warn);
    // 500 MB lies between the two limits, so the kept critical rating is replaced by a warning,
    // and the old lost slot is gone.
    EXPECT_EQ(again.worstSlot, slot("reserved", 500));
}

TEST(SyncHealthService, TheClustersOwnSlotsAreHealthy)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    // No `report()` follows, so the account has no rows of its own and the call answers with the
    // cluster's slots.
    HealthRig health(lane);

    // The fixture's slots: the replication service's logical one and a
    // standby's physical one that reserves WAL.
    const auto raw = QCoro::waitFor(health.rig.client.rpc(QStringLiteral("sync_health_check"), {}));
    ASSERT_TRUE(raw) << raw.error().text().toStdString();
    // The standby is looked up in the raw answer because the snapshot's slots are not compared by
    // name. Comparing the whole list also fails if the standby is missing or listed twice.
    QStringList physical;
    for (const QJsonValue& row : raw.value().toArray())
        if (row["slot_name"].toString() == QLatin1String("replica_standby"))
            physical << row["wal_status"].toString();
    EXPECT_EQ(physical, QStringList{QStringLiteral("reserved")});

    const SyncHealthSnapshot snapshot = health.poll();
    EXPECT_FALSE(snapshot.fetchFailed);
    EXPECT_EQ(snapshot.severity, SyncHealthSeverity::ok);
    EXPECT_FALSE(snapshot.worstSlot);
    EXPECT_EQ(snapshot.allSlots.size(), 2U);
    for (const SyncHealthSlot& each : snapshot.allSlots) {
        EXPECT_EQ(each.walStatus, QStringLiteral("reserved"));
        EXPECT_LT(each.retainedMb, cloud::kSyncHealthWarnMb);
    }
}

TEST(SyncHealthService, PollsWhileASessionLastsAndAtOnceAfterSignIn)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    HealthRig health(lane);
    health.report(QJsonArray{slotRow("a", "reserved", 300)});
    // The lane's count keeps growing through the test, so the expected totals run 1, 2, 3 and 4.
    const auto polls = [&] { return lane.countRequests(QStringLiteral("rpc/sync_health_check")); };
    // Gives an unwanted poll the chance to start before the count is checked again.
    const auto settle = [&] { QCoreApplication::processEvents(); };

    // Signed in: a poll at once, then one every interval.
    QSignalSpy changed(health.service.get(), &SyncHealthService::changed);
    // The account is already signed in, so following the session starts the service straight away.
    const QMetaObject::Connection follow = cloud::followBackendSession(*health.service, health.rig.client);
    EXPECT_TRUE(health.service->running());
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(health.service->snapshot()->severity, SyncHealthSeverity::warn);
    health.service->start(); // already running: nothing more
    // One millisecond short of the interval, at 299,999 ms, nothing may be due; the single
    // millisecond added next triggers the second poll.
    health.clock->advanceBy(kInterval.count() - 1);
    settle();
    EXPECT_EQ(polls(), 1);
    health.clock->advanceBy(1);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(polls(), 2);
    health.clock->advanceBy(kInterval.count());
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(polls(), 3);

    // Signed out: the timer is gone and the last rating stays.
    ASSERT_TRUE(QCoro::waitFor(health.rig.client.signOut()));
    EXPECT_FALSE(health.service->running());
    EXPECT_EQ(health.clock->pendingCount(), 0U);
    // Three intervals would bring three more polls if a timer had survived the sign-out.
    health.clock->advanceBy(3 * kInterval.count());
    settle();
    EXPECT_EQ(polls(), 3);
    EXPECT_EQ(health.service->snapshot()->severity, SyncHealthSeverity::warn);

    // Signed in again: a poll at once.
    ASSERT_TRUE(QCoro::waitFor(health.rig.client.signInWithPassword(health.email, kPassword)));
    EXPECT_TRUE(health.service->running());
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(polls(), 4);

    // A refreshed token keeps it running without an extra poll.
    ASSERT_TRUE(QCoro::waitFor(health.rig.client.refreshSession()));
    settle();
    EXPECT_TRUE(health.service->running());
    EXPECT_EQ(polls(), 4);
    QObject::disconnect(follow);
}

TEST(SyncHealthService, APollEndingAfterTheServiceIsGoneTouchesNothing)
{
    TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    HealthRig health(lane);
    health.report(QJsonArray{slotRow("a", "lost", 10)});
    // Set after the report is written, so that the delay holds back the poll replies and leaves
    // them in flight while the service is disposed of or destroyed.
    lane.configure(QJsonObject{{"latency_ms", 300}});
    DebugLines debug;

    // Disposed mid-poll: no snapshot, no announcement, no timer.
    int announced = 0;
    // Context object of both connections. Declared after `announced`, it is destroyed first, which
    // cuts the connections before the counter they refer to goes.
    QObject listener;
    QObject::connect(health.service.get(), &SyncHealthService::changed, &listener, [&] { ++announced; });
    health.service->start();
    health.service->dispose();
    health.service->start(); // disposed: stays stopped
    EXPECT_FALSE(health.service->running());
    // Shows that the request really reached the backend, so the checks below cover a reply that
    // came too late and not a poll that was never sent.
    ASSERT_TRUE(spinUntil([&] { return lane.countRequests(QStringLiteral("rpc/sync_health_check")) == 1; }));
    // Twice the latency, with the event loop running, so the late reply can arrive and be handled.
    QTest::qWait(600);
    EXPECT_EQ(announced, 0);
    EXPECT_FALSE(health.service->snapshot());

    // Destroyed mid-poll: the reply lands on nothing.
    auto other = std::make_unique<SyncHealthService>(
        std::make_shared<cloud::SupabaseSyncHealthClient>(health.rig.client), kInterval, health.clock);
    QObject::connect(other.get(), &SyncHealthService::changed, &listener, [&] { ++announced; });
    other->start();
    other.reset();
    // The second request on the lane is the one sent by `other`, which no longer exists by now.
    ASSERT_TRUE(spinUntil([&] { return lane.countRequests(QStringLiteral("rpc/sync_health_check")) == 2; }));
    QTest::qWait(600);
    EXPECT_EQ(announced, 0);
    // Both services share this clock, so zero covers the timers of the disposed one and the
    // destroyed one.
    EXPECT_EQ(health.clock->pendingCount(), 0U);
    // A poll cut off this way is not logged as a failed one.
    EXPECT_TRUE(debug.lines.empty());
}

} // namespace
} // namespace kb::test
