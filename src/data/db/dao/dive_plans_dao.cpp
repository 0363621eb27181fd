#include "data/db/dao/dive_plans_dao.h"

#include <chrono>
#include <utility>

#include "data/db/dao/dao_value_rules.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/db/sync/synced_row_ids.h"
#include "data/models/dive_plan_json.h"

namespace kb::db {
namespace {

constexpr std::string_view kInsertSql =
    "INSERT INTO dive_plans (id, owner_id, name, mode, gases_json, segments_json, bailout_json, settings_json, "
    "notes, created_at, updated_at, deleted_at, version, sync_status) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 1, 0)";

// The plan columns in the order toDraft() and planColumns() use.
constexpr std::string_view kPlanColumns = "mode, gases_json, segments_json, bailout_json, settings_json, notes";
// A live unnamed row: a draft, whoever's. Followed by the owner condition.
constexpr std::string_view kDraftCondition = "name IS NULL AND deleted_at IS NULL ";

model::DivePlanMode modeOf(const SqlRow& row)
{
    const std::string& text = row.text("mode");
    const std::optional<model::DivePlanMode> mode = model::divePlanModeFromName(text);
    if (!mode) {
        throw UnknownPlanModeError("no plan mode is named \"" + text + "\"");
    }
    return *mode;
}

DivePlanDraft toDraft(const SqlRow& row)
{
    DivePlanDraft draft;
    draft.mode = modeOf(row);
    draft.gases = model::decodeGases(row.text("gases_json"));
    draft.segments = model::decodeSegments(row.text("segments_json"));
    draft.bailout = model::decodeBailout(row.text("bailout_json"));
    const std::optional<std::string> settings = row.optText("settings_json");
    draft.settings = model::decodeSettings(settings ? std::optional<std::string_view>(*settings) : std::nullopt);
    draft.notes = row.optText("notes");
    return draft;
}

// A non-finite number has no JSON form; refused here, naming the field,
// before any SQL runs.
void validatePlan(const DivePlanDraft& plan)
{
    for (const model::DivePlanSegment& segment : plan.segments) {
        requireFinite(segment.depthMeters, "segments.depthMeters");
        requireFinite(segment.setpoint, "segments.setpoint");
    }
    for (const model::DivePlanBailoutBottle& bottle : plan.bailout) {
        requireFinite(bottle.capacityL, "bailout.capacityL");
    }
    if (plan.settings) {
        const model::DivePlanSettings& s = *plan.settings;
        requireFinite(s.bottomSetpoint, "settings.bottomSetpoint");
        requireFinite(s.ascentSetpoint, "settings.ascentSetpoint");
        requireFinite(s.decoSetpoint, "settings.decoSetpoint");
        requireFinite(s.lastStopDepthMeters, "settings.lastStopDepthMeters");
        requireFinite(s.decoSwitchDepthMeters, "settings.decoSwitchDepthMeters");
    }
}

// mode, gases_json, segments_json, bailout_json, settings_json and notes as
// written.
SqlArgs planColumns(const DivePlanDraft& plan)
{
    validatePlan(plan);
    return {std::string(model::divePlanModeName(plan.mode)),
            model::encodeGases(plan.gases),
            model::encodeSegments(plan.segments),
            model::encodeBailout(plan.bailout),
            sqlValue(model::encodeSettings(plan.settings)),
            sqlValue(plan.notes)};
}

// A field of a plan compared by its stored form, so two plans that store
// alike count as alike whatever their in-memory form.
template <class T, class Encode>
MergeField<DivePlanDraft> storedFormField(std::string name, T DivePlanDraft::*member, Encode encode)
{
    return MergeField<DivePlanDraft>{
        std::move(name),
        [member, encode](const DivePlanDraft& a, const DivePlanDraft& b) {
            return encode(a.*member) == encode(b.*member);
        },
        [member](DivePlanDraft& into, const DivePlanDraft& from) { into.*member = from.*member; },
    };
}

const std::vector<MergeField<DivePlanDraft>>& planEditFields()
{
    static const std::vector<MergeField<DivePlanDraft>> fields{
        memberField("name", &DivePlanDraft::name),
        memberField("mode", &DivePlanDraft::mode),
        storedFormField("gases", &DivePlanDraft::gases, [](const auto& v) { return model::encodeGases(v); }),
        storedFormField("segments", &DivePlanDraft::segments, [](const auto& v) { return model::encodeSegments(v); }),
        storedFormField("bailout bottles", &DivePlanDraft::bailout,
                        [](const auto& v) { return model::encodeBailout(v); }),
        // No settings and settings that override nothing are the same plan.
        storedFormField("settings", &DivePlanDraft::settings,
                        [](const model::DivePlanSettingsPtr& v) {
                            return model::encodeSettings(v ? v : std::make_shared<const model::DivePlanSettings>());
                        }),
        memberField("notes", &DivePlanDraft::notes),
    };
    return fields;
}

model::EpochMillis epochMillis(std::int64_t ms) { return model::EpochMillis(std::chrono::milliseconds(ms)); }

} // namespace

DivePlansDao::DivePlansDao(PowerSyncDatabase& sync, const SessionSource& session, EpochMsClock nowMs,
                           PlanDraftMemory* memory)
    : m_sync(sync)
    , m_session(session)
    , m_nowMs(orSystemClock(std::move(nowMs)))
    , m_memory(memory ? *memory : m_transientMemory)
{
}

std::string DivePlansDao::ownerKey() const { return m_session.currentUserId().value_or(std::string()); }

std::string DivePlansDao::ownerCondition(SqlArgs& args) const
{
    const std::optional<std::string> owner = m_session.currentUserId();
    if (!owner) {
        return {};
    }
    args.emplace_back(*owner);
    return "AND owner_id = ?";
}

std::string DivePlansDao::draftOwnerCondition(SqlArgs& args) const
{
    const std::optional<std::string> owner = m_session.currentUserId();
    if (!owner) {
        return "AND owner_id IS NULL";
    }
    args.emplace_back(*owner);
    return "AND owner_id = ?";
}

template <typename Reader>
bool DivePlansDao::isOwnDraftRow(Reader& reader, const std::string& id) const
{
    SqlArgs args{id};
    const std::string sql =
        "SELECT id FROM dive_plans WHERE id = ? AND " + std::string(kDraftCondition) + draftOwnerCondition(args);
    return reader.getOptional(sql, args).has_value();
}

template <typename Reader>
std::optional<std::string> DivePlansDao::ownDraftId(Reader& reader, const std::string& owner, bool rememberNone)
{
    const std::optional<RememberedDraft> remembered = m_memory.recall(owner);
    if (remembered && remembered->draftId) {
        return remembered->draftId;
    }
    // The draft planned signed out, once the sign-in's backfill has given
    // its row this account, is the account's draft on this device (when it
    // has none of its own).
    if (!owner.empty()) {
        const std::optional<RememberedDraft> signedOut = m_memory.recall(std::string());
        if (signedOut && signedOut->draftId && isOwnDraftRow(reader, *signedOut->draftId)) {
            m_memory.remember(owner, *signedOut);
            m_memory.remember(std::string(), RememberedDraft{});
            return signedOut->draftId;
        }
    }
    if (remembered) {
        return std::nullopt;
    }
    // Remembering nothing, a device never takes a row it did not write:
    // another device's draft looks the same. Only the first start after a
    // release that kept no memory takes the newest one, which that release
    // wrote or took itself.
    if (m_memory.mayAdoptOlderDraft(owner)) {
        SqlArgs args;
        const std::string sql = "SELECT id FROM dive_plans WHERE " + std::string(kDraftCondition) +
            draftOwnerCondition(args) + " ORDER BY updated_at DESC, id DESC LIMIT 1";
        if (const std::optional<SqlRow> row = reader.getOptional(sql, args)) {
            m_memory.remember(owner, RememberedDraft{row->text("id"), std::nullopt});
            return row->text("id");
        }
    }
    if (rememberNone) {
        m_memory.remember(owner, RememberedDraft{});
    }
    return std::nullopt;
}

std::optional<DivePlanDraft> DivePlansDao::loadDraft()
{
    // Once restored, a draft arriving later from another device stays that
    // device's: finding none is remembered too.
    const std::optional<std::string> id = ownDraftId(m_sync, ownerKey(), true);
    if (!id) {
        return std::nullopt;
    }
    SqlArgs args{*id};
    const std::string sql = "SELECT " + std::string(kPlanColumns) + " FROM dive_plans WHERE id = ? AND " +
        std::string(kDraftCondition) + draftOwnerCondition(args);
    const std::optional<SqlRow> row = m_sync.getOptional(sql, args);
    if (!row) {
        return std::nullopt;
    }
    return toDraft(*row);
}

void DivePlansDao::upsertDraft(const DivePlanDraft& draft)
{
    const std::int64_t nowMs = m_nowMs();
    const SqlArgs columns = planColumns(draft);
    const std::string owner = ownerKey();
    m_sync.writeTransaction([&](SyncWriteContext& tx) {
        std::optional<std::string> id = ownDraftId(tx, owner, false);
        if (id && tx.getOptional("SELECT id FROM dive_plans WHERE id = ?", {*id})) {
            if (isOwnDraftRow(tx, *id)) {
                SqlArgs args = columns;
                args.emplace_back(nowMs);
                args.emplace_back(*id);
                const std::string update = "UPDATE dive_plans SET mode = ?, gases_json = ?, segments_json = ?, "
                                           "bailout_json = ?, settings_json = ?, notes = ?, updated_at = ? "
                                           "WHERE id = ? AND " +
                    std::string(kDraftCondition) + draftOwnerCondition(args);
                tx.execute(update, args);
                return;
            }
            // The id now names a row that is no live draft of this owner
            // (another account's, a named plan, a deleted row): never
            // written over; the draft takes a new row.
            id.reset();
        }
        if (!id) {
            // Remembered before the row exists: a stop in between leaves an
            // id with no row, which the next write fills, never a row that
            // no device knows as its own.
            id = randomUuidV4();
            RememberedDraft next = m_memory.recall(owner).value_or(RememberedDraft{});
            next.draftId = id;
            m_memory.remember(owner, next);
        }
        SqlArgs args{*id, ownerIdValue(m_session), std::monostate{}};
        args.insert(args.end(), columns.begin(), columns.end());
        args.emplace_back(nowMs);
        args.emplace_back(nowMs);
        tx.execute(kInsertSql, args);
    });
}

void DivePlansDao::clearDraft()
{
    const std::string owner = ownerKey();
    if (const std::optional<std::string> id = ownDraftId(m_sync, owner, false)) {
        // Only a live draft of the owner signed in: a memory naming another
        // account's row, or a saved plan, deletes nothing.
        SqlArgs args{*id};
        const std::string sql =
            "DELETE FROM dive_plans WHERE id = ? AND " + std::string(kDraftCondition) + draftOwnerCondition(args);
        m_sync.execute(sql, args);
    }
    // After the delete: a stop in between leaves the id of a row that is
    // gone, which restores nothing and is written afresh by the next edit.
    m_memory.remember(owner, RememberedDraft{});
}

std::optional<std::string> DivePlansDao::draftId() const
{
    const std::optional<RememberedDraft> remembered = m_memory.recall(ownerKey());
    return remembered ? remembered->draftId : std::nullopt;
}

std::optional<DraftOrigin> DivePlansDao::draftOrigin() const
{
    const std::optional<RememberedDraft> remembered = m_memory.recall(ownerKey());
    if (!remembered || !remembered->origin) {
        return std::nullopt;
    }
    const RememberedOrigin& o = *remembered->origin;
    try {
        DraftOrigin origin{o.savedPlanId, o.savedPlanName, {}};
        const std::optional<model::DivePlanMode> mode = model::divePlanModeFromName(o.mode);
        if (!mode) {
            return std::nullopt;
        }
        origin.asLoaded.mode = *mode;
        origin.asLoaded.gases = model::decodeGases(o.gasesJson);
        origin.asLoaded.segments = model::decodeSegments(o.segmentsJson);
        origin.asLoaded.bailout = model::decodeBailout(o.bailoutJson);
        origin.asLoaded.settings = model::decodeSettings(
            o.settingsJson ? std::optional<std::string_view>(*o.settingsJson) : std::nullopt);
        origin.asLoaded.notes = o.notes;
        origin.asLoaded.name = o.savedPlanName;
        return origin;
    } catch (const std::exception&) {
        // An unlinked draft saves as a new plan: nothing is overwritten.
        return std::nullopt;
    }
}

void DivePlansDao::setDraftOrigin(const std::optional<DraftOrigin>& origin)
{
    const std::string owner = ownerKey();
    RememberedDraft next = m_memory.recall(owner).value_or(RememberedDraft{});
    next.origin.reset();
    if (origin) {
        const SqlArgs columns = planColumns(origin->asLoaded);
        const auto text = [&](std::size_t i) { return std::get<std::string>(columns[i]); };
        const auto optText = [&](std::size_t i) -> std::optional<std::string> {
            if (const auto* t = std::get_if<std::string>(&columns[i]))
                return *t;
            return std::nullopt;
        };
        next.origin = RememberedOrigin{origin->savedPlanId, origin->savedPlanName, text(0), text(1), text(2), text(3),
                                       optText(4), optText(5)};
    }
    m_memory.remember(owner, next);
}

std::vector<SavedDivePlan> DivePlansDao::listSaved()
{
    SqlArgs args;
    const std::string sql = "SELECT id, name, mode, updated_at FROM dive_plans WHERE name IS NOT NULL AND "
                            "deleted_at IS NULL " +
        ownerCondition(args) + " ORDER BY updated_at DESC";
    std::vector<SavedDivePlan> out;
    for (const SqlRow& row : m_sync.getAll(sql, args)) {
        (void)modeOf(row); // a plan the planner could not open fails the list
        out.push_back({row.text("id"), row.text("name"), epochMillis(row.integer("updated_at"))});
    }
    return out;
}

std::optional<DivePlanDraft> DivePlansDao::loadSaved(const std::string& id)
{
    const std::optional<SqlRow> row = m_sync.getOptional(
        "SELECT name, mode, gases_json, segments_json, bailout_json, settings_json, notes FROM dive_plans "
        "WHERE id = ? AND deleted_at IS NULL",
        {id});
    if (!row) {
        return std::nullopt;
    }
    DivePlanDraft plan = toDraft(*row);
    plan.name = row->optText("name");
    return plan;
}

SavedDivePlan DivePlansDao::saveAs(const std::string& name)
{
    const std::int64_t nowMs = m_nowMs();
    const std::string id = randomUuidV4();
    const std::string owner = ownerKey();
    SavedDivePlan saved = m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<std::string> draftRow = ownDraftId(tx, owner, false);
        if (!draftRow) {
            throw NoDraftError();
        }
        SqlArgs lookupArgs{*draftRow};
        const std::string lookup = "SELECT id, " + std::string(kPlanColumns) + " FROM dive_plans WHERE id = ? AND " +
            std::string(kDraftCondition) + draftOwnerCondition(lookupArgs);
        const std::optional<SqlRow> draft = tx.getOptional(lookup, lookupArgs);
        if (!draft) {
            throw NoDraftError();
        }
        (void)modeOf(*draft);
        // The stored texts are copied as they are, byte for byte: nothing is
        // decoded and written again.
        tx.execute(kInsertSql,
                   {id, ownerIdValue(m_session), name, draft->value("mode"), draft->value("gases_json"),
                    draft->value("segments_json"), draft->value("bailout_json"), draft->value("settings_json"),
                    draft->value("notes"), nowMs, nowMs});
        tx.execute("DELETE FROM dive_plans WHERE id = ?", {draft->text("id")});
        return SavedDivePlan{id, name, epochMillis(nowMs)};
    });
    m_memory.remember(owner, RememberedDraft{});
    return saved;
}

