/*
 * Tests the holder of one dive's annotation against a database: load reads the stored annotation
 * or starts an unsaved one, setters change only the held copy, and a save merges that copy with
 * what is stored by then. Another writer is played by storing through the DAOs between the load
 * and the save. Whether the test waits in between decides which path it takes: without a wait the
 * save itself meets the foreign change, with spinUntil the open holder takes it in first. A field
 * changed on one side keeps that change, buddies and tags merge name by name, and for other fields
 * changed on both sides the diver's value wins and the message says so.
 */
#include "ui/dive_detail/dive_annotations_notifier.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/run_task.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

using model::DiveAnnotation;
using std::chrono::milliseconds;

// A fixed clock, so created and updated times can be compared exactly.
constexpr model::EpochMillis kNow{milliseconds(1'750'000'000'000)};

// The order of the members matters: the DAOs need the database of log, the notifier needs the
// DAOs, and the spy needs the notifier. Destruction runs the other way, so the notifier goes while
// its DAOs still exist.
class DiveAnnotationsNotifierTest : public testing::Test {
protected:
    // Static because it runs while the members are being initialized, to build log.
    static test::ImportedDivesFixture::Options noImport()
    {
        test::ImportedDivesFixture::Options options;
        options.importNow = false;
        return options;
    }
    test::ImportedDivesFixture log{noImport()};
    db::DiveAnnotationsDao annotations{log.syncDatabase(), log.session()};
    db::EquipmentDao& equipment = log.equipmentDao();
    DiveAnnotationsNotifier notifier{annotations, equipment, [] { return kNow; }};
    QSignalSpy changes{&notifier, &DiveAnnotationsNotifier::changed};

    // Serves both to prepare a dive before a load and to play another writer after it.
    void store(const DiveAnnotation& a) { annotations.upsert(a); }
};

TEST_F(DiveAnnotationsNotifierTest, ADiveWithoutAnnotationGetsAnUnsavedOneAndClosingWritesNothing)
{
    {
        // A holder of its own in an inner block, so that it is destroyed before the store is
        // checked at the end.
        DiveAnnotationsNotifier holder(annotations, equipment, [] { return kNow; });
        QSignalSpy spy(&holder, &DiveAnnotationsNotifier::changed);
        holder.load("dive-a");
        ASSERT_TRUE(holder.annotation());
        const DiveAnnotation& a = *holder.annotation();
        EXPECT_EQ(a.diveId, "dive-a");
        // The fresh annotation already carries the values a first save will store: version 1 and a
        // pending sync state.
        EXPECT_EQ(a.version, 1);
        EXPECT_EQ(a.syncStatus, model::SyncStatus::pending);
        EXPECT_EQ(a.createdAt, kNow);
        EXPECT_EQ(a.updatedAt, kNow);
        EXPECT_TRUE(a.buddies.empty() && a.tags.empty() && a.weights.empty());
        EXPECT_FALSE(a.notes || a.rating || a.siteName || a.airTempC);
        // Making the blank annotation does not count as an edit; otherwise merely opening a dive
        // would leave something to save.
        EXPECT_FALSE(holder.isDirty());
        EXPECT_EQ(spy.count(), 1);
    }
    // Neither the load nor the destruction of the holder may leave a row behind.
    EXPECT_FALSE(annotations.get("dive-a"));
}

