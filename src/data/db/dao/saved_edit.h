// What an editor's merged save did, for the page to word: written fields,
// fields whose newer stored value the diver's value replaced, or a record
// that was gone by the time of the save. The merge itself is mergeEdit().
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/db/dao/field_merge.h"

namespace kb::db {

struct SavedEdit {
    /// The record was removed or marked deleted before the save: nothing was
    /// written, and the page still holds the diver's values.
    bool recordGone = false;
    /// Names of the fields the diver changed; empty: nothing was written.
    std::vector<std::string> changed;
    /// Names of the fields another writer changed meanwhile that took the
    /// diver's value.
    std::vector<std::string> overwritten;

    [[nodiscard]] bool wrote() const { return !recordGone && !changed.empty(); }
};

/// The body of a merged save, run inside the write transaction: `stored` is
/// the record read there (none when gone or deleted). When the diver changed
/// anything, `write` stores the merged record.
template <class Record, class Write>
SavedEdit applyMergedEdit(const Record& loaded, const Record& edited, const std::optional<Record>& stored,
                          std::span<const MergeField<Record>> fields, Write&& write)
{
    if (!stored) {
        return SavedEdit{true, {}, {}};
    }
    MergedEdit<Record> merged = mergeEdit(loaded, edited, *stored, fields);
    if (!merged.changed.empty()) {
        std::forward<Write>(write)(merged.record);
    }
    return SavedEdit{false, std::move(merged.changed), std::move(merged.overwritten)};
}

} // namespace kb::db
