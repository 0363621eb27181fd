/*
 * Keeps the map of pending uploads as one compact JSON string in the preferences. Every call
 * starts by parsing the whole string in read(), and a change ends with write() storing the whole
 * map again; no copy is held between calls.
 */
#include "sync/attachments/preferences_pending_upload_store.h"

#include <stdexcept>

#include "data/preferences_store.h"

namespace kb::attachments {

PreferencesPendingUploadStore::PreferencesPendingUploadStore(PreferencesStore& preferences)
    : m_preferences(preferences)
{
}

util::Json PreferencesPendingUploadStore::read() const
{
    util::Json entries = util::Json::object();
    const std::optional<QString> stored = m_preferences.getString(QString::fromLatin1(kPreferenceKey));
    if (!stored || stored->isEmpty())
        return entries;
    util::Json parsed;
    try {
        parsed = util::parseJson(stored->toStdString());
    } catch (const std::exception&) {
        // Text that does not parse counts as an empty map rather than a failure, so lookups find
        // nothing and the next set() replaces that text.
        return entries;
    }
    if (!parsed.is_object())
        return entries;
    // Turns every value into a string, because pathFor() calls get<std::string>(), which throws on
    // any other type: a stored 5 becomes "5".
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const util::Json& value = it.value();
        if (value.is_string())
            entries[it.key()] = value.get<std::string>();
        else if (value.is_null())
            entries[it.key()] = "";
        else
            entries[it.key()] = value.dump();
    }
    return entries;
}

void PreferencesPendingUploadStore::write(const util::Json& entries)
{
    const std::optional<QString> error = m_preferences.setString(
        QString::fromLatin1(kPreferenceKey), QString::fromStdString(util::toCompactJson(entries)));
    if (error)
        throw std::runtime_error("saving pending uploads failed: " + error->toStdString());
}

void PreferencesPendingUploadStore::set(const std::string& attachmentId, const std::string& path)
{
    util::Json entries = read();
    entries[attachmentId] = path;
    write(entries);
}

std::optional<std::string> PreferencesPendingUploadStore::pathFor(const std::string& attachmentId)
{
    const util::Json entries = read();
    const auto found = entries.find(attachmentId);
    if (found == entries.end())
        return std::nullopt;
    return found->get<std::string>();
}

void PreferencesPendingUploadStore::clear(const std::string& attachmentId)
{
    util::Json entries = read();
    // erase() returns how many members it removed, so an unknown id skips write() and cannot raise
    // its exception.
    if (entries.erase(attachmentId) > 0)
        write(entries);
}

} // namespace kb::attachments