TEST_F(DiveAnnotationsNotifierTest, EveryEditCopiesDirtiesAndNotifiesOnceEvenWithTheSameValue)
{
    notifier.load("dive-a");
    // Drops the signal sent by load, so that only edits are counted from here.
    changes.clear();
    notifier.setRating(3);
    // The same value again still signals: this setter does not compare, unlike the one for the
    // deco algorithm.
    notifier.setRating(3);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_EQ(notifier.annotation()->rating, 3);

    // Each operation lands in its own field, and none clears it.
    notifier.setSiteName("Blue Hole");
    notifier.setNotes("deco on EAN50");
    notifier.setDivemaster("Kai");
    notifier.setBuddies({"Ann", "Bo"});
    notifier.setTags({"wreck"});
    notifier.setVisibility(1);
    notifier.setWavesize(2);
    notifier.setCurrent(4);
    notifier.setSurge(5);
    notifier.setChill(1);
    notifier.setAirTempC(21.5);
    notifier.setWaterTempC(12.0);
    notifier.setSuit("Drysuit");
    notifier.setUndersuit("Halo");
    notifier.setDpv("XK1");
    notifier.setCamera("Hero");
    notifier.setWeights({{4.5, "belt"}});
    // This reference is used only up to the next edit; the checks after that ask the notifier for
    // its annotation again.
    const DiveAnnotation& a = *notifier.annotation();
    EXPECT_EQ(a.siteName, "Blue Hole");
    EXPECT_EQ(a.notes, "deco on EAN50");
    EXPECT_EQ(a.divemaster, "Kai");
    EXPECT_EQ(a.buddies, (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_EQ(a.tags, std::vector<std::string>{"wreck"});
    EXPECT_EQ(a.visibility, 1);
    EXPECT_EQ(a.wavesize, 2);
    EXPECT_EQ(a.current, 4);
    EXPECT_EQ(a.surge, 5);
    EXPECT_EQ(a.chill, 1);
    EXPECT_EQ(a.airTempC, 21.5);
    EXPECT_EQ(a.waterTempC, 12.0);
    EXPECT_EQ(a.suit, "Drysuit");
    EXPECT_EQ(a.undersuit, "Halo");
    EXPECT_EQ(a.dpv, "XK1");
    EXPECT_EQ(a.camera, "Hero");
    EXPECT_EQ(a.weights, (std::vector<model::Weight>{{4.5, "belt"}}));
    // Two calls of setRating and then seventeen other setters, with one signal each.
    EXPECT_EQ(changes.count(), 2 + 17);

    // An empty optional clears the field, which is how a diver's value is taken back.
    notifier.setRating(std::nullopt);
    notifier.setNotes(std::nullopt);
    notifier.setSuit(std::nullopt);
    EXPECT_FALSE(notifier.annotation()->rating);
    EXPECT_FALSE(notifier.annotation()->notes);
    EXPECT_FALSE(notifier.annotation()->suit);
    // Nothing is written by an edit.
    EXPECT_FALSE(annotations.get("dive-a"));
}

TEST_F(DiveAnnotationsNotifierTest, LatLonReplacesBothCoordinatesTogether)
{
    DiveAnnotation stored("dive-a", kNow, kNow);
    stored.siteLatitude = 12.5;
    stored.siteLongitude = -70.25;
    stored.siteName = "Reef";
    store(stored);
    notifier.load("dive-a");
    // An empty longitude means none, not unchanged: the stored -70.25 must go, or the new latitude
    // would be paired with the old longitude.
    notifier.setLatLon(13.0, std::nullopt);
    EXPECT_EQ(notifier.annotation()->siteLatitude, 13.0);
    EXPECT_FALSE(notifier.annotation()->siteLongitude);
    EXPECT_EQ(notifier.annotation()->siteName, "Reef");
    notifier.setLatLon(std::nullopt, std::nullopt);
    EXPECT_FALSE(notifier.annotation()->siteLatitude);
}

TEST_F(DiveAnnotationsNotifierTest, DisplayDecoAlgorithmIgnoresAnUnchangedValue)
{
    notifier.load("dive-a");
    changes.clear();
    // With nothing stored, "zhl16c" already counts as the algorithm in use. Choosing it is
    // therefore no change, and the field stays empty instead of recording the default.
    notifier.setDisplayDecoAlgorithm("zhl16c");
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(notifier.annotation()->displayDecoAlgorithm);

    notifier.setDisplayDecoAlgorithm("vpmb");
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_EQ(notifier.annotation()->displayDecoAlgorithm, "vpmb");
    changes.clear();
    // The comparison also works against a value that was set explicitly, so the repeat sends no
    // signal.
    notifier.setDisplayDecoAlgorithm("vpmb");
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(DiveAnnotationsNotifierTest, AnEditBeforeLoadDirtiesWithoutAnAnnotationAndLoadCleansIt)
{
    // Without a loaded dive there is no copy to change, so the text is lost, but the dirty flag
    // and the signal come all the same.
    notifier.setNotes("early");
    notifier.setDisplayDecoAlgorithm("vpmb");
    EXPECT_FALSE(notifier.annotation());
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_EQ(changes.count(), 2);
    // Nothing to write yet.
    notifier.save();
    // The save returned without writing or throwing, and it must not claim success by clearing the
    // flag.
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_FALSE(annotations.get("dive-a"));

    // Load starts from the store and does not replay edits made before it, so "early" is gone.
    notifier.load("dive-a");
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_FALSE(notifier.annotation()->notes);
}

TEST_F(DiveAnnotationsNotifierTest, SaveWritesTheAnnotationAndEveryAssignmentIncludingNone)
{
    const std::string bailout = equipment.addCylinder("Bailout", "bailout", 7, 232, 1);
    const std::string diluent = equipment.addCylinder("Diluent", "diluent", 3, 232);
    // Mixes 0, 2 and 3 have a cylinder and mix 1 has no entry, which leaves room below to test
    // both a cleared and a newly added one.
    equipment.setDiveCylinders("dive-a", {{diluent, 0}, {bailout, 2}, {diluent, 3}});

    notifier.load("dive-a");
    EXPECT_EQ(notifier.cylinderFor(2), bailout);
    notifier.setCylinderForMix(2, std::nullopt);
    notifier.setCylinderForMix(1, bailout);
    EXPECT_TRUE(notifier.isDirty());
    // The cleared mix keeps its entry, in its place.
    ASSERT_EQ(notifier.cylinderForMix().size(), 4U);
    // The held list keeps the order of its entries: 0, 2 and 3 from the load, then the added mix
    // 1. The cleared mix 2 is therefore still at position 1.
    EXPECT_EQ(notifier.cylinderForMix()[1].first, 2);
    EXPECT_FALSE(notifier.cylinderForMix()[1].second);
    notifier.setTags({"cave"});
    changes.clear();

    notifier.save();
    EXPECT_FALSE(notifier.isDirty());
    // One signal for the whole save, although it writes both the annotation and the cylinders.
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(annotations.get("dive-a"));
    EXPECT_EQ(annotations.get("dive-a")->tags, std::vector<std::string>{"cave"});
    // The rows come back ordered by mix, not in the order held: diluent for 0, bailout for 1, none
    // for 2, diluent for 3.
    const std::vector<db::DiveCylinder> rows = equipment.listCylindersForDive("dive-a");
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].cylinderId, diluent);
    EXPECT_EQ(rows[1].cylinderId, bailout);
    EXPECT_EQ(rows[2].gasMixIndex, 2);
    // The cleared mix is stored as a row without a cylinder, so a cleared assignment differs from
    // one that was never made.
    EXPECT_FALSE(rows[2].cylinderId);
    EXPECT_EQ(rows[3].cylinderId, diluent);
}

TEST_F(DiveAnnotationsNotifierTest, AFailedSaveKeepsTheHolderDirtyAndIsReportedNotThrownByTrySave)
{
    std::vector<std::string> lines;
    // The sink writes into a local vector, so the previous one has to be put back before this test
    // can return.
    const auto previous = util::setDebugLogSink([&lines](std::string_view l) { lines.emplace_back(l); });
    notifier.load("dive-a");
    // A typed digit run that overflowed would be infinite; storage refuses it.
    notifier.setAirTempC(std::numeric_limits<double>::infinity());
    // The plain save lets the exception through to its caller, and the edit stays unsaved.
    EXPECT_THROW(notifier.save(), std::invalid_argument);
    EXPECT_TRUE(notifier.isDirty());
    const std::optional<QString> error = notifier.trySave();
    // Restored before the first ASSERT: a failing one returns at once and would leave the sink
    // pointing at a dead vector.
    util::setDebugLogSink(previous);
    ASSERT_TRUE(error);
    EXPECT_TRUE(notifier.isDirty());
    // Two saves failed but only one line was logged: trySave does the logging, save just throws.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("save failed: ", 0), 0U) << lines[0];
    EXPECT_FALSE(annotations.get("dive-a"));
}

TEST_F(DiveAnnotationsNotifierTest, LoadingAgainResetsTheDirtyFlagAndReadsTheStoredAnnotation)
{
    notifier.load("dive-a");
    notifier.setNotes("kept");
    notifier.save();
    // Left unsaved on purpose, so the next load has something to throw away.
    notifier.setNotes("dropped");
    notifier.load("dive-a");
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(notifier.annotation()->notes, "kept");
    // The first save stores version 1 as it was made; it does not count as a change to an earlier
    // version.
    EXPECT_EQ(notifier.annotation()->version, 1);
}

TEST_F(DiveAnnotationsNotifierTest, ASaveKeepsWhatAnotherWriterStoredSinceTheLoad)
{
    DiveAnnotation first("dive-a", kNow, kNow);
    first.buddies = {"Old"};
    first.siteName = "Reef";
    store(first);
    notifier.load("dive-a");
    // As the Subsurface sync's take, a cloud pull or a site rename store it.
    DiveAnnotation theirs = *annotations.get("dive-a");
    theirs.buddies = {"Alex"};
    theirs.siteName = "Blue Hole";
    store(theirs);
    // The diver edits a field the other writer left alone, so nothing clashes and both sides can
    // be kept whole.
    notifier.setRating(4);

    // Not yet heard by the holder: the save takes them in and names them.
    EXPECT_EQ(notifier.trySaveMessage(),
              QStringLiteral("Changed meanwhile on this dive and kept with your save: site name, buddy list"));
    const DiveAnnotation now = *annotations.get("dive-a");
    EXPECT_EQ(now.buddies, std::vector<std::string>{"Alex"});
    EXPECT_EQ(now.siteName, "Blue Hole");
    EXPECT_EQ(now.rating, 4);
    // The holder goes on from what is stored.
    EXPECT_EQ(notifier.annotation()->buddies, std::vector<std::string>{"Alex"});
    // The holder must carry on with the stored version, since its next save is compared with what
    // it last knew.
    EXPECT_EQ(notifier.annotation()->version, now.version);
}

// The page's editing operations against another writer, field by field: a
// field another writer changed keeps their value when the diver changed
// another; when both changed it, the diver's is stored and the save says so.
TEST_F(DiveAnnotationsNotifierTest, EachEditedFieldIsMergedWithAnotherWritersChange)
{
    using N = DiveAnnotationsNotifier;
    // Four cylinders, because the values 0 to 3 used in the table serve as indexes into this list.
    const std::string cylA = equipment.addCylinder("A", "diluent", 3, 232);
    const std::string cylB = equipment.addCylinder("B", "bailout", 7, 232);
    const std::string cylC = equipment.addCylinder("C", "bailout", 11, 232);
    const std::string cylD = equipment.addCylinder("D", "oxygen", 3, 232);
    const std::vector<std::string> cylinders = {cylA, cylB, cylC, cylD};
    // Value 3 gets a fixed name so that the messages which quote the other writer's text can be
    // written out in the table.
    const auto text = [](int v) { return v == 3 ? std::string("Alex") : "value " + std::to_string(v); };
    // The lambdas below capture this by reference, so setting it in the loop points the whole
    // table at the next dive.
    std::string dive;
    // v: 0 stored first, 1 and 3 another writer's, 2 the diver's.
    const auto other = [&](const std::function<void(DiveAnnotation&)>& change) {
        // Starts from what is stored now and changes one field, so that changes made earlier to
        // other fields survive.
        DiveAnnotation a = *annotations.get(dive);
        change(a);
        store(a);
    };
    // One field with its ways to be changed by either side and checked in the store. The name must
    // equal the one the notifier uses, as it is compared with the signal and built into the
    // message.
    struct Row {
        std::string field;
        std::function<void(int)> theirs;
        std::function<void(N&, int)> mine;
        std::function<bool(int)> stored;
        /// What the save says when both changed the field.
        QString saidAfterBoth;
        /// A set: both sides' names stay (their v3 beside the diver's v2).
        std::function<bool()> storedBoth{};
    };
    const auto over = [](const char* text) { return QString::fromUtf8(text); };
    const auto kept = [](const char* field) {
        return QStringLiteral("Changed meanwhile on this dive and kept with your save: ") + QString::fromUtf8(field);
    };
    // Each row is tested together with the one after it, so the order decides which fields meet.
    // Ratings are stored as v + 1, which is why the other writer's value 3 appears as 4 in the
    // message.
    const std::vector<Row> rows = {
        {"buddy list", [&](int v) { other([&](DiveAnnotation& a) { a.buddies = {text(v)}; }); },
         [&](N& n, int v) { n.setBuddies({text(v)}); },
         [&](int v) { return annotations.get(dive)->buddies == std::vector<std::string>{text(v)}; }, kept("buddy list"),
         [&] {
             // Before the clash the list is "value 1". They replace it with "Alex" and the diver
             // with "value 2", so the old name goes and both new ones stay, theirs first.
             return annotations.get(dive)->buddies == std::vector<std::string>{"Alex", "value 2"};
         }},
        {"site name", [&](int v) { other([&](DiveAnnotation& a) { a.siteName = text(v); }); },
         [&](N& n, int v) { n.setSiteName(text(v)); },
         [&](int v) { return annotations.get(dive)->siteName == text(v); },
         over("The site name on this dive was changed meanwhile to \"Alex\"; your site name was saved over it")},
        {"site position",
         [&](int v) {
             other([&](DiveAnnotation& a) {
                 a.siteLatitude = 10.0 + v;
                 // Both coordinates move together because the position is merged and reported as
                 // one field.
                 a.siteLongitude = 20.0 + v;
             });
         },
         [&](N& n, int v) { n.setLatLon(10.0 + v, 20.0 + v); },
         [&](int v) {
             const DiveAnnotation a = *annotations.get(dive);
             return a.siteLatitude == 10.0 + v && a.siteLongitude == 20.0 + v;
         },
         over("The site position on this dive was changed meanwhile; your site position was saved over it")},
        {"notes", [&](int v) { other([&](DiveAnnotation& a) { a.notes = text(v); }); },
         [&](N& n, int v) { n.setNotes(text(v)); }, [&](int v) { return annotations.get(dive)->notes == text(v); },
         over("The notes on this dive were changed meanwhile to \"Alex\"; your notes were saved over them")},
        {"rating", [&](int v) { other([&](DiveAnnotation& a) { a.rating = v + 1; }); },
         [&](N& n, int v) { n.setRating(v + 1); }, [&](int v) { return annotations.get(dive)->rating == v + 1; },
         over("The rating on this dive was changed meanwhile to 4; your rating was saved over it")},
        {"tags", [&](int v) { other([&](DiveAnnotation& a) { a.tags = {text(v)}; }); },
         [&](N& n, int v) { n.setTags({text(v)}); },
         [&](int v) { return annotations.get(dive)->tags == std::vector<std::string>{text(v)}; }, kept("tags"),
         [&] {
             return annotations.get(dive)->tags == std::vector<std::string>{"Alex", "value 2"};
         }},
        {"water temperature", [&](int v) { other([&](DiveAnnotation& a) { a.waterTempC = 10.5 + v; }); },
         [&](N& n, int v) { n.setWaterTempC(10.5 + v); },
         [&](int v) { return annotations.get(dive)->waterTempC == 10.5 + v; },
         over("The water temperature on this dive was changed meanwhile; your water temperature was saved over it")},
        {"suit", [&](int v) { other([&](DiveAnnotation& a) { a.suit = text(v); }); },
         [&](N& n, int v) { n.setSuit(text(v)); }, [&](int v) { return annotations.get(dive)->suit == text(v); },
         over("The suit on this dive was changed meanwhile to \"Alex\"; your suit was saved over it")},
        {"weights", [&](int v) { other([&](DiveAnnotation& a) {
                                     // Weights are one value and not a set: this row has no
                                     // storedBoth, so after a clash the diver's list replaces
                                     // theirs entirely.
                                     a.weights = {{1.0 + v, "belt"}};
                                 }); },
         [&](N& n, int v) {
             n.setWeights({{1.0 + v, "belt"}});
         },
         [&](int v) {
             return annotations.get(dive)->weights == std::vector<model::Weight>{{1.0 + v, "belt"}};
         },
         over("The weights on this dive were changed meanwhile; your weights were saved over them")},
        {"deco algorithm", [&](int v) { other([&](DiveAnnotation& a) { a.displayDecoAlgorithm = text(v); }); },
         [&](N& n, int v) { n.setDisplayDecoAlgorithm(text(v)); },
         [&](int v) { return annotations.get(dive)->displayDecoAlgorithm == text(v); },
         over("The deco algorithm on this dive was changed meanwhile; your deco algorithm was saved over it")},
        {"cylinder assignment",
         [&](int v) {
             // Cylinders are stored through the equipment DAO and not in the annotation, so this
             // row cannot use the helper for other writers.
             equipment.setDiveCylinders(dive, {{cylinders[static_cast<std::size_t>(v)], 0}});
         },
         [&](N& n, int v) { n.setCylinderForMix(0, cylinders[static_cast<std::size_t>(v)]); },
         [&](int v) {
             const auto rows = equipment.listCylindersForDive(dive);
             // The count matters too: a merge that kept both sides would leave a second row.
             return rows.size() == 1 && rows[0].cylinderId == cylinders[static_cast<std::size_t>(v)];
         },
         over(
             "The cylinder assignment on this dive was changed meanwhile; your cylinder assignment was saved over it")},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& a = rows[i];
        // The last row wraps round to the first: with eleven rows, index 10 gives 11 % 11 = 0, so
        // the cylinder assignment is paired with the buddy list.
        const Row& b = rows[(i + 1) % rows.size()];
        SCOPED_TRACE(a.field + " changed elsewhere, " + b.field + " by the diver");
        // A new dive for each pair, so that nothing from the round before can affect the merge.
        dive = "dive-" + std::to_string(i);
        // The annotation has to exist first, because the other writer's helper dereferences what
        // it reads. After that every field gets value 0 as the common starting point.
        store(DiveAnnotation(dive, kNow, kNow));
        for (const Row& r : rows)
            r.theirs(0);

        notifier.load(dive);
        // One side changes each field and the test does not wait, so the notifier still holds
        // value 0 for the first field when the save begins.
        a.theirs(1);
        b.mine(notifier, 2);
        // Landed before the holder heard of it: the save took it in, and
        // the forms are told.
        QSignalSpy taken(&notifier, &DiveAnnotationsNotifier::takenFromStore);
        EXPECT_EQ(notifier.trySaveMessage(), kept(a.field.c_str()));
        EXPECT_TRUE(a.stored(1)) << "the other writer's change was lost";
        EXPECT_TRUE(b.stored(2)) << "the diver's change was lost";
        ASSERT_EQ(taken.count(), 1);
        // The signal names only the field that came from the store, not the one the diver edited.
        EXPECT_EQ(taken.at(0).at(0).toStringList(), QStringList{QString::fromStdString(a.field)});

        // Loads again for the clash, now with 1 stored in the first field and 2 in the second.
        // Both sides then change the first field away from 1.
        notifier.load(dive);
        a.theirs(3);
        a.mine(notifier, 2);
        const std::optional<QString> notice = notifier.trySaveMessage();
        EXPECT_TRUE(a.storedBoth ? a.storedBoth() : a.stored(2));
        // The second field was not touched in this round and must keep the 2 from the first save.
        EXPECT_TRUE(b.stored(2));
        EXPECT_EQ(notice, a.saidAfterBoth);
        // The returned message must also stay readable afterwards through notice().
        EXPECT_EQ(notice, notifier.notice());
    }
}

// A set merges as a set: a removal and an addition on either side are two
// changes, both kept, whatever places the names had. The page shows the
// merged list and names the field the save took in.
TEST_F(DiveAnnotationsNotifierTest, BuddiesAndTagsMergeAsSetsAndTheNoticeNamesTheField)
{
    using Names = std::vector<std::string>;
    // The starting list, what each side made of it, and the merged result. In these cases that
    // result is their list without the names the diver removed, followed by the names the diver
    // added.
    struct Case {
        const char* what;
        Names loaded, theirs, mine, expected;
    };
    // In the third case their list is Old alone. The diver removed Old and added Eve, and Ann,
    // whom they removed, is not brought back by the diver's list, so Eve remains.
    const std::vector<Case> cases = {
        {"they replace Old with Dan, the diver removes Old", {"Ann", "Old"}, {"Ann", "Dan"}, {"Ann"}, {"Ann", "Dan"}},
        {"both remove Old, they add Dan, the diver adds Carol",
         {"Ann", "Old"},
         {"Ann", "Dan"},
         {"Ann", "Carol"},
         {"Ann", "Dan", "Carol"}},
        {"they remove Ann, the diver replaces Old with Eve", {"Ann", "Old"}, {"Old"}, {"Ann", "Eve"}, {"Eve"}},
        {"both rename Old, each their own way", {"Ann", "Old"}, {"Ann", "Dan"}, {"Ann", "Eve"}, {"Ann", "Dan", "Eve"}},
    };
    // Lets buddies and tags share one test body; the member and the setter in an entry must belong
    // to the same field.
    struct Field {
        const char* name;
        Names DiveAnnotation::*member;
        void (DiveAnnotationsNotifier::*set)(const Names&);
    };
    const Field fields[] = {{"buddy list", &DiveAnnotation::buddies, &DiveAnnotationsNotifier::setBuddies},
                            {"tags", &DiveAnnotation::tags, &DiveAnnotationsNotifier::setTags}};
    int n = 0;
    for (const Field& f : fields) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            // The counter runs on across both fields, giving eight separate dives.
            const std::string dive = "set-dive-" + std::to_string(++n);
            DiveAnnotation first(dive, kNow, kNow);
            // Stored before the load, because the merge needs this list to tell a removed name
            // from one that was never there.
            first.*f.member = c.loaded;
            store(first);
            notifier.load(dive);
            DiveAnnotation theirs = *annotations.get(dive);
            theirs.*f.member = c.theirs;
            store(theirs);
            (notifier.*f.set)(c.mine);
            EXPECT_EQ(notifier.trySaveMessage(),
                      QStringLiteral("Changed meanwhile on this dive and kept with your save: ") +
                          QString::fromUtf8(f.name));
            // The store and the page must end up with the same list, or the next save would see a
            // difference nobody made.
            EXPECT_EQ((*annotations.get(dive)).*f.member, c.expected);
            EXPECT_EQ((*notifier.annotation()).*f.member, c.expected);
        }
    }
}

