// The local-only app database ("brinemoor.sqlite"): raw dive logs, import
// bookmarks, cached per-dive figures, the quarantine of refused uploads and
// the older local copies of the synced tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/db/app_schema.h"
#include "data/db/sql_connection.h"
#include "data/db/table.h"

namespace kb::db {

/// The app database over one file. Construction opens nothing: the first
/// statement opens the file and creates it at schema version 20 or upgrades
/// it (see app_schema::migrate). A failed creation or upgrade fails that
/// statement, leaves the file as it was and is tried again by the next one.
///
/// Sets no PRAGMA of its own; foreign keys stay off, so REFERENCES clauses
/// are declarations only. Used from the UI thread only; never closed by the
/// program, the destructor closes it.
class AppDatabase {
public:
    static constexpr int kSchemaVersion = app_schema::kSchemaVersion;

    explicit AppDatabase(std::filesystem::path file);

    [[nodiscard]] const std::filesystem::path& file() const { return m_file; }
    [[nodiscard]] bool isOpen() const { return m_connection.isOpen(); }

    /// The connection, opened and brought to the current schema on first
    /// use. Throws SqlStatementError when opening, creating or upgrading fails.
    SqlConnection& connection();

    /// The sixteen descriptors in creation order.
    [[nodiscard]] static std::span<const TableSpec* const> allSchemaEntities()
    {
        return app_schema::kAllSchemaEntities;
    }

    // Table descriptors, in creation order.
    [[nodiscard]] static const Table<Dive>& dives() { return kDives; }
    [[nodiscard]] static const Table<DiveSample>& diveSamples() { return kDiveSamples; }
    [[nodiscard]] static const Table<DiveRawBlob>& diveRawBlobs() { return kDiveRawBlobs; }
    [[nodiscard]] static const Table<DiveAnnotation>& diveAnnotations() { return kDiveAnnotations; }
    [[nodiscard]] static const Table<DiveComputer>& diveComputers() { return kDiveComputers; }
    [[nodiscard]] static const Table<OxygenCell>& oxygenCells() { return kOxygenCells; }
    [[nodiscard]] static const Table<ScrubberSession>& scrubberSessions() { return kScrubberSessions; }
    [[nodiscard]] static const Table<Cylinder>& cylinders() { return kCylinders; }
    [[nodiscard]] static const Table<PressureMapping>& pressureMappings() { return kPressureMappings; }
    [[nodiscard]] static const Table<DiveCylinder>& diveCylinders() { return kDiveCylinders; }
    [[nodiscard]] static const Table<DivePlan>& divePlans() { return kDivePlans; }
    [[nodiscard]] static const Table<DiveBailoutCarryData>& diveBailoutCarry() { return kDiveBailoutCarry; }
    [[nodiscard]] static const Table<ImportState>& importStates() { return kImportStates; }
    [[nodiscard]] static const Table<DiveMergeLink>& diveMergeLinks() { return kDiveMergeLinks; }
    [[nodiscard]] static const Table<SyncQuarantineData>& syncQuarantine() { return kSyncQuarantine; }
    [[nodiscard]] static const Table<DiveDerivedStat>& diveDerivedStats() { return kDiveDerivedStats; }

    /// The import bookmark of one dive computer, or none.
    [[nodiscard]] std::optional<ImportState> importState(const std::string& dcSerial);

    /// Writes the bookmark of one computer: a new row, or the existing row's
    /// fingerprint and time replaced. `importedAtSeconds` in epoch seconds.
    void writeImportBookmark(const std::string& dcSerial, const Bytes& fingerprint, std::int64_t importedAtSeconds);

    /// The cached figures of the given dives (any order); an empty list
    /// reads nothing.
    [[nodiscard]] std::vector<DiveDerivedStat> derivedStats(std::span<const std::string> diveIds);

    /// Every row of the figure cache, in one statement.
    [[nodiscard]] std::vector<DiveDerivedStat> allDerivedStats();

    /// Writes the figures in one transaction: each row inserted or, when its
    /// dive_id exists, every column replaced. An empty list writes nothing.
    void writeDerivedStats(std::span<const DiveDerivedStat> stats);

    /// Records one refused change and returns its id. Throws
    /// InvalidDataException when a required value is absent.
    std::int64_t recordQuarantine(const SyncQuarantineCompanion& change);

    /// Number of recorded refused changes.
    [[nodiscard]] std::int64_t quarantineCount();

private:
    static constexpr Table<Dive> kDives{kDivesTable};
    static constexpr Table<DiveSample> kDiveSamples{kDiveSamplesTable};
    static constexpr Table<DiveRawBlob> kDiveRawBlobs{kDiveRawBlobsTable};
    static constexpr Table<DiveAnnotation> kDiveAnnotations{kDiveAnnotationsTable};
    static constexpr Table<DiveComputer> kDiveComputers{kDiveComputersTable};
    static constexpr Table<OxygenCell> kOxygenCells{kOxygenCellsTable};
    static constexpr Table<ScrubberSession> kScrubberSessions{kScrubberSessionsTable};
    static constexpr Table<Cylinder> kCylinders{kCylindersTable};
    static constexpr Table<PressureMapping> kPressureMappings{kPressureMappingsTable};
    static constexpr Table<DiveCylinder> kDiveCylinders{kDiveCylindersTable};
    static constexpr Table<DivePlan> kDivePlans{kDivePlansTable};
    static constexpr Table<DiveBailoutCarryData> kDiveBailoutCarry{kDiveBailoutCarryTable};
    static constexpr Table<ImportState> kImportStates{kImportStatesTable};
    static constexpr Table<DiveMergeLink> kDiveMergeLinks{kDiveMergeLinksTable};
    static constexpr Table<SyncQuarantineData> kSyncQuarantine{kSyncQuarantineTable};
    static constexpr Table<DiveDerivedStat> kDiveDerivedStats{kDiveDerivedStatsTable};

    std::filesystem::path m_file;
    SqlConnection m_connection;
};

} // namespace kb::db
