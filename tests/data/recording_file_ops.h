// Real file operations that record every call and can be told to fail single
// calls with a chosen error number, for the data-folder move tests.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/app_data_file_ops.h"

namespace kb::test {

class RecordingFileOps final : public AppDataFileOps {
public:
    enum class Op { rename, copy, remove };

    /// Makes `op` on `path` (the source for rename and copy) fail with
    /// `error` the next `times` calls; times < 0 fails every call.
    void fail(Op op, const std::filesystem::path& path, int error, int times = -1)
    {
        m_faults.push_back({op, path, error, times, false});
    }
    /// Makes every rename whose source lies directly in `folder` fail.
    void failRenamesFrom(const std::filesystem::path& folder, int error)
    {
        m_faults.push_back({Op::rename, folder, error, -1, true});
    }

    /// "rename A -> B", "copy A -> B", "remove A", with file names only.
    [[nodiscard]] const std::vector<std::string>& journal() const { return m_journal; }

    [[nodiscard]] bool exists(const std::filesystem::path& path) const override { return m_real.exists(path); }
    [[nodiscard]] std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& path) const override
    {
        return m_real.linkTarget(path);
    }
    void createFolders(const std::filesystem::path& path) override { m_real.createFolders(path); }
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        m_journal.push_back("rename " + from.filename().string() + " -> " + to.filename().string());
        maybeFail(Op::rename, from);
        m_real.rename(from, to);
    }
    void copy(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        m_journal.push_back("copy " + from.filename().string() + " -> " + to.filename().string());
        maybeFail(Op::copy, from);
        m_real.copy(from, to);
    }
    void remove(const std::filesystem::path& path) override
    {
        m_journal.push_back("remove " + path.filename().string());
        maybeFail(Op::remove, path);
        m_real.remove(path);
    }

private:
    struct Fault {
        Op op;
        std::filesystem::path path;
        int error;
        int times;
        bool wholeFolder;
    };

    void maybeFail(Op op, const std::filesystem::path& path)
    {
        for (auto& fault : m_faults) {
            const bool matches = fault.wholeFolder ? path.parent_path() == fault.path : path == fault.path;
            if (fault.op != op || !matches || fault.times == 0)
                continue;
            if (fault.times > 0)
                --fault.times;
            throw std::filesystem::filesystem_error("injected", path,
                                                    std::error_code(fault.error, std::system_category()));
        }
    }

    LocalAppDataFileOps m_real;
    std::vector<Fault> m_faults;
    std::vector<std::string> m_journal;
};

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Every entry under `folder` (relative, sorted, links not followed), with
/// file contents, so a test can assert that nothing at all changed.
inline std::vector<std::string> snapshot(const std::filesystem::path& folder)
{
    std::vector<std::string> out;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder)))
        return out;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            out.push_back(rel + " -> " + std::filesystem::read_symlink(it->path()).string());
        else if (it->is_regular_file())
            out.push_back(rel + " = " + readText(it->path()));
        else
            out.push_back(rel + "/");
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace kb::test
