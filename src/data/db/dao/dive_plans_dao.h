// The dive planner's plans in the synced table dive_plans: the working draft
// of each device (an unnamed live row) that the planner rewrites after every
// edit, and any number of named saved plans.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/db/dao/plan_draft_memory.h"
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

/// The saved plan a draft was loaded from or saved as, as the planner keeps
/// the link: the plan's id, its name then, and the plan as then stored.
struct DraftOrigin {
    std::string savedPlanId;
    std::string savedPlanName;
    DivePlanDraft asLoaded;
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

/// The shell creates one. Holds the database handle, the session source and
/// the device's memory of its own draft. Calls are synchronous; database
/// errors reach the caller.
///
/// Every device of an account writes a draft row and replication brings the
/// others', so "the" draft is the row this device remembers (for the owner
/// signed in): the draft calls read, write and delete that row only, and
/// only while it is a live draft of that owner (owner_id NULL while signed
/// out), never another device's or account's. A device that remembers
/// nothing for the owner starts a draft of its own, except on the upgrade
/// from a release that kept no memory (see PreferencesPlanDraftMemory),
/// which adopts the owner's newest draft row, and after a sign-in, which
/// takes over the draft planned signed out once its row carries the
/// account. Signed in, the saved-plan list is the user's own rows; signed
/// out every row counts. Unlike other synced rows,
/// the draft's rewrite, overwriteSaved() and softDelete() move neither version
/// nor owner_id, and clearDraft() and saveAs() remove rows outright.
class DivePlansDao {
public:
    /// Without `memory` the draft is remembered for the life of the object
    /// only; `memory` must outlive the object.
    DivePlansDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs = {},
                 PlanDraftMemory* memory = nullptr);

    /// This device's draft, or none: the remembered row (none when this
    /// device has no draft, or its row is gone or no longer this owner's
    /// live draft). Remembering nothing, the draft found as described above
    /// is remembered as this device's, as is having none. The draft calls
    /// below find the draft the same way.
    /// Throws UnknownPlanModeError for an unknown mode, ColumnTypeError for
    /// a NULL plan column and util::JsonShapeError for one that does not
    /// decode.
    [[nodiscard]] std::optional<DivePlanDraft> loadDraft();

    /// Stores the plan as this device's draft in one write transaction:
    /// rewrites the remembered row, or inserts it (version 1) under the
    /// remembered id when the row is gone, or under a new id, remembered
    /// before the insert, when none is remembered. The draft's name is never
    /// written. Throws std::invalid_argument for a plan value with no stored
    /// form (a non-finite number), writing nothing.
    void upsertDraft(const DivePlanDraft& draft);

    /// Removes this device's draft row outright and remembers that the
    /// device has none (and no saved plan it came from).
    void clearDraft();

    /// The id of this device's draft row for the owner signed in now, or
    /// none.
    [[nodiscard]] std::optional<std::string> draftId() const;
    /// The saved plan this device's draft came from, or none. A remembered
    /// plan that no longer decodes counts as none.
    [[nodiscard]] std::optional<DraftOrigin> draftOrigin() const;
    /// Remembers (or, with none, forgets) the saved plan the draft came
    /// from. Throws std::invalid_argument for a plan with no stored form.
    void setDraftOrigin(const std::optional<DraftOrigin>& origin);

    /// The saved plans, most recently updated first. Throws
    /// UnknownPlanModeError when any row's mode names no mode.
    [[nodiscard]] std::vector<SavedDivePlan> listSaved();

    /// Any owner's live plan of that id with its name, or none.
    [[nodiscard]] std::optional<DivePlanDraft> loadSaved(const std::string& id);

    /// Copies this device's draft's stored columns unchanged into a new plan
    /// of that name (not trimmed, need not be unique) and removes that draft
    /// row, in one write transaction; the device then has no draft. Throws
    /// NoDraftError ("No draft to save.") without a draft and
    /// UnknownPlanModeError for a draft of an unknown mode; nothing is
    /// written then.
    SavedDivePlan saveAs(const std::string& name);

    /// Overwrites the saved plan of that id, which the planner loaded as
    /// `loaded`, with what the diver changed in `edited`: inside one write
    /// transaction the plan is read afresh and only the changed fields (name,
    /// mode, gases, segments, bailout bottles, settings, notes; each list one
    /// field) are written, the others keeping what the store holds now. It
    /// moves neither version nor owner. A plan gone or
    /// deleted meanwhile is not written (recordGone). Throws as upsertDraft().
    SavedEdit overwriteSaved(const DivePlanDraft& loaded, const DivePlanDraft& edited, const std::string& id);

    /// Hides the plan (deleted_at and updated_at now).
    void softDelete(const std::string& id);

private:
    /// "AND owner_id = ?" and its argument when signed in, nothing when out.
    [[nodiscard]] std::string ownerCondition(SqlArgs& args) const;
    /// The owner of a draft: the account signed in, or no owner at all while
    /// signed out (every device's drafts carry one once synced).
    [[nodiscard]] std::string draftOwnerCondition(SqlArgs& args) const;
    /// `id` names a live draft row of the owner signed in now.
    template <typename Reader>
    [[nodiscard]] bool isOwnDraftRow(Reader& reader, const std::string& id) const;
    /// The key of the owner signed in now in the draft memory.
    [[nodiscard]] std::string ownerKey() const;
    /// This device's draft row for `owner`: the remembered one; remembering
    /// nothing, the draft planned signed out once its row carries `owner`, or
    /// on the upgrade from a release without the memory the owner's newest
    /// draft row; either is then remembered (and, with `rememberNone`, also
    /// that there is none).
    template <typename Reader>
    std::optional<std::string> ownDraftId(Reader& reader, const std::string& owner, bool rememberNone);

    PowerSyncDatabase& m_sync;
    const SessionSource& m_session;
    EpochMsClock m_nowMs;
    TransientPlanDraftMemory m_transientMemory;
    PlanDraftMemory& m_memory;
};

} // namespace kb::db
