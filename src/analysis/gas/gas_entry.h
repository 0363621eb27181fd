// Helpers for what a person enters when saving a gas analysis: the role of
// the gas and the typed fill pressure.
#pragma once

#include <optional>
#include <string_view>

#include "data/models/gas_analysis_enums.h"

namespace kb::analysis {

/// The role the user chose; else the role the cylinder's stored text reads as
/// ("diluent" or, for any other text, bailout); else bailout for O2 above
/// 30 percent and diluent otherwise (30 exactly is diluent).
[[nodiscard]] model::GasRole resolveGasRole(std::optional<std::string_view> cylinderRoleText,
                                            std::optional<model::GasRole> chosenRole, double o2Percent);

struct FillPressureInput {
    std::optional<double> bar; ///< the pressure when one was typed and valid
    bool valid = true;
};

/// Trims the text; empty text is valid with no pressure. Every "," becomes
/// "." and the rest must be one decimal number (an exponent is accepted)
/// that is finite and 0 or more; anything else is invalid with no pressure.
/// Never throws.
[[nodiscard]] FillPressureInput parseFillPressure(std::string_view text);

} // namespace kb::analysis
