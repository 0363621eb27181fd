/*
 * Tries random names under the system temporary directory until one makes a new folder, and
 * deletes that folder with its contents on destruction.
 */
#include "support/temp_dir.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace kb::test {

TempDir::TempDir()
{
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("kb-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        // False also when the name already exists, so a folder made by someone else is never
        // adopted and later deleted.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path fixturePath(const std::string& relative)
{
    return std::filesystem::path(KB_FIXTURES_DIR) / relative;
}

} // namespace kb::test
