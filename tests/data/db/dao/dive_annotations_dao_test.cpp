/*
 * Exercises the DAO that stores one annotation per dive, running it against a real test database
 * and checking the result through the DAO, by raw SQL on the row, and in the queue of changes
 * waiting for upload. Most tests build a model with one helper, hand it to the DAO, then compare
 * version, timestamps and queue entries with what the write should have left. Raw INSERT
 * statements set up rows that the DAO itself would not write, to pin how reads treat odd data. The
 * later tests give the save a loaded and an edited copy while a second writer changes the row in
 * between, so the order of load, foreign write and save matters in them. The fixture's clock,
 * session and database are shared by the DAO and the test body, which moves time or signs out
 * between calls.
 */
#include "data/db/dao/dive_annotations_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <limits>
#include <thread>

#include "dao_test_support.h"
#include "data/db/sync/sync_watch.h"

namespace kb::db {
namespace {

using test::QueuedChange;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

// The creation time given to the models. The DAO is expected to keep it as it is, while updated_at
// must come from the fixture's clock.
constexpr std::int64_t kCreatedMs = 1717000000000;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

model::EpochMillis atDiveAnnotationsDao(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

// A new annotation as the screens make one: version 1, pending.
model::DiveAnnotation fresh(const std::string& diveId)
{
    // Both times get the same value on purpose: a stored updated_at of kStartMs then shows that
    // the DAO stamped the row itself and did not copy the model's time.
    return model::DiveAnnotation(diveId, atDiveAnnotationsDao(kCreatedMs), atDiveAnnotationsDao(kCreatedMs));
}

// Adds the DAO under test and a raw row reader to the shared database fixture.
class DiveAnnotationsDaoTest : public test::DaoTestBase {
protected:
    // Reads the row past the DAO, with no filter on deleted_at, so a test can look at soft-deleted
    // rows and at columns the model converts. The owner and the scaled coordinates, for instance,
    // are checked here.
    [[nodiscard]] SqlRow stored(const std::string& diveId)
    {
        return sync->get("SELECT * FROM dive_annotations WHERE dive_id = ?", {diveId});
    }

    // Built from the base class's members in a default initializer, so the base constructor must
    // already have opened the database; opening it in SetUp would be too late for this
    // dereference.
    DiveAnnotationsDao dao{*sync, session, clock};
};

// The row's id is the dive id, which is what makes a second upsert for the same dive land on the
// same row. The first write goes to the queue as a PUT and the second as a PATCH.
TEST_F(DiveAnnotationsDaoTest, FirstUpsertInsertsAndTheSecondRaisesTheVersionKeepingCreatedAt)
{
    dao.upsert(fresh("d1"));
    SqlRow row = stored("d1");
    EXPECT_EQ(row.text("id"), "d1");
    EXPECT_EQ(row.optText("owner_id"), "user-1");
    EXPECT_EQ(row.integer("version"), 1);
    EXPECT_EQ(row.integer("sync_status"), 1);
    EXPECT_EQ(row.integer("created_at"), kCreatedMs);
    EXPECT_EQ(row.integer("updated_at"), kStartMs);

    // Each field set here differs from the stored one, to tell apart what an update takes from the
    // model and what it decides itself: version goes from 1 to 2 and not to 9, created_at does not
    // become 5, but the sync status is taken over.
    model::DiveAnnotation second = fresh("d1");
    second.version = 9; // ignored by an update
    second.createdAt = atDiveAnnotationsDao(5);
    second.syncStatus = model::SyncStatus::synced;
    // Time moves and the user signs out before the second write, so the update must read the clock
    // and the session afresh. The row ends one minute later than the first write, and its owner
    // becomes NULL.
    nowMs += 60000;
    session.signOut();
    dao.upsert(second);
    row = stored("d1");
    EXPECT_EQ(row.integer("version"), 2);
    EXPECT_EQ(row.integer("created_at"), kCreatedMs);
    EXPECT_EQ(row.integer("updated_at"), kStartMs + 60000);
    EXPECT_EQ(row.integer("sync_status"), 0); // the model's status is written
    EXPECT_TRUE(row.isNull("owner_id"));
    EXPECT_THAT(
        queue(),
        ElementsAre(QueuedChange{"PUT", "dive_annotations", "d1"}, QueuedChange{"PATCH", "dive_annotations", "d1"}));
}

// Sets each field to a value of its own, so that two columns swapped in the write or the read
// would show. Zero for surge and an empty weight description are in the set because they must come
// back as values and not as none.
TEST_F(DiveAnnotationsDaoTest, EveryFieldRoundTrips)
{
    model::DiveAnnotation a = fresh("d1");
    a.siteName = "Blue Hole";
    // Coordinates are stored as whole hundred-thousandths of a degree. 12.345678 becomes 1234567.8
    // and rounds to 1234568, which reads back as 12.34568, so the round trip is exact only to five
    // decimals.
    a.siteLatitude = 12.345678;
    // Chosen to fall on a half: -45.000015 scales to -4500001.5, which must go to -4500002 and not
    // up to -4500001.
    a.siteLongitude = -45.000015;
    a.notes = "vis 20 m";
    a.buddies = {"Ann", "Bob"};
    a.tags = {"wreck"};
    a.rating = 4;
    a.conditions = "calm";
    a.divemaster = "Cy";
    a.displayDecoAlgorithm = "vpmb";
    a.userDiveNumber = 311;
    a.suit = "Drysuit";
    a.undersuit = "Fleece";
    a.weightSystem = "Harness";
    a.dpv = "Scooter";
    a.camera = "GoPro";
    a.visibility = 3;
    a.wavesize = 1;
    a.current = 2;
    a.surge = 0;
    a.chill = 5;
    a.airTempC = 21.5;
    a.waterTempC = 9;
    a.weights = {{2.5, "belt"}, {1, ""}};
    a.deletedAt = std::nullopt;
    dao.upsert(a);

    const SqlRow row = stored("d1");
    EXPECT_EQ(row.integer("site_latitude_e5"), 1234568);
    EXPECT_EQ(row.integer("site_longitude_e5"), -4500002); // half away from zero
    EXPECT_EQ(row.text("buddies_json"), R"(["Ann","Bob"])");
    // The stored text is compared byte by byte, so key order and the 1.0 written for a whole
    // number are part of what this pins, as is the empty description being written out and not
    // dropped.
    EXPECT_EQ(row.text("weights_json"),
              R"([{"weight_kg":2.5,"description":"belt"},{"weight_kg":1.0,"description":""}])");

    const std::optional<model::DiveAnnotation> got = dao.get("d1");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->siteName, "Blue Hole");
    EXPECT_EQ(got->siteLatitude, 12.34568);
    EXPECT_EQ(got->siteLongitude, -45.00002);
    EXPECT_EQ(got->notes, "vis 20 m");
    EXPECT_THAT(got->buddies, ElementsAre("Ann", "Bob"));
    EXPECT_THAT(got->tags, ElementsAre("wreck"));
    EXPECT_EQ(got->rating, 4);
    EXPECT_EQ(got->conditions, "calm");
    EXPECT_EQ(got->divemaster, "Cy");
    EXPECT_EQ(got->displayDecoAlgorithm, "vpmb");
    EXPECT_EQ(got->userDiveNumber, 311);
    EXPECT_EQ(got->suit, "Drysuit");
    EXPECT_EQ(got->undersuit, "Fleece");
    EXPECT_EQ(got->weightSystem, "Harness");
    EXPECT_EQ(got->dpv, "Scooter");
    EXPECT_EQ(got->camera, "GoPro");
    EXPECT_EQ(got->visibility, 3);
    EXPECT_EQ(got->wavesize, 1);
    EXPECT_EQ(got->current, 2);
    EXPECT_EQ(got->surge, 0);
    EXPECT_EQ(got->chill, 5);
    EXPECT_EQ(got->airTempC, 21.5);
    EXPECT_EQ(got->waterTempC, 9.0);
    EXPECT_THAT(got->weights, ElementsAre(model::Weight{2.5, "belt"}, model::Weight{1, ""}));
    // The creation time comes back from the model's value and the update time from the clock,
    // although the model carried the same value in both.
    EXPECT_EQ(got->createdAt, atDiveAnnotationsDao(kCreatedMs));
    EXPECT_EQ(got->updatedAt, atDiveAnnotationsDao(kStartMs));
    EXPECT_EQ(got->version, 1);
    EXPECT_EQ(got->syncStatus, model::SyncStatus::pending);
}

// An upsert replaces the whole annotation: a field that is none in the model clears its column and
// does not mean "leave as it is". Empty lists are stored as NULL, not as the text of an empty
// array.
TEST_F(DiveAnnotationsDaoTest, NoneAndEmptyListsClearStoredValues)
{
    model::DiveAnnotation a = fresh("d1");
    a.notes = "old notes";
    a.buddies = {"Ann"};
    a.weights = {{2, "belt"}};
    a.siteLatitude = 1.0;
    dao.upsert(a);

    // The fresh model has none of the four values set above, so this write has to clear all of
    // them.
    dao.upsert(fresh("d1"));
    const SqlRow row = stored("d1");
    EXPECT_TRUE(row.isNull("notes"));
    EXPECT_TRUE(row.isNull("buddies_json"));
    EXPECT_TRUE(row.isNull("weights_json"));
    EXPECT_TRUE(row.isNull("site_latitude_e5"));
    const std::optional<model::DiveAnnotation> got = dao.get("d1");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->buddies.empty());
    EXPECT_FALSE(got->notes);
}

// A deleted annotation keeps its row, and the upsert for the same dive reuses it. That is why the
// version goes on to 2 and the table ends with two rows and not three.
TEST_F(DiveAnnotationsDaoTest, UpsertRevivesASoftDeletedRowAndReadsSkipDeletedRows)
{
    model::DiveAnnotation deleted = fresh("d1");
    deleted.deletedAt = atDiveAnnotationsDao(kStartMs - 1);
    dao.upsert(deleted);
    dao.upsert(fresh("d2"));
    EXPECT_FALSE(dao.get("d1"));
    // One deleted, one live and one id without a row: the two that have no live annotation are
    // left out of the result, not returned as empty entries.
    const std::vector<std::string> ids{"d1", "d2", "unknown"};
    auto many = dao.getAnnotationsForDives(ids);
    EXPECT_EQ(many.size(), 1u);
    EXPECT_TRUE(many.contains("d2"));

    // The model has no deletion time, so writing it clears deleted_at, and the dive can be read
    // again.
    dao.upsert(fresh("d1"));
    const SqlRow row = stored("d1");
    EXPECT_TRUE(row.isNull("deleted_at"));
    EXPECT_EQ(row.integer("version"), 2);
    EXPECT_TRUE(dao.get("d1"));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_annotations"), 2);
}

// A live row without a site name still gets an entry, with none as its value, so callers can tell
// a dive that has an unnamed annotation from one that has no annotation. Blanks around a name are
// kept.
TEST_F(DiveAnnotationsDaoTest, SiteNamesOfLiveRowsAreReadAsStoredAndDeletedRowsAreLeftOut)
{
    model::DiveAnnotation named = fresh("d1");
    named.siteName = "  Blue Hole ";
    dao.upsert(named);
    dao.upsert(fresh("d2")); // no site name
    model::DiveAnnotation deleted = fresh("d3");
    deleted.siteName = "Gone";
    deleted.deletedAt = atDiveAnnotationsDao(kStartMs - 1);
    dao.upsert(deleted);

    const auto names = dao.liveSiteNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at("d1"), std::optional<std::string>("  Blue Hole "));
    EXPECT_EQ(names.at("d2"), std::nullopt);

