// The mix a user wanted a cylinder to hold, as picked before an analysis and
// kept with it as two whole-percent numbers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kb::model {

/// A wanted mix in whole percent. Compares by value.
struct DesiredMix {
    int o2 = 0; ///< whole percent
    int he = 0; ///< whole percent

    bool operator==(const DesiredMix&) const = default;

    /// Display name, e.g. "EAN32" or "Tx18/45".
    [[nodiscard]] std::string name() const;
    /// Diagnostic text "DesiredMix(32, 0)".
    [[nodiscard]] std::string toString() const;
};

} // namespace kb::model

template <>
struct std::hash<kb::model::DesiredMix> {
    std::size_t operator()(const kb::model::DesiredMix& mix) const noexcept
    {
        const std::size_t a = std::hash<int>{}(mix.o2);
        return a ^ (std::hash<int>{}(mix.he) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
