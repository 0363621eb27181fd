/*
 * Checks the defaults of a dive annotation, how a changed copy is made from it, and how stored
 * sync codes map to states. Copying takes a set of changes: a field left out keeps its value, a
 * wrapper replaces or clears an optional field, and a list is replaced as a whole. The copy leaves
 * the version, times and sync state alone, so code that edits an annotation has to update those
 * itself.
 */
#include "data/models/dive_annotation.h"

#include <memory>
#include <type_traits>

#include <gtest/gtest.h>

#include "data/models/annotation_lists.h"

using namespace kb::model;
using namespace std::chrono_literals;
using kb::util::Wrapped;

namespace {

// The two times differ so that a mix-up of creation and update time would be noticed.
constexpr EpochMillis kCreated{1'700'000'000'000ms};
constexpr EpochMillis kUpdated{1'700'000'500'000ms};

// Uses values unlike the defaults, such as version 7 and the conflict state instead of 1 and
// pending, so that a copy which reset a field would be caught. A surge of 0 is a value that is
// present, not a missing one.
DiveAnnotation filled()
{
    DiveAnnotation a("dive-1", kCreated, kUpdated);
    a.siteName = "Blue Hole";
    a.siteLatitude = 25.1;
    a.siteLongitude = -77.9;
    a.notes = "good vis";
    a.buddies = {"Ana"};
    a.tags = {"cave"};
    a.rating = 4;
    a.conditions = "calm";
    a.divemaster = "Lu";
    a.displayDecoAlgorithm = "vpmb";
    a.userDiveNumber = 812;
    a.suit = "drysuit";
    a.undersuit = "200g";
    a.weightSystem = "harness";
    a.dpv = "S";
    a.camera = "GoPro";
    a.visibility = 3;
    a.wavesize = 1;
    a.current = 2;
    a.surge = 0;
    a.chill = 4;
    a.airTempC = 28.5;
    a.waterTempC = 24.0;
    a.weights = {{2.0, "belt"}};
    a.deletedAt = EpochMillis{1'700'000'900'000ms};
    a.version = 7;
    a.syncStatus = SyncStatus::conflict;
    return a;
}

} // namespace

TEST(DiveAnnotationTest, DefaultsOfANewAnnotation)
{
    const DiveAnnotation a("dive-1", kCreated, kUpdated);
    EXPECT_EQ(a.diveId, "dive-1");
    EXPECT_EQ(a.createdAt, kCreated);
    EXPECT_EQ(a.updatedAt, kUpdated);
    EXPECT_TRUE(a.buddies.empty());
    EXPECT_TRUE(a.tags.empty());
    EXPECT_TRUE(a.weights.empty());
    EXPECT_EQ(a.siteName, std::nullopt);
    EXPECT_EQ(a.userDiveNumber, std::nullopt);
    EXPECT_EQ(a.deletedAt, std::nullopt);
    EXPECT_EQ(a.version, 1);
    // A new annotation starts as pending, although a missing stored status reads as synced.
    EXPECT_EQ(a.syncStatus, SyncStatus::pending);
    // An annotation cannot exist without its dive id and times, and it has no equality operator,
    // which is why the copy tests compare field by field. Adding either ability would stop this
    // test from compiling.
    static_assert(!std::is_default_constructible_v<DiveAnnotation>);
    static_assert(!std::equality_comparable<DiveAnnotation>);
}

TEST(DiveAnnotationTest, CopyWithoutChangesKeepsEverything)
{
    const DiveAnnotation a = filled();
    // An empty set of changes names no field, so the values are carried over.
    const DiveAnnotation b = a.copyWith({});
    EXPECT_EQ(b.siteName, a.siteName);
    EXPECT_EQ(b.siteLatitude, a.siteLatitude);
    EXPECT_EQ(b.notes, a.notes);
    EXPECT_EQ(b.buddies, a.buddies);
    EXPECT_EQ(b.tags, a.tags);
    EXPECT_EQ(b.weights, a.weights);
    EXPECT_EQ(b.rating, a.rating);
    EXPECT_EQ(b.userDiveNumber, a.userDiveNumber);
    EXPECT_EQ(b.waterTempC, a.waterTempC);
    EXPECT_EQ(b.chill, a.chill);
}