    // Written by raw SQL because the row needs a NULL dive_id. The read must then fail as a whole
    // and not skip the row.
    sync->execute("INSERT INTO dive_annotations (id, dive_id, site_name, created_at, updated_at) "
                  "VALUES ('bad', NULL, 'Nowhere', 1, 1)");
    EXPECT_THROW((void)dao.liveSiteNames(), ColumnTypeError);
}

TEST_F(DiveAnnotationsDaoTest, ManyIdsAreReadInChunks)
{
    // More ids than one statement binds, the wanted ones spread over chunks.
    std::vector<std::string> ids;
    // The three wanted dives sit at places 3, 777 and 1233, the last being the final id of the
    // list, so a chunk loop that stopped early or dropped its short last chunk would lose one.
    for (int i = 0; i < 1234; ++i) {
        ids.push_back("dive-" + std::to_string(i));
    }
    const std::vector<UserDiveNumber> numbers{{"dive-3", 1}, {"dive-777", 2}, {"dive-1233", 3}};
    // No annotations exist yet, so setting the numbers has to create the three rows. The other
    // 1231 ids have none and must be missing from the result.
    dao.setUserDiveNumbers(numbers);
    const auto got = dao.getAnnotationsForDives(ids);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.at("dive-777").userDiveNumber, 2);
    EXPECT_EQ(got.at("dive-1233").userDiveNumber, 3);
}

