// The operations of DiveAnnotationsDao that work across all annotations:
// statistics, suggestion lists, renaming and removing buddies and sites, and
// the user's own dive numbers of many dives.
#include "data/db/dao/dive_annotations_dao.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "data/db/dao/dao_value_rules.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_row_readers.h"
#include "util/number_text.h"

namespace kb::db {
namespace {

constexpr std::array<std::string_view, 5> kEquipmentColumns = {"suit", "undersuit", "weight_system", "dpv", "camera"};

using StartTimes = std::unordered_map<std::string, std::int64_t>;

// Start times of the live dives; a dive missing here is soft-deleted or gone.
StartTimes liveDiveStarts(PowerSyncDatabase& sync)
{
    // Callers look dives up in this map instead of joining in SQL, so one pass over the dives
    // serves all annotation rows.
    StartTimes starts;
    const SqlRows rows = sync.getAll("SELECT id, start_time FROM dives WHERE deleted_at IS NULL");
    starts.reserve(rows.size());
    for (const SqlRow& row : rows) {
        starts.insert_or_assign(row.text("id"), row.integer("start_time"));
    }
    return starts;
}

std::optional<double> coordinateOf(const SqlRow& row, std::string_view column)
{
    // A NULL column stays none instead of becoming 0, which would be a real coordinate. The cast
    // to double comes before the division so that the fraction is kept.
    const std::optional<std::int64_t> scaled = row.optInteger(column);
    if (!scaled) {
        return std::nullopt;
    }
    return static_cast<double>(*scaled) / DiveAnnotationsDao::kCoordinateScale;
}

// Count descending, then name in UTF-16 order.
template <typename Stat>
void sortByCountThenName(std::vector<Stat>& stats)
{
    // The callers build their lists with one entry per name, so entries with equal counts are told
    // apart by the name and not by the order in which the query returned the rows.
    std::sort(stats.begin(), stats.end(), [](const Stat& a, const Stat& b) {
        if (a.diveCount != b.diveCount) {
            return a.diveCount > b.diveCount;
        }
        return utf16Less(a.name, b.name);
    });
}

// One more dive for an entry seen before: its count and its time span.
template <typename Stat>
void countDive(Stat& stat, std::int64_t diveStart)
{
    // The entry must already hold a first dive, with both times set to its start, because min and
    // max need a real value to begin from. An entry at 100..100 that meets a dive at 50 becomes
    // 50..100 with a count of 2.
    ++stat.diveCount;
    stat.firstDiveTime = std::min(stat.firstDiveTime, diveStart);
    stat.lastDiveTime = std::max(stat.lastDiveTime, diveStart);
}

std::vector<std::string> distinctListMembers(PowerSyncDatabase& sync, std::string_view sql, std::string_view column)
{
    // Members keep the order in which they are first met and are compared exactly as stored,
    // without trimming or case folding, so "Ana" and "ana" are two results.
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const SqlRow& row : sync.getAll(sql)) {
        for (std::string& member : readTextList(row.value(column))) {
            // insert copies the member into the set, so moving the string into the result
            // afterwards leaves the set's copy intact.
            if (seen.insert(member).second) {
                out.push_back(std::move(member));
            }
        }
    }
    return out;
}

} // namespace