TEST(DiveAnnotationTest, WrapperSetsOrClearsAndBookkeepingIsKept)
{
    const DiveAnnotation a = filled();
    // An empty wrapper is a change to no value, which is different from leaving the field out. A
    // plain optional could not tell the two apart: siteName is cleared here, while siteLatitude is
    // not named and stays at 25.1.
    const DiveAnnotation cleared = a.copyWith({
        .siteName = Wrapped<std::string>{},
        .rating = Wrapped<std::int64_t>{},
        .userDiveNumber = Wrapped<std::int64_t>{},
        .airTempC = Wrapped<double>{},
    });
    EXPECT_EQ(cleared.siteName, std::nullopt);
    EXPECT_EQ(cleared.rating, std::nullopt);
    EXPECT_EQ(cleared.userDiveNumber, std::nullopt);
    EXPECT_EQ(cleared.airTempC, std::nullopt);
    EXPECT_EQ(cleared.siteLatitude, a.siteLatitude); // not named: kept
    EXPECT_EQ(cleared.notes, a.notes);

    // Wrappers with a value replace what the source held, so the dive number goes from 812 to 813.
    const DiveAnnotation set = a.copyWith({
        .siteName = Wrapped<std::string>{"Wreck"},
        .displayDecoAlgorithm = Wrapped<std::string>{"zhl16c"},
        .userDiveNumber = Wrapped<std::int64_t>{813},
        .visibility = Wrapped<std::int64_t>{5},
        .waterTempC = Wrapped<double>{12.5},
    });
    EXPECT_EQ(set.siteName, "Wreck");
    EXPECT_EQ(set.displayDecoAlgorithm, "zhl16c");
    EXPECT_EQ(set.userDiveNumber, 813);
    EXPECT_EQ(set.visibility, 5);
    EXPECT_EQ(set.waterTempC, 12.5);

    // Identity, conditions, weight system, times, version and sync state
    // are never changed by a copy.
    for (const DiveAnnotation* b : {&cleared, &set}) {
        EXPECT_EQ(b->diveId, "dive-1");
        EXPECT_EQ(b->conditions, "calm");
        EXPECT_EQ(b->weightSystem, "harness");
        EXPECT_EQ(b->createdAt, kCreated);
        EXPECT_EQ(b->updatedAt, kUpdated);
        EXPECT_EQ(b->deletedAt, a.deletedAt);
        EXPECT_EQ(b->version, 7);
        EXPECT_EQ(b->syncStatus, SyncStatus::conflict);
    }
}

TEST(DiveAnnotationTest, ListsAreReplacedNeverMadeAbsent)
{
    const DiveAnnotation a = filled();
    // Lists need no wrapper, because an empty list already means that there is nothing in them.
    // Passing one clears the field, as with tags here, and leaving the list out would keep it.
    const DiveAnnotation b = a.copyWith({.buddies = std::vector<std::string>{"Bo", "Cy"},
                                         .tags = std::vector<std::string>{},
                                         .weights = std::vector<Weight>{}});
    EXPECT_EQ(b.buddies, (std::vector<std::string>{"Bo", "Cy"}));
    EXPECT_TRUE(b.tags.empty());
    EXPECT_TRUE(b.weights.empty());
    EXPECT_EQ(encodeTextList(b.tags), std::nullopt); // an empty list is stored as no text
    EXPECT_EQ(encodeWeights(b.weights), std::nullopt);
}

TEST(SyncStatusTest, StoredValuesClampAndMissingIsSynced)
{
    EXPECT_EQ(syncStatusFromStored(0), SyncStatus::synced);
    EXPECT_EQ(syncStatusFromStored(1), SyncStatus::pending);
    EXPECT_EQ(syncStatusFromStored(2), SyncStatus::conflict);
    // Codes outside the range go to the nearest end: 7 becomes conflict, and negative numbers down
    // to the smallest integer become synced.
    EXPECT_EQ(syncStatusFromStored(7), SyncStatus::conflict);
    EXPECT_EQ(syncStatusFromStored(-1), SyncStatus::synced);
    EXPECT_EQ(syncStatusFromStored(std::numeric_limits<std::int64_t>::min()), SyncStatus::synced);
    EXPECT_EQ(syncStatusFromStored(std::nullopt), SyncStatus::synced);
    // Writing gives back the same codes that reading accepts, 2 for conflict and 1 for pending.
    EXPECT_EQ(syncStatusValue(SyncStatus::conflict), 2);
    EXPECT_EQ(syncStatusValue(SyncStatus::pending), 1);
}