TEST_F(DiveAnnotationsDaoTest, AnEmptyIdListRunsNoQuery)
{
    sync->execute("DROP TABLE dive_annotations"); // any statement would now fail
    EXPECT_TRUE(dao.getAnnotationsForDives({}).empty());
}

// A row whose bookkeeping columns are NULL and whose lists are malformed still reads: version
// falls back to 1, the status to synced, an object in place of a list gives an empty one, and a
// bad member among the weights is skipped while its neighbour is kept.
TEST_F(DiveAnnotationsDaoTest, BookkeepingAndListColumnsReadLeniently)
{
    sync->execute(
        "INSERT INTO dive_annotations (id, dive_id, buddies_json, tags_json, weights_json, created_at, "
        "updated_at, version, sync_status) VALUES ('d1', 'd1', ?, ?, ?, 1, 2, NULL, NULL)",
        {std::string(R"("[\"a\",\"b\"]")"), std::string("{\"a\":1}"), std::string(R"([3, {"weight_kg": 4}])")});
    const std::optional<model::DiveAnnotation> got = dao.get("d1");
    ASSERT_TRUE(got);
    EXPECT_THAT(got->buddies, ElementsAre("a", "b")); // a JSON string holding the array
    EXPECT_TRUE(got->tags.empty());
    // Of the two members, the number 3 is no weight and is dropped. The object has no description
    // and gets an empty one.
    EXPECT_THAT(got->weights, ElementsAre(model::Weight{4, ""}));
    EXPECT_EQ(got->version, 1);
    EXPECT_EQ(got->syncStatus, model::SyncStatus::synced);
}

// One stored text and the list it must read as. An empty expected list stands both for a truly
// empty array and for text that is refused as a whole.
struct ListCase {
    const char* name;
    const char* stored;
    // Buddy lists are all or nothing: a number beside "a" empties the list, where the weights in
    // the test above lose just the bad member.
    std::vector<std::string> expected;
};

// Stored buddy lists as any writer may have left them: the plain form is
// read by a shortcut, everything else by the full JSON decoder, and both must
// agree with the lenient rules.
const ListCase kListCases[] = {
    {"empty_array", "[]", {}},
    {"blanks_around", " [ \"a\" ,\n\"b c\" ] ", {"a", "b c"}},
    {"escaped_quote", R"(["a\"b","\u00e9"])", {"a\"b", "\xC3\xA9"}},
    {"non_ascii", "[\"\xC3\xA9t\xC3\xA9\"]", {"\xC3\xA9t\xC3\xA9"}},
    {"trailing_comma", R"(["a",])", {}},
    {"trailing_text", R"(["a"] x)", {}},
    {"number_member", R"(["a", 1])", {}},
    {"unterminated", R"(["a)", {}},
    {"string_holding_array", R"("[\"a\"]")", {"a"}},
    {"object", R"({"a":1})", {}},
    {"control_character", "[\"a\tb\"]", {}},
};

