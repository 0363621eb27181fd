// A still picture of one dive site: the map at zoom 11 centred on the site,
// rounded corners, no gestures, one red place marker.
#pragma once

#include <optional>

#include "ui/maps/tile_map_view.h"

namespace kb::ui {

class SiteMiniMap : public TileMapView {
    Q_OBJECT
public:
    static constexpr double kZoom = 11;
    static inline const QColor kMarkerColour = QColor(0xFFF44336);

    SiteMiniMap(double latitude, double longitude, double width, double height, double markerSize,
                std::optional<QString> urlTemplate, QWidget* parent = nullptr);

    void setSite(double latitude, double longitude);

private:
    double m_markerSize;
};

} // namespace kb::ui
