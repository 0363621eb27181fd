// Where map tiles come from. The services are configuration, not part of
// the application: a build may set their base URLs, the environment may
// override them, and without one the maps ask no server at all.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "data/models/map_layer_style.h"
#include "ui/maps/web_mercator.h"

namespace kb::ui {

/// Only https, or plain http to this machine, may serve tiles.
[[nodiscard]] bool isAllowedTileBase(const QUrl& base);

/// The standard service's base URL + "/{z}/{x}/{y}.png"; none without a
/// usable base URL.
[[nodiscard]] std::optional<QString> standardTileUrlTemplate();
/// The imagery service's base URL +
/// "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}".
[[nodiscard]] std::optional<QString> satelliteTileUrlTemplate();
/// The template of a style: satellite takes the imagery one, every other
/// style the standard one.
[[nodiscard]] std::optional<QString> tileUrlTemplate(model::MapLayerStyle style);

/// The template with {z}, {x} and {y} filled in.
[[nodiscard]] QString tileUrl(const QString& urlTemplate, const mercator::TileIndex& tile);

} // namespace kb::ui