// Each text is read by the single get and by the read for many dives, so that the two paths cannot
// come to differ in how they decode a list.
TEST_F(DiveAnnotationsDaoTest, StoredBuddyListsReadByTheLenientRules)
{
    const std::vector<std::string> id{"d1"};
    for (const ListCase& c : kListCases) {
        SCOPED_TRACE(c.name);
        // All cases use the same id, so the last case's row has to go before the next is inserted.
        sync->execute("DELETE FROM dive_annotations");
        sync->execute("INSERT INTO dive_annotations (id, dive_id, buddies_json, created_at, updated_at) "
                      "VALUES ('d1', 'd1', ?, 1, 2)",
                      {std::string(c.stored)});
        EXPECT_EQ(dao.get("d1")->buddies, c.expected);
        EXPECT_EQ(dao.getAnnotationsForDives(id).at("d1").buddies, c.expected);
    }
}

// The leniency has a limit: a NULL update time is an error, unlike a NULL version or status, and
// it fails the read for many dives as well as the single one.
TEST_F(DiveAnnotationsDaoTest, AMalformedRowFailsTheReadWithATypeError)
{
    sync->execute("INSERT INTO dive_annotations (id, dive_id, created_at, updated_at) VALUES ('d1', 'd1', 1, NULL)");
    EXPECT_THROW((void)dao.get("d1"), ColumnTypeError);
    const std::vector<std::string> ids{"d1"};
    EXPECT_THROW((void)dao.getAnnotationsForDives(ids), ColumnTypeError);
}

// One way to spoil an annotation and the exact text of the refusal it must cause.
struct NonFiniteCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything. They can
    // still use kNaN and kInf, which are constants at namespace scope.
    void (*spoil)(model::DiveAnnotation&);
    const char* message;
};

// 1e300 is finite, so it passes the first check, but it cannot be stored as a whole number of
// hundred-thousandths of a degree. It therefore gets the range message and not the finite one.
const NonFiniteCase kNonFiniteCases[] = {
    {"latitude_nan", [](model::DiveAnnotation& a) { a.siteLatitude = kNaN; }, "siteLatitude is not a finite number"},
    {"longitude_inf", [](model::DiveAnnotation& a) { a.siteLongitude = -kInf; },
     "siteLongitude is not a finite number"},
    {"latitude_huge", [](model::DiveAnnotation& a) { a.siteLatitude = 1e300; }, "siteLatitude is out of range"},
    {"air_nan", [](model::DiveAnnotation& a) { a.airTempC = kNaN; }, "airTempC is not a finite number"},
    {"water_inf", [](model::DiveAnnotation& a) { a.waterTempC = kInf; }, "waterTempC is not a finite number"},
    {"weight_nan",
     [](model::DiveAnnotation& a) {
         a.weights = {{kNaN, "belt"}};
     },
     "weights is not a finite number"},
};

// A good row is stored first, so that a refused update would show as a raised version, a changed
// temperature or a queue entry.
TEST_F(DiveAnnotationsDaoTest, NonFiniteNumbersAreRefusedNamingTheFieldAndNothingIsWritten)
{
    model::DiveAnnotation original = fresh("d1");
    original.airTempC = 20;
    dao.upsert(original);
    clearQueue();
    for (const NonFiniteCase& c : kNonFiniteCases) {
        SCOPED_TRACE(c.name);
        // Starts anew in each round. Were one model reused, an earlier bad field would still be
        // there and could be the one that is named.
        model::DiveAnnotation spoiled = fresh("d1");
        c.spoil(spoiled);
        EXPECT_THAT([&] { dao.upsert(spoiled); }, ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
    }
    EXPECT_EQ(stored("d1").integer("version"), 1);
    EXPECT_EQ(stored("d1").real("air_temp_c"), 20.0);
    EXPECT_TRUE(queue().empty());
}

// The result has one text per annotation in the order given, empty where the write went through
// and otherwise the reason. A refused entry in the middle must not stop the one after it.
TEST_F(DiveAnnotationsDaoTest, AGroupIsWrittenTogetherAndARefusedOneFailsAlone)
{
    dao.upsert(fresh("d1"));
    clearQueue();
    model::DiveAnnotation updated = fresh("d1");
    updated.notes = "second visit";
    model::DiveAnnotation added = fresh("d2");
    added.buddies = {"Kim"};
    model::DiveAnnotation spoiled = fresh("d3");
    spoiled.airTempC = kNaN;
    // The refused annotation stands between an insert and an update, so the two results and the
    // two queue entries show that both neighbours were written, in the group's order.
    const std::vector<model::DiveAnnotation> group{added, spoiled, updated};

    EXPECT_THAT(dao.upsertAll(group), ElementsAre("", "airTempC is not a finite number", ""));

    EXPECT_EQ(stored("d1").integer("version"), 2);
    EXPECT_EQ(stored("d1").optText("notes"), "second visit");
    EXPECT_EQ(dao.get("d2")->buddies, std::vector<std::string>{"Kim"});
    EXPECT_FALSE(dao.get("d3").has_value());
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PUT", "dive_annotations", "d2"},
                                     QueuedChange{"PATCH", "dive_annotations", "d1"}));
    EXPECT_THAT(dao.upsertAll(std::vector<model::DiveAnnotation>{spoiled}), ElementsAre(testing::Not("")));
}

