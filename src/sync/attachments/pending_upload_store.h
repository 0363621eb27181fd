// Remembers the local file of every upload that has not finished, so that a
// failed upload can be tried again from the same file, also after a restart.
#pragma once

#include <optional>
#include <string>

namespace kb::attachments {

class PendingUploadStore {
public:
    virtual ~PendingUploadStore() = default;

    /// Remembers `path` for the attachment (replacing an earlier one).
    virtual void set(const std::string& attachmentId, const std::string& path) = 0;
    /// The remembered path, or none.
    [[nodiscard]] virtual std::optional<std::string> pathFor(const std::string& attachmentId) = 0;
    /// Forgets the attachment's path (nothing written when there was none).
    virtual void clear(const std::string& attachmentId) = 0;
};

} // namespace kb::attachments