// Counts each name once per annotation row, however often the row lists it. With ["Ana", " Ana "]
// on a dive starting at 100 and ["Ana"] on one starting at 50, Ana gets a count of 2, first dive
// 50 and last dive 100.
std::vector<BuddyStat> DiveAnnotationsDao::buddyStats()
{
    const SqlRows rows = m_sync.getAll(
        "SELECT dive_id, buddies_json FROM dive_annotations WHERE deleted_at IS NULL AND buddies_json IS NOT NULL");
    const StartTimes starts = liveDiveStarts(m_sync);

    std::vector<BuddyStat> stats;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> seenInDive;
    for (const SqlRow& row : rows) {
        // An annotation can outlive its dive; such a row has no start time to count with and is
        // left out of the statistics.
        const auto start = starts.find(row.text("dive_id"));
        if (start == starts.end()) {
            continue;
        }
        seenInDive.clear();
        for (const std::string& stored : readTextList(row.value("buddies_json"))) {
            // Trimming comes before both the empty test and the duplicate search, so spellings
            // that differ only in outer whitespace count as one person and blank entries vanish.
            std::string name(trimWhitespace(stored));
            if (name.empty() || std::find(seenInDive.begin(), seenInDive.end(), name) != seenInDive.end()) {
                continue;
            }
            seenInDive.push_back(name);
            // The index maps a name to its position in stats; a pointer or reference would dangle
            // once push_back reallocates. try_emplace copies the name into the key, so the move
            // two lines down does not disturb it.
            const auto [it, added] = index.try_emplace(name, stats.size());
            if (added) {
                stats.push_back({1, start->second, start->second, std::move(name)});
                continue;
            }
            countDive(stats[it->second], start->second);
        }
    }
    // Sorting moves the entries, so the positions held in index are no longer valid from here on.
    sortByCountThenName(stats);
    return stats;
}

std::vector<DiveNumberingEntry> DiveAnnotationsDao::diveNumbering()
{
    // The test on a.deleted_at belongs to the join condition. In the WHERE clause it would drop a
    // live dive whose only annotation is soft-deleted; here that dive still appears, with no
    // number, just like a dive that has no annotation. The rows come in no particular order.
    const SqlRows rows = m_sync.getAll(
        "SELECT d.id, d.start_time, a.user_dive_number FROM dives d LEFT JOIN dive_annotations a "
        "ON a.dive_id = d.id AND a.deleted_at IS NULL WHERE d.deleted_at IS NULL");
    std::vector<DiveNumberingEntry> entries;
    entries.reserve(rows.size());
    for (const SqlRow& row : rows) {
        entries.push_back({row.text("id"), row.integer("start_time"), row.optInteger("user_dive_number")});
    }
    return entries;
}

std::vector<SiteStat> DiveAnnotationsDao::siteStats()
{
    const SqlRows rows = m_sync.getAll(
        "SELECT dive_id, site_name, site_latitude_e5, site_longitude_e5, updated_at FROM dive_annotations "
        "WHERE deleted_at IS NULL AND site_name IS NOT NULL");
    // As in buddyStats, the map decides which rows count: only those whose dive is live.
    const StartTimes starts = liveDiveStarts(m_sync);

    std::vector<SiteStat> stats;
    // The updated_at of the row whose position the entry holds, or none.
    std::vector<std::optional<std::int64_t>> coordUpdatedAt;
    std::unordered_map<std::string, std::size_t> index;
    for (const SqlRow& row : rows) {
        const auto start = starts.find(row.text("dive_id"));
        if (start == starts.end()) {
            continue;
        }
        std::string name(trimWhitespace(row.text("site_name")));
        if (name.empty()) {
            continue;
        }
        const std::optional<double> lat = coordinateOf(row, "site_latitude_e5");
        const std::optional<double> lon = coordinateOf(row, "site_longitude_e5");
        const bool hasCoordinates = lat || lon;
        // A row without updated_at counts as time 0, so its position gives way to one from any row
        // with a later time.
        const std::int64_t time = row.optInteger("updated_at").value_or(0);

        const auto [it, added] = index.try_emplace(name, stats.size());
        if (added) {
            stats.push_back({1, start->second, start->second, lat, lon, std::move(name)});
            // Stays in step with stats, one element for each entry, because both are reached
            // through the same position from index. That holds until the sort at the end, after
            // which neither index nor these times are used.
            coordUpdatedAt.push_back(hasCoordinates ? std::optional<std::int64_t>(time) : std::nullopt);
            continue;
        }
        SiteStat& stat = stats[it->second];
        countDive(stat, start->second);
        std::optional<std::int64_t>& takenAt = coordUpdatedAt[it->second];
        // Latitude and longitude are taken together from one row, so a pair is never mixed from
        // two. Suppose a site's rows come with times 10 (no position), 5, 8 and 7: the position is
        // taken at 5, replaced at 8 and kept at 7. On equal times the row read later wins.
        if (hasCoordinates && (!takenAt || time >= *takenAt)) {
            stat.lat = lat;
            stat.lon = lon;
            takenAt = time;
        }
    }
    sortByCountThenName(stats);
    return stats;
}

