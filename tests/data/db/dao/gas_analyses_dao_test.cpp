/*
 * Tests the gas analysis dao on the fixture's database: what an add or edit stores, how rows from
 * other writers are read, which numbers are refused, and how the session limits the list. A
 * typical test varies one shared sample, writes it through the dao, then checks the raw SQL row as
 * well as the model read back, so matching faults in writing and reading cannot cancel out. The
 * dao shares the base fixture's session and clock, so signing in or out or moving nowMs changes
 * what later calls do. The session starts as user-1.
 */
#include "data/db/dao/gas_analyses_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <QSignalSpy>
#include <QTest>

#include "dao_test_support.h"
#include "data/db/sync/sync_watch.h"

namespace kb::db {
namespace {

using test::QueuedChange;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kAnalysisNaN = std::numeric_limits<double>::quiet_NaN();

model::EpochMillis atGasAnalysesDao(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

// Builds a valid but awkward analysis: the blank analyst and padded notes exercise trimming, while
// tempC and baroHpa stay unset. Tests change single fields of it.
model::NewGasAnalysis analysis(std::int64_t analysedAtMs, std::optional<std::string> cylinderId = std::nullopt)
{
    model::NewGasAnalysis a;
    a.cylinderId = std::move(cylinderId);
    a.analysedBy = "  ";
    a.analysedAt = atGasAnalysesDao(analysedAtMs);
    a.o2Percent = 31.8;
    a.hePercent = 0;
    a.fillPressureBar = 210.5;
    a.modPpo2s = {1.4, 1.6};
    a.stable = true;
    a.notes = "  topped up  ";
    a.desiredMix = model::DesiredMix{32, 0};
    a.gasRole = model::GasRole::diluent;
    a.needsSignoff = true;
    a.captureSource = model::CaptureSource::usbOk;
    a.analysedFor = "Ann";
    return a;
}

std::vector<std::string> idsOf(const std::vector<model::GasAnalysis>& list)
{
    std::vector<std::string> ids;
    for (const model::GasAnalysis& a : list) {
        ids.push_back(a.id);
    }
    return ids;
}

class GasAnalysesDaoTest : public test::DaoTestBase {
protected:
    // Reads the row by plain SQL, past the dao's owner and deletion filters, so soft-deleted rows
    // and rows of other users can be checked too.
    [[nodiscard]] SqlRow stored(const std::string& id)
    {
        return sync->get("SELECT * FROM gas_analyses WHERE id = ?", {id});
    }

    void addCylinder(const std::string& id, SqlValue label, bool deleted = false, SqlValue role = {})
    {
        sync->execute("INSERT INTO cylinders (id, label, role, created_at, updated_at, deleted_at) "
                      "VALUES (?, ?, ?, 1, 1, ?)",
                      {id, label, role, deleted ? SqlValue(std::int64_t{9}) : SqlValue()});
    }

    GasAnalysesDao dao{*sync, session, clock};
};

TEST_F(GasAnalysesDaoTest, AddStoresTrimmedTextsAndReadsBack)
{
    const std::string id = dao.add(analysis(5000));
    ASSERT_EQ(id.size(), 36u);
    const SqlRow row = stored(id);
    // The sample's two blanks trim to nothing, which is stored as null and not as an empty text.
    EXPECT_TRUE(row.isNull("analysed_by"));
    EXPECT_EQ(row.text("notes"), "topped up");
    EXPECT_EQ(row.text("mod_ppo2s"), "[1.4,1.6]");
    EXPECT_EQ(row.integer("target_o2_percent"), 32);
    EXPECT_EQ(row.text("gas_role"), "diluent");
    EXPECT_EQ(row.text("capture_source"), "usb_ok");
    EXPECT_EQ(row.optText("owner_id"), "user-1");
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.integer("sync_status"), 0);
    EXPECT_EQ(row.integer("created_at"), kStartMs);
    EXPECT_TRUE(row.isNull("deleted_at"));
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PUT", "gas_analyses", id}));

    const std::vector<model::GasAnalysis> list = dao.list();
    ASSERT_EQ(list.size(), 1u);
    const model::GasAnalysis& got = list.front();
    EXPECT_EQ(got.analysedAt, atGasAnalysesDao(5000));
    EXPECT_EQ(got.o2Percent, 31.8);
    EXPECT_EQ(got.fillPressureBar, 210.5);
    EXPECT_FALSE(got.tempC);
    EXPECT_THAT(got.modPpo2s, ElementsAre(1.4, 1.6));
    EXPECT_TRUE(got.stable);
    EXPECT_EQ(got.targetO2Percent, 32);
    EXPECT_EQ(got.targetHePercent, 0);
    EXPECT_EQ(got.gasRole, model::GasRole::diluent);
    EXPECT_TRUE(got.needsSignoff);
    EXPECT_EQ(got.captureSource, model::CaptureSource::usbOk);
    EXPECT_EQ(got.analysedFor, "Ann");
    EXPECT_FALSE(got.cylinderLabel);
}

TEST_F(GasAnalysesDaoTest, StoredValuesOfOtherWritersRead)
{
    // Owner user-1 matches the signed-in user; otherwise the list would leave the row out. The odd
    // values show the fallbacks: a null time reads as the epoch, a null o2_percent as 0 but a null
    // target as no value, a null role as bailout, the source 'bridge' as screen, null flags as
    // false and the unparsable 'oops' as an empty list.
    sync->execute("INSERT INTO gas_analyses (id, owner_id, analysed_at, o2_percent, he_percent, target_o2_percent, "
                  "target_he_percent, gas_role, capture_source, stable, needs_signoff, mod_ppo2s) VALUES "
                  "('x', 'user-1', NULL, NULL, 35, 32.9, NULL, NULL, 'bridge', NULL, NULL, 'oops')");
    const model::GasAnalysis got = dao.list().at(0);
    EXPECT_EQ(got.analysedAt, atGasAnalysesDao(0));
    EXPECT_EQ(got.o2Percent, 0.0);
    EXPECT_EQ(got.hePercent, 35.0);
    EXPECT_EQ(got.targetO2Percent, 32); // truncated
    EXPECT_FALSE(got.targetHePercent);
    EXPECT_EQ(got.gasRole, model::GasRole::bailout);
    EXPECT_EQ(got.captureSource, model::CaptureSource::screen);
    EXPECT_FALSE(got.stable);
    EXPECT_FALSE(got.needsSignoff);
    EXPECT_TRUE(got.modPpo2s.empty());
}

TEST_F(GasAnalysesDaoTest, AnalysisWithoutWantedMixStoresNoTargets)
{
    model::NewGasAnalysis a = analysis(1);
    a.desiredMix.reset();
    a.captureSource = model::CaptureSource::screen;
    const std::string id = dao.add(a);
    EXPECT_TRUE(stored(id).isNull("target_o2_percent"));
    EXPECT_TRUE(stored(id).isNull("target_he_percent"));
    EXPECT_TRUE(stored(id).isNull("capture_source"));
    EXPECT_FALSE(dao.list().at(0).targetO2Percent);
}

struct TargetCase {
    const char* name;
    const char* storedSql; // SQL literal for target_o2_percent
};

// Values an integer cannot hold must fail the read before any conversion.
const TargetCase kBadTargets[] = {
    {"positive_infinity", "9e999"},
    {"negative_infinity", "-9e999"},
    {"beyond_int", "3000000000"},
    {"huge_real", "1e300"},
    {"text", "'abc'"},
};

// A fraction such as 32.9 is cut to 32, but 3000000000 lies beyond 2147483647, the largest 32-bit
// int. Converting an infinity or an out-of-range real to int is undefined in C++, so the read has
// to throw first.
TEST_F(GasAnalysesDaoTest, TargetsAnIntCannotHoldFailTheReadWithATypeError)
{
    session.signOut(); // the rows have no owner
    for (const TargetCase& c : kBadTargets) {
        SCOPED_TRACE(c.name);
        // Lets every case reuse the id 'x' and ties a throw to the row of its own case.
        sync->execute("DELETE FROM gas_analyses");
        // Written as a download would be: a local write of an infinity is refused.
        sync->applyDownloaded([&](SyncWriteContext& tx) {
            // The literal is spliced into the statement because SQLite turns 9e999 into infinity
            // while parsing it.
            tx.execute(std::string("INSERT INTO gas_analyses (id, analysed_at, o2_percent, he_percent, "
                                   "target_o2_percent) VALUES ('x', 1, 21, 0, ") +
                       c.storedSql + ")");
        });
        EXPECT_THROW((void)dao.list(), ColumnTypeError);
    }
}

struct NonFiniteCase {
    const char* name;
    // Puts one bad number into an otherwise valid analysis. The lambdas capture nothing, which
    // lets them convert to this plain function pointer.
    void (*spoil)(model::NewGasAnalysis&);
    const char* message;
};

// Covers NaN and both infinities. The list case puts its NaN second, after a valid 1.4, so a check
// of the first element alone would miss it.
const NonFiniteCase kNonFinite[] = {
    {"o2_nan", [](model::NewGasAnalysis& a) { a.o2Percent = kAnalysisNaN; }, "o2Percent is not a finite number"},
    {"he_inf", [](model::NewGasAnalysis& a) { a.hePercent = kInf; }, "hePercent is not a finite number"},
    {"fill_nan", [](model::NewGasAnalysis& a) { a.fillPressureBar = kAnalysisNaN; }, "fillPressureBar is not a finite number"},
    {"temp_inf", [](model::NewGasAnalysis& a) { a.tempC = -kInf; }, "tempC is not a finite number"},
    {"baro_nan", [](model::NewGasAnalysis& a) { a.baroHpa = kAnalysisNaN; }, "baroHpa is not a finite number"},
    {"mod_nan",
     [](model::NewGasAnalysis& a) {
         a.modPpo2s = {1.4, kAnalysisNaN};
     },
     "modPpo2s is not a finite number"},
};

TEST_F(GasAnalysesDaoTest, NonFiniteNumbersAreRefusedNamingTheFieldAndNothingIsWritten)
{
    // A good row goes in first as the target for the edit below; clearing the queue then makes a
    // later entry proof that a refused call still wrote.
    const std::string id = dao.add(analysis(1));
    clearQueue();
    for (const NonFiniteCase& c : kNonFinite) {
        SCOPED_TRACE(c.name);
        model::NewGasAnalysis a = analysis(2);
        c.spoil(a);
        EXPECT_THAT([&] { (void)dao.add(a); }, ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
        // The record id differs per case, so addFromBridge cannot answer false for a known record
        // instead of checking the numbers.
        EXPECT_THAT([&] { (void)dao.addFromBridge("rec-" + std::string(c.name), a); },
                    ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
    }
    model::GasAnalysisEdit edit;
    edit.fillPressureBar = kAnalysisNaN;
    EXPECT_THAT([&] { (void)dao.saveEdit(*dao.find(id), edit); },
                ThrowsMessage<std::invalid_argument>(StrEq("fillPressureBar is not a finite number")));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gas_analyses"), 1);
    EXPECT_EQ(stored(id).integer("version"), 1);
    EXPECT_TRUE(queue().empty());
}

TEST_F(GasAnalysesDaoTest, BridgeRecordsAreStoredOnceEvenAfterDeletion)
{
    model::NewGasAnalysis a = analysis(1);
    a.bridgeRecordId = "rec-7";
    a.captureSource = model::CaptureSource::bridgeOk;
    // The record id doubles as the row id, as the read of "rec-7" below shows, and a repeat
    // returns false without writing.
    EXPECT_TRUE(dao.addFromBridge("rec-7", a));
    EXPECT_FALSE(dao.addFromBridge("rec-7", a));
    EXPECT_EQ(stored("rec-7").text("bridge_record_id"), "rec-7");
    // Soft deletion marks the row but keeps it, so the id stays taken and a repeated delivery
    // cannot bring the analysis back.
    dao.softDelete("rec-7");
    EXPECT_FALSE(dao.addFromBridge("rec-7", a));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gas_analyses"), 1);
    EXPECT_TRUE(dao.list().empty());
    EXPECT_THAT(
        queue(),
        ElementsAre(QueuedChange{"PUT", "gas_analyses", "rec-7"}, QueuedChange{"PATCH", "gas_analyses", "rec-7"}));
}

TEST_F(GasAnalysesDaoTest, ListFiltersByOwnerOnlyWhenSignedInAndJoinsTheCylinder)
{
    addCylinder("cyl-live", std::string("Dil 1"));
    addCylinder("cyl-deleted", std::string("Old O2"), true);
    // The times are out of insertion order, so the newest-first sorting shows: 4000, 3000, 2000,
    // 1000, 500.
    const std::string mine = dao.add(analysis(3000, "cyl-live"));
    const std::string orphan = dao.add(analysis(2000, "cyl-missing"));
    const std::string onDeleted = dao.add(analysis(4000, "cyl-deleted"));
    session.signIn("user-2");
    const std::string theirs = dao.add(analysis(1000));
    session.signOut();
    const std::string nobody = dao.add(analysis(500));

    // Signed out, the owner filter is off and the rows of user-1, user-2 and nobody come back
    // together. Once user-1 signs in below, the row without an owner drops out as well.
    EXPECT_THAT(idsOf(dao.list()), ElementsAre(onDeleted, mine, orphan, theirs, nobody));
    session.signIn("user-1");
    const std::vector<model::GasAnalysis> own = dao.list();
    EXPECT_THAT(idsOf(own), ElementsAre(onDeleted, mine, orphan));
    // A deleted cylinder still lends its label and is flagged, whereas a missing one gives neither
    // label nor flag and its analysis stays listed.
    EXPECT_EQ(own[0].cylinderLabel, "Old O2");
    EXPECT_TRUE(own[0].cylinderDeleted);
    EXPECT_EQ(own[1].cylinderLabel, "Dil 1");
    EXPECT_FALSE(own[1].cylinderDeleted);
    EXPECT_FALSE(own[2].cylinderLabel);
    EXPECT_FALSE(own[2].cylinderDeleted);
    EXPECT_THAT(idsOf(dao.list(std::string("cyl-live"))), ElementsAre(mine));

    // One analysis alone reads as the list gives it, or not at all where
    // the list would leave it out.
    ASSERT_TRUE(dao.find(mine));
    EXPECT_EQ(dao.find(mine)->id, mine);
    EXPECT_EQ(dao.find(mine)->cylinderLabel, "Dil 1");
    EXPECT_FALSE(dao.find(theirs));
    dao.softDelete(mine);
    EXPECT_FALSE(dao.find(mine));
    EXPECT_FALSE(dao.find("no-such-id"));
    session.signOut();
    EXPECT_EQ(dao.find(theirs)->id, theirs);
}

TEST_F(GasAnalysesDaoTest, EditsAndSignOffRaiseTheVersionButKeepTheOwner)
{
    const std::string id = dao.add(analysis(1, "c1"));
    // This copy stays at version 1 for both edits below, and the second one is accepted although
    // the row has moved on to version 2.
    const model::GasAnalysis loaded = *dao.find(id);
    // Another user makes the edits, so a save that wrote the current user as owner would show up
    // in the owner checks.
    session.signIn("user-2");
    nowMs += 100;

    model::GasAnalysisEdit edit;
    edit.desiredMix = model::DesiredMix{21, 35};
    edit.gasRole = model::GasRole::bailout;
    edit.analysedBy = " Bo ";
    edit.notes = " ";
    edit.fillPressureBar = 180;
    (void)dao.saveEdit(loaded, edit);
    SqlRow row = stored(id);
    EXPECT_EQ(row.integer("target_o2_percent"), 21);
    EXPECT_EQ(row.integer("target_he_percent"), 35);
    EXPECT_EQ(row.text("gas_role"), "bailout");
    EXPECT_EQ(row.text("analysed_by"), "Bo");
    EXPECT_TRUE(row.isNull("notes"));
    // The edit replaces the cylinder too: it names none, so the stored c1 is cleared.
    EXPECT_TRUE(row.isNull("cylinder_id"));
    EXPECT_EQ(row.real("fill_pressure_bar"), 180.0);
    EXPECT_EQ(row.integer("needs_signoff"), 1); // no sign-off: kept
    EXPECT_EQ(row.integer("version"), 2);
    EXPECT_EQ(row.integer("updated_at"), kStartMs + 100);
    EXPECT_EQ(row.optText("owner_id"), "user-1");

    edit.signOff = true;
    (void)dao.saveEdit(loaded, edit);
    EXPECT_EQ(stored(id).integer("needs_signoff"), 0);
    dao.setNeedsSignoff(id, true);
    EXPECT_EQ(stored(id).integer("needs_signoff"), 1);
    dao.setNeedsSignoff(id, false);
    row = stored(id);
    EXPECT_EQ(row.integer("needs_signoff"), 0);
    // One step per write: the add gives 1, the two edits 2 and 3, the two sign-off calls 4 and 5.
    EXPECT_EQ(row.integer("version"), 5);
    EXPECT_EQ(row.optText("owner_id"), "user-1");

    // An unknown id is passed over without an exception and without creating a row.
    dao.setNeedsSignoff("missing", false);
    dao.softDelete("missing");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gas_analyses"), 1);
}

TEST_F(GasAnalysesDaoTest, CylinderChoicesIgnoreCaseAndNameUnlabelledOnes)
{
    addCylinder("c-b", std::string("b"), false, std::string("diluent"));
    addCylinder("c-a", std::string("A"));
    addCylinder("c-null", SqlValue());
    addCylinder("c-gone", std::string("Gone"), true);
    // The unlabelled cylinder comes first because sorting goes by its null label; by the fallback
    // name "Cylinder" it would fall between A and b. The deleted one is left out and the role
    // passes through as stored text.
    EXPECT_THAT(dao.listCylinderChoices(),
                ElementsAre(model::CylinderChoice{"c-null", "Cylinder", std::nullopt},
                            model::CylinderChoice{"c-a", "A", std::nullopt},
                            model::CylinderChoice{"c-b", "b", "diluent"}));
}

TEST_F(GasAnalysesDaoTest, WatchTicksOnListenAndAfterAWrite)
{
    auto watch = dao.watchChanges();
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    // The first tick arrives without a write. Waiting for it before the add keeps the two apart,
    // as ticks close together could merge into one.
    ASSERT_TRUE(ticks.wait(1000));
    (void)dao.add(analysis(1));
    // A busy machine may deliver late: wait for the tick, then for any extra.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 2);
}

} // namespace
} // namespace kb::db
