/*
 * Formats a wanted mix as text, taking the display name from the shared gas naming code.
 */
#include "data/models/desired_mix.h"

#include "analysis/gas/gas_naming.h"

namespace kb::model {

std::string DesiredMix::name() const { return analysis::gasMixName(o2, he); }

std::string DesiredMix::toString() const
{
    return "DesiredMix(" + std::to_string(o2) + ", " + std::to_string(he) + ")";
}

} // namespace kb::model
