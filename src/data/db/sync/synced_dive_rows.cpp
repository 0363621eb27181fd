#include "data/db/sync/synced_dive_rows.h"

#include <array>
#include <stdexcept>

#include "data/db/sync/powersync_schema.h"
#include "util/digest.h"

namespace kb::db {
namespace {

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

constexpr std::array<SampleColumnKey, 14> kSampleColumns{{
    {"depth_blob", "depth"},
    {"temperature_blob", "temperature"},
    {"ppo2_blob", "ppo2"},
    {"cell_mv0_blob", "cellMv0"},
    {"cell_mv1_blob", "cellMv1"},
    {"cell_mv2_blob", "cellMv2"},
    {"setpoint_blob", "setpoint"},
    {"cns_blob", "cns"},
    {"deco_depth_blob", "decoDepth"},
    {"deco_time_blob", "decoTime"},
    {"tts_blob", "tts"},
    {"gas_mix_idx_blob", "gasMixIdx"},
    {"status_blob", "status"},
    {"tank_pressures_blob", "tankPressures"},
}};
constexpr std::size_t kFixedSampleColumns = 13;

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
        if (column.sqlName == "id" || column.sqlName == "raw_blob") {
            return;
        }
        args.push_back(detail::toSqlValue(field));
    });
    args.emplace_back(version);
    args.emplace_back(syncStatus);
    return args;
}

std::span<const SampleColumnKey> sampleColumnKeys() { return kSampleColumns; }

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
    for (std::size_t i = 0; i < kSampleColumns.size(); ++i) {
        const ByteVector* bytes = findPacked(packed, kSampleColumns[i].codecKey);
        if (bytes == nullptr) {
            if (i < kFixedSampleColumns) {
                throw std::invalid_argument("packed samples lack the column " +
                                            std::string(kSampleColumns[i].codecKey));
            }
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
    for (std::size_t i = 0; i < kSampleColumns.size(); ++i) {
        const SampleColumnKey& key = kSampleColumns[i];
        if (i >= kFixedSampleColumns && row.isNull(key.column)) {
            continue;
        }
        std::optional<util::Bytes> bytes = util::base64Decode(row.text(key.column));
        if (!bytes) {
            throw SyncFormatError("column " + std::string(key.column) + " is not valid base64");
        }
        samples.packed.emplace_back(std::string(key.codecKey), std::move(*bytes));
    }
    return samples;
}

} // namespace kb::db
