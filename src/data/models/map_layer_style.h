// The tile layer of the site maps. The settings store the name, so the names
// are a stored form and must not change.
#pragma once

#include <optional>
#include <string_view>

namespace kb::model {

enum class MapLayerStyle : int {
    normal, ///< standard map tiles
    satellite, ///< imagery tiles
};

inline constexpr MapLayerStyle kAllMapLayerStyles[] = {MapLayerStyle::normal, MapLayerStyle::satellite};

/// "normal" or "satellite".
[[nodiscard]] std::string_view mapLayerStyleName(MapLayerStyle style);
/// The style whose name equals `name` exactly; none for any other text.
[[nodiscard]] std::optional<MapLayerStyle> mapLayerStyleFromName(std::string_view name);

} // namespace kb::model