std::vector<SitePosition> DiveAnnotationsDao::distinctSiteCoords()
{
    const SqlRows rows = m_sync.getAll(
        "SELECT dive_id, site_name, site_latitude_e5, site_longitude_e5 FROM dive_annotations WHERE deleted_at IS NULL "
        "AND site_latitude_e5 IS NOT NULL AND site_longitude_e5 IS NOT NULL ORDER BY updated_at DESC");
    std::vector<SitePosition> positions;
    std::unordered_set<std::string> keys;
    for (const SqlRow& row : rows) {
        // The query lets through only rows with both columns set, so these optionals always hold a
        // value when they are dereferenced.
        const double lat = *coordinateOf(row, "site_latitude_e5");
        const double lon = *coordinateOf(row, "site_longitude_e5");
        // Rows come latest-updated first, so the first one at a place names it.
        if (!keys.insert(util::fixedDecimals(lat, 5) + "," + util::fixedDecimals(lon, 5)).second) {
            continue;
        }
        positions.push_back({lat, lon, row.optText("site_name"), row.text("dive_id")});
    }
    // The lower-case form is worked out once for each position and carried beside it, since doing
    // it in the comparison would repeat the conversion many times during the sort.
    std::vector<std::pair<std::optional<std::string>, SitePosition>> keyed;
    keyed.reserve(positions.size());
    for (SitePosition& position : positions) {
        std::optional<std::string> lower;
        if (position.siteName) {
            lower = lowerCaseText(*position.siteName);
        }
        keyed.emplace_back(std::move(lower), std::move(position));
    }
    // Named places come before unnamed ones, and two unnamed ones count as equal, as the
    // comparison must never put both before each other. The stable sort keeps equal entries in
    // their earlier order, so of "Reef" and "reef" at different places the one updated later comes
    // first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (!a.first || !b.first) {
            return a.first.has_value() && !b.first.has_value();
        }
        return utf16Less(*a.first, *b.first);
    });
    std::vector<SitePosition> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed) {
        out.push_back(std::move(entry.second));
    }
    return out;
}

std::vector<std::string> DiveAnnotationsDao::distinctTags()
{
    // The SQL filter drops only NULL lists; an empty array passes and simply adds nothing.
    return distinctListMembers(
        m_sync, "SELECT tags_json FROM dive_annotations WHERE deleted_at IS NULL AND tags_json IS NOT NULL",
        "tags_json");
}

std::vector<std::string> DiveAnnotationsDao::distinctBuddies()
{
    return distinctListMembers(
        m_sync, "SELECT buddies_json FROM dive_annotations WHERE deleted_at IS NULL AND buddies_json IS NOT NULL",
        "buddies_json");
}

std::vector<std::string> DiveAnnotationsDao::distinctEquipmentValues(std::string_view column)
{
    // The column name becomes part of the statement, so only these five may.
    if (std::find(kEquipmentColumns.begin(), kEquipmentColumns.end(), column) == kEquipmentColumns.end()) {
        throw ArgumentValueError("column", std::string(column), "not an equipment column");
    }
    const std::string name(column);
    std::vector<std::string> out;
    for (const SqlRow& row : m_sync.getAll("SELECT DISTINCT " + name + " FROM dive_annotations WHERE " + name +
                                           " IS NOT NULL AND deleted_at IS NULL")) {
        const std::string& value = row.text(name);
        // Trimming serves only to leave out blank values; the others are returned as stored, with
        // any outer whitespace.
        if (!trimWhitespace(value).empty()) {
            out.push_back(value);
        }
    }
    return out;
}

