// The application's own copies of attachment files that have not reached
// the object store: while no attachment-signing service is configured a
// picked file is copied here, so the diver can open it and nothing is lost
// when the original is moved or deleted; the upload, once a service is
// configured, goes from this copy. One folder per attachment id, holding
// the one file under the name the diver picked (so a saved copy and the
// viewers see its real name and extension).
//
// The folder is only ever used as keep() makes it: a store reached through
// a symbolic link (at the folder or at an attachment's folder) counts as
// empty, is never written through and never swept, since the link may lead
// to the diver's own files; a folder is only taken for a kept copy when it
// holds nothing but that copy (and at most a copy being written).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kb::attachments {

/// A file that is larger than the store accepts (it grew after the pick).
class KeptFileTooLargeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LocalAttachmentFiles {
public:
    /// The folder inside the data folder.
    static constexpr const char* kFolderName = "attachment_files";

    /// `folder` is made on the first keep(); an empty path keeps nothing.
    explicit LocalAttachmentFiles(std::filesystem::path folder);

    [[nodiscard]] bool enabled() const { return !m_folder.empty(); }
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

    /// One attachment's folder as keep() leaves it (or as a copy cut short
    /// leaves it): regular files only, at most one kept file and at most one
    /// copy still being written.
    struct KeptFolder {
        std::string id;
        std::optional<std::filesystem::path> file;
        /// A copy being written, or left by a copy that was cut short.
        std::optional<std::filesystem::path> partial;
    };

    /// Copies `source` in as the attachment's file, named after the last
    /// component of `name` (made safe for every system; "file" when nothing
    /// is left), replacing an earlier copy. The copy is written beside its
    /// place and renamed into it, so a failure leaves no half file and the
    /// earlier copy, if any, stands. At most `maxBytes` are copied: a larger
    /// file (also one that grows while it is copied) is refused with
    /// KeptFileTooLargeError. Throws std::invalid_argument for an id that
    /// cannot name a folder and std::runtime_error naming what failed (a
    /// store reached through a link included).
    std::filesystem::path keep(const std::string& attachmentId, const std::filesystem::path& source,
                               const std::string& name, std::int64_t maxBytes);

    /// The kept file of the attachment, or none.
    [[nodiscard]] std::optional<std::filesystem::path> fileFor(const std::string& attachmentId) const;

    /// Whether `file` lies in this store's folder.
    [[nodiscard]] bool owns(const std::filesystem::path& file) const;
    /// Whether `file` is the attachment's own kept copy (in its folder here);
    /// a copy kept for another attachment is not.
    [[nodiscard]] bool isCopyOf(const std::string& attachmentId, const std::filesystem::path& file) const;

    /// Deletes the attachment's copy; false when something could not be
    /// deleted (nothing there is no failure).
    bool remove(const std::string& attachmentId) noexcept;

    /// Deletes a copy left half written in the attachment's folder, leaving
    /// its kept file; false when it could not be deleted.
    bool removePartial(const std::string& attachmentId) noexcept;

    /// The ids that have a kept file.
    [[nodiscard]] std::vector<std::string> ids() const;
    /// Every folder shaped as keep() makes it, also one holding only a copy
    /// cut short; anything else in the store is left alone. Empty (with a
    /// debug line naming `step`) when the store is reached through a link.
    [[nodiscard]] std::vector<KeptFolder> folders(std::string_view step = "listing kept files") const;

    /// Whether an id can name a folder here: 1 to 64 letters, digits, "-"
    /// and "_" (ids synced from elsewhere may hold anything).
    [[nodiscard]] static bool usableId(const std::string& attachmentId);
    /// The file name a picked name is kept under.
    [[nodiscard]] static std::string safeFileName(const std::string& name);

private:
    /// Whether the store folder is a symbolic link (written to the debug log
    /// naming `step` when it is).
    [[nodiscard]] bool reachedThroughLink(std::string_view step) const;
    [[nodiscard]] std::optional<KeptFolder> shapedFolder(const std::filesystem::path& folder) const;

    std::filesystem::path m_folder;
};

} // namespace kb::attachments
