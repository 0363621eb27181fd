/*
 * An edit replaces one field or list of the plan, then markDirty() re-plans it, emits changed()
 * and restarts a single-shot timer that writes the draft. Whether the plan is dirty is decided by
 * comparing its compact JSON with a baseline taken when it was last saved, loaded or cleared.
 * Saving follows the link to a stored plan: an unchanged name rewrites the linked plan, another
 * name makes a new plan and links to that one. The link is stored beside the draft, so load() can
 * put both back after a restart.
 */
#include "ui/planner/dive_plan_notifier.h"

#include <algorithm>
#include <exception>

#include "platform/settings/settings_notifier.h"
#include "ui/planner/plan_input_rules.h"
#include "util/debug_log.h"
#include "util/json.h"
#include "util/number_text.h"

namespace kb {

namespace {

using model::DivePlanBailoutBottle;
using model::DivePlanGas;
using model::DivePlanSegment;

// Gives m_overrides an empty value to point at in place of null, so that serializeForBaseline()
// can dereference it without a check.
model::DivePlanSettingsPtr noOverrides() { return std::make_shared<const model::DivePlanSettings>(); }

/// Throws the refusal when there is something to say: the plan is left as
/// it was.
void refuseIf(const QString& message)
{
    // An empty text means there is no objection. Callers run this before they touch a member,
    // which is what keeps a refused edit from changing the plan halfway.
    if (!message.isEmpty())
        throw ui::plan_rules::RefusedPlanEdit(message);
}

template <typename T>
bool inList(const std::vector<T>& list, int index)
{
    // With three entries 0 to 2 pass, while -1 and 3 do not. In an empty list no index passes.
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

/// A gas index after gas `removed` left the list.
int remapGasIndex(int index, int removed)
{
    // With gas 2 removed, index 4 becomes 3 and index 1 stays 1. Index 2 itself would fall back to
    // 0, but removeGas() refuses a gas in use before it gets here.
    if (index > removed)
        return index - 1;
    if (index == removed)
        return 0;
    return index;
}

// The text is compared as a whole, so both sides of a comparison have to come from this function.
// List order counts: the same gases in another order make a different plan.
std::string comparisonJson(model::DivePlanMode mode, const std::vector<DivePlanGas>& gases,
                           const std::vector<DivePlanSegment>& segments,
                           const std::vector<DivePlanBailoutBottle>& bailout, const model::DivePlanSettings& settings,
                           const std::optional<std::string>& notes)
{
    util::Json object = util::Json::object();
    object["mode"] = std::string(model::divePlanModeName(mode));
    util::Json gasList = util::Json::array();
    for (const DivePlanGas& g : gases)
        gasList.push_back(g.toJson());
    object["gases"] = std::move(gasList);
    util::Json segmentList = util::Json::array();
    for (const DivePlanSegment& s : segments)
        segmentList.push_back(s.toJson());
    object["segments"] = std::move(segmentList);
    util::Json bottleList = util::Json::array();
    for (const DivePlanBailoutBottle& b : bailout)
        bottleList.push_back(b.toJson());
    object["bailout"] = std::move(bottleList);
    object["settings"] = settings.toJson();
    // Absent notes are written as null and empty notes as an empty string, so the two compare as
    // different.
    object["notes"] = notes ? util::Json(*notes) : util::Json(nullptr);
    return util::toCompactJson(object);
}

void logFailure(const char* step, const std::exception& e)
{
    util::debugLog(std::string(step) + " failed: " + e.what());
}

} // namespace

// The values are copied at the call and nothing here listens to the store, so a changed setting
// reaches the plan's result with the next recompute().
analysis::PlannerSettingsValues plannerSettingsValues(const SettingsNotifier& s)
{
    analysis::PlannerSettingsValues v;
    v.gfLow = s.plannerGfLow();
    v.gfHigh = s.plannerGfHigh();
    v.bottomSetpoint = s.plannerBottomSetpoint();
    v.ascentSetpoint = s.plannerAscentSetpoint();
    v.decoSetpoint = s.plannerDecoSetpoint();
    v.lastStopDepthMeters = s.plannerLastStopMeters();
    v.ocSac = s.plannerOcSac();
    v.decoSwitchDepthMeters = s.plannerDecoSwitchDepthMeters();
    v.ascentRateFast = s.bailoutAscentRateFast();
    v.ascentRateSlow = s.bailoutAscentRateSlow();
    v.bailoutSacBottom = s.bailoutSacBottom();
    v.bailoutSacDeco = s.bailoutSacDeco();
    v.tank68L300Available = s.tank68L300Available();
    v.tank12L300Available = s.tank12L300Available();
    return v;
}

// Both references are kept, so the plan store and the settings must outlive this object. The
// overrides start as an empty value because they may not be null.
DivePlanNotifier::DivePlanNotifier(db::DivePlansDao& plans, const SettingsNotifier& settings, QObject* parent)
    : QObject(parent)
    , m_plans(plans)
    , m_settings(settings)
    , m_overrides(noOverrides())
{
    // Single shot plus a restart at each edit gives one write per burst: edits at 0, 100 and 200
    // ms lead to one draft write at about 450 ms.
    m_draftTimer.setSingleShot(true);
    m_draftTimer.setInterval(kDraftDelayMs);
    connect(&m_draftTimer, &QTimer::timeout, this, &DivePlanNotifier::writeDraftFromTimer);
}

// A write still waiting for the timer is dropped here; dispose() is what stores it, so it has to
// run first.
DivePlanNotifier::~DivePlanNotifier() { m_draftTimer.stop(); }

// Fills the fields directly instead of through the setters, so restoring a draft does not schedule
// a write of that same draft.
void DivePlanNotifier::load()
{
    try {
        if (std::optional<db::DivePlanDraft> draft = m_plans.loadDraft()) {
            m_mode = draft->mode;
            m_gases = std::move(draft->gases);
            m_segments = std::move(draft->segments);
            m_bailout = std::move(draft->bailout);
            // A stored draft may carry no settings; the empty value keeps m_overrides non-null.
            m_overrides = draft->settings ? draft->settings : noOverrides();
            m_notes = std::move(draft->notes);
            m_planName = std::move(draft->name);
            // The draft of a saved plan stays linked to it, so that Save
            // after a restart overwrites that plan instead of copying it.
            if (std::optional<db::DraftOrigin> origin = m_plans.draftOrigin()) {
                const db::DivePlanDraft& loaded = origin->asLoaded;
                // The baseline is made from the plan as it was loaded, not from the draft. Edits
                // made before the restart therefore still show as unsaved.
                m_baseline = comparisonJson(loaded.mode, loaded.gases, loaded.segments, loaded.bailout,
                                            loaded.settings ? *loaded.settings : model::DivePlanSettings{},
                                            loaded.notes);
                m_planName = origin->savedPlanName;
                m_savedPlanName = origin->savedPlanName;
                m_savedPlanId = origin->savedPlanId;
                // Moved last, because the reference `loaded` used for the baseline points into
                // this value.
                m_savedLoaded = std::move(origin->asLoaded);
            }
        }
    } catch (const std::exception& e) {
        // Nobody waits for the restore; the planner starts empty instead.
        logFailure("Plan draft restore", e);
    }
    // Runs after a failed restore too, so listeners get their first notification either way.
    recompute();
    notify();
}

analysis::EffectivePlanSettings DivePlanNotifier::effectiveSettings() const
{
    return analysis::effectivePlanSettings(m_overrides.get(), plannerSettingsValues(m_settings));
}

// Uses the same overrides and settings values as effectiveSettings(), so the figures and the
// settings summary start from the same numbers.
analysis::PlanRunInputs DivePlanNotifier::runInputs() const
{
    return analysis::planRunInputsFor(m_mode, m_gases, m_segments, m_bailout, m_overrides.get(),
                                      plannerSettingsValues(m_settings));
}

std::string DivePlanNotifier::serializeForBaseline() const
{
    return comparisonJson(m_mode, m_gases, m_segments, m_bailout, *m_overrides, m_notes);
}

// Carries the current notes rather than none, so notes alone do not make an otherwise empty plan
// dirty while there is no baseline.
std::string DivePlanNotifier::emptyPlanJson() const
{
    return comparisonJson(model::DivePlanMode::cc, {}, {}, {}, model::DivePlanSettings{}, m_notes);
}

bool DivePlanNotifier::isDirty() const
{
    try {
        return serializeForBaseline() != m_baseline.value_or(emptyPlanJson());
    } catch (const std::exception&) {
        // A value with no stored form cannot match what was saved.
        return true;
    }
}

// Tells save() and the Save button whether this would be an overwrite. A plan linked as "Wreck"
// and renamed to "Wreck 2" gives false and is saved as a new plan.
bool DivePlanNotifier::nameMatchesSavedPlan() const
{
    return m_savedPlanId.has_value() && m_planName == m_savedPlanName;
}

// "  Wreck " becomes "Wreck" and a name of blanks becomes none. No re-plan and no draft write
// follow, because markDirty() is not called.
void DivePlanNotifier::setPlanName(const std::optional<std::string>& name)
{
    std::optional<std::string> trimmed;
    if (name) {
        const std::string_view t = util::trimAscii(*name);
        if (!t.empty())
            trimmed = std::string(t);
    }
    if (trimmed == m_planName)
        return;
    m_planName = std::move(trimmed);
    notify();
}

// Choosing the current mode again returns early, which saves a re-plan and a draft write.
void DivePlanNotifier::setMode(model::DivePlanMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    markDirty();
}

// There is no check for equal values here: each call re-plans and schedules a draft write.
void DivePlanNotifier::setOverrides(model::DivePlanSettingsPtr overrides)
{
    m_overrides = overrides ? std::move(overrides) : noOverrides();
    markDirty();
}

// Appending leaves the gas indices held by segments and bottles valid. The list is edited as a
// copy and moved in at the end, so an exception while copying leaves the plan as it was.
void DivePlanNotifier::addGas(const DivePlanGas& gas)
{
    std::vector<DivePlanGas> next = m_gases;
    next.push_back(gas);
    m_gases = std::move(next);
    markDirty();
}

// The gas keeps its position, so segments and bottles that refer to it use the new gas from now
// on.
void DivePlanNotifier::replaceGas(int index, const DivePlanGas& gas)
{
    if (!inList(m_gases, index))
        return;
    std::vector<DivePlanGas> next = m_gases;
    next[static_cast<std::size_t>(index)] = gas;
    m_gases = std::move(next);
    markDirty();
}

void DivePlanNotifier::removeGas(int index)
{
    if (!inList(m_gases, index))
        return;
    // Moving a segment or bottle to another gas behind the diver's back
    // would plan a dive on a gas nobody chose.
    refuseIf(ui::plan_rules::gasInUseMessage(index, m_segments, m_bailout));
    // With gases A, B and C and a segment on C (index 2), removing B turns that index into 1,
    // which is C again.
    std::vector<DivePlanGas> gases = m_gases;
    gases.erase(gases.begin() + index);
    std::vector<DivePlanSegment> segments = m_segments;
    for (DivePlanSegment& s : segments)
        s.gasMixIndex = remapGasIndex(s.gasMixIndex, index);
    std::vector<DivePlanBailoutBottle> bailout = m_bailout;
    for (DivePlanBailoutBottle& b : bailout)
        b.gasMixIndex = remapGasIndex(b.gasMixIndex, index);
    // The three lists are swapped in together after the copies are finished, so indices and gas
    // list cannot disagree if copying throws.
    m_gases = std::move(gases);
    m_segments = std::move(segments);
    m_bailout = std::move(bailout);
    markDirty();
}

void DivePlanNotifier::addSegment(const DivePlanSegment& segment)
{
    std::vector<DivePlanSegment> next = m_segments;
    next.push_back(segment);
    m_segments = std::move(next);
    markDirty();
}

void DivePlanNotifier::replaceSegment(int index, const DivePlanSegment& segment)
{
    if (!inList(m_segments, index))
        return;
    std::vector<DivePlanSegment> next = m_segments;
    next[static_cast<std::size_t>(index)] = segment;
    m_segments = std::move(next);
    markDirty();
}

// Removing the last segment leaves a plan with neither result nor problem, since recompute() stops
// at an empty list.
void DivePlanNotifier::removeSegment(int index)
{
    if (!inList(m_segments, index))
        return;
    std::vector<DivePlanSegment> next = m_segments;
    next.erase(next.begin() + index);
    m_segments = std::move(next);
    markDirty();
}

void DivePlanNotifier::addBailoutBottle(const DivePlanBailoutBottle& bottle)
{
    std::vector<DivePlanBailoutBottle> next = m_bailout;
    next.push_back(bottle);
    m_bailout = std::move(next);
    markDirty();
}

void DivePlanNotifier::replaceBailoutBottle(int index, const DivePlanBailoutBottle& bottle)
{
    if (!inList(m_bailout, index))
        return;
    std::vector<DivePlanBailoutBottle> next = m_bailout;
    next[static_cast<std::size_t>(index)] = bottle;
    m_bailout = std::move(next);
    markDirty();
}

// Gases stay in the list when a bottle goes, even if no other bottle uses them.
void DivePlanNotifier::removeBailoutBottle(int index)
{
    if (!inList(m_bailout, index))
        return;
    std::vector<DivePlanBailoutBottle> next = m_bailout;
    next.erase(next.begin() + index);
    m_bailout = std::move(next);
    markDirty();
}

// Chooses between the two private save paths, which both dereference the name; the check at the
// top is their precondition.
SavedPlanWriteResult DivePlanNotifier::save()
{
    if (!m_planName || m_planName->empty())
        throw std::logic_error("Cannot save a plan without a name.");
    if (nameMatchesSavedPlan()) {
        // The linked plan may have been deleted since (here or on another
        // device): rewriting its dead row would report a save nobody sees.
        if (m_plans.loadSaved(*m_savedPlanId))
            return overwriteCurrentSaved();
        // The link is dropped before the plan is saved as new, so a failing save does not leave it
        // pointing at a deleted plan.
        m_savedPlanId.reset();
        m_savedPlanName.reset();
    }
    return saveAsNewInternal();
}

// Expects a name and a linked id, both checked by save(). The plan in memory is replaced by what
// the store holds afterwards.
SavedPlanWriteResult DivePlanNotifier::overwriteCurrentSaved()
{
    m_draftTimer.stop();
    const std::string name = *m_planName;
    const std::string id = *m_savedPlanId;
    const db::DivePlanDraft plan = namedSnapshot();
    // Written before the saved plan is touched: the timer is already stopped, so if the overwrite
    // throws, the edits are still stored as the draft.
    m_plans.upsertDraft(plan);
    // Only what the diver changed since the plan was loaded is written: a
    // change another device made to the saved plan meanwhile stays.
    const db::SavedEdit saved = m_plans.overwriteSaved(m_savedLoaded.value_or(plan), plan, id);
    // Read back because the stored plan can differ from what was on screen when fields of another
    // device were kept.
    std::optional<db::DivePlanDraft> stored = m_plans.loadSaved(id);
    if (saved.recordGone || !stored) {
        // Deleted meanwhile: kept as a new plan rather than lost.
        m_savedPlanId.reset();
        m_savedPlanName.reset();
        m_savedLoaded.reset();
        return saveAsNewInternal();
    }
    const std::string storedName = stored->name.value_or(name);
    // The remembered copy and the baseline are taken after this, so they describe the stored plan
    // and the planner is no longer dirty.
    takePlan(*stored);
    m_planName = storedName;
    m_savedPlanName = storedName;
    m_savedLoaded = namedSnapshot();
    m_baseline = serializeForBaseline();
    m_plans.upsertDraft(snapshot());
    rememberOrigin();
    // The content may have changed with the read-back, so the old result cannot be kept.
    recompute();
    notify();
    return SavedPlanWriteResult::overwritten(storedName, saved.overwritten);
}

// Neither re-plans nor notifies: callers still have to set the name, link and baseline first.
void DivePlanNotifier::takePlan(db::DivePlanDraft plan)
{
    m_mode = plan.mode;
    m_gases = std::move(plan.gases);
    m_segments = std::move(plan.segments);
    m_bailout = std::move(plan.bailout);
    m_overrides = plan.settings ? plan.settings : noOverrides();
    m_notes = std::move(plan.notes);
}

// snapshot() leaves the name unset, while the remembered copy of a saved plan needs it.
db::DivePlanDraft DivePlanNotifier::namedSnapshot() const
{
    db::DivePlanDraft d = snapshot();
    d.name = m_planName;
    return d;
}

SavedPlanWriteResult DivePlanNotifier::saveAsNewInternal()
{
    m_draftTimer.stop();
    const std::string name = *m_planName;
    // saveAs() receives nothing but the name, so the draft has to hold the current plan before it
    // is called.
    m_plans.upsertDraft(snapshot());
    const db::SavedDivePlan saved = m_plans.saveAs(name);
    // The name is taken from the stored record, not from the request, so the link matches what was
    // really stored.
    m_planName = saved.name;
    m_savedPlanName = saved.name;
    m_savedPlanId = saved.id;
    m_savedLoaded = namedSnapshot();
    m_baseline = serializeForBaseline();
    m_plans.upsertDraft(snapshot());
    rememberOrigin();
    notify();
    return SavedPlanWriteResult::created(saved.name);
}

void DivePlanNotifier::loadSaved(const std::string& id)
{
    std::optional<db::DivePlanDraft> plan = m_plans.loadSaved(id);
    if (!plan)
        return;
    // Copied before the plan is moved from; takePlan() does not take over the name.
    const std::optional<std::string> name = plan->name;
    takePlan(std::move(*plan));
    m_planName = name;
    m_savedPlanName = name;
    m_savedPlanId = id;
    m_savedLoaded = namedSnapshot();
    m_baseline = serializeForBaseline();
    // Unlinked while the draft is rewritten: a stop in between restores the
    // loaded plan unlinked (its Save makes a copy), never the old draft
    // linked to this plan (its Save would overwrite this one with it).
    m_plans.setDraftOrigin(std::nullopt);
    m_plans.upsertDraft(snapshot());
    rememberOrigin();
    recompute();
    notify();
}

// The timer is stopped first: a write still waiting would put a draft back after it was cleared.
void DivePlanNotifier::newPlan()
{
    m_draftTimer.stop();
    m_plans.clearDraft();
    clearAll();
    // A new plan is not the last saved one: keeping the link would let a
    // new plan that happens to get that name overwrite it.
    m_savedPlanId.reset();
    m_savedPlanName.reset();
    // Taken after clearAll(), so the empty plan matches its own baseline and counts as unchanged.
    m_baseline = serializeForBaseline();
    recompute();
    notify();
}

// The plan, its name and its baseline stay as they are; just the link goes. For an unlinked plan
// or another id nothing happens.
void DivePlanNotifier::unlinkSavedPlan(const std::string& id)
{
    if (m_savedPlanId != id)
        return;
    m_savedPlanId.reset();
    m_savedPlanName.reset();
    m_savedLoaded.reset();
    m_plans.setDraftOrigin(std::nullopt);
    notify();
}

// The link is stored complete or not at all: with one of the three parts missing, the stored one
// is removed.
void DivePlanNotifier::rememberOrigin()
{
    if (!m_savedPlanId || !m_savedPlanName || !m_savedLoaded) {
        m_plans.setDraftOrigin(std::nullopt);
        return;
    }
    m_plans.setDraftOrigin(db::DraftOrigin{*m_savedPlanId, *m_savedPlanName, *m_savedLoaded});
}

// A second call does nothing. The waiting draft is written before the flag is set; later edits
// still re-plan but neither notify nor schedule a write.
void DivePlanNotifier::dispose()
{
    if (m_disposed)
        return;
    // An edit made just before the window closed is still the diver's plan.
    if (m_draftTimer.isActive()) {
        m_draftTimer.stop();
        writeDraftFromTimer();
    }
    m_disposed = true;
    disconnect(this, &DivePlanNotifier::changed, nullptr, nullptr);
}

db::DivePlanDraft DivePlanNotifier::snapshot() const
{
    db::DivePlanDraft d;
    d.mode = m_mode;
    d.gases = m_gases;
    d.segments = m_segments;
    d.bailout = m_bailout;
    d.settings = m_overrides;
    d.notes = m_notes;
    return d;
}

// Re-plans before notifying, because listeners read result() and planProblem() from within the
// signal.
void DivePlanNotifier::markDirty()
{
    recompute();
    notify();
    if (!m_disposed)
        m_draftTimer.start();
}

// Both outputs are cleared first, so a result of an earlier plan cannot survive a failure.
// Afterwards at most one of them is set.
void DivePlanNotifier::recompute()
{
    m_result.reset();
    m_planProblem.reset();
    if (m_gases.empty() || m_segments.empty())
        return;
    // Input problems are looked for before the run and reported in the same form as a failure of
    // the run itself.
    if (std::optional<std::string> problem = analysis::planInputProblem(m_gases, m_segments, m_bailout)) {
        m_planProblem = "Plan not computed: " + *problem;
        return;
    }
    try {
        m_result = analysis::runPlan(runInputs());
    } catch (const std::exception& e) {
        m_planProblem = std::string("Plan not computed: ") + e.what();
    }
}

void DivePlanNotifier::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

// Called from the event loop or dispose(), so a standard exception is logged here instead of
// escaping through Qt.
void DivePlanNotifier::writeDraftFromTimer()
{
    try {
        m_plans.upsertDraft(snapshot());
    } catch (const std::exception& e) {
        // Not retried: the next edit schedules a new write.
        logFailure("Plan draft write", e);
    }
}

// Resets the content and the name. Link, baseline and result are left to newPlan().
void DivePlanNotifier::clearAll()
{
    m_mode = model::DivePlanMode::cc;
    m_gases.clear();
    m_segments.clear();
    m_bailout.clear();
    m_overrides = noOverrides();
    m_notes.reset();
    m_planName.reset();
}

} // namespace kb
