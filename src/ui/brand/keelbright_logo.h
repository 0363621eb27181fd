// A brand mark drawn from its SVG at a given height, the width following the
// picture's aspect ratio. The dark wordmark's hull cut-out is drawn in the
// current theme's background colour.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "platform/theme/theme_palette.h"
#include "ui/brand/hull_cutout_mapper.h"
#include "ui/brand/keelbright_mark.h"

class QSvgRenderer;

namespace kb::ui {

class KeelbrightLogo : public QWidget {
    Q_OBJECT

public:
    KeelbrightLogo(KeelbrightMark mark, double height, QWidget* parent = nullptr);

    [[nodiscard]] KeelbrightMark mark() const { return m_mark; }
    [[nodiscard]] QSize sizeHint() const override;

    /// The decoded picture of a mark, drawn through `mapper` when one is
    /// given. Renderers are cached: equal mappers share one, a new colour
    /// decodes the SVG anew. UI thread only.
    [[nodiscard]] static std::shared_ptr<QSvgRenderer> renderer(KeelbrightMark mark,
                                                                const std::optional<HullCutoutMapper>& mapper);

    /// Width / height of a mark's view box.
    [[nodiscard]] static double aspectRatio(KeelbrightMark mark);

    /// Draws the mark scaled to fit inside `box` (contain), centred, clipped
    /// to its picture; the dark wordmark's cut-out takes `palette.surfaceBg`.
    static void paintMark(QPainter& painter, const QRectF& box, KeelbrightMark mark, const ThemePalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    KeelbrightMark m_mark;
    double m_height;
};

} // namespace kb::ui
