// The contrast of every text a widget tree shows, as the diver sees it: each
// shown, enabled widget is painted on its own into a recorder that notes the
// pen of every text it draws (whatever set it: the palette, a style sheet or
// a painter of its own), and the ground under the text is read from the
// tree's real picture (the colour most of the text's box shows). A pen with
// alpha, or a painter's opacity, is blended over that ground first. The
// ground is read from the whole window's picture, what the diver sees.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

namespace kb::test {

struct TextContrast {
    QString widget; ///< object name and class of the widget that drew it
    QString text;
    QRect box; ///< in the window's picture
    QColor ink; ///< as blended over the ground
    QColor ground;
    double ratio = 0;
};

/// Every text drawn by the shown, enabled widgets under `root` (itself
/// included), widgets on their own windows left out. Texts of widgets
/// outside `root`'s visible part, and whitespace, are skipped.
[[nodiscard]] std::vector<TextContrast> textContrasts(QWidget& root);

/// The texts of `texts` below `minRatio`, one line each, for a failure
/// message; empty when every text reaches it.
[[nodiscard]] QString textsBelow(const std::vector<TextContrast>& texts, double minRatio);

} // namespace kb::test
