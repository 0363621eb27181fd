// What this log last wrote to, or read from, each dive of a Subsurface
// repository: the dive's own facts (buddies, suit, notes, rating and the
// rest) as the sync writes them, one text per fact. The sync tells by them
// a fact the diver edited here (the log no longer holds it) from one
// Subsurface changed (the repository no longer holds it). A table of this
// device alone in the sync database: never uploaded nor replicated.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace kb::db {

class PowerSyncDatabase;

struct SubsurfaceDiveFactsRow {
    std::string diveId;
    std::string facts; ///< a JSON object: each fact's key to its text
    bool operator==(const SubsurfaceDiveFactsRow&) const = default;
};

class SubsurfaceDiveFactsDao {
public:
    explicit SubsurfaceDiveFactsDao(PowerSyncDatabase& sync)
        : m_sync(sync)
    {
    }

    /// `repository` is the repository's identity ("git-root:" and the id of
    /// its first commit). The remembered facts of every dive of it.
    [[nodiscard]] std::vector<SubsurfaceDiveFactsRow> list(const std::string& repository);
    /// Replaces the remembered facts of the rows' dives, in one write
    /// transaction; other dives keep theirs.
    void remember(const std::string& repository, std::span<const SubsurfaceDiveFactsRow> rows);

private:
    PowerSyncDatabase& m_sync;
};

} // namespace kb::db