// Every field a dive's page edits, with a way to give it one of a few
// distinct values (0: what was stored first, 1: another writer's, 2: the
// diver's, 3: the other writer's second change).
struct PageField {
    // Must equal the name in the DAO's own field list, since it is used both to find the
    // comparison there and to match the names a save reports.
    std::string name;
    // Changes this one field and leaves the others alone. Latitude and longitude count as a single
    // field, so their setter moves both.
    std::function<void(model::DiveAnnotation&, int)> set;
};

// The order must be that of the DAO's field list, because the save test compares the two lists of
// names place by place.
std::vector<PageField> pageFields()
{
    using A = model::DiveAnnotation;
    // The setters capture this helper by value, as they are called long after this function has
    // returned.
    const auto text = [](int v) { return std::string("value ") + std::to_string(v); };
    return {
        {"site name", [=](A& a, int v) { a.siteName = text(v); }},
        {"site position", [](A& a, int v) { a.siteLatitude = 10.5 + v; a.siteLongitude = -20.25 - v; }},
        {"notes", [=](A& a, int v) { a.notes = text(v); }},
        {"divemaster", [=](A& a, int v) { a.divemaster = text(v); }},
        {"buddy list", [=](A& a, int v) { a.buddies = {"Ann", text(v)}; }},
        {"tags", [=](A& a, int v) { a.tags = {text(v)}; }},
        {"rating", [](A& a, int v) { a.rating = v + 1; }},
        {"conditions", [=](A& a, int v) { a.conditions = text(v); }},
        {"visibility", [](A& a, int v) { a.visibility = v; }},
        {"wave size", [](A& a, int v) { a.wavesize = v; }},
        {"current", [](A& a, int v) { a.current = v; }},
        {"surge", [](A& a, int v) { a.surge = v; }},
        {"chill", [](A& a, int v) { a.chill = v; }},
        {"air temperature", [](A& a, int v) { a.airTempC = 20.5 + v; }},
        {"water temperature", [](A& a, int v) { a.waterTempC = 8.5 + v; }},
        {"suit", [=](A& a, int v) { a.suit = text(v); }},
        {"undersuit", [=](A& a, int v) { a.undersuit = text(v); }},
        {"weight system", [=](A& a, int v) { a.weightSystem = text(v); }},
        {"DPV", [=](A& a, int v) { a.dpv = text(v); }},
        {"camera", [=](A& a, int v) { a.camera = text(v); }},
        {"weights", [](A& a, int v) { a.weights = {{2.0 + v, "belt"}}; }},
        {"deco algorithm", [](A& a, int v) { a.displayDecoAlgorithm = "alg" + std::to_string(v); }},
        {"dive number", [](A& a, int v) { a.userDiveNumber = 100 + v; }},
    };
}

// Finds the DAO's own comparison for a field, so tests judge equality as the merge does. The
// reference points into the DAO's list and relies on that list outliving the call. An unknown name
// throws, which fails the test at once.
const MergeField<model::DiveAnnotation>& fieldNamed(const std::string& name)
{
    for (const auto& f : DiveAnnotationsDao::editedFields())
        if (f.name == name)
            return f;
    throw std::logic_error("no field " + name);
}

