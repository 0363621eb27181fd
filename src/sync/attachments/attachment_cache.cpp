/*
 * Stores files under names computed from their keys and keeps no index in memory: the folder's
 * contents and the files' modification times are the whole record. Lookups and stores both go
 * through one path that names the file, makes the folder on first use and checks it for a link. A
 * store ends with an eviction pass that measures the folder afresh.
 */
#include "sync/attachments/attachment_cache.h"

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "util/digest.h"

namespace kb::attachments {
namespace fs = std::filesystem;
namespace {

// Counted with the dot and before encoding.
constexpr std::size_t kMaxExtensionBytes = 16;

// The cache deletes what lies in its folder: a folder that is a link to
// somewhere else (a folder of photos) is refused, so nothing there is
// evicted.
void refuseLinkedFolder(const fs::path& folder)
{
    // Looks at the folder itself, not at what a link points to. A folder that does not exist yet
    // passes, which lets the check run before creation.
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder, error)))
        throw std::runtime_error("the attachment cache folder " + folder.string() +
                                 " is a symbolic link; refusing to keep or evict files through it");
}

fs::path platformCacheRoot()
{
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString());
}

// The percent sign is encoded too, which keeps the mapping one-to-one: "a/b" becomes "a%2Fb",
// while a key that already reads "a%2Fb" becomes "a%252Fb".
std::string percentEncoded(const std::string& key)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    name.reserve(key.size());
    for (const char c : key) {
        if (c == '%' || c == '/' || c == '\\' || c == ':') {
            const auto byte = static_cast<unsigned char>(c);
            name += '%';
            name += kHex[byte >> 4];
            name += kHex[byte & 0x0F];
        } else {
            name += c;
        }
    }
    return name;
}

// The extension of the key's last segment, kept readable on a hashed name.
std::string extensionOf(const std::string& key)
{
    const std::size_t segment = key.find_last_of("/\\:");
    const std::string last = segment == std::string::npos ? key : key.substr(segment + 1);
    const std::size_t dot = last.rfind('.');
    // A leading dot alone, as in ".profile", does not start an extension; "photos/a.jpg" gives
    // ".jpg".
    if (dot == std::string::npos || dot == 0 || last.size() - dot > kMaxExtensionBytes)
        return {};
    // Encoding can triple the up to 15 bytes after the dot, so a hashed name has at most 64 + 1 +
    // 45 = 110 bytes, within the name limit.
    return percentEncoded(last.substr(dot));
}

struct Entry {
    fs::path file;
    std::int64_t size = 0;
    fs::file_time_type modified;
};

} // namespace

AttachmentCache::AttachmentCache(std::int64_t capBytes, CacheRootResolver cacheRoot)
    : m_cap(capBytes)
    , m_cacheRoot(cacheRoot ? std::move(cacheRoot) : CacheRootResolver(&platformCacheRoot))
{
}

fs::path AttachmentCache::init()
{
    if (!m_initialised) {
        // Set before the attempt, so a failure is stored and thrown again on later calls instead
        // of being retried.
        m_initialised = true;
        try {
            const fs::path root = m_cacheRoot();
            if (root.empty())
                throw std::runtime_error("no application cache directory");
            const fs::path folder = root / "attachments";
            // Checked before creation, which would accept a link to an existing folder, and again
            // after it, in case a link appeared in between.
            refuseLinkedFolder(folder);
            fs::create_directories(folder);
            refuseLinkedFolder(folder);
            m_folder = folder;
        } catch (...) {
            m_initFailure = std::current_exception();
        }
    }
    if (m_initFailure)
        std::rethrow_exception(m_initFailure);
    return *m_folder;
}

std::string AttachmentCache::fileNameFor(const std::string& objectKey)
{
    // "." and ".." hold nothing that gets encoded, so as file names they would mean the folder
    // itself and its parent.
    if (objectKey.empty() || objectKey == "." || objectKey == ".." || objectKey.find('\0') != std::string::npos)
        throw std::invalid_argument("unusable object key for the attachment cache: \"" +
                                    std::string(objectKey.c_str()) + "\"");
    std::string name = percentEncoded(objectKey);
    // The limit applies to the encoded name, but the hash is taken over the key as given.
    if (name.size() > kMaxNameBytes)
        name = util::sha256Hex(objectKey) + extensionOf(objectKey);
    return name;
}

fs::path AttachmentCache::fileFor(const std::string& objectKey)
{
    // Named first, so a refused key throws before the disk is touched.
    const std::string name = fileNameFor(objectKey);
    const fs::path folder = init();
    // At every use: the folder may have been swapped for a link since the
    // cache made it.
    refuseLinkedFolder(folder);
    return folder / name;
}

std::optional<fs::path> AttachmentCache::get(const std::string& objectKey)
{
    const fs::path file = fileFor(objectKey);
    std::error_code error;
    // A missing file, a directory under that name or a failed query all count as a miss.
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    // This time is what eviction sorts by; without the renewal, files would go in order of age
    // rather than of last use.
    fs::last_write_time(file, fs::file_time_type::clock::now(), error);
    return file;
}

fs::path AttachmentCache::put(const std::string& objectKey, const fs::path& file)
{
    const fs::path target = fileFor(objectKey);
    // Tests the entry itself, so even a link whose target is gone is found and removed, and the
    // link goes rather than its target.
    if (fs::exists(fs::symlink_status(target)))
        fs::remove(target);
    try {
        fs::rename(file, target);
    } catch (const fs::filesystem_error&) {
        // Another volume: copy, then let the source go (its removal may fail
        // without harm: it lives in a temporary folder).
        fs::copy_file(file, target, fs::copy_options::overwrite_existing);
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    evictIfOverCap();
    return target;
}

void AttachmentCache::evictIfOverCap()
{
    const fs::path folder = init();
    refuseLinkedFolder(folder);
    std::vector<Entry> entries;
    std::int64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // An error on one entry skips that entry, while an error in stepping through the folder
        // ends the scan.
        std::error_code detail;
        const fs::file_status status = it->symlink_status(detail);
        // Links and subfolders are neither counted towards the total nor deleted.
        if (detail || !fs::is_regular_file(status))
            continue;
        const std::uintmax_t size = it->file_size(detail);
        if (detail)
            continue;
        const fs::file_time_type modified = it->last_write_time(detail);
        if (detail)
            continue;
        entries.push_back({it->path(), static_cast<std::int64_t>(size), modified});
        total += static_cast<std::int64_t>(size);
    }
    if (total <= m_cap)
        return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    for (const Entry& entry : entries) {
        // With a cap of 100 and files of 60, 30 and 40 from oldest to newest, the total is 130;
        // removing the 60 leaves 70 and the loop ends.
        if (total <= m_cap)
            break;
        std::error_code removal;
        // Only a file that is really gone lowers the total; if a removal fails, the next oldest
        // file is tried.
        if (fs::remove(entry.file, removal) && !removal)
            total -= entry.size;
    }
}

} // namespace kb::attachments
