// The one error type of the Subsurface storage format: a text that cannot be
// read as the line format. Readers of a whole repository catch it per file and
// treat that file as unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace kb::subsurface {

class SubsurfaceFormatException : public std::runtime_error {
public:
    /// `what()` is `message` exactly; `line` is the 1-based number of the
    /// line of the file where the failing logical line starts, when known.
    explicit SubsurfaceFormatException(const std::string& message, std::optional<std::int64_t> line = std::nullopt)
        : std::runtime_error(message)
        , m_line(line)
    {
    }

    [[nodiscard]] std::optional<std::int64_t> line() const { return m_line; }

private:
    std::optional<std::int64_t> m_line;
};

} // namespace kb::subsurface