std::vector<std::string> DiveAnnotationsDao::distinctSiteNames()
{
    std::vector<std::string> out;
    for (const SqlRow& row : m_sync.getAll(
             "SELECT DISTINCT site_name FROM dive_annotations WHERE site_name IS NOT NULL AND deleted_at IS NULL")) {
        out.push_back(row.text("site_name"));
    }
    return out;
}

std::optional<LatestSiteCoords> DiveAnnotationsDao::getLatestSiteCoords(const std::string& siteName)
{
    // Only the blank test trims. The query below is given the name as passed in, so it must match
    // the stored text itself.
    if (trimWhitespace(siteName).empty()) {
        return std::nullopt;
    }
    // One coordinate is enough for a row to qualify, and the latest-updated such row wins. The
    // other half then comes back as none and is not filled in from an older row.
    const std::optional<SqlRow> row = m_sync.getOptional(
        "SELECT site_latitude_e5, site_longitude_e5 FROM dive_annotations WHERE site_name = ? AND deleted_at IS NULL "
        "AND (site_latitude_e5 IS NOT NULL OR site_longitude_e5 IS NOT NULL) ORDER BY updated_at DESC LIMIT 1",
        {siteName});
    if (!row) {
        return std::nullopt;
    }
    return LatestSiteCoords{coordinateOf(*row, "site_latitude_e5"), coordinateOf(*row, "site_longitude_e5")};
}

// Shared by the rename and delete operations. The callback alters the annotation in place and
// returns whether it did; the count returned is the number of rows for which editInWrite reported
// true. The column name goes straight into the SQL text, so callers must pass a fixed column name
// and never user input.
std::int64_t DiveAnnotationsDao::editEach(std::string_view column,
                                          const std::function<bool(model::DiveAnnotation&)>& edit)
{
    std::int64_t changed = 0;
    const std::string sql =
        "SELECT dive_id FROM dive_annotations WHERE deleted_at IS NULL AND " + std::string(column) + " IS NOT NULL";
    for (const SqlRow& row : m_sync.getAll(sql)) {
        // Read afresh inside the write: another writer may have changed it
        // since the list was read, and must not be written over.
        if (editInWrite(row.text("dive_id"), edit)) {
            ++changed;
        }
    }
    return changed;
}

std::int64_t DiveAnnotationsDao::renameBuddy(std::string_view oldName, std::string_view newName)
{
    const std::string from(trimWhitespace(oldName));
    const std::string to(trimWhitespace(newName));
    // Renaming a name to itself stops here, so no row is rewritten for nothing.
    if (from.empty() || to.empty() || from == to) {
        return 0;
    }
    return editEach("buddies_json", [&](model::DiveAnnotation& annotation) {
        // The query selects every row with a buddy list, so most of the choosing happens here:
        // returning false leaves a row without this buddy out of the count.
        if (std::find(annotation.buddies.begin(), annotation.buddies.end(), from) == annotation.buddies.end()) {
            return false;
        }
        std::vector<std::string> renamed;
        for (const std::string& buddy : annotation.buddies) {
            const std::string& name = buddy == from ? to : buddy;
            // The new name may already be in the list, and then both merge at the earlier place.
            // Renaming Ana to Bo in ["Bo", "Ana", "Al"] gives ["Bo", "Al"], with the order of the
            // rest kept.
            if (std::find(renamed.begin(), renamed.end(), name) == renamed.end()) {
                renamed.push_back(name);
            }
        }
        annotation.buddies = std::move(renamed);
        return true;
    });
}

std::int64_t DiveAnnotationsDao::deleteBuddy(std::string_view name)
{
    const std::string gone(trimWhitespace(name));
    if (gone.empty()) {
        return 0;
    }
    // std::erase removes every exact match and returns how many there were, so a row that never
    // held the name reports no change.
    return editEach("buddies_json",
                    [&](model::DiveAnnotation& annotation) { return std::erase(annotation.buddies, gone) > 0; });
}

