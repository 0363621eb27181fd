/*
 * Sets up a tile map as a still picture, and centres the camera and the single marker on the same
 * position whenever the site is set.
 */
#include "ui/sites/site_mini_map.h"

#include <cmath>

namespace kb::ui {

SiteMiniMap::SiteMiniMap(double latitude, double longitude, double width, double height, double markerSize,
                         std::optional<QString> urlTemplate, QWidget* parent)
    : TileMapView(parent)
    , m_markerSize(markerSize)
{
    setObjectName(QStringLiteral("site-mini-map"));
    setStill(true);
    // The range is checked before the cast, because converting NaN or a huge double to int is
    // undefined; such sizes, zero and negatives take the fallback.
    const auto side = [](double value, int fallback) {
        return std::isfinite(value) && value > 0 && value < 100000 ? static_cast<int>(value) : fallback;
    };
    resize(side(width, 360), side(height, 220));
    setUrlTemplate(urlTemplate);
    setSite(latitude, longitude);
}

void SiteMiniMap::setSite(double latitude, double longitude)
{
    moveCamera({latitude, longitude}, kZoom);
    setMarkers({MapMarker{{latitude, longitude}, m_markerSize, kMarkerColour, 24}});
}

} // namespace kb::ui
