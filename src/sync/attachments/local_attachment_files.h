// The application's own copies of attachment files that have not reached
// the object store: while no attachment-signing service is configured a
// picked file is copied here, so the diver can open it and nothing is lost
// when the original is moved or deleted; the upload, once a service is
// configured, goes from this copy. One folder per attachment id, holding
// the one file under the name the diver picked (so a saved copy and the
// viewers see its real name and extension).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kb::attachments {

class LocalAttachmentFiles {
public:
    /// The folder inside the data folder.
    static constexpr const char* kFolderName = "attachment_files";

    /// `folder` is made on the first keep(); an empty path keeps nothing.
    explicit LocalAttachmentFiles(std::filesystem::path folder);

    [[nodiscard]] bool enabled() const { return !m_folder.empty(); }
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

    /// Copies `source` in as the attachment's file, named after the last
    /// component of `name` (made safe for every system; "file" when nothing
    /// is left), replacing an earlier copy. The copy is written beside its
    /// place and renamed into it, so a failure leaves no half file and the
    /// earlier copy, if any, stands. Throws std::invalid_argument for an id
    /// that cannot name a folder and std::runtime_error naming what failed.
    std::filesystem::path keep(const std::string& attachmentId, const std::filesystem::path& source,
                               const std::string& name);

    /// The kept file of the attachment, or none.
    [[nodiscard]] std::optional<std::filesystem::path> fileFor(const std::string& attachmentId) const;

    /// Whether `file` lies in this store's folder.
    [[nodiscard]] bool owns(const std::filesystem::path& file) const;

    /// Deletes the attachment's copy; false when something could not be
    /// deleted (nothing there is no failure).
    bool remove(const std::string& attachmentId) noexcept;

    /// The ids that have a kept file.
    [[nodiscard]] std::vector<std::string> ids() const;

    /// Whether an id can name a folder here: 1 to 64 letters, digits, "-"
    /// and "_" (ids synced from elsewhere may hold anything).
    [[nodiscard]] static bool usableId(const std::string& attachmentId);
    /// The file name a picked name is kept under.
    [[nodiscard]] static std::string safeFileName(const std::string& name);

private:
    std::filesystem::path m_folder;
};

} // namespace kb::attachments
