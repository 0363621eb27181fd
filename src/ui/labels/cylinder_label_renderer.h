// Draws a cylinder label into the printer's one-bit bitmap: a QImage of
// 384 x 240 RGBA pixels painted white and black with QPainter, one pixel per
// printer dot, then thresholded. The label's text faces are the bundled
// Inter ExtraBold (small text) and Inter Display ExtraBold (the headline
// number); registerBundledFonts() must have run.
#pragma once

#include <QRectF>

#include <optional>

#include "labels/cylinder_label.h"
#include "labels/label_bitmap.h"

namespace kb::ui {

/// Where the parts of a label went, for tests and the benchmark. Boxes run
/// from the cap top to the baseline (x from the left edge to the advance).
struct CylinderLabelLayout {
    QRectF mixName;
    int mixNameSize = 0;
    std::optional<QRectF> tag;
    std::optional<QRectF> initials;
    int rowSize = 0;
    std::vector<int> rowBaselines; ///< footer first, then the diluent row
    QRectF headlineNumber;
    int headlineSize = 0;
    QRectF caption;
    std::optional<QRectF> unit;
};

struct CylinderLabelRender {
    labels::LabelBitmap bitmap;
    CylinderLabelLayout layout;
};

/// Throws std::logic_error "Could not read the rendered label pixels" when
/// the image could not be made.
[[nodiscard]] CylinderLabelRender renderCylinderLabelWithLayout(const labels::CylinderLabel& label);
[[nodiscard]] labels::LabelBitmap renderCylinderLabel(const labels::CylinderLabel& label);

} // namespace kb::ui
