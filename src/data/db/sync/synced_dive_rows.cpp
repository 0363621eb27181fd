/*
 * Converts dives and their packed samples to and from rows of the synced tables. The insert
 * statements take their column list from the sync schema, and the argument builders fill it purely
 * by position, so the two must agree in order and number. Sample columns travel as base64 text,
 * and one shared key list sets their order for both writing and reading.
 */
#include "data/db/sync/synced_dive_rows.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "data/db/sync/powersync_schema.h"
#include "data/models/sample_columns.h"
#include "util/digest.h"

namespace kb::db {
namespace {

// Puts id first and then the schema's columns in their order, one mark for each: columns a and b
// give "(id, a, b) VALUES (?, ?, ?)". The table name must be one that findSyncTable knows.
std::string insertSql(std::string_view tableName)
{
    const SyncTableSchema* table = findSyncTable(tableName);
    std::string sql = "INSERT INTO " + std::string(tableName) + " (id";
    std::string marks = "?";
    for (const SyncColumn& column : table->columns) {
        sql += ", ";
        sql += column.name;
        marks += ", ?";
    }
    return sql + ") VALUES (" + marks + ")";
}

// The stored samples columns: one per fixed column of the column table, in
// its order, then the tank columns. The names are owned here so the keys'
// views stay valid for the program's life.
const std::vector<SampleColumnKey>& sampleColumns()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (std::string_view key : model::kSampleColumnKeys) {
            all.push_back(sampleBlobColumn(key));
        }
        all.push_back(sampleBlobColumn(kTankPressuresKey));
        return all;
    }();
    // Built after names is complete, because the keys hold views into its strings and a later
    // growth of that vector could move them.
    static const std::vector<SampleColumnKey> keys = [] {
        std::vector<SampleColumnKey> all;
        for (std::size_t i = 0; i < model::kSampleColumnCount; ++i) {
            all.push_back({names[i], model::kSampleColumnKeys[i]});
        }
        all.push_back({names.back(), kTankPressuresKey});
        return all;
    }();
    return keys;
}
// Indexes below this are the required columns; the tank column sits at exactly this index and may
// be absent.
constexpr std::size_t kFixedSampleColumns = model::kSampleColumnCount;

const ByteVector* findPacked(const PackedColumns& packed, std::string_view key)
{
    for (const auto& [name, bytes] : packed) {
        if (name == key) {
            return &bytes;
        }
    }
    return nullptr;
}

} // namespace

Dive syncedRowToDive(const SqlRow& row)
{
    Dive dive;
    std::size_t fieldIndex = 0;
    bool pastRawBlob = false;
    Dive::forEachField(dive, [&](const ColumnDef& column, auto& field) {
        // Counted before the raw_blob return, so the skipped field still uses up an index and the
        // positions below come out right.
        const std::size_t index = fieldIndex++;
        // The synced table keeps the raw log in the app database only.
        if (column.sqlName == "raw_blob") {
            pastRawBlob = true;
            return;
        }
        // Where the column sits in a SELECT * of the synced table (owner_id
        // follows id there): only a hint, a miss searches by name.
        const std::size_t position = index == 0 ? 0 : (pastRawBlob ? index : index + 1);
        detail::readField(column, position, row, {}, field);
    });
    return dive;
}

std::string_view syncedDiveInsertSql()
{
    static const std::string sql = insertSql("dives");
    return sql;
}

SqlArgs syncedDiveInsertArgs(const Dive& dive, const std::optional<std::string>& ownerId, std::int64_t version,
                             std::int64_t syncStatus)
{
    SqlArgs args;
    args.reserve(31);
    args.emplace_back(dive.id);
    args.push_back(sqlValue(ownerId));
    Dive::forEachField(dive, [&](const ColumnDef& column, const auto& field) {
        // id is already the first argument, ahead of the owner, and raw_blob has no synced column.
        // Sending either here would shift every later value into the wrong column.
        if (column.sqlName == "id" || column.sqlName == "raw_blob") {
            return;
        }
        args.push_back(detail::toSqlValue(field));
    });
    args.emplace_back(version);
    args.emplace_back(syncStatus);
    return args;
}

// Puts an underscore before each ASCII capital and lowers it, then adds the suffix: "abCd" becomes
// "ab_cd_blob". The result names a stored column, so changing the rule would stop existing columns
// from being found.
std::string sampleBlobColumn(std::string_view codecKey)
{
    std::string column;
    for (const char c : codecKey) {
        if (c >= 'A' && c <= 'Z') {
            column += '_';
            column += static_cast<char>(c - 'A' + 'a');
        } else {
            column += c;
        }
    }
    return column + "_blob";
}

std::span<const SampleColumnKey> sampleColumnKeys() { return sampleColumns(); }

std::string_view syncedSamplesInsertSql()
{
    static const std::string sql = insertSql("dive_samples");
    return sql;
}

SqlArgs syncedSamplesInsertArgs(const std::string& diveId, const std::optional<std::string>& ownerId,
                                std::int64_t sampleCount, const PackedColumns& packed, std::int64_t nowMs)
{
    SqlArgs args;
    args.reserve(21);
    args.emplace_back(diveId);
    args.push_back(sqlValue(ownerId));
    args.emplace_back(sampleCount);
    const std::vector<SampleColumnKey>& columns = sampleColumns();
    // Walks the key list rather than the packed columns, so the caller may pass those in any
    // order, and entries with an unknown key are ignored.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ByteVector* bytes = findPacked(packed, columns[i].codecKey);
        if (bytes == nullptr) {
            if (i < kFixedSampleColumns) {
                throw std::invalid_argument("packed samples lack the column " + std::string(columns[i].codecKey));
            }
            // Absent tank data still needs its NULL, or the four values after the loop would each
            // land one column too early.
            args.emplace_back(std::monostate{});
            continue;
        }
        args.emplace_back(util::base64Encode(*bytes));
    }
    args.emplace_back(nowMs);
    args.emplace_back(nowMs);
    args.emplace_back(std::int64_t{1});
    args.emplace_back(std::int64_t{0});
    return args;
}

SyncedSamples readSyncedSamples(const SqlRow& row)
{
    SyncedSamples samples;
    samples.sampleCount = row.integer("sample_count");
    const std::vector<SampleColumnKey>& columns = sampleColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SampleColumnKey& key = columns[i];
        // A NULL tank column adds no entry, the same state that syncedSamplesInsertArgs() writes
        // as NULL, so absent tank data survives a round trip.
        if (i >= kFixedSampleColumns && row.isNull(key.column)) {
            continue;
        }
        // Decoding fails as a whole: one bad column throws and no partly read samples are
        // returned.
        std::optional<util::Bytes> bytes = util::base64Decode(row.text(key.column));
        if (!bytes) {
            throw SyncFormatError("column " + std::string(key.column) + " is not valid base64");
        }
        samples.packed.emplace_back(std::string(key.codecKey), std::move(*bytes));
    }
    return samples;
}

} // namespace kb::db
