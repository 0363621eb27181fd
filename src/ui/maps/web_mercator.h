// Web Mercator with 256-pixel tiles: where a latitude and longitude fall in
// the world's pixel plane at a zoom, and back. Latitudes are clamped to the
// projection's square world and zooms to the tile services' range, so any
// typed or synced coordinate (123°, 1e300) still gives a point on the map.
#pragma once

#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace kb::ui::mercator {

inline constexpr double kTileSize = 256.0;
inline constexpr double kMaxLatitude = 85.0511287798;
inline constexpr double kMinZoom = 0.0;
inline constexpr double kMaxZoom = 19.0;

struct LatLon {
    double lat = 0;
    double lon = 0;
};

[[nodiscard]] double clampLatitude(double lat);
/// Into [-180, 180); a non-finite value reads as 0.
[[nodiscard]] double wrapLongitude(double lon);
/// Into [kMinZoom, kMaxZoom]; a non-finite value reads as the minimum.
[[nodiscard]] double clampZoom(double zoom);

/// Width of the whole world in pixels at `zoom`.
[[nodiscard]] double worldSize(double zoom);
/// The point in the world's pixel plane (origin top-left) at `zoom`.
[[nodiscard]] QPointF project(LatLon position, double zoom);
[[nodiscard]] LatLon unproject(QPointF pixel, double zoom);

/// The tile column and row under a position at a whole zoom.
struct TileIndex {
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileIndex&, const TileIndex&) = default;
};
[[nodiscard]] TileIndex tileAt(LatLon position, int zoom);

/// The tiles a view of `size` centred on `centre` at a whole `zoom` covers,
/// nearest the centre first; columns wrap around the date line, rows off the
/// world are left out.
[[nodiscard]] std::vector<TileIndex> visibleTiles(LatLon centre, int zoom, QSizeF size);

struct Camera {
    LatLon centre;
    double zoom = 2;
};
/// The camera that shows every point inside `size` less `padding` on each
/// side; none without points. A single place (zero extent) gets the
/// maximum zoom.
[[nodiscard]] std::optional<Camera> fitBounds(const std::vector<LatLon>& points, QSizeF size, double padding);

} // namespace kb::ui::mercator
