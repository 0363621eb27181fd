// The few glyphs the maps and site screens draw that the shared icon set
// lacks: a place pin, a satellite, stacked layers, the my-location target
// and the three-dot menu. Drawn with paths, so they tint and scale freely.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace kb::ui {

enum class MapIcon { place, satellite, layers, myLocation, moreVert };

void paintMapIcon(QPainter& painter, const QRectF& box, MapIcon icon, const QColor& colour);
[[nodiscard]] QPixmap mapIconPixmap(MapIcon icon, const QColor& colour, int size, qreal devicePixelRatio = 1.0);
[[nodiscard]] QIcon mapIcon(MapIcon icon, const QColor& colour, int size = 24, qreal devicePixelRatio = 1.0);

} // namespace kb::ui
