// Captures the debug lines written while it lives, so a test can check that
// a swallowed failure was reported (and how) or that nothing was.
#pragma once

#include "util/debug_log.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kb::test {

class DebugLines {
public:
    DebugLines()
    {
        m_previous = util::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~DebugLines() { util::setDebugLogSink(m_previous); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    /// How many lines start with `prefix`.
    [[nodiscard]] long countStartingWith(std::string_view prefix) const
    {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }
    /// Whether any line contains `part`.
    [[nodiscard]] bool any(std::string_view part) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    std::vector<std::string> lines;

private:
    util::DebugLogSink m_previous;
};

} // namespace kb::test
