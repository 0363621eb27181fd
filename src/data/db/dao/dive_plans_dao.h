// The dive planner's plans in the synced table dive_plans: one working draft
// per owner (an unnamed live row) that the planner rewrites after every edit,
// and any number of named saved plans.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/db/dao/saved_edit.h"
#include "data/db/dao/synced_row_rules.h"
#include "data/models/dive_plan_bailout_bottle.h"
#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_mode.h"
#include "data/models/dive_plan_segment.h"
#include "data/models/dive_plan_settings.h"
#include "data/models/model_time.h"

namespace kb::db {

class PowerSyncDatabase;
class SessionSource;

/// A plan as the planner keeps it.
struct DivePlanDraft {
    model::DivePlanMode mode = model::DivePlanMode::cc;
    std::vector<model::DivePlanGas> gases;
    std::vector<model::DivePlanSegment> segments;
    std::vector<model::DivePlanBailoutBottle> bailout;
    model::DivePlanSettingsPtr settings; ///< null: no overrides
    std::optional<std::string> notes;
    std::optional<std::string> name; ///< set only on a loaded saved plan
};

/// One entry of the saved-plan list.
struct SavedDivePlan {
    std::string id;
    std::string name;
    model::EpochMillis updatedAt{};

    bool operator==(const SavedDivePlan&) const = default;
};

/// saveAs() found no draft to turn into a saved plan.
class NoDraftError : public std::logic_error {
public:
    NoDraftError()
        : std::logic_error("No draft to save.")
    {
    }
};

/// A stored mode text names no plan mode (a row from a newer build).
class UnknownPlanModeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The shell creates one. Holds the database handle and the session source
/// only. Calls are synchronous; database errors reach the caller.
///
/// Signed in, the draft and the saved-plan list are the user's own rows;
/// signed out every row counts. Unlike other synced rows, the draft's
/// rewrite, updateSaved() and softDelete() move neither version nor
/// owner_id, and clearDraft() and saveAs() remove rows outright.
class DivePlansDao {
public:
    DivePlansDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs = {});

    /// The draft, or none. Throws UnknownPlanModeError for an unknown mode,
    /// ColumnTypeError for a NULL plan column and util::JsonShapeError for
    /// one that does not decode.
    [[nodiscard]] std::optional<DivePlanDraft> loadDraft();

    /// Stores the plan as the draft in one write transaction: the first call
    /// inserts (version 1), later ones rewrite the same row. The draft's name
    /// is never written. Throws std::invalid_argument for a plan value with
    /// no stored form (a non-finite number), writing nothing.
    void upsertDraft(const DivePlanDraft& draft);

    /// Removes every draft row of the owner outright.
    void clearDraft();

    /// The saved plans, most recently updated first. Throws
    /// UnknownPlanModeError when any row's mode names no mode.
    [[nodiscard]] std::vector<SavedDivePlan> listSaved();

    /// Any owner's live plan of that id with its name, or none.
    [[nodiscard]] std::optional<DivePlanDraft> loadSaved(const std::string& id);

    /// Copies the draft's stored columns unchanged into a new plan of that
    /// name (not trimmed, need not be unique) and removes the draft, in one
    /// write transaction. Throws NoDraftError ("No draft to save.") without
    /// a draft and UnknownPlanModeError for a draft of an unknown mode;
    /// nothing is written then.
    SavedDivePlan saveAs(const std::string& name);

    /// Rewrites the plan of that id, live or deleted, whoever owns it.
    void updateSaved(const DivePlanDraft& plan, const std::string& id, const std::string& name);

    /// Overwrites the saved plan of that id, which the planner loaded as
    /// `loaded`, with what the diver changed in `edited`: inside one write
    /// transaction the plan is read afresh and only the changed fields (name,
    /// mode, gases, segments, bailout bottles, settings, notes; each list one
    /// field) are written, the others keeping what the store holds now. Like
    /// updateSaved() it moves neither version nor owner. A plan gone or
    /// deleted meanwhile is not written (recordGone). Throws as upsertDraft().
    SavedEdit overwriteSaved(const DivePlanDraft& loaded, const DivePlanDraft& edited, const std::string& id);

    /// Hides the plan (deleted_at and updated_at now).
    void softDelete(const std::string& id);

private:
    /// "AND owner_id = ?" and its argument when signed in, nothing when out.
    [[nodiscard]] std::string ownerCondition(SqlArgs& args) const;

    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    EpochMsClock m_nowMs;
};

} // namespace kb::db
