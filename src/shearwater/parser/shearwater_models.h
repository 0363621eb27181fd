// What the parser needs to know about each dive computer model: its family
// (which decides the log layout and the record size) and how a hardware
// identifier reported by the device maps to a model.
#pragma once

#include <cstdint>
#include <string>

#include "data/models/dive_enums.h"

namespace kb::shearwater {

/// Family code of a model: 2 for the Predator family, 8 for the Teric, 3 for
/// every other model (unknown included).
[[nodiscard]] int modelFamily(model::ShearwaterModel model);

/// Bytes per log record: 16 for the Predator family, 32 otherwise.
[[nodiscard]] int sampleSize(model::ShearwaterModel model);

/// True unless the model is of the Predator family (so teric and unknown
/// read as Petrel-family models).
[[nodiscard]] bool isPetrel(model::ShearwaterModel model);

/// The model of a 16-bit hardware identifier; unknown for any identifier not
/// in the fixed table.
[[nodiscard]] model::ShearwaterModel modelFromHardware(std::uint16_t hardwareId);

/// Text forms "DiveMode.cc", "DecoModel.gf", "ShearwaterModel.petrel3",
/// "TankUsage.none".
[[nodiscard]] std::string toText(model::DiveMode mode);
[[nodiscard]] std::string toText(model::DecoModel decoModel);
[[nodiscard]] std::string toText(model::ShearwaterModel model);
[[nodiscard]] std::string toText(model::TankUsage usage);

} // namespace kb::shearwater
