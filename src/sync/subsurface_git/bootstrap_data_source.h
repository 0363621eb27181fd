// The local dive log as the one-time import of a Subsurface repository uses
// it, and its adapter over the data access objects (synchronous local writes).
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "data/models/dive.h"
#include "data/models/dive_annotation.h"

namespace kb::db {
class DiveAnnotationsDao;
class DiveDao;
} // namespace kb::db

namespace kb::subsurface {

/// (dive computer serial, start time in epoch seconds).
using DiveKey = std::pair<std::int64_t, std::int64_t>;

class BootstrapDataSource {
public:
    virtual ~BootstrapDataSource() = default;

    /// The key of every live local dive.
    [[nodiscard]] virtual std::set<DiveKey> existingDiveKeys() = 0;
    /// Stores the dive; true when inserted, false when a dive with its id was
    /// already stored (live or not).
    virtual bool importDive(const model::ConvertedDive& converted) = 0;
    /// Inserts or replaces the annotation of its dive.
    virtual void upsertAnnotation(const model::DiveAnnotation& annotation) = 0;
};

/// The application's: the dive and annotation stores, which must outlive it.
class DaoBootstrapDataSource : public BootstrapDataSource {
public:
    /// The parser version a dive from a Subsurface repository is stored with.
    static constexpr std::int64_t kParserVersion = -1;

    DaoBootstrapDataSource(db::DiveDao& dives, db::DiveAnnotationsDao& annotations);

    std::set<DiveKey> existingDiveKeys() override;
    /// With parser version -1 and an empty raw log (which never replaces a
    /// stored one).
    bool importDive(const model::ConvertedDive& converted) override;
    void upsertAnnotation(const model::DiveAnnotation& annotation) override;

private:
    db::DiveDao& m_dives;
    db::DiveAnnotationsDao& m_annotations;
};

} // namespace kb::subsurface
