/*
 * Maps the dive log enumerations between stored numbers, positions and names. The functions that
 * read a number accept any 64-bit value and fall back to a fixed enumerator instead of failing, so
 * a caller cannot tell a fallback from a stored value.
 */
#include "data/models/dive_enums.h"

#include <array>

namespace kb::model {

DiveMode diveModeFromValue(std::int64_t code)
{
    // The codes jump from 7 to 12, so a range check with a cast would let 8 through as no declared
    // mode. Searching the list turns 8 into ocTec.
    for (DiveMode m : kAllDiveModes)
        if (static_cast<std::int64_t>(diveModeCode(m)) == code)
            return m;
    return DiveMode::ocTec;
}

int diveModePosition(DiveMode m)
{
    // The position is the index in kAllDiveModes, so that array must stay in declaration order.
    for (int i = 0; i < static_cast<int>(std::size(kAllDiveModes)); ++i)
        if (kAllDiveModes[i] == m)
            return i;
    // Position 1 is ocTec, the same fallback as in diveModeFromValue.
    return 1;
}

std::string_view diveModeName(DiveMode m)
{
    switch (m) {
    case DiveMode::cc:
        return "cc";
    case DiveMode::ocTec:
        return "ocTec";
    case DiveMode::gauge:
        return "gauge";
    case DiveMode::ppo2:
        return "ppo2";
    case DiveMode::sc:
        return "sc";
    case DiveMode::cc2:
        return "cc2";
    case DiveMode::ocRec:
        return "ocRec";
    case DiveMode::freedive:
        return "freedive";
    case DiveMode::avelo:
        return "avelo";
    }
    return "ocTec";
}

DecoModel decoModelFromValue(std::int64_t code)
{
    // These codes have no gap, so a range check is enough; a new model needs a higher bound here.
    if (code >= 0 && code <= 3)
        return static_cast<DecoModel>(code);
    return DecoModel::gf;
}

std::string_view decoModelName(DecoModel m)
{
    switch (m) {
    case DecoModel::gf:
        return "gf";
    case DecoModel::vpmb:
        return "vpmb";
    case DecoModel::vpmbGfs:
        return "vpmbGfs";
    case DecoModel::dciem:
        return "dciem";
    }
    return "gf";
}

ShearwaterModel shearwaterModelFromPosition(std::int64_t position)
{
    // The bound relies on unknown being the last enumerator.
    if (position >= 0 && position <= static_cast<std::int64_t>(ShearwaterModel::unknown))
        return static_cast<ShearwaterModel>(position);
    return ShearwaterModel::unknown;
}

std::string_view shearwaterModelName(ShearwaterModel m)
{
    // Indexed by enumerator value, so the names must follow the enum's order exactly, and m must
    // be a declared model.
    static constexpr std::array<std::string_view, 14> names = {
        "predator", "petrel",  "petrel2", "petrel3",   "nerd",        "nerd2", "perdix",
        "perdixAi", "perdix2", "teric",   "peregrine", "peregrineTx", "tern",  "unknown"};
    return names[static_cast<std::size_t>(m)];
}

} // namespace kb::model
