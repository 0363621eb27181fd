/*
 * Answers questions about a dive computer model from fixed tables and switches, with no state. The
 * record size and the Petrel test both derive from the family code, so a change to that one switch
 * moves them together. Hardware identifiers are resolved by a table lookup, and the text forms
 * join a type name and a value name with a dot.
 */
#include "shearwater/parser/shearwater_models.h"

#include <array>
#include <string_view>

namespace kb::shearwater {

using model::ShearwaterModel;

int modelFamily(ShearwaterModel model)
{
    switch (model) {
    case ShearwaterModel::predator:
        return 2;
    case ShearwaterModel::teric:
        return 8;
    // Also takes in unknown and any model added to the enum later, which then gets 32-byte records
    // until it has a case of its own.
    default:
        return 3;
    }
}

int sampleSize(ShearwaterModel model) { return modelFamily(model) == 2 ? 16 : 32; }

bool isPetrel(ShearwaterModel model) { return modelFamily(model) != 2; }

namespace {

// One identifier and its model. Several identifiers may share a model, but an identifier should
// appear only once, as the lookup stops at the first match.
struct HardwareEntry {
    std::uint16_t id;
    ShearwaterModel model;
};

// Identifiers the dive computers report in their identity block.
constexpr std::array<HardwareEntry, 42> kHardwareTable = {{
    {0x0101, ShearwaterModel::predator},    {0x0202, ShearwaterModel::predator},
    {0x0404, ShearwaterModel::petrel},      {0x0909, ShearwaterModel::petrel},
    {0x0505, ShearwaterModel::petrel2},     {0x0808, ShearwaterModel::petrel2},
    {0x0838, ShearwaterModel::petrel2},     {0x08A5, ShearwaterModel::petrel2},
    {0x0B0B, ShearwaterModel::petrel2},     {0x7828, ShearwaterModel::petrel2},
    {0x7B2C, ShearwaterModel::petrel2},     {0x8838, ShearwaterModel::petrel2},
    {0xB407, ShearwaterModel::petrel3},     {0xB429, ShearwaterModel::petrel3},
    {0x0606, ShearwaterModel::nerd},        {0x0A0A, ShearwaterModel::nerd},
    {0x0E0D, ShearwaterModel::nerd2},       {0x7E2D, ShearwaterModel::nerd2},
    {0x0707, ShearwaterModel::perdix},      {0x0C0D, ShearwaterModel::perdixAi},
    {0x425B, ShearwaterModel::perdixAi},    {0x7C2D, ShearwaterModel::perdixAi},
    {0x8D6C, ShearwaterModel::perdixAi},    {0x704C, ShearwaterModel::perdix2},
    {0x924C, ShearwaterModel::perdix2},     {0x9C64, ShearwaterModel::perdix2},
    {0xC407, ShearwaterModel::perdix2},     {0xC429, ShearwaterModel::perdix2},
    {0xC964, ShearwaterModel::perdix2},     {0x0F0F, ShearwaterModel::teric},
    {0x0F10, ShearwaterModel::teric},       {0x1F0A, ShearwaterModel::teric},
    {0x1F0F, ShearwaterModel::teric},       {0x1F10, ShearwaterModel::teric},
    {0x1F1A, ShearwaterModel::teric},       {0x1512, ShearwaterModel::peregrine},
    {0x1613, ShearwaterModel::peregrine},   {0x2623, ShearwaterModel::peregrine},
    {0x63A5, ShearwaterModel::peregrine},   {0x1712, ShearwaterModel::peregrineTx},
    {0x813A, ShearwaterModel::peregrineTx}, {0xC0E0, ShearwaterModel::tern},
}};

// Joins the two parts with a dot: "DiveMode" and "cc" give "DiveMode.cc".
std::string prefixed(std::string_view type, std::string_view name)
{
    std::string text(type);
    text += '.';
    text += name;
    return text;
}

} // namespace

ShearwaterModel modelFromHardware(std::uint16_t hardwareId)
{
    // A linear scan, so the table needs no sorting: 0x0909 is the fourth entry and gives petrel.
    for (const auto& entry : kHardwareTable)
        if (entry.id == hardwareId)
            return entry.model;
    // Not an error: an unknown model still has a family, 3, and is parsed as a Petrel-family one.
    return ShearwaterModel::unknown;
}

std::string toText(model::DiveMode mode) { return prefixed("DiveMode", model::diveModeName(mode)); }

std::string toText(model::DecoModel decoModel) { return prefixed("DecoModel", model::decoModelName(decoModel)); }

std::string toText(ShearwaterModel model) { return prefixed("ShearwaterModel", model::shearwaterModelName(model)); }

std::string toText(model::TankUsage usage)
{
    // Without a default case, a compiler that checks enum switches can point out an enumerator
    // that has no text yet.
    switch (usage) {
    case model::TankUsage::none:
        return "TankUsage.none";
    case model::TankUsage::sidemount:
        return "TankUsage.sidemount";
    case model::TankUsage::oxygen:
        return "TankUsage.oxygen";
    case model::TankUsage::diluent:
        return "TankUsage.diluent";
    }
    // Reached only by a value outside the four enumerators, for instance one cast from an integer;
    // it reads as no usage.
    return "TankUsage.none";
}

} // namespace kb::shearwater
