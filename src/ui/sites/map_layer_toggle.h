// The small square button over a map that switches between the standard
// and the satellite tiles: it shows the layer a tap would switch to, and
// hands the other style to its callback (every map passes the settings'
// setter, so one tap changes all maps and is kept).
#pragma once

#include <QToolButton>

#include <functional>

#include "data/models/map_layer_style.h"

namespace kb::ui {

class MapLayerToggle : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kSize = 40;

    MapLayerToggle(model::MapLayerStyle style, std::function<void(model::MapLayerStyle)> onChanged,
                   QWidget* parent = nullptr);

    void setLayerStyle(model::MapLayerStyle style);
    [[nodiscard]] model::MapLayerStyle layerStyle() const { return m_style; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    model::MapLayerStyle m_style;
    std::function<void(model::MapLayerStyle)> m_onChanged;
};

} // namespace kb::ui
