// The log of gas analyses of cylinders (saved on screen, logged by the
// analyzer's OK button through the bridge or over USB, edited, signed off,
// deleted) in the synced table gas_analyses, joined to cylinders for the
// cylinder's label.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/db/dao/saved_edit.h"
#include "data/db/dao/synced_row_rules.h"
#include "data/models/gas_analysis.h"

namespace kb::db {

class PowerSyncDatabase;
class SessionSource;
class SyncWatch;

/// The shell creates one. Holds the database handle and the session source
/// only. Calls are synchronous; database errors reach the caller.
///
/// Only the inserts stamp owner_id: edits, sign-offs and deletes raise the
/// version and leave the owner as stored.
class GasAnalysesDao {
public:
    GasAnalysesDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs = {});

    /// Stores the analysis under a new random id (one statement) and gives
    /// the id. Throws std::invalid_argument naming the field for a
    /// non-finite number, writing nothing.
    std::string add(const model::NewGasAnalysis& analysis);

    /// Stores a bridge record under the record's id in one write transaction:
    /// true when stored, false when a row of that id exists (live or
    /// soft-deleted), writing nothing then. Throws as add().
    bool addFromBridge(const std::string& recordId, const model::NewGasAnalysis& analysis);

    /// The live analyses, latest analysis first; signed in only the user's
    /// own, and only those of `cylinderId` when given. Throws ColumnTypeError
    /// for a malformed row (no id, text in a number column, a target that is
    /// not a finite number within the int range).
    [[nodiscard]] std::vector<model::GasAnalysis> list(const std::optional<std::string>& cylinderId = std::nullopt);
    /// The one analysis as list() would give it (none when list() would
    /// not: deleted, gone, or another user's while signed in).
    [[nodiscard]] std::optional<model::GasAnalysis> find(const std::string& id);

    /// Saves the edit sheet's working copy of `loaded`: inside one write
    /// transaction the analysis is read afresh and only the fields the diver
    /// changed (wanted mix, role, cylinder, analyst, fill pressure,
    /// recipient, notes) are written over it, the others keeping what the
    /// store holds now; sign-off clears needs_signoff. Nothing changed and no
    /// sign-off: nothing is written. An analysis gone or deleted meanwhile
    /// writes nothing. Throws std::invalid_argument for a non-finite fill
    /// pressure.
    SavedEdit saveEdit(const model::GasAnalysis& loaded, const model::GasAnalysisEdit& edit);
    /// The fields saveEdit compares, named as the sheet words them.
    [[nodiscard]] static std::span<const MergeField<model::GasAnalysisEdit>> editFields();
    /// The editable fields of a stored analysis.
    [[nodiscard]] static model::GasAnalysisEdit editOf(const model::GasAnalysis& analysis);

    /// Sets the flag (version + 1); an unknown id writes nothing.
    void setNeedsSignoff(const std::string& id, bool needsSignoff);

    /// Versioned soft delete; an unknown id writes nothing.
    void softDelete(const std::string& id);

    /// Every owner's live cylinders by label ignoring ASCII case, a missing
    /// label offered as "Cylinder".
    [[nodiscard]] std::vector<model::CylinderChoice> listCylinderChoices();

    /// The change signal of gas_analyses: a new watch per call.
    [[nodiscard]] std::unique_ptr<SyncWatch> watchChanges();

    /// One row of list()'s join as the model.
    [[nodiscard]] static model::GasAnalysis rowToAnalysis(const SqlRow& row);

private:
    [[nodiscard]] SqlArgs insertArgs(const std::string& id, const model::NewGasAnalysis& analysis);

    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    EpochMsClock m_nowMs;
};

} // namespace kb::db
