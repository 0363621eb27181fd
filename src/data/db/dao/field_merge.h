// What an editor's save writes when the record it loaded may have changed in
// the store since: several writers share these rows (the diver's pages, the
// cloud's pull of another device's edits, the Subsurface sync's take, the
// sites and buddies screens' renames and merges), so a page that wrote back
// its whole copy would put every other writer's change back to what the
// page loaded. A save instead reads the stored record afresh inside its
// write transaction and carries over only the fields the diver changed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kb::db {

/// Who keeps a field (or an element of a set) both sides changed since the
/// load: a page's save writes the diver's value and names the field; a
/// writer acting for nobody at the keyboard (the Subsurface sync's take)
/// leaves the stored value and lets its next run decide.
enum class OnConflict { editWins, storeWins };

/// One field of a record as a save sees it: the name the page words it by
/// ("buddy list", "rating"), how two records compare on it and how it is
/// carried from one record into another. A field is carried whole unless it
/// has `merge`: a set (buddies, tags) carries the diver's additions, removals
/// and renames element by element onto what the store holds. A list whose
/// order or pairing matters (weights) stays one field.
template <class Record>
struct MergeField {
    std::string name;
    std::function<bool(const Record&, const Record&)> same;
    std::function<void(Record& into, const Record& from)> take;
    /// Applies what changed from `loaded` to `edited` onto `into` (which
    /// holds the stored record); true when an element both sides changed
    /// went the way `onConflict` says, over the other side's change.
    std::function<bool(Record& into, const Record& loaded, const Record& edited, OnConflict onConflict)> merge{};
};

namespace field_merge_detail {

inline bool contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The list with each name once, first place kept.
inline std::vector<std::string> distinct(const std::vector<std::string>& list)
{
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const std::string& name : list) {
        if (!contains(out, name)) {
            out.push_back(name);
        }
    }
    return out;
}

// The runs of `list` between the names it shares with `other`: run i lies
// after the i-th shared name. A name renamed in place sits in the same run
// on both sides.
inline std::vector<std::vector<std::string>> runsBetweenShared(const std::vector<std::string>& list,
                                                               const std::vector<std::string>& other)
{
    std::vector<std::vector<std::string>> runs(1);
    for (const std::string& name : list) {
        if (contains(other, name)) {
            runs.emplace_back();
        } else {
            runs.back().push_back(name);
        }
    }
    return runs;
}

/// What one side did to each name of the loaded list: none kept it, an
/// empty text removed it, any other text is its new name (a name removed
/// where the side added one in the same place). `added` gets the side's
/// other new names.
inline std::map<std::string, std::optional<std::string>> fatesOf(const std::vector<std::string>& loaded,
                                                                 const std::vector<std::string>& side,
                                                                 std::vector<std::string>& added)
{
    std::map<std::string, std::optional<std::string>> fates;
    const auto removedRuns = runsBetweenShared(loaded, side);
    const auto addedRuns = runsBetweenShared(side, loaded);
    for (std::size_t run = 0; run < removedRuns.size(); ++run) {
        const std::vector<std::string> none;
        const std::vector<std::string>& gone = removedRuns[run];
        const std::vector<std::string>& come = run < addedRuns.size() ? addedRuns[run] : none;
        for (std::size_t i = 0; i < gone.size(); ++i) {
            fates[gone[i]] = i < come.size() ? come[i] : std::string();
        }
        for (std::size_t i = gone.size(); i < come.size(); ++i) {
            added.push_back(come[i]);
        }
    }
    // Shared names reordered on one side leave more runs there: whatever
    // they hold is added.
    for (std::size_t run = removedRuns.size(); run < addedRuns.size(); ++run) {
        added.insert(added.end(), addedRuns[run].begin(), addedRuns[run].end());
    }
    return fates;
}

} // namespace field_merge_detail

