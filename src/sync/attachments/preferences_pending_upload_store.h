// The pending uploads in the key-value preferences: one preference holding a
// JSON object from attachment id to the absolute path of its file. Each call
// reads the whole value, changes one entry and writes it back synchronously
// on the UI thread, so two calls can never interleave and lose an entry.
#pragma once

#include "sync/attachments/pending_upload_store.h"
#include "util/json.h"

namespace kb {
class PreferencesStore;
}

namespace kb::attachments {

class PreferencesPendingUploadStore : public PendingUploadStore {
public:
    static constexpr const char* kPreferenceKey = "pending_attachment_uploads";

    /// `preferences` must outlive the store.
    explicit PreferencesPendingUploadStore(PreferencesStore& preferences);

    /// A failed write of the preferences file throws std::runtime_error.
    void set(const std::string& attachmentId, const std::string& path) override;
    [[nodiscard]] std::optional<std::string> pathFor(const std::string& attachmentId) override;
    void clear(const std::string& attachmentId) override;

private:
    /// The stored map: empty for a missing, empty, malformed or non-object
    /// value; every member as text (null as "").
    [[nodiscard]] util::Json read() const;
    void write(const util::Json& entries);

    PreferencesStore& m_preferences;
};

} // namespace kb::attachments