TEST_F(DiveAnnotationsDaoTest, SaveEditWritesOnlyWhatTheDiverChangedOverAnotherWritersChange)
{
    const std::vector<PageField> table = pageFields();
    // The table covers what the page edits: a field added there and not here fails.
    std::vector<std::string> names;
    for (const auto& f : DiveAnnotationsDao::editedFields())
        names.push_back(f.name);
    std::vector<std::string> tableNames;
    for (const PageField& f : table)
        tableNames.push_back(f.name);
    // Stops here on a difference, since the rounds below look fields up by these names and would
    // report errors that only confuse.
    ASSERT_EQ(tableNames, names);

    for (std::size_t i = 0; i < table.size(); ++i) {
        const PageField& a = table[i];
        // Pairs each field with the next one, and the last with the first, so every field is once
        // the one changed elsewhere and once the one changed by the diver.
        const PageField& b = table[(i + 1) % table.size()];
        SCOPED_TRACE(a.name + " changed elsewhere, " + b.name + " by the diver");
        // A dive of its own for each round keeps the expected versions the same: 1 for the first
        // write, 2 for the other writer, 3 for the save.
        const std::string dive = "dive-" + std::to_string(i);
        model::DiveAnnotation first = fresh(dive);
        for (const PageField& f : table)
            f.set(first, 0);
        dao.upsert(first);

        // Another writer changes A; the diver changes B and saves.
        const model::DiveAnnotation loaded = *dao.get(dive);
        // Made from the same loaded copy as the diver's edit, so the two differ from it in one
        // field each. The upsert then writes the whole row before the save is made.
        model::DiveAnnotation theirs = loaded;
        a.set(theirs, 1);
        dao.upsert(theirs);
        model::DiveAnnotation edited = loaded;
        b.set(edited, 2);
        // The save gets the copy as loaded and the copy as edited. What differs between them is
        // the diver's change; the rest must come from the row as it is now, not from the edited
        // copy, which still holds the old value of the other field.
        DiveAnnotationSave saved = dao.saveEdit({loaded, {}}, {edited, {}});
        EXPECT_THAT(saved.changed, ElementsAre(b.name));
        EXPECT_TRUE(saved.overwritten.empty());
        model::DiveAnnotation now = *dao.get(dive);
        EXPECT_TRUE(fieldNamed(a.name).same(now, theirs)) << "the other writer's change was lost";
        EXPECT_TRUE(fieldNamed(b.name).same(now, edited)) << "the diver's change was lost";
        EXPECT_EQ(now.version, 3);
        EXPECT_EQ(saved.stored.annotation.version, 3);

        // Both change A: the diver's value is stored and A is named. A set
        // keeps both sides' names instead, and names nothing.
        const model::DiveAnnotation loaded2 = now;
        model::DiveAnnotation theirs2 = loaded2;
        a.set(theirs2, 3);
        dao.upsert(theirs2);
        model::DiveAnnotation edited2 = loaded2;
        a.set(edited2, 2);
        saved = dao.saveEdit({loaded2, {}}, {edited2, {}});
        if (a.name == "buddy list" || a.name == "tags") {
            EXPECT_TRUE(saved.overwritten.empty());
            now = *dao.get(dive);
            const std::vector<std::string> both = {"value 3", "value 2"};
            // Both sides removed "value 1" and each added a name. The stored list goes first and
            // the diver's addition after it, giving value 3 and then value 2, with the shared
            // "Ann" kept in front for buddies.
            const std::vector<std::string> buddies = {"Ann", "value 3", "value 2"};
            EXPECT_EQ(a.name == "tags" ? now.tags : now.buddies, a.name == "tags" ? both : buddies);
            continue;
        }
        EXPECT_THAT(saved.overwritten, ElementsAre(a.name));
        ASSERT_TRUE(saved.found);
        // The value that lost is handed back in found, so a caller can still show what was
        // replaced.
        EXPECT_TRUE(fieldNamed(a.name).same(*saved.found, theirs2));
        now = *dao.get(dive);
        EXPECT_TRUE(fieldNamed(a.name).same(now, edited2));
        EXPECT_TRUE(fieldNamed(b.name).same(now, edited)) << "an untouched field went back";
    }
}

// The cylinder choices are merged per gas mix, by the map's key, and live apart from the
// annotation row: saving them does not move the annotation's version.
TEST_F(DiveAnnotationsDaoTest, SaveEditMergesEachGasMixsCylinderAndWritesNothingUnchanged)
{
    model::DiveAnnotation a = fresh("d1");
    a.rating = 2;
    dao.upsert(a);
    const model::DiveAnnotation loaded = *dao.get("d1");
    const DiveAnnotationRecord before{loaded, {{0, "cyl-a"}, {1, "cyl-b"}}};
    // Stores the two cylinder choices by a save whose annotation is unchanged, which leaves the
    // version at 1 for the checks below.
    dao.saveEdit({loaded, {}}, before);
    clearQueue();

    // Nothing changed: no row is written, no version moves, nothing is queued.
    DiveAnnotationSave saved = dao.saveEdit(before, before);
    EXPECT_TRUE(saved.changed.empty());
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(stored("d1").integer("version"), 1);

    // Another writer moves mix 1; the diver moves mix 0: both stay.
    DiveAnnotationRecord theirs = before;
    theirs.cylinderForMix[1] = "cyl-c";
    dao.saveEdit(before, theirs);
    DiveAnnotationRecord mine = before;
    // Choosing no cylinder is a value too: the mix stays in the map with none and does not vanish
    // from it.
    mine.cylinderForMix[0] = std::nullopt;
    // Still gives the copy loaded before the other save. Measured against that, the diver changed
    // mix 0 alone, so cyl-c on mix 1 must survive.
    saved = dao.saveEdit(before, mine);
    EXPECT_THAT(saved.changed, ElementsAre("cylinder assignment"));
    EXPECT_TRUE(saved.overwritten.empty());
    using Map = std::map<std::int64_t, std::optional<std::string>>;
    EXPECT_EQ(saved.stored.cylinderForMix, (Map{{0, std::nullopt}, {1, "cyl-c"}}));
    EXPECT_EQ(dao.getRecord("d1").second, saved.stored.cylinderForMix);
    EXPECT_EQ(stored("d1").integer("version"), 1) << "the annotation was not touched";

    // Both move mix 1: the diver's choice is stored and named.
    DiveAnnotationRecord again = saved.stored;
    again.cylinderForMix[1] = "cyl-d";
    DiveAnnotationRecord elsewhere = saved.stored;
    elsewhere.cylinderForMix[1] = "cyl-e";
    // The result is dropped on purpose, so that saved.stored goes on being the copy both sides
    // started from when the next line saves over it.
    dao.saveEdit(saved.stored, elsewhere);
    saved = dao.saveEdit(saved.stored, again);
    EXPECT_THAT(saved.overwritten, ElementsAre("cylinder assignment"));
    EXPECT_EQ(saved.stored.cylinderForMix.at(1), "cyl-d");
}