TEST_F(DiveAnnotationsNotifierTest, AnOpenHolderFollowsTheStoreAndKeepsUnsavedEdits)
{
    DiveAnnotation first("dive-a", kNow, kNow);
    first.buddies = {"Old"};
    first.siteName = "Reef";
    store(first);
    notifier.load("dive-a");
    QSignalSpy taken(&notifier, &DiveAnnotationsNotifier::takenFromStore);
    QSignalSpy notices(&notifier, &DiveAnnotationsNotifier::noticeRaised);

    // Nothing unsaved: another writer's change shows as it lands, quietly.
    DiveAnnotation theirs = *annotations.get("dive-a");
    theirs.buddies = {"Alex"};
    store(theirs);
    // The change reaches the holder some time after the store, so the test has to wait for it.
    ASSERT_TRUE(test::spinUntil([&] { return notifier.annotation()->buddies == std::vector<std::string>{"Alex"}; }));
    // Taking in a stored change leaves nothing to write, so the holder stays clean.
    EXPECT_FALSE(notifier.isDirty());
    ASSERT_EQ(taken.count(), 1);
    EXPECT_EQ(taken.at(0).at(0).toStringList(), QStringList{QStringLiteral("buddy list")});
    EXPECT_EQ(notices.count(), 0);

    // Unsaved edits stay; untouched fields follow; the page is told which.
    notifier.setRating(4);
    notifier.setNotes("mine");
    // Read again so that the other writer builds on the latest stored annotation.
    theirs = *annotations.get("dive-a");
    theirs.siteName = "Blue Hole";
    // The diver already holds an unsaved 4 here, so this is the clash, while the site name above
    // is a plain foreign change.
    theirs.rating = 2;
    store(theirs);
    ASSERT_TRUE(test::spinUntil([&] { return notifier.annotation()->siteName == "Blue Hole"; }));
    EXPECT_EQ(notifier.annotation()->rating, 4);
    EXPECT_EQ(notifier.annotation()->notes, "mine");
    EXPECT_TRUE(notifier.isDirty());
    // The rating is missing from this list because the diver's value stayed; only fields whose
    // shown value changed are named.
    EXPECT_EQ(taken.last().at(0).toStringList(), QStringList{QStringLiteral("site name")});
    // Two foreign changes that arrive together raise a single notice.
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notifier.notice(),
              QStringLiteral("Changed meanwhile on this dive: site name, rating; your unsaved edits "
                             "are kept and will be saved over the rating"));

    // Warned of before the save, said again by the save, which did it.
    EXPECT_EQ(notifier.trySaveMessage(),
              QStringLiteral("The rating on this dive was changed meanwhile to 2; your rating was saved over it"));
    // The save message spoke only of the rating, as the site name had been taken in before; the
    // store must still hold both.
    const DiveAnnotation now = *annotations.get("dive-a");
    EXPECT_EQ(now.buddies, std::vector<std::string>{"Alex"});
    EXPECT_EQ(now.siteName, "Blue Hole");
    EXPECT_EQ(now.rating, 4);
    EXPECT_EQ(now.notes, "mine");

    // Discard reads the dive again as stored.
    notifier.setNotes("dropped");
    // Goes back to "mine" and not to an empty text, since that value was saved just above.
    notifier.discard();
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(notifier.annotation()->notes, "mine");
}

