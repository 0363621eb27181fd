// What an editor's save writes when the record it loaded may have changed in
// the store since: several writers share these rows (the diver's pages, the
// cloud's pull of another device's edits, the Subsurface sync's take, the
// sites and buddies screens' renames and merges), so a page that wrote back
// its whole copy would put every other writer's change back to what the
// page loaded. A save instead reads the stored record afresh inside its
// write transaction and carries over only the fields the diver changed.
#pragma once

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kb::db {

/// Who keeps a field both sides changed since the load: a page's save writes the diver's value and names the field; a
/// writer acting for nobody at the keyboard (the Subsurface sync's take)
/// leaves the stored value and lets its next run decide.
enum class OnConflict { editWins, storeWins };

/// One field of a record as a save sees it: the name the page words it by
/// ("buddy list", "rating"), how two records compare on it and how it is
/// carried from one record into another. A field is carried whole unless it
/// has `merge`: a set (buddies, tags) carries the diver's additions and
/// removals name by name onto what the store holds. A list whose order or
/// pairing matters (weights) stays one field.
template <class Record>
struct MergeField {
    std::string name;
    std::function<bool(const Record&, const Record&)> same;
    std::function<void(Record& into, const Record& from)> take;
    /// Applies what changed from `loaded` to `edited` onto `into` (which
    /// holds the stored record); true when a part both sides changed went
    /// the way `onConflict` says, over the other side's change.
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

} // namespace field_merge_detail

/// The three-way merge of a set of names (`stored` holds the store's list on
/// entry): each name the edit removed since `loaded` is taken out of it and
/// each name the edit added is put in, after the store's own. A set's
/// element is in or out, so two sides' changes always merge: a rename is
/// one name removed and another added, and another writer's rename of the
/// same name leaves both new names. Nothing is guessed from where a name
/// stands in the list. The result holds each name once; nothing both sides
/// changed is lost, so it returns false (`onConflict` has nothing to decide;
/// it stays for the field's merge signature).
inline bool mergeNameSet(std::vector<std::string>& stored, const std::vector<std::string>& loadedList,
                         const std::vector<std::string>& editedList, OnConflict /*onConflict*/)
{
    using namespace field_merge_detail;
    // Nobody else changed it: the edit's list as it stands, in its order.
    if (stored == loadedList) {
        stored = editedList;
        return false;
    }
    std::vector<std::string> result = distinct(stored);
    for (const std::string& name : loadedList) {
        if (!contains(editedList, name)) {
            result.erase(std::remove(result.begin(), result.end(), name), result.end());
        }
    }
    for (const std::string& name : distinct(editedList)) {
        if (!contains(loadedList, name) && !contains(result, name)) {
            result.push_back(name);
        }
    }
    stored = std::move(result);
    return false;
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
/// whatever the order, merged name by name (mergeNameSet).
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
    /// diver changed too, to another value (never a set, whose changes
    /// always merge):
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
/// A set field merges name by name. With OnConflict::storeWins a field both
/// changed keeps the stored value instead.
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
