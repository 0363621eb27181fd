// A byte count as a person reads it: "812 B", "1.5 KB", "2 MB".
#pragma once

#include <cstdint>
#include <string>

namespace kb::util {

/// Whole bytes below 1 KB; above, the largest binary unit up to TB that
/// leaves at least 1, with one decimal that is dropped when it is 0. The
/// decimal is rounded after the unit is chosen: 1,048,575 B is "1024 KB".
[[nodiscard]] std::string byteSizeText(std::int64_t bytes);

} // namespace kb::util
