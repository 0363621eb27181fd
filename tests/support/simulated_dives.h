// The eight dive logs the simulated dive computer serves (dives 711 to 718):
// synthetic closed-circuit dives of varied depth and length, each starting at
// the time the simulated manifest gives that dive, so that a second import
// recognises them. The application ships them as resources; tests check the
// shipped files against this generator byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kb::test {

inline constexpr int kFirstSimulatedDive = 711;
inline constexpr int kLastSimulatedDive = 718;

/// The simulated manifest's timestamp of dive n: n x 86400 + 1715161125.
[[nodiscard]] std::int64_t simulatedDiveStartTime(int diveNumber);

/// "dive_<n>.bin", the resource file name of dive n.
[[nodiscard]] std::string simulatedDiveFileName(int diveNumber);

/// The record-structured log (log version 14, metric, closed circuit) of
/// dive n, 711 to 718. Throws std::invalid_argument for any other number.
[[nodiscard]] std::vector<std::uint8_t> simulatedDiveLog(int diveNumber);

} // namespace kb::test
