/*
 * Converts between coordinates, world pixels and tile indices, and derives from them the tiles a
 * view needs and the camera that frames a set of points. Coordinates and zooms pass through the
 * clamp and wrap helpers first, which also replace NaN and infinities, so the projection works on
 * finite values. The functions keep no state; a pixel from project only means the same place to
 * unproject at the same zoom.
 */
#include "ui/maps/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kb::ui::mercator {

double clampLatitude(double lat)
{
    // std::clamp would hand NaN back, as both its comparisons are false.
    if (std::isnan(lat))
        return 0;
    return std::clamp(lat, -kMaxLatitude, kMaxLatitude);
}

double wrapLongitude(double lon)
{
    if (!std::isfinite(lon))
        return 0;
    // fmod keeps the sign of its first argument, so a negative rest is lifted by one turn: -190
    // gives -10, then 350, then 170.
    double wrapped = std::fmod(lon + 180.0, 360.0);
    if (wrapped < 0)
        wrapped += 360.0;
    return wrapped - 180.0;
}

double clampZoom(double zoom)
{
    // NaN > 0 is false, so NaN joins negative infinity at the minimum; positive infinity gets the
    // maximum.
    if (!std::isfinite(zoom))
        return zoom > 0 ? kMaxZoom : kMinZoom;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

double worldSize(double zoom) { return kTileSize * std::exp2(clampZoom(zoom)); }

QPointF project(LatLon position, double zoom)
{
    const double size = worldSize(zoom);
    const double lat = clampLatitude(position.lat) * std::numbers::pi / 180.0;
    const double lon = wrapLongitude(position.lon);
    const double x = (lon + 180.0) / 360.0 * size;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * size;
    return {x, y};
}

LatLon unproject(QPointF pixel, double zoom)
{
    const double size = worldSize(zoom);
    const double lon = pixel.x() / size * 360.0 - 180.0;
    const double n = std::numbers::pi * (1.0 - 2.0 * pixel.y() / size);
    const double lat = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return {clampLatitude(lat), wrapLongitude(lon)};
}

namespace {

// Floor, unlike a plain cast, puts pixel -1 in column -1 rather than 0, which the wrapping in
// visibleTiles builds on.
int tileCoordinate(double pixel)
{
    // Every value reaching here is finite and within a zoom-19 world.
    return static_cast<int>(std::floor(pixel / kTileSize));
}

} // namespace

TileIndex tileAt(LatLon position, int zoom)
{
    const int z = static_cast<int>(clampZoom(zoom));
    const QPointF p = project(position, z);
    const int count = 1 << z;
    return {z, std::clamp(tileCoordinate(p.x()), 0, count - 1), std::clamp(tileCoordinate(p.y()), 0, count - 1)};
}

std::vector<TileIndex> visibleTiles(LatLon centre, int zoom, QSizeF size)
{
    const int z = static_cast<int>(clampZoom(zoom));
    const int count = 1 << z;
    const QPointF c = project(centre, z);
    const double left = c.x() - size.width() / 2.0;
    const double top = c.y() - size.height() / 2.0;
    // A tile counts when any of its pixels is inside: the right and bottom
    // edges are exclusive.
    const int x0 = tileCoordinate(left);
    const int x1 = tileCoordinate(left + size.width() - 1e-6);
    const int y0 = std::max(0, tileCoordinate(top));
    const int y1 = std::min(count - 1, tileCoordinate(top + size.height() - 1e-6));
    std::vector<std::pair<double, TileIndex>> found;
    for (int ty = y0; ty <= y1; ++ty) {
        // Columns run unwrapped, so distances stay right across the date line; with 4 columns, -1
        // is stored as 3. The count limit keeps a view wider than the world from listing a column
        // twice.
        for (int tx = x0; tx <= x1 && tx - x0 < count; ++tx) {
            const double dx = (tx + 0.5) * kTileSize - c.x();
            const double dy = (ty + 0.5) * kTileSize - c.y();
            found.push_back({dx * dx + dy * dy, TileIndex{z, ((tx % count) + count) % count, ty}});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TileIndex> tiles;
    tiles.reserve(found.size());
    for (const auto& [distance, tile] : found)
        tiles.push_back(tile);
    return tiles;
}

std::optional<Camera> fitBounds(const std::vector<LatLon>& points, QSizeF size, double padding)
{
    if (points.empty())
        return std::nullopt;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& point : points) {
        const QPointF p = project(point, 0);
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const double width = std::max(1.0, size.width() - 2 * padding);
    const double height = std::max(1.0, size.height() - 2 * padding);
    const double spanX = maxX - minX;
    const double spanY = maxY - minY;
    // At zoom 0 the world is 256 pixels wide and each step doubles it: a span of 2 pixels in a
    // width of 512 allows log2(256) = 8. The tighter axis wins.
    double zoom = kMaxZoom;
    if (spanX > 0)
        zoom = std::min(zoom, std::log2(width / spanX));
    if (spanY > 0)
        zoom = std::min(zoom, std::log2(height / spanY));
    Camera camera;
    camera.zoom = clampZoom(zoom);
    camera.centre = unproject(QPointF((minX + maxX) / 2, (minY + maxY) / 2), 0);
    return camera;
}

} // namespace kb::ui::mercator
