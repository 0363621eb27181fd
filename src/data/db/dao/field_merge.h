// What an editor's save writes when the record it loaded may have changed in
// the store since: several writers share these rows (the diver's pages, the
// cloud's pull of another device's edits, the Subsurface sync's take, the
// sites and buddies screens' renames and merges), so a page that wrote back
// its whole copy would put every other writer's change back to what the
// page loaded. A save instead reads the stored record afresh inside its
// write transaction and carries over only the fields the diver changed.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kb::db {

/// One field of a record as a save sees it: the name the page words it by
/// ("buddy list", "rating"), how two records compare on it and how it is
/// carried from one record into another. A list (buddies, tags, weights) is
/// one field: it is compared and carried whole.
template <class Record>
struct MergeField {
    std::string name;
    std::function<bool(const Record&, const Record&)> same;
    std::function<void(Record& into, const Record& from)> take;
};

/// A field over one member, compared with == and copied whole.
template <class Record, class T>
[[nodiscard]] MergeField<Record> memberField(std::string name, T Record::*member)
{
    return MergeField<Record>{
        std::move(name),
        [member](const Record& a, const Record& b) { return a.*member == b.*member; },
        [member](Record& into, const Record& from) { into.*member = from.*member; },
    };
}

/// What a save writes and what it tells the diver.
template <class Record>
struct MergedEdit {
    /// The stored record with the diver's changed fields carried over.
    Record record;
    /// Names of the fields the diver changed since the load, in field order.
    std::vector<std::string> changed;
    /// Names of the fields another writer changed since the load and the
    /// diver changed too, to another value: the diver's value was written
    /// over theirs, and the page says so.
    std::vector<std::string> overwritten;
};

/// The fields on which two records differ, in field order: what another
/// writer changed when `a` is what a page loaded and `b` what the store holds
/// now.
template <class Record>
[[nodiscard]] std::vector<std::string> differingFields(const Record& a, const Record& b,
                                                       std::span<const MergeField<Record>> fields)
{
    std::vector<std::string> names;
    for (const auto& f : fields) {
        if (!f.same(a, b)) {
            names.push_back(f.name);
        }
    }
    return names;
}

/// The three-way merge of a save: `loaded` is what the page read when it
/// opened, `edited` what the diver holds now, `stored` the record read inside
/// the write transaction. Every field the diver left as loaded keeps what the
/// store holds now; every field the diver changed takes the diver's value.
/// Fields not listed (ids, version, timestamps) keep the stored record's.
///
/// A page with unsaved edits that sees another writer's change land merges
/// the same way to rebase its copy onto the store: the fields the diver has
/// not touched follow the store, and `overwritten` names the fields both
/// changed, which the page shows.
template <class Record>
[[nodiscard]] MergedEdit<Record> mergeEdit(const Record& loaded, const Record& edited, const Record& stored,
                                           std::span<const MergeField<Record>> fields)
{
    MergedEdit<Record> out{stored, {}, {}};
    for (const auto& f : fields) {
        if (f.same(loaded, edited)) {
            continue;
        }
        out.changed.push_back(f.name);
        if (!f.same(loaded, stored) && !f.same(stored, edited)) {
            out.overwritten.push_back(f.name);
        }
        f.take(out.record, edited);
    }
    return out;
}

} // namespace kb::db
