/*
 * Keeps one layer style and paints the button from it. A click leaves m_style alone and only hands
 * the opposite style to the callback; tooltip and icon follow when setLayerStyle() is called.
 * Whoever takes the callback therefore has to call setLayerStyle() for the button to keep up with
 * the map.
 */
#include "ui/sites/map_layer_toggle.h"

#include <QPainter>

#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/maps/map_icons.h"
#include "ui/maps/tile_map_view.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

MapLayerToggle::MapLayerToggle(model::MapLayerStyle style, std::function<void(model::MapLayerStyle)> onChanged,
                               QWidget* parent)
    : QToolButton(parent)
    , m_style(style)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("map-layer-toggle"));
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // It stands on the map: its ring is worn dark, as the map's own is, since
    // the theme's text colour would vanish on the map's light ground.
    setFocusRingColour(*this, mapInk());
    setLayerStyle(style);
    connect(this, &QToolButton::clicked, this, [this] {
        const auto next = m_style == model::MapLayerStyle::satellite ? model::MapLayerStyle::normal
                                                                     : model::MapLayerStyle::satellite;
        if (m_onChanged)
            invokeGuarded("Map layer", [this, next] { m_onChanged(next); });
    });
}

void MapLayerToggle::setLayerStyle(model::MapLayerStyle style)
{
    m_style = style;
    // The tip names the target, not the current layer: with satellite showing it reads "Standard
    // map".
    setToolTip(style == model::MapLayerStyle::satellite ? QStringLiteral("Standard map")
                                                        : QStringLiteral("Satellite"));
    update();
}

void MapLayerToggle::paintEvent(QPaintEvent*)
{
    const ThemePalette palette = PaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = toQColor(palette.surfaceRaised);
    // Slightly see-through, so a trace of the map shows behind the icon.
    fill.setAlphaF(0.92);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // The opposite of m_style, in step with the tooltip.
    const MapIcon icon = m_style == model::MapLayerStyle::satellite ? MapIcon::layers : MapIcon::satellite;
    // Nine pixels off each side of the 40-pixel button leave 22 for the icon.
    paintMapIcon(painter, QRectF(rect()).adjusted(9, 9, -9, -9), icon, toQColor(palette.accentPrimary));
}

} // namespace kb::ui
