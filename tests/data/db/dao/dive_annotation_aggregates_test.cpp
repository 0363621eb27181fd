// The operations of DiveAnnotationsDao across all annotations.
#include "data/db/dao/dive_annotations_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dao_test_support.h"

namespace kb::db {
namespace {

using test::QueuedChange;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

model::EpochMillis at(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

// Each test gets a new fixture and so its own databases. Rows are seeded either by raw SQL, which
// allows states such as a chosen updated_at or an annotation without a dive, or through the DAO's
// own upsert, where versions and queued changes matter.
class AnnotationAggregatesTest : public test::DaoTestBase {
protected:
    // A dives row with only what the aggregates read.
    void addDive(const std::string& id, std::int64_t startTime, bool deleted = false)
    {
        // The flag only decides between NULL and a set deleted_at; the 1 is an arbitrary
        // timestamp.
        sync->execute("INSERT INTO dives (id, start_time, deleted_at) VALUES (?, ?, ?)",
                      {id, startTime, deleted ? SqlValue(std::int64_t{1}) : SqlValue()});
    }

    // An annotation row written directly, so updated_at can be chosen.
    void addAnnotation(const std::string& diveId, SqlValue buddies, SqlValue site, SqlValue lat, SqlValue lon,
                       std::int64_t updatedAt = 1000, bool deleted = false)
    {
        // The annotation id equals its dive id, so tests can look a row up by either. Version
        // starts at 1 and sync_status at 0, which lets a later write show up as a change in both.
        // Coordinates are whole numbers in units of 1e-5 degrees: 700000 reads back as 7.0.
        sync->execute(
            "INSERT INTO dive_annotations (id, dive_id, buddies_json, site_name, site_latitude_e5, "
            "site_longitude_e5, created_at, updated_at, deleted_at, version, sync_status) "
            "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, 1, 0)",
            {diveId, diveId, buddies, site, lat, lon, updatedAt, deleted ? SqlValue(std::int64_t{5}) : SqlValue()});
    }

    // Fill is a plain function pointer, so the lambdas passed here cannot capture anything.
    void upsertWith(const std::string& diveId, void (*fill)(model::DiveAnnotation&))
    {
        model::DiveAnnotation a(diveId, at(1), at(1));
        fill(a);
        dao.upsert(a);
    }

    // Built after the base class members it refers to. The clock reads nowMs at each call, so a
    // test can move the time on after the DAO exists.
    DiveAnnotationsDao dao{*sync, session, clock};
};

const SqlValue kNull{};

SqlValue text(const char* t) { return std::string(t); }

// Ann is on d1, d2 and d3, giving 3 dives from 100 to 300, although d1 lists the name twice once
// trimmed. Bob and ann tie at 2, and B (0x42) sorts before a (0x61). Zed appears only on a deleted
// dive and on an annotation with no dive, so it gets no entry.
TEST_F(AnnotationAggregatesTest, BuddyStatsTrimCountOncePerDiveSkipDeletedDivesAndSortByCountThenName)
{
    addDive("d1", 100);
    addDive("d2", 300);
    addDive("d3", 200);
    addDive("gone", 50, true);
    addAnnotation("d1", text(R"([" Ann ","Ann","","Bob","ann"])"), kNull, kNull, kNull);
    addAnnotation("d2", text(R"(["Ann","Bob"])"), kNull, kNull, kNull);
    addAnnotation("d3", text(R"(["Ann","ann"])"), kNull, kNull, kNull);
    addAnnotation("gone", text(R"(["Bob","Zed"])"), kNull, kNull, kNull);
    addAnnotation("orphan", text(R"(["Zed"])"), kNull, kNull, kNull); // no dives row

    EXPECT_THAT(
        dao.buddyStats(),
        ElementsAre(BuddyStat{3, 100, 300, "Ann"}, BuddyStat{2, 100, 300, "Bob"}, BuddyStat{2, 100, 200, "ann"}));
    // The suggestion list ignores the dives table.
    EXPECT_THAT(dao.distinctBuddies(), ElementsAre(" Ann ", "Ann", "", "Bob", "ann", "Zed"));
}

TEST_F(AnnotationAggregatesTest, NamesOrderByUtf16CodeUnits)
{
    addDive("d1", 1);
    // U+1F600 (a surrogate pair in UTF-16) sorts before U+FF21; in UTF-8 bytes it would sort after.
    addAnnotation("d1", text("[\"\xEF\xBC\xA1\",\"\xF0\x9F\x98\x80\"]"), kNull, kNull, kNull);
    // Both names have a count of 1, so the name alone decides the order.
    const std::vector<BuddyStat> stats = dao.buddyStats();
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].name, "\xF0\x9F\x98\x80");
}

// Names are grouped after trimming, so "Reef ", "Reef" and " Reef" make one site with 3 dives,
// while "reef" stays separate. The position comes from the most recently updated row that has at
// least one coordinate.
TEST_F(AnnotationAggregatesTest, SiteStatsTakeTheLatestPositionAndKeepCaseApart)
{
    addDive("d1", 100);
    addDive("d2", 200);
    addDive("d3", 300);
    addDive("d4", 400);
    addDive("d5", 500);
    addDive("d6", 600);
    // Reef: position only on the oldest-updated row, kept.
    addAnnotation("d1", kNull, text("Reef "), std::int64_t{1000000}, std::int64_t{2000000}, 10);
    addAnnotation("d2", kNull, text("Reef"), kNull, kNull, 30);
    addAnnotation("d3", kNull, text(" Reef"), kNull, kNull, 20);
    // Wall: a later-updated row with only a latitude takes over.
    addAnnotation("d4", kNull, text("Wall"), std::int64_t{500000}, std::int64_t{600000}, 10);
    // Latitude and longitude are taken together from one row: the result is 7.0 with no longitude,
    // not 7.0 joined with the 6.0 of d4.
    addAnnotation("d5", kNull, text("Wall"), std::int64_t{700000}, kNull, 40);
    addAnnotation("d6", kNull, text("reef"), kNull, kNull, 10);
    addAnnotation("blank", kNull, text("  "), kNull, kNull, 10);

    EXPECT_THAT(dao.siteStats(),
                ElementsAre(SiteStat{3, 100, 300, 10.0, 20.0, "Reef"}, SiteStat{2, 400, 500, 7.0, std::nullopt, "Wall"},
                            SiteStat{1, 600, 600, std::nullopt, std::nullopt, "reef"}));
}

// No dives rows are added, so these positions do not depend on the dives table. Rows a and b share
// one place, 12.345 / -1.0, and b supplies both name and id because it was updated at 20 rather
// than 10. Row e lacks a longitude and row f is deleted, so neither is listed. Row c comes last
// for want of a name, although it is newer than a, b and d.
TEST_F(AnnotationAggregatesTest, DistinctSiteCoordsOnePerPlaceNamedByTheLatestUnnamedLast)
{
    addAnnotation("a", kNull, text("old name"), std::int64_t{1234500}, std::int64_t{-100000}, 10);
    addAnnotation("b", kNull, text("zebra Reef"), std::int64_t{1234500}, std::int64_t{-100000}, 20);
    addAnnotation("c", kNull, kNull, std::int64_t{1}, std::int64_t{2}, 30);
    addAnnotation("d", kNull, text("Alpha"), std::int64_t{3}, std::int64_t{4}, 5);
    addAnnotation("e", kNull, text("only lat"), std::int64_t{3}, kNull, 50);
    addAnnotation("f", kNull, text("deleted"), std::int64_t{9}, std::int64_t{9}, 60, true);

    EXPECT_THAT(dao.distinctSiteCoords(),
                ElementsAre(SitePosition{0.00003, 0.00004, "Alpha", "d"}, SitePosition{12.345, -1.0, "zebra Reef", "b"},
                            SitePosition{0.00001, 0.00002, std::nullopt, "c"}));
}

TEST_F(AnnotationAggregatesTest, DiveNumberingListsLiveDivesWithTheNumberOfTheirLiveAnnotation)
{
    addDive("d1", 100);
    addDive("d2", 200);
    addDive("gone", 50, true);
    addAnnotation("d1", kNull, kNull, kNull, kNull);
    addAnnotation("d2", kNull, kNull, kNull, kNull, 1000, true); // its number went with it
    addAnnotation("gone", kNull, kNull, kNull, kNull);
    // The seeding helper has no number argument, so all three rows get 40 here. Only d1 may show
    // it: d2 has a deleted annotation and gone is a deleted dive.
    sync->execute("UPDATE dive_annotations SET user_dive_number = 40 WHERE dive_id IN ('d1', 'd2', 'gone')");

    EXPECT_THAT(dao.diveNumbering(), UnorderedElementsAre(DiveNumberingEntry{"d1", 100, 40},
                                                          DiveNumberingEntry{"d2", 200, std::nullopt}));
}

// Tags are compared as stored, without trimming or case folding, so " deep" and "deep" both stay
// and only the second "wreck" is dropped.
TEST_F(AnnotationAggregatesTest, DistinctTagsKeepFirstMetOrderAndExactRepeatsOnly)
{
    upsertWith("d1", [](model::DiveAnnotation& a) { a.tags = {"wreck", "Wreck", " deep"}; });
    upsertWith("d2", [](model::DiveAnnotation& a) { a.tags = {"deep", "wreck"}; });
    EXPECT_THAT(dao.distinctTags(), ElementsAre("wreck", "Wreck", " deep", "deep"));
}

TEST_F(AnnotationAggregatesTest, DistinctEquipmentValuesDropBlanksAndRefuseOtherColumnsBeforeAnySql)
{
    upsertWith("d1", [](model::DiveAnnotation& a) { a.suit = "Drysuit"; });
    upsertWith("d2", [](model::DiveAnnotation& a) { a.suit = " "; });
    upsertWith("d3", [](model::DiveAnnotation& a) {
        a.suit = "Drysuit";
        a.camera = "GoPro";
    });
    EXPECT_THAT(dao.distinctEquipmentValues("suit"), ElementsAre("Drysuit"));
    EXPECT_THAT(dao.distinctEquipmentValues("camera"), ElementsAre("GoPro"));
    // An accepted column that no row has filled gives an empty list, unlike an unknown column,
    // which throws.
    EXPECT_THAT(dao.distinctEquipmentValues("dpv"), IsEmpty());

    sync->execute("DROP TABLE dive_annotations"); // a query would now fail differently
    // The column name is matched exactly, including case, so "Suit" is refused although "suit" is
    // accepted.
    for (const char* column : {"notes", "suit; DROP TABLE dives", "Suit"}) {
        SCOPED_TRACE(column);
        EXPECT_THAT([&] { (void)dao.distinctEquipmentValues(column); },
                    ThrowsMessage<std::invalid_argument>(StrEq("not an equipment column")));
    }
    // The same call must also be catchable as the more specific type, which carries the argument's
    // name and the refused value.
    try {
        (void)dao.distinctEquipmentValues("notes");
        FAIL() << "no exception";
    } catch (const ArgumentValueError& e) {
        EXPECT_EQ(e.name(), "column");
        EXPECT_EQ(e.value(), "notes");
    }
}

// Here names are matched exactly as stored, unlike in the site statistics: " Reef" finds row d at
// 7.0 / 8.0, although the newer row b is named "Reef".
TEST_F(AnnotationAggregatesTest, SiteNamesAndLatestCoords)
{
    addAnnotation("a", kNull, text("Reef"), std::int64_t{100000}, kNull, 10);
    addAnnotation("b", kNull, text("Reef"), kNull, std::int64_t{200000}, 20);
    addAnnotation("c", kNull, text("Reef"), kNull, kNull, 30);
    addAnnotation("d", kNull, text(" Reef"), std::int64_t{700000}, std::int64_t{800000}, 5);
    addAnnotation("e", kNull, text("  "), kNull, kNull, 5);

    EXPECT_THAT(dao.distinctSiteNames(), ElementsAre("Reef", " Reef", "  "));
    // Row c is newest but has no coordinate, so b is used. Its missing latitude is not filled from
    // the older row a, which has 1.0.
    EXPECT_EQ(dao.getLatestSiteCoords("Reef"), (LatestSiteCoords{std::nullopt, 2.0}));
    EXPECT_EQ(dao.getLatestSiteCoords(" Reef"), (LatestSiteCoords{7.0, 8.0}));
    EXPECT_EQ(dao.getLatestSiteCoords("   "), std::nullopt);
    EXPECT_EQ(dao.getLatestSiteCoords("Nowhere"), std::nullopt);
}

TEST_F(AnnotationAggregatesTest, RenameAndDeleteBuddyRewriteEachAnnotationThroughUpsert)
{
    upsertWith("d1", [](model::DiveAnnotation& a) { a.buddies = {"Ann", "Bob", "Cy"}; });
    upsertWith("d2", [](model::DiveAnnotation& a) { a.buddies = {"Cy"}; });
    // Drops the changes queued by the two upserts, so that the check below sees only what the
    // rename wrote.
    clearQueue();

    // The old name is trimmed before matching. Replacing Ann gives Bob, Bob, Cy, and the repeat is
    // merged into Bob, Cy. The return value counts rewritten annotations; d2 has no Ann, so it
    // keeps version 1 and queues nothing.
    EXPECT_EQ(dao.renameBuddy(" Ann ", "Bob"), 1);
    EXPECT_THAT(dao.get("d1")->buddies, ElementsAre("Bob", "Cy"));
    EXPECT_EQ(dao.get("d1")->version, 2);
    EXPECT_EQ(dao.get("d2")->version, 1);
    EXPECT_THAT(queue(), ElementsAre(QueuedChange{"PATCH", "dive_annotations", "d1"}));

    EXPECT_EQ(dao.renameBuddy("Ann", "Ann "), 0); // equal once trimmed
    EXPECT_EQ(dao.renameBuddy("", "X"), 0);
    // Cy is still on both annotations, so both count, and d2 is left with an empty list rather
    // than being removed.
    EXPECT_EQ(dao.deleteBuddy("Cy"), 2);
    EXPECT_THAT(dao.get("d1")->buddies, ElementsAre("Bob"));
    EXPECT_THAT(dao.get("d2")->buddies, IsEmpty());
    EXPECT_EQ(dao.deleteBuddy(" "), 0);
}

TEST_F(AnnotationAggregatesTest, RenameAndDeleteSiteMatchTrimmedNames)
{
    upsertWith("d1", [](model::DiveAnnotation& a) {
        a.siteName = " Reef";
        a.siteLatitude = 1.5;
        a.siteLongitude = 2.5;
    });
    upsertWith("d2", [](model::DiveAnnotation& a) { a.siteName = "Reef"; });
    upsertWith("d3", [](model::DiveAnnotation& a) { a.siteName = "reef"; });

    // Both the stored name and the argument are trimmed for matching, so " Reef" and "Reef" are
    // renamed and "reef" is not. The new name is stored trimmed, and a rename leaves the
    // coordinates alone.
    EXPECT_EQ(dao.renameSite("Reef", " Coral Garden "), 2);
    EXPECT_EQ(dao.get("d1")->siteName, "Coral Garden");
    EXPECT_EQ(dao.get("d1")->siteLatitude, 1.5);
    EXPECT_EQ(dao.get("d3")->siteName, "reef");
    EXPECT_EQ(dao.renameSite("Coral Garden", "Coral Garden"), 0);

    // Deleting a site clears the coordinates along with the name but keeps the annotation. Version
    // 3 for d1 is the first upsert, the rename and this deletion.
    EXPECT_EQ(dao.deleteSite("Coral Garden "), 2);
    const model::DiveAnnotation d1 = *dao.get("d1");
    EXPECT_FALSE(d1.siteName);
    EXPECT_FALSE(d1.siteLatitude);
    EXPECT_FALSE(d1.siteLongitude);
    EXPECT_EQ(d1.version, 3);
}

TEST_F(AnnotationAggregatesTest, SetUserDiveNumbersInsertsBareRowsAndUpdatesDeletedOnesInPlace)
{
    addAnnotation("deleted", kNull, text("Reef"), kNull, kNull, 10, true);
    // There is no WHERE, so this must run before the numbered row is added; at this point only the
    // deleted row exists.
    sync->execute("UPDATE dive_annotations SET owner_id = 'someone', version = NULL");
    model::DiveAnnotation numbered(std::string("numbered"), at(1), at(1));
    numbered.userDiveNumber = 12;
    numbered.syncStatus = model::SyncStatus::synced;
    dao.upsert(numbered);
    clearQueue();
    // The user and the clock change after seeding, so an owner or timestamp from this call can be
    // told apart from the earlier ones.
    session.signIn("user-2");
    nowMs += 1000;

    // The four entries cover an insert, an update of a deleted row, the clearing of a number, and
    // a second write to the row the first entry has just inserted.
    const std::vector<UserDiveNumber> numbers{{"new", 7}, {"deleted", 8}, {"numbered", std::nullopt}, {"new", 9}};
    dao.setUserDiveNumbers(numbers);

    const SqlRow fresh = sync->get("SELECT * FROM dive_annotations WHERE id = 'new'");
    EXPECT_EQ(fresh.optText("owner_id"), "user-2");
    EXPECT_EQ(fresh.text("dive_id"), "new");
    EXPECT_EQ(fresh.integer("user_dive_number"), 9); // named twice: the later write wins
    EXPECT_EQ(fresh.integer("created_at"), kStartMs + 1000);
    EXPECT_EQ(fresh.integer("updated_at"), kStartMs + 1000);
    // The insert sets version 1 and the second entry for the same dive raises it to 2.
    EXPECT_EQ(fresh.integer("version"), 2);
    EXPECT_EQ(fresh.integer("sync_status"), 1);
    EXPECT_TRUE(fresh.isNull("site_name"));
    EXPECT_TRUE(fresh.isNull("buddies_json"));

    const SqlRow deleted = sync->get("SELECT * FROM dive_annotations WHERE id = 'deleted'");
    EXPECT_EQ(deleted.integer("user_dive_number"), 8);
    EXPECT_EQ(deleted.integer("version"), 1); // NULL counted as 0
    EXPECT_EQ(deleted.integer("deleted_at"), 5); // stays deleted
    EXPECT_EQ(deleted.optText("owner_id"), "someone"); // not re-stamped
    EXPECT_EQ(deleted.integer("sync_status"), 1);

    const SqlRow cleared = sync->get("SELECT * FROM dive_annotations WHERE id = 'numbered'");
    EXPECT_TRUE(cleared.isNull("user_dive_number"));
    EXPECT_EQ(cleared.integer("version"), 2);
    EXPECT_EQ(cleared.integer("sync_status"), 1);

    // Changes are queued in the order of the list, and the dive named twice leaves two: a PUT for
    // the insert, then a PATCH.
    EXPECT_THAT(queue(),
                ElementsAre(QueuedChange{"PUT", "dive_annotations", "new"},
                            QueuedChange{"PATCH", "dive_annotations", "deleted"},
                            QueuedChange{"PATCH", "dive_annotations", "numbered"},
                            QueuedChange{"PATCH", "dive_annotations", "new"}));
}

TEST_F(AnnotationAggregatesTest, SetUserDiveNumbersOverManyDivesIsOneTransaction)
{
    std::vector<UserDiveNumber> numbers;
    for (int i = 0; i < 1200; ++i) {
        numbers.emplace_back("dive-" + std::to_string(i), i);
    }
    // The last write fails: nothing of the whole call may stay.
    sync->execute("CREATE TRIGGER refuse_last BEFORE INSERT ON dive_annotations WHEN NEW.dive_id = 'dive-1199' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // By the time the trigger fires for dive-1199, the 1199 earlier entries have been handled, so
    // an empty table and an empty queue show that rows and queued changes roll back together.
    EXPECT_THROW(dao.setUserDiveNumbers(numbers), std::exception);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_annotations"), 0);
    EXPECT_TRUE(queue().empty());

    sync->execute("DROP TRIGGER refuse_last");
    dao.setUserDiveNumbers(numbers);
    numbers.back().second = 5000;
    dao.setUserDiveNumbers(numbers); // every row found again across the chunks
    // The first successful call leaves every row at version 1 and the second raises each to 2. A
    // row that was missed by the second call would stay at 1 and bring the count below 1200.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dive_annotations WHERE version = 2"), 1200);
    EXPECT_EQ(dao.get("dive-1199")->userDiveNumber, 5000);
}

} // namespace
} // namespace kb::db
