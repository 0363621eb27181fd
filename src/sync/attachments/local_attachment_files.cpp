/*
 * Keeps one copy per attachment under store/id/name, with the files themselves as the only record.
 * keep() writes the copy under a partial name, renames it into place and then clears whatever else
 * the folder held. fileFor(), the listings and both deletions go through shapedFolder(), which
 * accepts a folder only when it looks the way keep() leaves it. Links are detected with
 * symlink_status, since plain status would follow them. No lock is taken, so calls for the same id
 * must not overlap.
 */
#include "sync/attachments/local_attachment_files.h"

#include <QFile>
#include <QString>

#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/debug_log.h"

namespace kb::attachments {
namespace {

namespace fs = std::filesystem;

// The suffix of a copy still being written: never taken for the kept file.
constexpr const char* kKeptPartialSuffix = ".partial";
constexpr std::size_t kMaxKeptNameBytes = 120;

bool isPartialCopy(const fs::path& file)
{
    return file.filename().string().ends_with(kKeptPartialSuffix);
}

bool isLink(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::symlink;
}

QString qtPath(const fs::path& path) { return QString::fromStdString(path.string()); }

std::string tooLargeText(std::int64_t maxBytes)
{
    // Whole mebibytes, rounded down: a limit of 26'214'400 bytes gives "exceeds 25 MB limit".
    return "exceeds " + std::to_string(maxBytes / (1024 * 1024)) + " MB limit";
}

/// Copies at most `maxBytes` of `source` into a new file at `target`. The
/// size is checked before and while copying, so a file that grew after it
/// was picked is never copied whole; the target is created exclusively, so
/// nothing is written through a link planted at its name.
void copyAtMost(const fs::path& source, const fs::path& target, std::int64_t maxBytes)
{
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (error)
        throw std::runtime_error("cannot copy " + source.string() + ": " + error.message());
    // A pipe or a device would block or never end.
    if (!fs::is_regular_file(status))
        throw std::runtime_error("cannot copy " + source.string() + ": it is not a regular file");
    // A size that cannot be read is no failure here, since the count kept in the loop below
    // enforces the same limit.
    const std::uintmax_t size = fs::file_size(source, error);
    if (!error && size > static_cast<std::uintmax_t>(maxBytes))
        throw KeptFileTooLargeError(tooLargeText(maxBytes));
    QFile input(qtPath(source));
    if (!input.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot copy " + source.string() + ": " + input.errorString().toStdString());
    fs::remove(target, error); // a leftover of an earlier copy cut short
    QFile output(qtPath(target));
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error("cannot copy " + source.string() + ": cannot create " + target.string() + ": " +
                                 output.errorString().toStdString());
    std::vector<char> buffer(std::size_t{1} << 20);
    std::int64_t copied = 0;
    for (;;) {
        const qint64 got = input.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got < 0)
            throw std::runtime_error("cannot copy " + source.string() + ": " + input.errorString().toStdString());
        if (got == 0)
            break;
        copied += got;
        // Tested before the write, so the partial file never grows past the limit, even when the
        // source grows meanwhile.
        if (copied > maxBytes)
            throw KeptFileTooLargeError(tooLargeText(maxBytes));
        if (output.write(buffer.data(), got) != got)
            throw std::runtime_error("cannot copy " + source.string() + ": " + output.errorString().toStdString());
    }
    if (!output.flush())
        throw std::runtime_error("cannot copy " + source.string() + ": " + output.errorString().toStdString());
    output.close();
    if (output.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot copy " + source.string() + ": " + output.errorString().toStdString());
}

} // namespace

LocalAttachmentFiles::LocalAttachmentFiles(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

// The id becomes one path component under the store. Without dots or separators it cannot climb
// out of the store, and an empty id is refused because joining it would lead to the store folder
// itself.
bool LocalAttachmentFiles::usableId(const std::string& attachmentId)
{
    if (attachmentId.empty() || attachmentId.size() > 64)
        return false;
    for (const char c : attachmentId) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Takes the last component, replaces forbidden characters, trims the ends and only then shortens.
// "C:\dives\a?.jpg" becomes "a_.jpg", and a name of nothing but dots becomes "file".
std::string LocalAttachmentFiles::safeFileName(const std::string& name)
{
    // Names come from either system's picker: cut at both separators.
    std::string last = name;
    if (const std::size_t cut = last.find_last_of("/\\"); cut != std::string::npos)
        last = last.substr(cut + 1);
    std::string safe;
    for (const char c : last) {
        // Where char is signed, the bytes of a UTF-8 sequence are negative and would otherwise
        // pass for control characters below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            safe += '_';
        else
            safe += c;
    }
    // Windows drops trailing dots and blanks; a leading dot hides the file.
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
        safe.pop_back();
    while (!safe.empty() && (safe.front() == '.' || safe.front() == ' '))
        safe.erase(safe.begin());
    if (safe.size() > kMaxKeptNameBytes) {
        // Keep the extension, which says what the file is.
        const std::size_t dot = safe.rfind('.');
        // The 16 bytes include the dot; a longer tail does not count as an extension and is cut
        // like the rest. With 200 letters and ".jpg" the stem keeps 116 bytes, which makes 120 in
        // all.
        std::string extension = dot != std::string::npos && safe.size() - dot <= 16 ? safe.substr(dot) : std::string();
        safe = safe.substr(0, kMaxKeptNameBytes - extension.size());
        // Do not cut a UTF-8 sequence in two.
        while (!safe.empty() && (static_cast<unsigned char>(safe.back()) & 0xC0) == 0x80)
            safe.pop_back();
        // The last byte may now be the lead byte of the sequence just trimmed. It goes too, so a
        // final multi-byte character is dropped even when the cut fell right after it.
        if (!safe.empty() && (static_cast<unsigned char>(safe.back()) & 0xC0) == 0xC0)
            safe.pop_back();
        safe += extension;
    }
    // shapedFolder() would take a kept name with the partial suffix for an unfinished copy, so
    // "a.partial" is kept as "a.partial_". This can bring the length to 121 bytes.
    if (safe.empty())
        safe = "file";
    else if (isPartialCopy(fs::path(safe)))
        safe += '_';
    return safe;
}

bool LocalAttachmentFiles::reachedThroughLink(std::string_view step) const
{
    if (!isLink(m_folder))
        return false;
    util::debugLog(std::string(step) + ": " + m_folder.string() +
                   " is a symbolic link; nothing is kept, read or deleted through it");
    return true;
}

// Sorts the entries into a kept file and a partial copy, and gives nothing as soon as one does not
// fit. "a.jpg" with "a.jpg.partial" passes; "a.jpg" with "b.jpg", a subfolder, a link or an empty
// folder does not. remove() relies on this before it deletes a whole folder.
std::optional<LocalAttachmentFiles::KeptFolder> LocalAttachmentFiles::shapedFolder(const fs::path& folder) const
{
    std::error_code error;
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory)
        return std::nullopt;
    KeptFolder shaped{folder.filename().string(), std::nullopt, std::nullopt};
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (it->symlink_status(kind).type() != fs::file_type::regular)
            return std::nullopt;
        std::optional<fs::path>& slot = isPartialCopy(it->path()) ? shaped.partial : shaped.file;
        if (slot)
            return std::nullopt;
        slot = it->path();
    }
    // A listing that broke off may have missed an entry, so it does not count as a match.
    if (error || (!shaped.file && !shaped.partial))
        return std::nullopt;
    return shaped;
}

fs::path LocalAttachmentFiles::keep(const std::string& attachmentId, const fs::path& source, const std::string& name,
                                    std::int64_t maxBytes)
{
    if (!enabled())
        throw std::logic_error("no folder for local attachment files");
    if (!usableId(attachmentId))
        throw std::invalid_argument("attachment id cannot name a local folder: " + attachmentId);
    if (reachedThroughLink("keeping a file"))
        throw std::runtime_error("cannot keep a copy in " + m_folder.string() + ": it is a symbolic link");
    const fs::path folder = m_folder / attachmentId;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
    // create_directories() is content with a link that leads to a folder, so the entry itself is
    // examined before anything is written into it.
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory) {
        util::debugLog("keeping a file: " + folder.string() + " is not a folder of its own; nothing is kept there");
        throw std::runtime_error("cannot keep a copy in " + folder.string() + ": it is not a folder");
    }
    const fs::path target = folder / safeFileName(name);
    // The kept copy may be given as its own source; it then stands as it is, without copying or a
    // size check. A target that does not exist yet is simply not equivalent.
    if (fs::equivalent(source, target, error))
        return target;
    const fs::path partial = fs::path(target.string() + kKeptPartialSuffix);
    try {
        copyAtMost(source, partial, maxBytes);
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        fs::remove(folder, ignored); // only when nothing else is in it
        throw;
    }
    fs::rename(partial, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw std::runtime_error("cannot store the copy " + target.string() + ": " + error.message());
    }
    // An earlier copy under another name goes now that the new one stands.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path() != target) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    return target;
}

std::optional<fs::path> LocalAttachmentFiles::fileFor(const std::string& attachmentId) const
{
    if (!enabled() || !usableId(attachmentId) || isLink(m_folder))
        return std::nullopt;
    const std::optional<KeptFolder> shaped = shapedFolder(m_folder / attachmentId);
    return shaped ? shaped->file : std::nullopt;
}

// Only a path exactly two levels down counts: from store/id/a.jpg two steps up reach the store,
// from store/a.jpg they do not. The folders are compared on disk, so another spelling of the same
// path matches, and the file itself need not exist.
bool LocalAttachmentFiles::owns(const fs::path& file) const
{
    if (!enabled() || isLink(m_folder))
        return false;
    const fs::path parent = file.lexically_normal().parent_path().parent_path();
    std::error_code error;
    return fs::equivalent(parent, m_folder, error) && !error;
}

bool LocalAttachmentFiles::isCopyOf(const std::string& attachmentId, const fs::path& file) const
{
    if (!enabled() || !usableId(attachmentId) || isLink(m_folder))
        return false;
    const fs::path folder = m_folder / attachmentId;
    std::error_code error;
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory)
        return false;
    // Only the parent folder is compared: neither the file's existence nor the shape of the folder
    // is checked, so a true result does not mean that fileFor() would give this path.
    return fs::equivalent(file.lexically_normal().parent_path(), folder, error) && !error;
}