SavedEdit DivePlansDao::overwriteSaved(const DivePlanDraft& loaded, const DivePlanDraft& edited, const std::string& id)
{
    validatePlan(edited);
    const std::int64_t nowMs = m_nowMs();
    return m_sync.writeTransaction([&](SyncWriteContext& tx) {
        const std::optional<SqlRow> row =
            tx.getOptional("SELECT name, mode, gases_json, segments_json, bailout_json, settings_json, notes "
                           "FROM dive_plans WHERE id = ? AND deleted_at IS NULL",
                           {id});
        std::optional<DivePlanDraft> stored;
        if (row) {
            stored = toDraft(*row);
            stored->name = row->optText("name");
        }
        return applyMergedEdit(loaded, edited, stored, std::span<const MergeField<DivePlanDraft>>(planEditFields()),
                               [&](const DivePlanDraft& merged) {
                                   SqlArgs args{sqlValue(merged.name)};
                                   const SqlArgs columns = planColumns(merged);
                                   args.insert(args.end(), columns.begin(), columns.end());
                                   args.emplace_back(nowMs);
                                   args.emplace_back(id);
                                   tx.execute("UPDATE dive_plans SET name = ?, mode = ?, gases_json = ?, "
                                              "segments_json = ?, bailout_json = ?, settings_json = ?, notes = ?, "
                                              "updated_at = ? WHERE id = ?",
                                              args);
                               });
    });
}

void DivePlansDao::softDelete(const std::string& id)
{
    const std::int64_t nowMs = m_nowMs();
    m_sync.execute("UPDATE dive_plans SET deleted_at = ?, updated_at = ? WHERE id = ?", {nowMs, nowMs, id});
}

} // namespace kb::db