// The buddies screen renames Pat to Leo while the page holds an unsaved
// buddy: the page follows the rename and keeps its own; a save (also one
// made before the page heard of the rename) stores both, and the rename is
// not undone.
TEST_F(DiveAnnotationsNotifierTest, ARenameLandingOnAnUnsavedBuddyEditIsKept)
{
    DiveAnnotation first("dive-a", kNow, kNow);
    first.buddies = {"Old", "Pat"};
    store(first);
    notifier.load("dive-a");
    QSignalSpy taken(&notifier, &DiveAnnotationsNotifier::takenFromStore);
    // The diver's list still contains Pat, whom the rename is about to replace; the merge must see
    // this as an untouched name and not as one the diver added.
    notifier.setBuddies({"Old", "Pat", "Zoe"});
    // The count of 1 confirms that the rename found the stored list, which does not have Zoe yet.
    ASSERT_EQ(annotations.renameBuddy("Pat", "Leo"), 1);
    ASSERT_TRUE(test::spinUntil([&] { return taken.count() > 0; }));
    // Leo stands where Pat was, because the stored list sets the order and the diver's addition
    // follows it.
    EXPECT_EQ(notifier.annotation()->buddies, (std::vector<std::string>{"Old", "Leo", "Zoe"}));
    EXPECT_TRUE(taken.last().at(0).toStringList().contains(QStringLiteral("buddy list")))
        << "the chips show the merged list";
    // Zoe is still unsaved, so taking in the rename must not clear the flag.
    EXPECT_TRUE(notifier.isDirty());
    // The rename is already part of the held copy, so the save finds nothing new to report.
    EXPECT_EQ(notifier.trySaveMessage(), std::nullopt);
    EXPECT_EQ(annotations.get("dive-a")->buddies, (std::vector<std::string>{"Old", "Leo", "Zoe"}));

    // Saved before the page heard of it.
    notifier.setBuddies({"Old", "Leo", "Zoe", "Kai"});
    // No wait this time: the diver's list still says Old, and only the save can discover that it
    // is now Ole.
    ASSERT_EQ(annotations.renameBuddy("Old", "Ole"), 1);
    EXPECT_EQ(notifier.trySaveMessage(),
              QStringLiteral("Changed meanwhile on this dive and kept with your save: buddy list"));
    EXPECT_EQ(notifier.annotation()->buddies, (std::vector<std::string>{"Ole", "Leo", "Zoe", "Kai"}));
    EXPECT_EQ(annotations.get("dive-a")->buddies, (std::vector<std::string>{"Ole", "Leo", "Zoe", "Kai"}));
}