bool LocalAttachmentFiles::remove(const std::string& attachmentId) noexcept
{
    if (!enabled() || !usableId(attachmentId))
        return true;
    try {
        // Through a link the store holds nothing of ours.
        if (reachedThroughLink("deleting a kept file"))
            return true;
        const fs::path folder = m_folder / attachmentId;
        std::error_code error;
        const fs::file_type type = fs::symlink_status(folder, error).type();
        if (type == fs::file_type::not_found)
            return true;
        if (!shapedFolder(folder)) {
            // An empty folder is what a failed keep could leave.
            if (type == fs::file_type::directory && fs::is_empty(folder, error) && !error)
                return fs::remove(folder, error) && !error;
            util::debugLog("deleting a kept file: " + folder.string() +
                           " is not a folder of one kept file; it is left as it is");
            return false;
        }
        // shapedFolder() found nothing here but a kept file, a partial copy or both, so the
        // recursive delete takes no foreign entries.
        fs::remove_all(folder, error);
        return !error;
    } catch (...) {
        return false;
    }
}

// A copy that keep() is still writing looks the same as a leftover, so this must not run during a
// keep() for the same id. A folder of another shape is left alone and still gives true. The folder
// itself stays, even when empty.
bool LocalAttachmentFiles::removePartial(const std::string& attachmentId) noexcept
{
    if (!enabled() || !usableId(attachmentId) || isLink(m_folder))
        return true;
    try {
        const std::optional<KeptFolder> shaped = shapedFolder(m_folder / attachmentId);
        if (!shaped || !shaped->partial)
            return true;
        std::error_code error;
        fs::remove(*shaped->partial, error);
        return !error;
    } catch (...) {
        return false;
    }
}

std::vector<LocalAttachmentFiles::KeptFolder> LocalAttachmentFiles::folders(std::string_view step) const
{
    std::vector<KeptFolder> out;
    if (!enabled() || reachedThroughLink(step))
        return out;
    std::error_code error;
    // Entries whose name could not be an id, or whose shape is wrong, are passed over. A listing
    // error ends the loop, and what was found until then is returned.
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        if (!usableId(it->path().filename().string()))
            continue;
        if (std::optional<KeptFolder> shaped = shapedFolder(it->path()))
            out.push_back(std::move(*shaped));
    }
    return out;
}

std::vector<std::string> LocalAttachmentFiles::ids() const
{
    std::vector<std::string> out;
    for (const KeptFolder& folder : folders())
        if (folder.file)
            out.push_back(folder.id);
    return out;
}

} // namespace kb::attachments
