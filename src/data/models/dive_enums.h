// Enumerations the dive computer stores in a dive log and that the model,
// the stored dive row and the statistics read.
#pragma once

#include <cstdint>
#include <string_view>

namespace kb::model {

/// Dive mode with the dive computer's code (also column dive_mode).
enum class DiveMode : int {
    cc = 0,
    ocTec = 1,
    gauge = 2,
    ppo2 = 3,
    sc = 4,
    cc2 = 5,
    ocRec = 6,
    freedive = 7,
    avelo = 12,
};

inline constexpr DiveMode kAllDiveModes[] = {DiveMode::cc,    DiveMode::ocTec,    DiveMode::gauge,
                                             DiveMode::ppo2,  DiveMode::sc,       DiveMode::cc2,
                                             DiveMode::ocRec, DiveMode::freedive, DiveMode::avelo};

/// The mode of a code; any unknown code gives ocTec.
[[nodiscard]] DiveMode diveModeFromValue(std::int64_t code);
[[nodiscard]] constexpr int diveModeCode(DiveMode m) { return static_cast<int>(m); }
/// Declaration position 0..8 (avelo is 8 although its code is 12).
[[nodiscard]] int diveModePosition(DiveMode m);
/// The enumeration name ("cc", "ocTec", ...).
[[nodiscard]] std::string_view diveModeName(DiveMode m);

/// Decompression model the dive computer ran (column deco_model).
enum class DecoModel : int { gf = 0, vpmb = 1, vpmbGfs = 2, dciem = 3 };

/// Any unknown code gives gf.
[[nodiscard]] DecoModel decoModelFromValue(std::int64_t code);
[[nodiscard]] constexpr int decoModelCode(DecoModel m) { return static_cast<int>(m); }
[[nodiscard]] std::string_view decoModelName(DecoModel m);

/// Dive computer model; column dc_model stores the position 0..13.
enum class ShearwaterModel : int {
    predator,
    petrel,
    petrel2,
    petrel3,
    nerd,
    nerd2,
    perdix,
    perdixAi,
    perdix2,
    teric,
    peregrine,
    peregrineTx,
    tern,
    unknown,
};

/// A stored position outside 0..13 reads as unknown.
[[nodiscard]] ShearwaterModel shearwaterModelFromPosition(std::int64_t position);
[[nodiscard]] constexpr int shearwaterModelPosition(ShearwaterModel m) { return static_cast<int>(m); }
[[nodiscard]] std::string_view shearwaterModelName(ShearwaterModel m);

/// What a logged tank is used for; the tank JSON stores the position.
enum class TankUsage : int { none = 0, sidemount = 1, oxygen = 2, diluent = 3 };

} // namespace kb::model
