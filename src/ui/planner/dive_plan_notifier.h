// The dive planner's state: the plan being edited, re-planned at every edit,
// kept as the draft a quarter of a second after the last edit, and saved by
// name. The planner screen and its editors read it and call its operations.
#pragma once

#include <QObject>
#include <QTimer>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/planner/plan_run_inputs.h"
#include "analysis/planner/plan_runner.h"
#include "data/db/dao/dive_plans_dao.h"
#include "data/models/dive_plan_bailout_bottle.h"
#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_mode.h"
#include "data/models/dive_plan_segment.h"
#include "data/models/dive_plan_settings.h"

namespace kb {

class SettingsNotifier;

/// Outcome of DivePlanNotifier::save.
struct SavedPlanWriteResult {
    std::string name;
    bool wasOverwritten = false; ///< the linked plan was rewritten, not a new one made
    /// Fields of the linked plan another writer changed since it was loaded
    /// that the diver's values replaced.
    std::vector<std::string> savedOver;

    [[nodiscard]] static SavedPlanWriteResult created(std::string name) { return {std::move(name), false, {}}; }
    [[nodiscard]] static SavedPlanWriteResult overwritten(std::string name, std::vector<std::string> savedOver = {})
    {
        return {std::move(name), true, std::move(savedOver)};
    }

    bool operator==(const SavedPlanWriteResult&) const = default;
};

/// The planner settings of the store as the plan runner's plain values.
[[nodiscard]] analysis::PlannerSettingsValues plannerSettingsValues(const SettingsNotifier& settings);

/// Store calls are synchronous. save(), loadSaved() and newPlan() pass store
/// failures to their caller; load() and the timer's draft write have no
/// caller waiting and write a debug line instead.
class DivePlanNotifier : public QObject {
    Q_OBJECT

public:
    /// Quiet time after the last edit before the draft is written.
    static constexpr int kDraftDelayMs = 250;

    DivePlanNotifier(db::DivePlansDao& plans, const SettingsNotifier& settings, QObject* parent = nullptr);
    ~DivePlanNotifier() override;

    /// Restores this device's draft of the last run, re-plans and notifies.
    /// A draft that came from a saved plan is linked to it again (its name,
    /// and dirty only by what changed since); any other non-empty one is
    /// unlinked and dirty.
    void load();

    /// The plan store the holder reads and writes; the screen lists and
    /// deletes saved plans through it.
    [[nodiscard]] db::DivePlansDao& plans() const { return m_plans; }
    [[nodiscard]] model::DivePlanMode mode() const { return m_mode; }
    [[nodiscard]] std::vector<model::DivePlanGas> gases() const { return m_gases; }
    [[nodiscard]] std::vector<model::DivePlanSegment> segments() const { return m_segments; }
    [[nodiscard]] std::vector<model::DivePlanBailoutBottle> bailout() const { return m_bailout; }
    /// Never null; no override set means an empty settings value.
    [[nodiscard]] const model::DivePlanSettingsPtr& overrides() const { return m_overrides; }
    [[nodiscard]] const std::optional<std::string>& notes() const { return m_notes; }
    [[nodiscard]] const std::optional<std::string>& planName() const { return m_planName; }
    [[nodiscard]] const std::optional<std::string>& savedPlanId() const { return m_savedPlanId; }
    [[nodiscard]] const std::optional<std::string>& savedPlanName() const { return m_savedPlanName; }
    /// None while the plan has no gas or no segment, or cannot be computed.
    [[nodiscard]] const std::optional<analysis::PlanResult>& result() const { return m_result; }
    /// "Plan not computed: " and the reason, when the plan has gases and
    /// segments but no result; none otherwise.
    [[nodiscard]] const std::optional<std::string>& planProblem() const { return m_planProblem; }

