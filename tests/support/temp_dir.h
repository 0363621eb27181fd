// A folder under the system temporary directory that lives as long as the
// object: each test gets real files without leaving any behind.
#pragma once

#include <filesystem>
#include <string>

namespace kb::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path file(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

/// Path of a file under tests/fixtures.
[[nodiscard]] std::filesystem::path fixturePath(const std::string& relative);

} // namespace kb::test
