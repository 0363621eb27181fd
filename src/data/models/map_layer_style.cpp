/*
 * Converts map layer styles to names and back; the reverse lookup walks kAllMapLayerStyles, so a
 * style absent from that list cannot be found by name.
 */
#include "data/models/map_layer_style.h"

namespace kb::model {

std::string_view mapLayerStyleName(MapLayerStyle style)
{
    switch (style) {
    case MapLayerStyle::normal:
        return "normal";
    case MapLayerStyle::satellite:
        return "satellite";
    }
    return "normal";
}

std::optional<MapLayerStyle> mapLayerStyleFromName(std::string_view name)
{
    for (MapLayerStyle s : kAllMapLayerStyles)
        if (mapLayerStyleName(s) == name)
            return s;
    return std::nullopt;
}

} // namespace kb::model