// Deleted on another device while the page held edits: Save writes
// nothing, brings nothing back, keeps the diver's values and says so.
TEST_F(DiveAnnotationsNotifierTest, ASaveOfAnAnnotationDeletedMeanwhileWritesNothingAndSaysSo)
{
    DiveAnnotation first("dive-a", kNow, kNow);
    first.notes = "old";
    store(first);
    notifier.load("dive-a");
    notifier.setNotes("mine");
    // Written as a download because the deletion comes from another device. The row stays and is
    // only marked, and here the annotation's id is the dive's id.
    log.syncDatabase().applyDownloaded([](db::SyncWriteContext& tx) {
        tx.execute("UPDATE dive_annotations SET deleted_at = 5 WHERE id = 'dive-a'");
    });
    EXPECT_EQ(notifier.trySaveMessage(),
              QStringLiteral("The details of this dive were deleted meanwhile (on another device); your changes were "
                             "not saved and are still on the page"));
    // The edits exist nowhere but on the page now, so the holder has to go on treating them as
    // unsaved.
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_EQ(notifier.annotation()->notes, "mine");
    EXPECT_FALSE(annotations.get("dive-a").has_value());
    // Asked in plain SQL because the DAO hides deleted rows; this shows that the row is still
    // there and still marked.
    EXPECT_TRUE(log.syncDatabase()
                    .get("SELECT deleted_at IS NOT NULL AS gone FROM dive_annotations WHERE id = 'dive-a'")
                    .integer("gone"));

    // Discarded, the page begins anew over the deleted one, and saves.
    notifier.discard();
    // The discard found no live annotation and started a blank one, so the deletion no longer
    // blocks a save.
    notifier.setNotes("anew");
    EXPECT_EQ(notifier.trySaveMessage(), std::nullopt);
    // The DAO returns the dive again, so the save has replaced the deleted state and not just left
    // its text in a hidden row.
    EXPECT_EQ(annotations.get("dive-a")->notes, "anew");
}

} // namespace
} // namespace kb::ui