/// The three-way merge of a set of names (`stored` holds the store's list on
/// entry): the edit's additions, removals and renames since `loaded` are
/// applied to it, so another writer's addition, removal or rename of any
/// other name stays. Where both changed the same loaded name differently,
/// `onConflict` decides and the result is true. Each name is kept once.
inline bool mergeNameSet(std::vector<std::string>& stored, const std::vector<std::string>& loadedList,
                         const std::vector<std::string>& editedList, OnConflict onConflict)
{
    using namespace field_merge_detail;
    // Nobody else changed it: the edit's list as it stands, in its order.
    if (stored == loadedList) {
        stored = editedList;
        return false;
    }
    const std::vector<std::string> loaded = distinct(loadedList);
    const std::vector<std::string> edited = distinct(editedList);
    std::vector<std::string> result = distinct(stored);
    std::vector<std::string> editAdded;
    std::vector<std::string> storeAdded;
    const auto editFates = fatesOf(loaded, edited, editAdded);
    const auto storeFates = fatesOf(loaded, result, storeAdded);
    bool conflict = false;
    for (const auto& [name, editFate] : editFates) {
        const auto other = storeFates.find(name);
        const bool storeTouched = other != storeFates.end();
        if (storeTouched && other->second != editFate) {
            conflict = true;
            if (onConflict == OnConflict::storeWins) {
                continue;
            }
        }
        // Where the name stands in the store now: itself, its new name, or
        // nowhere.
        const std::string current = storeTouched ? *other->second : name;
        const auto at = current.empty() ? result.end() : std::find(result.begin(), result.end(), current);
        if (editFate->empty()) {
            if (at != result.end()) {
                result.erase(at);
            }
        } else if (contains(result, *editFate)) {
            if (at != result.end() && *at != *editFate) {
                result.erase(at);
            }
        } else if (at != result.end()) {
            *at = *editFate;
        } else {
            result.push_back(*editFate);
        }
    }
    for (const std::string& name : editAdded) {
        if (!contains(result, name)) {
            result.push_back(name);
        }
    }
    stored = std::move(result);
    return conflict;
}

/// Two lists hold the same names, whatever their order or repeats.
inline bool sameNameSet(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::string> x = field_merge_detail::distinct(a);
    std::vector<std::string> y = field_merge_detail::distinct(b);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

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

/// A list of names that is a set (a dive's buddies, its tags): compared
/// whatever the order, merged element by element (mergeNameSet).
template <class Record>
[[nodiscard]] MergeField<Record> nameSetField(std::string name, std::vector<std::string> Record::*member)
{
    return MergeField<Record>{
        std::move(name),
        [member](const Record& a, const Record& b) { return sameNameSet(a.*member, b.*member); },
        [member](Record& into, const Record& from) { into.*member = from.*member; },
        [member](Record& into, const Record& loaded, const Record& edited, OnConflict onConflict) {
            return mergeNameSet(into.*member, loaded.*member, edited.*member, onConflict);
        },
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
    /// diver changed too, to another value (for a set: the same element):
    /// the diver's value was written over theirs, and the page says so.
    /// Merged with OnConflict::storeWins: the fields where the stored value
    /// stayed.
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
/// A set field merges element by element. With OnConflict::storeWins a field
/// (or element) both changed keeps the stored value instead.
///
/// A page with unsaved edits that sees another writer's change land merges
/// the same way to rebase its copy onto the store: the fields the diver has
/// not touched follow the store, and `overwritten` names the fields both
/// changed, which the page shows.
template <class Record>
[[nodiscard]] MergedEdit<Record> mergeEdit(const Record& loaded, const Record& edited, const Record& stored,
                                           std::span<const MergeField<Record>> fields,
                                           OnConflict onConflict = OnConflict::editWins)
{
    MergedEdit<Record> out{stored, {}, {}};
    for (const auto& f : fields) {
        if (f.same(loaded, edited)) {
            continue;
        }
        out.changed.push_back(f.name);
        if (f.merge) {
            if (f.merge(out.record, loaded, edited, onConflict)) {
                out.overwritten.push_back(f.name);
            }
            continue;
        }
        if (!f.same(loaded, stored) && !f.same(stored, edited)) {
            out.overwritten.push_back(f.name);
            if (onConflict == OnConflict::storeWins) {
                continue;
            }
        }
        f.take(out.record, edited);
    }
    return out;
}

} // namespace kb::db
