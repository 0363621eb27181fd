/*
 * Formats a gas mix as one line of text, adding " dil" only for a diluent.
 */
#include "shearwater/parser/parsed_dive.h"

namespace kb::shearwater {

std::string GasMix::toString() const
{
    std::string text = "GasMix(O2=" + std::to_string(o2) + " He=" + std::to_string(he);
    if (diluent)
        text += " dil";
    text += ')';
    return text;
}

} // namespace kb::shearwater
