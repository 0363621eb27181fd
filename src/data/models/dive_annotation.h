// What the user adds to a logged dive: site, notes, buddies, tags, ratings,
// equipment, temperatures, weights, the deco algorithm to show and the
// user's own dive number. At most one per dive, keyed by the dive id.
// Not the row type of the app database's legacy table of the same name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/models/model_time.h"
#include "data/models/sync_status.h"
#include "data/models/weight.h"
#include "util/wrapped.h"

namespace kb::model {

struct DiveAnnotationChanges;

/// An immutable value: a change makes a new annotation through copyWith.
/// It has no value equality (operator== is deleted); hold it through
/// std::shared_ptr<const DiveAnnotation> where identity matters.
struct DiveAnnotation {
    std::string diveId;
    std::optional<std::string> siteName;
    std::optional<double> siteLatitude; ///< degrees
    std::optional<double> siteLongitude; ///< degrees
    std::optional<std::string> notes;
    std::vector<std::string> buddies; ///< in the user's order
    std::vector<std::string> tags; ///< in the user's order
    std::optional<std::int64_t> rating;
    std::optional<std::string> conditions;
    std::optional<std::string> divemaster;
    /// "vpmb" selects the gradient-scaled VPM-B replay; absent or any other
    /// text means ZHL-16C.
    std::optional<std::string> displayDecoAlgorithm;
    std::optional<std::int64_t> userDiveNumber;
    std::optional<std::string> suit;
    std::optional<std::string> undersuit;
    std::optional<std::string> weightSystem;
    std::optional<std::string> dpv;
    std::optional<std::string> camera;
    std::optional<std::int64_t> visibility;
    std::optional<std::int64_t> wavesize;
    std::optional<std::int64_t> current;
    std::optional<std::int64_t> surge;
    std::optional<std::int64_t> chill;
    std::optional<double> airTempC;
    std::optional<double> waterTempC;
    std::vector<Weight> weights;
    EpochMillis createdAt{};
    EpochMillis updatedAt{};
    std::optional<EpochMillis> deletedAt;
    std::int64_t version = 1;
    SyncStatus syncStatus = SyncStatus::pending;

    /// The required fields; every other field takes its default.
    DiveAnnotation(std::string diveId, EpochMillis createdAt, EpochMillis updatedAt);

    bool operator==(const DiveAnnotation&) const = delete;

    /// A new annotation with the given changes. The lists are replaced when
    /// given (an empty list empties them). Every other changeable field
    /// takes a wrapper: no wrapper keeps, a wrapper holding none clears.
    /// diveId, conditions, weightSystem, the timestamps, version and sync
    /// state are always copied unchanged: they are storage's business.
    [[nodiscard]] DiveAnnotation copyWith(const DiveAnnotationChanges& changes) const;
};

/// The parameters of DiveAnnotation::copyWith, meant for designated
/// initialisers: `a.copyWith({.siteName = util::Wrapped<std::string>{}})`.
struct DiveAnnotationChanges {
    template <class T>
    using Update = std::optional<util::Wrapped<T>>;

    Update<std::string> siteName{};
    Update<double> siteLatitude{};
    Update<double> siteLongitude{};
    Update<std::string> notes{};
    std::optional<std::vector<std::string>> buddies{};
    std::optional<std::vector<std::string>> tags{};
    Update<std::int64_t> rating{};
    Update<std::string> divemaster{};
    Update<std::string> displayDecoAlgorithm{};
    Update<std::int64_t> userDiveNumber{};
    Update<std::string> suit{};
    Update<std::string> undersuit{};
    Update<std::string> dpv{};
    Update<std::string> camera{};
    Update<std::int64_t> visibility{};
    Update<std::int64_t> wavesize{};
    Update<std::int64_t> current{};
    Update<std::int64_t> surge{};
    Update<std::int64_t> chill{};
    Update<double> airTempC{};
    Update<double> waterTempC{};
    std::optional<std::vector<Weight>> weights{};
};

} // namespace kb::model
