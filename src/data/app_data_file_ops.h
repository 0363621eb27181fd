// File operations of the data-folder move, behind an interface so tests can
// make single operations fail. Every operation is link-aware: the kind of an
// entry is looked up without following links, so a link is handled as a link.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace kb {

/// Operations throw std::filesystem::filesystem_error with the native error
/// code; anything else they throw ends the whole move.
class AppDataFileOps {
public:
    virtual ~AppDataFileOps() = default;

    /// True when anything at all is at `path`: a file, a folder or a link
    /// (a dangling link too).
    [[nodiscard]] virtual bool exists(const std::filesystem::path& path) const = 0;

    /// The target of the link at `path` as stored in the link (relative
    /// targets stay relative); none when `path` is no link or nothing is there.
    [[nodiscard]] virtual std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& path) const = 0;

    /// Creates the folder and any missing parents; nothing when it exists.
    virtual void createFolders(const std::filesystem::path& path) = 0;

    /// Renames a file, folder or link. Never replaces an entry already at
    /// `to`: that fails with "file exists".
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    /// A folder is copied by creating `to` (with missing parents) and copying
    /// each entry in it recursively; a link becomes a new link with the same
    /// target; a file is copied as a file. Never replaces an existing file.
    virtual void copy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    /// Nothing when nothing is at `path`; a folder goes with everything in it;
    /// a link is removed itself, never its target.
    virtual void remove(const std::filesystem::path& path) = 0;
};

/// The operations on the local disk. Copies are flushed to disk before they
/// return and renames flush the folder they land in, so deleting an original
/// after a copy cannot lose the data to a crash.
class LocalAppDataFileOps final : public AppDataFileOps {
public:
    [[nodiscard]] bool exists(const std::filesystem::path& path) const override;
    [[nodiscard]] std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& path) const override;
    void createFolders(const std::filesystem::path& path) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void copy(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void remove(const std::filesystem::path& path) override;
};

/// True when the error says a rename cannot cross to another drive or file
/// system (EXDEV on POSIX, ERROR_NOT_SAME_DEVICE on Windows). Classifies by
/// meaning, so an "already exists" from a no-replace rename never counts.
[[nodiscard]] bool isDifferentDriveError(const std::error_code& code);

/// True when the error says the target name is taken (a no-replace rename or
/// an exclusive create met an existing entry).
[[nodiscard]] bool isAlreadyExistsError(const std::error_code& code);

/// The operating system's own error number behind `code`, when it has one.
[[nodiscard]] std::optional<int> osErrorNumber(const std::error_code& code);

} // namespace kb
