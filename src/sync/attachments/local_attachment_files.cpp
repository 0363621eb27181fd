#include "sync/attachments/local_attachment_files.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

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

} // namespace

LocalAttachmentFiles::LocalAttachmentFiles(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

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

std::string LocalAttachmentFiles::safeFileName(const std::string& name)
{
    // Names come from either system's picker: cut at both separators.
    std::string last = name;
    if (const std::size_t cut = last.find_last_of("/\\"); cut != std::string::npos)
        last = last.substr(cut + 1);
    std::string safe;
    for (const char c : last) {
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
        std::string extension = dot != std::string::npos && safe.size() - dot <= 16 ? safe.substr(dot) : std::string();
        safe = safe.substr(0, kMaxKeptNameBytes - extension.size());
        // Do not cut a UTF-8 sequence in two.
        while (!safe.empty() && (static_cast<unsigned char>(safe.back()) & 0xC0) == 0x80)
            safe.pop_back();
        if (!safe.empty() && (static_cast<unsigned char>(safe.back()) & 0xC0) == 0xC0)
            safe.pop_back();
        safe += extension;
    }
    if (safe.empty())
        safe = "file";
    else if (isPartialCopy(fs::path(safe)))
        safe += '_';
    return safe;
}

fs::path LocalAttachmentFiles::keep(const std::string& attachmentId, const fs::path& source, const std::string& name)
{
    if (!enabled())
        throw std::logic_error("no folder for local attachment files");
    if (!usableId(attachmentId))
        throw std::invalid_argument("attachment id cannot name a local folder: " + attachmentId);
    const fs::path folder = m_folder / attachmentId;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
    const fs::path target = folder / safeFileName(name);
    if (fs::equivalent(source, target, error))
        return target;
    const fs::path partial = fs::path(target.string() + kKeptPartialSuffix);
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        fs::remove(folder, ignored); // only when nothing else is in it
        throw std::runtime_error("cannot copy " + source.string() + ": " + error.message());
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
    if (!enabled() || !usableId(attachmentId))
        return std::nullopt;
    std::error_code error;
    for (fs::directory_iterator it(m_folder / attachmentId, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && !it->is_symlink(kind) && !isPartialCopy(it->path()))
            return it->path();
    }
    return std::nullopt;
}

bool LocalAttachmentFiles::owns(const fs::path& file) const
{
    if (!enabled())
        return false;
    const fs::path parent = file.lexically_normal().parent_path().parent_path();
    std::error_code error;
    return fs::equivalent(parent, m_folder, error) && !error;
}

bool LocalAttachmentFiles::remove(const std::string& attachmentId) noexcept
{
    if (!enabled() || !usableId(attachmentId))
        return true;
    std::error_code error;
    fs::remove_all(m_folder / attachmentId, error);
    return !error;
}

std::vector<std::string> LocalAttachmentFiles::ids() const
{
    std::vector<std::string> out;
    if (!enabled())
        return out;
    std::error_code error;
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string id = it->path().filename().string();
        std::error_code kind;
        if (it->is_directory(kind) && usableId(id) && fileFor(id))
            out.push_back(id);
    }
    return out;
}

} // namespace kb::attachments