    /// The values the plan is computed with (overrides, else settings, in
    /// range), also what the settings panel summarises.
    [[nodiscard]] analysis::EffectivePlanSettings effectiveSettings() const;
    /// The plan runner's inputs for the plan as it stands.
    [[nodiscard]] analysis::PlanRunInputs runInputs() const;

    /// The comparison JSON of the plan: mode, gases, segments, bailout,
    /// settings (set overrides only) and notes, compact.
    [[nodiscard]] std::string serializeForBaseline() const;
    [[nodiscard]] bool isDirty() const;
    [[nodiscard]] bool nameMatchesSavedPlan() const;

    /// Trimmed; blank means none. Notifies on a change only: the name is no
    /// part of the plan's content.
    void setPlanName(const std::optional<std::string>& name);
    void setMode(model::DivePlanMode mode);
    /// Null means no override.
    void setOverrides(model::DivePlanSettingsPtr overrides);

    // Index operations with an index outside their list change nothing.
    void addGas(const model::DivePlanGas& gas);
    void replaceGas(int index, const model::DivePlanGas& gas);
    /// Segments and bottles on a later gas move down one. A gas that a
    /// segment or bottle uses is refused (RefusedPlanEdit saying which).
    void removeGas(int index);
    void addSegment(const model::DivePlanSegment& segment);
    void replaceSegment(int index, const model::DivePlanSegment& segment);
    void removeSegment(int index);
    void addBailoutBottle(const model::DivePlanBailoutBottle& bottle);
    void replaceBailoutBottle(int index, const model::DivePlanBailoutBottle& bottle);
    void removeBailoutBottle(int index);

    /// Overwrites the linked saved plan when the name is its name and it is
    /// still there, else saves a new plan and links to it. Throws
    /// std::logic_error "Cannot save a plan without a name." without a name;
    /// store failures reach the caller.
    SavedPlanWriteResult save();
    /// Loads a saved plan, links to it and makes it the draft. An id with no
    /// live plan changes nothing.
    void loadSaved(const std::string& id);
    /// Deletes the draft and starts an empty, unlinked plan.
    void newPlan();
    /// The saved plan of that id was deleted: drop the link when it is ours,
    /// so that a later save creates a plan instead of rewriting a dead row.
    void unlinkSavedPlan(const std::string& id);
    /// Writes a draft still waiting for its timer, then stops notifying.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] db::DivePlanDraft snapshot() const;
    [[nodiscard]] std::string emptyPlanJson() const;
    void markDirty();
    void recompute();
    void notify();
    void writeDraftFromTimer();
    void clearAll();
    /// Takes the plan's fields (not its name or link) into the holder.
    void takePlan(db::DivePlanDraft plan);
    /// The holder's plan with its name, as a saved plan is compared.
    [[nodiscard]] db::DivePlanDraft namedSnapshot() const;
    SavedPlanWriteResult overwriteCurrentSaved();
    /// Keeps the saved-plan link with the device's draft across a restart.
    void rememberOrigin();
    SavedPlanWriteResult saveAsNewInternal();

    db::DivePlansDao& m_plans;
    const SettingsNotifier& m_settings;
    model::DivePlanMode m_mode = model::DivePlanMode::cc;
    std::vector<model::DivePlanGas> m_gases;
    std::vector<model::DivePlanSegment> m_segments;
    std::vector<model::DivePlanBailoutBottle> m_bailout;
    model::DivePlanSettingsPtr m_overrides;
    std::optional<std::string> m_notes;
    std::optional<std::string> m_planName;
    std::optional<std::string> m_savedPlanId;
    std::optional<std::string> m_savedPlanName;
    /// The linked saved plan as loaded or last written here: what an
    /// overwrite compares the diver's plan with to find what they changed.
    std::optional<db::DivePlanDraft> m_savedLoaded;
    std::optional<std::string> m_baseline;
    std::optional<analysis::PlanResult> m_result;
    std::optional<std::string> m_planProblem;
    QTimer m_draftTimer;
    bool m_disposed = false;
};

} // namespace kb
