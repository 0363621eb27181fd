/*
 * Remembers for each owner a draft id and the saved plan the draft came from, either in a map or
 * as one JSON object in the preferences, keyed by owner. The stored form is read whole, changed
 * for one owner and written back, so the other owners' entries survive. Text that cannot be read
 * counts as nothing remembered, and a failed write is logged, not thrown. The constructor also
 * works out whether the preferences predate this memory, which mayAdoptOlderDraft relies on later.
 */
#include "data/db/dao/plan_draft_memory.h"

#include <exception>

#include "data/preferences_store.h"
#include "util/debug_log.h"
#include "util/json.h"

namespace kb::db {
namespace {

util::Json optionalText(const std::optional<std::string>& text)
{
    return text ? util::Json(*text) : util::Json(nullptr);
}

// A missing key and a null both give none. Another type throws, which recall() catches, so the
// whole entry then counts as not remembered.
std::optional<std::string> readOptionalText(const util::Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw util::JsonShapeError(std::string(key) + " is not a text");
    return it->get<std::string>();
}

util::Json toJson(const RememberedDraft& draft)
{
    util::Json out = util::Json::object();
    out["draft_id"] = optionalText(draft.draftId);
    // Without an origin the key is left out, while a missing draft id is written as null; fromJson
    // accepts either form for both.
    if (draft.origin) {
        const RememberedOrigin& o = *draft.origin;
        out["origin"] = util::Json{{"id", o.savedPlanId},
                                   {"name", o.savedPlanName},
                                   {"mode", o.mode},
                                   {"gases_json", o.gasesJson},
                                   {"segments_json", o.segmentsJson},
                                   {"bailout_json", o.bailoutJson},
                                   {"settings_json", optionalText(o.settingsJson)},
                                   {"notes", optionalText(o.notes)}};
    }
    return out;
}

RememberedDraft fromJson(const util::Json& value)
{
    if (!value.is_object())
        throw util::JsonShapeError("a remembered draft is not an object");
    RememberedDraft draft;
    draft.draftId = readOptionalText(value, "draft_id");
    // Once an origin is present its required texts must all be there: one missing makes the whole
    // entry unreadable, draft id included. Settings and notes may be absent.
    if (const auto it = value.find("origin"); it != value.end() && !it->is_null()) {
        RememberedOrigin o;
        o.savedPlanId = util::requireString(*it, "id");
        o.savedPlanName = util::requireString(*it, "name");
        o.mode = util::requireString(*it, "mode");
        o.gasesJson = util::requireString(*it, "gases_json");
        o.segmentsJson = util::requireString(*it, "segments_json");
        o.bailoutJson = util::requireString(*it, "bailout_json");
        o.settingsJson = readOptionalText(*it, "settings_json");
        o.notes = readOptionalText(*it, "notes");
        draft.origin = std::move(o);
    }
    return draft;
}

} // namespace

std::optional<RememberedDraft> TransientPlanDraftMemory::recall(const std::string& owner) const
{
    const auto it = m_drafts.find(owner);
    if (it == m_drafts.end())
        return std::nullopt;
    return it->second;
}

void TransientPlanDraftMemory::remember(const std::string& owner, const RememberedDraft& draft)
{
    m_drafts[owner] = draft;
}

// The default for a memory that does not override this: no older draft is taken over.
bool PlanDraftMemory::mayAdoptOlderDraft(const std::string& /*owner*/) { return false; }

PreferencesPlanDraftMemory::PreferencesPlanDraftMemory(PreferencesStore& preferences)
    : m_preferences(preferences)
{
    const QString version = QString::fromLatin1(kVersionKey);
    if (m_preferences.contains(version))
        return;
    // This must be worked out before the version is written, since that write makes the store
    // non-empty. Empty preferences mean a fresh start; preferences with other entries but neither
    // version nor draft mean an upgrade.
    m_upgrading = !m_preferences.isEmpty() && !m_preferences.contains(QString::fromLatin1(kPreferenceKey));
    // If this write fails, no version is stored and the next start makes the same test again.
    if (const std::optional<QString> error = m_preferences.setInt(version, kVersion))
        util::debugLog("Plan draft memory write failed: " + error->toStdString());
}

bool PreferencesPlanDraftMemory::mayAdoptOlderDraft(const std::string& owner)
{
    if (!m_upgrading)
        return false;
    // The first owner to ask claims the older draft for the life of this object: after A has
    // asked, B gets false and A still gets true.
    if (!m_upgradeOwner)
        m_upgradeOwner = owner;
    return *m_upgradeOwner == owner;
}

std::optional<RememberedDraft> PreferencesPlanDraftMemory::recall(const std::string& owner) const
{
    const std::optional<QString> stored = m_preferences.getString(QString::fromLatin1(kPreferenceKey));
    if (!stored || stored->isEmpty())
        return std::nullopt;
    // Broken JSON loses the entries of all owners, but a malformed entry inside a sound object
    // affects its own owner alone.
    try {
        const util::Json all = util::parseJson(stored->toStdString());
        if (!all.is_object())
            return std::nullopt;
        const auto it = all.find(owner);
        if (it == all.end())
            return std::nullopt;
        return fromJson(*it);
    } catch (const std::exception& e) {
        util::debugLog(std::string("Plan draft memory unreadable: ") + e.what());
        return std::nullopt;
    }
}

void PreferencesPlanDraftMemory::remember(const std::string& owner, const RememberedDraft& draft)
{
    util::Json all = util::Json::object();
    if (const std::optional<QString> stored = m_preferences.getString(QString::fromLatin1(kPreferenceKey))) {
        try {
            util::Json parsed = util::parseJson(stored->toStdString());
            // Valid JSON that is not an object, such as a list, is dropped as well, and the store
            // starts again from an empty object.
            if (parsed.is_object())
                all = std::move(parsed);
        } catch (const std::exception&) {
            // Unreadable: replaced by what is remembered from now on.
        }
    }
    all[owner] = toJson(draft);
    if (const std::optional<QString> error = m_preferences.setString(
            QString::fromLatin1(kPreferenceKey), QString::fromStdString(util::toCompactJson(all)))) {
        util::debugLog("Plan draft memory write failed: " + error->toStdString());
    }
}

} // namespace kb::db