TEST_F(DiveAnnotationsDaoTest, SaveEditRefusesANonFiniteValueAndWritesANewAnnotationWhole)
{
    // A dive without a stored annotation gets the page's new one.
    model::DiveAnnotation created = fresh("d1");
    model::DiveAnnotation edited = created;
    edited.tags = {"wreck"};
    // No row exists, so there is nothing to merge with and found stays empty. The reported change
    // is still measured between the two copies, which gives just the tags.
    DiveAnnotationSave saved = dao.saveEdit({created, {}}, {edited, {}});
    EXPECT_THAT(saved.changed, ElementsAre("tags"));
    EXPECT_FALSE(saved.found);
    EXPECT_THAT(dao.get("d1")->tags, ElementsAre("wreck"));

    clearQueue();
    model::DiveAnnotation spoiled = *dao.get("d1");
    spoiled.waterTempC = kNaN;
    // The cylinder change would be fine by itself. It goes in with the bad temperature to show
    // that a refused save leaves out both parts, not just the annotation.
    EXPECT_THROW((void)dao.saveEdit({*dao.get("d1"), {{0, "cyl-a"}}}, {spoiled, {{0, "cyl-b"}}}),
                 std::invalid_argument);
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(dao.getRecord("d1").second.empty());
}

// Every merge over a dive's lists, on the stored rows: the page's save and
// the Subsurface take. The dive holds Old and Pat; another writer changes the
// list while the diver (or the take) changes it too. A removal and an
// addition are two changes on either side, never a rename guessed from
// their places: both sides' changes stay, nothing is named, and the take
// applies.
TEST_F(DiveAnnotationsDaoTest, ListsMergeNameByNameInEverySave)
{
    using Names = std::vector<std::string>;
    using List = std::vector<std::string> model::DiveAnnotation::*;
    // What each side turns the list Old, Pat into, and the list that must be stored in the end.
    struct Case {
        const char* what;
        Names theirs, mine, merged;
    };
    // The merge takes the stored list and applies the diver's removals and additions to it. With
    // Old and Lee stored and Zoe added by the diver, Pat stays gone although the diver's copy
    // still holds it, and the result is Old, Lee, Zoe.
    const std::vector<Case> cases = {
        {"they add Lee, the diver adds Zoe", {"Old", "Pat", "Lee"}, {"Old", "Pat", "Zoe"}, {"Old", "Pat", "Lee", "Zoe"}},
        {"they remove Pat, the diver adds Zoe", {"Old"}, {"Old", "Pat", "Zoe"}, {"Old", "Zoe"}},
        {"they rename Pat to Lee, the diver adds Zoe", {"Old", "Lee"}, {"Old", "Pat", "Zoe"}, {"Old", "Lee", "Zoe"}},
        {"they replace Pat with Dan, the diver removes Pat", {"Old", "Dan"}, {"Old"}, {"Old", "Dan"}},
        {"both remove Pat, they add Dan, the diver adds Carol", {"Old", "Dan"}, {"Old", "Carol"},
         {"Old", "Dan", "Carol"}},
        {"both rename Pat, each their own way", {"Old", "Lee"}, {"Old", "Sam"}, {"Old", "Lee", "Sam"}},
    };
    const std::vector<std::pair<List, std::string>> lists = {{&model::DiveAnnotation::buddies, "buddy list"},
                                                             {&model::DiveAnnotation::tags, "tags"}};
    int n = 0;
    for (const auto& [list, name] : lists) {
        for (const Case& c : cases) {
            for (const bool page : {true, false}) {
                SCOPED_TRACE(name + ", " + c.what + (page ? ", the page's save" : ", the take"));
                // The counter runs across all three loops, so each combination of list, case and
                // way of saving starts from a row of its own.
                const std::string dive = "dive-" + std::to_string(n++);
                model::DiveAnnotation first = fresh(dive);
                first.*list = {"Old", "Pat"};
                dao.upsert(first);
                const model::DiveAnnotation loaded = *dao.get(dive);
                model::DiveAnnotation other = loaded;
                other.*list = c.theirs;
                dao.upsert(other);
                model::DiveAnnotation edited = loaded;
                edited.*list = c.mine;
                if (page) {
                    const DiveAnnotationSave saved = dao.saveEdit({loaded, {}}, {edited, {}});
                    EXPECT_TRUE(saved.overwritten.empty());
                } else {
                    const AnnotationChange change{loaded, edited};
                    // The span looks at the local change without owning it, so the change has to
                    // stay alive through the call. One change in gives one outcome, at index 0.
                    const auto outcomes = dao.applyChanges(std::span(&change, 1));
                    EXPECT_TRUE(outcomes.at(0).applied);
                    EXPECT_TRUE(outcomes.at(0).changedMeanwhile.empty());
                }
                EXPECT_EQ((*dao.get(dive)).*list, c.merged);
            }
        }
    }
}

