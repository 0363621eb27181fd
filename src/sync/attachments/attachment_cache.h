// Downloaded attachment objects on disk: one flat folder "attachments" in
// the application's cache location, one file per object key, capped in size
// and evicted least recently used first (a hit renews a file's modification
// time). Files stay between runs.
//
// A file's name comes from its key with "%", "/", "\" and ":" percent-encoded,
// so that distinct keys never share a file and no key reaches outside the
// folder; a name over 200 bytes becomes the key's SHA-256 plus its extension.
// Keys that are empty, "." or "..", or hold a NUL, are refused. A cache
// folder that is a symbolic link is refused too: eviction deletes what lies
// in the folder, and a link would lead it to files the cache never wrote.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kb::attachments {

class AttachmentCache {
public:
    static constexpr std::int64_t kDefaultCapBytes = 524'288'000;
    static constexpr std::size_t kMaxNameBytes = 200;

    /// The application cache directory; empty when the platform has none.
    using CacheRootResolver = std::function<std::filesystem::path()>;

    /// `cacheRoot` defaults to the platform's application cache location.
    explicit AttachmentCache(std::int64_t capBytes, CacheRootResolver cacheRoot = {});

    [[nodiscard]] std::int64_t capBytes() const { return m_cap; }

    /// Makes the cache folder (with missing parents) on the first call and
    /// gives it; every later call gives the same folder or throws the same
    /// failure again.
    std::filesystem::path init();

    /// The key's cached file, its modification time renewed (a failure to
    /// renew is ignored), or none. Throws std::invalid_argument for a
    /// refused key.
    [[nodiscard]] std::optional<std::filesystem::path> get(const std::string& objectKey);

    /// Moves `file` in as the key's file (replacing an older one; a copy and
    /// delete when a rename cannot), evicts down to the cap and gives the
    /// cached file.
    std::filesystem::path put(const std::string& objectKey, const std::filesystem::path& file);

    /// The file name of a key (throws std::invalid_argument for a refused
    /// key).
    [[nodiscard]] static std::string fileNameFor(const std::string& objectKey);

private:
    [[nodiscard]] std::filesystem::path fileFor(const std::string& objectKey);
    void evictIfOverCap();

    std::int64_t m_cap;
    CacheRootResolver m_cacheRoot;
    bool m_initialised = false;
    std::optional<std::filesystem::path> m_folder;
    std::exception_ptr m_initFailure;
};

} // namespace kb::attachments
