/*
 * Lists what a process has open by reading the symbolic links in its fd folder, passing over those
 * that cannot be read.
 */
#include "platform/process_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace kb::platform {

std::optional<std::vector<std::string>> descriptorTargets(const std::string& processDir)
{
    struct Closer {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    const std::unique_ptr<DIR, Closer> dir(::opendir((processDir + "/fd").c_str()));
    if (!dir)
        return std::nullopt;
    std::vector<std::string> targets;
    std::string buffer(PATH_MAX, '\0');
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const ssize_t length = ::readlinkat(::dirfd(dir.get()), entry->d_name, buffer.data(), buffer.size());
        // readlinkat adds no terminating null and does not report truncation, so a result that
        // fills the buffer may be cut and is skipped.
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
            continue;
        targets.emplace_back(buffer.data(), static_cast<std::size_t>(length));
    }
    return targets;
}

} // namespace kb::platform