std::int64_t DiveAnnotationsDao::renameSite(std::string_view oldName, std::string_view newName)
{
    const std::string from(trimWhitespace(oldName));
    const std::string to(trimWhitespace(newName));
    if (from.empty() || to.empty() || from == to) {
        return 0;
    }
    return editEach("site_name", [&](model::DiveAnnotation& annotation) {
        // The name is tested again although the query excluded NULL, because the annotation is
        // read later and may have lost its name since. The stored side is trimmed too, so " Reef "
        // is found as "Reef", in line with how siteStats groups names.
        if (!annotation.siteName || trimWhitespace(*annotation.siteName) != from) {
            return false;
        }
        // Only the name changes; the coordinates stay. If the new name is already in use,
        // siteStats will from then on count both groups as one site.
        annotation.siteName = to;
        return true;
    });
}

std::int64_t DiveAnnotationsDao::deleteSite(std::string_view name)
{
    const std::string gone(trimWhitespace(name));
    if (gone.empty()) {
        return 0;
    }
    return editEach("site_name", [&](model::DiveAnnotation& annotation) {
        if (!annotation.siteName || trimWhitespace(*annotation.siteName) != gone) {
            return false;
        }
        // The position goes with the name; left behind, it would still be listed by
        // distinctSiteCoords as a place without a name.
        annotation.siteName.reset();
        annotation.siteLatitude.reset();
        annotation.siteLongitude.reset();
        return true;
    });
}

void DiveAnnotationsDao::setUserDiveNumbers(std::span<const UserDiveNumber> numbers)
{
    if (numbers.empty()) {
        return;
    }
    // Owner and time are read once before the transaction, so all rows written by this call carry
    // the same owner value and timestamp.
    const SqlValue owner = ownerIdValue(m_session);
    const std::int64_t nowMs = m_nowMs();
    std::vector<std::string> ids;
    ids.reserve(numbers.size());
    for (const UserDiveNumber& entry : numbers) {
        ids.push_back(entry.first);
    }
    constexpr std::int64_t kPending = model::syncStatusValue(model::SyncStatus::pending);
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        // The stored version of each dive that has a row, live or not. SQLite
        // caps the parameters of one statement, so the lookup runs in chunks
        // inside this one transaction.
        std::unordered_map<std::string, std::int64_t> versions;
        // The lookup does not filter on deleted_at. A soft-deleted row missed here would send its
        // dive to the INSERT below although a row for it already exists.
        forEachIdChunk(ids, [&](std::span<const std::string> chunk) {
            const std::string sql = "SELECT dive_id, version FROM dive_annotations WHERE dive_id IN (" +
                placeholderList(chunk.size()) + ")";
            for (const SqlRow& row : tx.getAll(sql, idArgs(chunk))) {
                // The map holds the version before this write, and the update adds one again. If
                // nextVersion gives 5, then 4 is kept and 5 is written.
                versions.insert_or_assign(row.text("dive_id"), nextVersion(row) - 1);
            }
        });
        for (const UserDiveNumber& entry : numbers) {
            const auto stored = versions.find(entry.first);
            if (stored == versions.end()) {
                // The dive's id serves as the row's own id as well, and a new row starts at
                // version 1.
                tx.execute("INSERT INTO dive_annotations (id, owner_id, dive_id, user_dive_number, created_at, "
                           "updated_at, version, sync_status) VALUES (?, ?, ?, ?, ?, ?, 1, ?)",
                           {entry.first, owner, entry.first, sqlValue(entry.second), nowMs, nowMs, kPending});
                // A dive named again later in the list updates the row made here.
                versions.emplace(entry.first, 1);
                continue;
            }
            const std::int64_t next = stored->second + 1;
            // Only the number and the bookkeeping columns are set, so the other annotation fields
            // stay as they are, and a soft-deleted row stays deleted.
            tx.execute("UPDATE dive_annotations SET user_dive_number = ?, updated_at = ?, version = ?, "
                       "sync_status = ? WHERE dive_id = ?",
                       {sqlValue(entry.second), nowMs, next, kPending, entry.first});
            // Needed when the same dive appears twice in the list: the second entry must continue
            // from the version just written, for example 5 and then 6, and its number is the one
            // that remains.
            stored->second = next;
        }
    });
}

} // namespace kb::db
