#include "ui/dive_detail/dive_annotations_notifier.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"
#include "support/qt/imported_dives_fixture.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

using model::DiveAnnotation;
using std::chrono::milliseconds;

constexpr model::EpochMillis kNow{milliseconds(1'750'000'000'000)};

class DiveAnnotationsNotifierTest : public testing::Test {
protected:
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

    void store(const DiveAnnotation& a) { annotations.upsert(a); }
};

TEST_F(DiveAnnotationsNotifierTest, ADiveWithoutAnnotationGetsAnUnsavedOneAndClosingWritesNothing)
{
    {
        DiveAnnotationsNotifier holder(annotations, equipment, [] { return kNow; });
        QSignalSpy spy(&holder, &DiveAnnotationsNotifier::changed);
        holder.load("dive-a");
        ASSERT_TRUE(holder.annotation());
        const DiveAnnotation& a = *holder.annotation();
        EXPECT_EQ(a.diveId, "dive-a");
        EXPECT_EQ(a.version, 1);
        EXPECT_EQ(a.syncStatus, model::SyncStatus::pending);
        EXPECT_EQ(a.createdAt, kNow);
        EXPECT_EQ(a.updatedAt, kNow);
        EXPECT_TRUE(a.buddies.empty() && a.tags.empty() && a.weights.empty());
        EXPECT_FALSE(a.notes || a.rating || a.siteName || a.airTempC);
        EXPECT_FALSE(holder.isDirty());
        EXPECT_EQ(spy.count(), 1);
    }
    EXPECT_FALSE(annotations.get("dive-a"));
}

TEST_F(DiveAnnotationsNotifierTest, EveryEditCopiesDirtiesAndNotifiesOnceEvenWithTheSameValue)
{
    notifier.load("dive-a");
    changes.clear();
    notifier.setRating(3);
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
    EXPECT_EQ(changes.count(), 2 + 17);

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
    notifier.setDisplayDecoAlgorithm("zhl16c");
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(notifier.annotation()->displayDecoAlgorithm);

    notifier.setDisplayDecoAlgorithm("vpmb");
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_EQ(notifier.annotation()->displayDecoAlgorithm, "vpmb");
    changes.clear();
    notifier.setDisplayDecoAlgorithm("vpmb");
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(DiveAnnotationsNotifierTest, AnEditBeforeLoadDirtiesWithoutAnAnnotationAndLoadCleansIt)
{
    notifier.setNotes("early");
    notifier.setDisplayDecoAlgorithm("vpmb");
    EXPECT_FALSE(notifier.annotation());
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_EQ(changes.count(), 2);
    // Nothing to write yet.
    notifier.save();
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_FALSE(annotations.get("dive-a"));

    notifier.load("dive-a");
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_FALSE(notifier.annotation()->notes);
}

TEST_F(DiveAnnotationsNotifierTest, SaveWritesTheAnnotationAndEveryAssignmentIncludingNone)
{
    const std::string bailout = equipment.addCylinder("Bailout", "bailout", 7, 232, 1);
    const std::string diluent = equipment.addCylinder("Diluent", "diluent", 3, 232);
    equipment.setDiveCylinders("dive-a", {{diluent, 0}, {bailout, 2}, {diluent, 3}});

    notifier.load("dive-a");
    EXPECT_EQ(notifier.cylinderFor(2), bailout);
    notifier.setCylinderForMix(2, std::nullopt);
    notifier.setCylinderForMix(1, bailout);
    EXPECT_TRUE(notifier.isDirty());
    // The cleared mix keeps its entry, in its place.
    ASSERT_EQ(notifier.cylinderForMix().size(), 4U);
    EXPECT_EQ(notifier.cylinderForMix()[1].first, 2);
    EXPECT_FALSE(notifier.cylinderForMix()[1].second);
    notifier.setTags({"cave"});
    changes.clear();

    notifier.save();
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(annotations.get("dive-a"));
    EXPECT_EQ(annotations.get("dive-a")->tags, std::vector<std::string>{"cave"});
    const std::vector<db::DiveCylinder> rows = equipment.listCylindersForDive("dive-a");
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].cylinderId, diluent);
    EXPECT_EQ(rows[1].cylinderId, bailout);
    EXPECT_EQ(rows[2].gasMixIndex, 2);
    EXPECT_FALSE(rows[2].cylinderId);
    EXPECT_EQ(rows[3].cylinderId, diluent);
}

TEST_F(DiveAnnotationsNotifierTest, AFailedSaveKeepsTheHolderDirtyAndIsReportedNotThrownByTrySave)
{
    std::vector<std::string> lines;
    const auto previous = util::setDebugLogSink([&lines](std::string_view l) { lines.emplace_back(l); });
    notifier.load("dive-a");
    // A typed digit run that overflowed would be infinite; storage refuses it.
    notifier.setAirTempC(std::numeric_limits<double>::infinity());
    EXPECT_THROW(notifier.save(), std::invalid_argument);
    EXPECT_TRUE(notifier.isDirty());
    const std::optional<QString> error = notifier.trySave();
    util::setDebugLogSink(previous);
    ASSERT_TRUE(error);
    EXPECT_TRUE(notifier.isDirty());
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("save failed: ", 0), 0U) << lines[0];
    EXPECT_FALSE(annotations.get("dive-a"));
}

TEST_F(DiveAnnotationsNotifierTest, LoadingAgainResetsTheDirtyFlagAndReadsTheStoredAnnotation)
{
    notifier.load("dive-a");
    notifier.setNotes("kept");
    notifier.save();
    notifier.setNotes("dropped");
    notifier.load("dive-a");
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(notifier.annotation()->notes, "kept");
    EXPECT_EQ(notifier.annotation()->version, 1);
}

} // namespace
} // namespace kb::ui
