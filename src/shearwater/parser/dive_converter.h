// Turns a parsed log (raw values in the log's units) into the metric dive
// model and its sample columns, ready to be stored.
#pragma once

#include <cstdint>

#include "data/models/dive.h"
#include "shearwater/parser/parsed_dive.h"

namespace kb::shearwater {

class DiveConverter {
public:
    /// `diveNumber` comes from the manifest, `model` from the device identity
    /// and `serial` is the device's serial text read as a hexadecimal number.
    /// Depths become metres, temperatures degrees Celsius, tank pressures bar;
    /// the start time is the log's wall-clock seconds taken as UTC. Pure; does
    /// not throw on anything the parser produces.
    [[nodiscard]] static model::ConvertedDive convert(std::int64_t diveNumber, model::ShearwaterModel model,
                                                      std::int64_t serial, const ParsedDive& parsed);
};

} // namespace kb::shearwater
