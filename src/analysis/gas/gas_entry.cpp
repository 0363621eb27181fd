#include "analysis/gas/gas_entry.h"

#include "util/number_text.h"

namespace kb::analysis {
namespace {

// Above this an analysed gas is most likely a deco or bailout gas, not a
// diluent.
constexpr double kDiluentMaxO2Percent = 30;

} // namespace

model::GasRole resolveGasRole(std::optional<std::string_view> cylinderRoleText,
                              std::optional<model::GasRole> chosenRole, double o2Percent)
{
    if (chosenRole)
        return *chosenRole;
    if (cylinderRoleText)
        return model::gasRoleFromDb(cylinderRoleText);
    return o2Percent > kDiluentMaxO2Percent ? model::GasRole::bailout : model::GasRole::diluent;
}

FillPressureInput parseFillPressure(std::string_view text)
{
    const std::string_view trimmed = util::trimAscii(text);
    if (trimmed.empty())
        return {std::nullopt, true};
    const auto value = util::parseFiniteDouble(trimmed, {.commaAsDecimal = true, .allowPlus = true});
    if (!value || *value < 0)
        return {std::nullopt, false};
    // "-0" reads as a plain zero so it never shows a sign later.
    return {*value == 0 ? 0.0 : *value, true};
}

} // namespace kb::analysis