// Deleted on another device while the page was open: the page's save brings
// nothing back. A page that began a new annotation over one deleted before
// it read writes its own, with none of the deleted one's values.
TEST_F(DiveAnnotationsDaoTest, SaveEditNeverRevivesAnAnnotationDeletedMeanwhile)
{
    model::DiveAnnotation a = fresh("d1");
    a.notes = "old";
    a.buddies = {"Old"};
    dao.upsert(a);
    // The last value marks the annotation as present when the page read it. Together with the row
    // being deleted at save time, it makes the save report the record as gone.
    const DiveAnnotationRecord loaded{*dao.get("d1"), {}, true};
    // The deletion arrives as a downloaded change and not through the DAO, as it would from
    // another device.
    sync->applyDownloaded([](SyncWriteContext& tx) {
        tx.execute("UPDATE dive_annotations SET deleted_at = 5 WHERE id = 'd1'");
    });
    DiveAnnotationRecord edited = loaded;
    edited.annotation.rating = 4;
    // A cylinder choice is part of the edit as well, to check that it is dropped together with the
    // rating.
    edited.cylinderForMix[0] = "cyl-a";
    clearQueue();
    const DiveAnnotationSave saved = dao.saveEdit(loaded, edited);
    EXPECT_TRUE(saved.recordGone);
    EXPECT_TRUE(queue().empty()) << "nothing goes up";
    EXPECT_FALSE(dao.get("d1").has_value());
    EXPECT_TRUE(dao.getRecord("d1").second.empty());

    // The page read none (the row was deleted already) and began anew.
    const model::DiveAnnotation blank = fresh("d1");
    model::DiveAnnotation mine = blank;
    mine.rating = 5;
    // The row is in the same deleted state as before, but the first copy says there was no
    // annotation when the page read it. This makes it a new annotation, and the save goes through.
    const DiveAnnotationSave anew = dao.saveEdit({blank, {}, false}, {mine, {}, true});
    EXPECT_FALSE(anew.recordGone);
    EXPECT_TRUE(anew.stored.live);
    const model::DiveAnnotation now = *dao.get("d1");
    EXPECT_EQ(now.rating, 5);
    EXPECT_FALSE(now.notes.has_value());
    EXPECT_TRUE(now.buddies.empty());
}

// Another connection (as a second process would) saves the dive's notes and
// its cylinder choice together, again and again; every record read meanwhile
// is one of those saves whole, never half of one and half of the next.
TEST_F(DiveAnnotationsDaoTest, GetRecordReadsOneSaveWholeWhileAnotherConnectionSaves)
{
    model::DiveAnnotation a = fresh("d1");
    a.notes = "0";
    // Notes and cylinder must agree before the thread starts, because a read made before the first
    // of its saves is compared too.
    dao.upsert(a);
    (void)dao.saveEdit({*dao.get("d1"), {}}, {*dao.get("d1"), {{0, "0"}}});
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Opened inside the thread on the same file, so the writer shares no connection with the
        // reading side and only the database's own transactions keep the two apart.
        const auto other = openPowerSyncDatabase(dir.file("powersync.db"));
        for (int i = 1; i <= 300; ++i) {
            // Both updates share one transaction. With two, a reader could rightly see the new
            // notes beside the old cylinder, and the test would prove nothing.
            other->writeTransaction([i](SyncWriteContext& tx) {
                tx.execute("UPDATE dive_annotations SET notes = ? WHERE id = 'd1'", {std::to_string(i)});
                tx.execute("UPDATE dive_cylinders SET cylinder_id = ? WHERE dive_id = 'd1'", {std::to_string(i)});
            });
        }
        done = true;
    });
    int reads = 0;
    int mixed = 0;
    while (!done) {
        const auto [annotation, cylinders] = dao.getRecord("d1");
        ++reads;
        // A missing annotation counts as a mixed read as well, and the check also keeps the
        // comparison from dereferencing none.
        if (!annotation || annotation->notes != cylinders.at(0)) {
            ++mixed;
        }
    }
    // The thread uses done and the fixture by reference, so it must have ended before the test
    // goes on to its checks and leaves.
    writer.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    // Read once more after the join, since the loop may have ended without seeing the last of the
    // 300 saves.
    const auto [annotation, cylinders] = dao.getRecord("d1");
    EXPECT_EQ(annotation->notes, "300");
    EXPECT_EQ(cylinders.at(0), "300");
    // A plain read inside the transaction is a fault of the caller's, not a hang.
    EXPECT_THROW(sync->readTransaction([&](SyncReadContext&) { (void)sync->getAll("SELECT 1"); }), std::logic_error);
}

TEST_F(DiveAnnotationsDaoTest, WatchTicksOnListenAndAfterAnUpsert)
{
    // The first tick must come after this call has returned, from the event loop, or the spy
    // connected on the next line would miss it.
    auto watch = dao.watchChanges();
    QSignalSpy ticks(watch.get(), &SyncWatch::changed);
    ASSERT_TRUE(ticks.wait(1000));
    // Waits several throttle periods with the event loop running, so a second tick held back by
    // the throttle would have arrived before the count is checked.
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 1);
    dao.upsert(fresh("d1"));
    // A busy machine may deliver late: wait for the tick, then for any extra.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    // One upsert must give exactly one more tick, so the test also waits for any that should not
    // come.
    QTest::qWait(3 * SyncWatch::kThrottleMs);
    EXPECT_EQ(ticks.count(), 2);
}

} // namespace
} // namespace kb::db
