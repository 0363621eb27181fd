// Dashes along one straight line, walked by hand: Qt's dash patterns scale
// with the pen width and trim the last dash at the line's end, while the
// reference lines of the cell and plan charts keep every dash whole.
#pragma once

#include <QLineF>
#include <QPointF>

#include <cmath>
#include <vector>

namespace kb::ui {

/// The drawn dashes from `from` towards `to`: `on` px drawn, `off` px left
/// out, beginning with a dash, while the distance walked is less than the
/// line's length. The last dash keeps its full length, so it may end up to
/// `on` px past `to`. Nothing when the points coincide or a length is not a
/// positive finite number.
[[nodiscard]] inline std::vector<QLineF> straightDashes(QPointF from, QPointF to, double on, double off)
{
    std::vector<QLineF> dashes;
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const double length = std::hypot(dx, dy);
    if (!(length > 0) || !std::isfinite(length) || !(on > 0) || !(off >= 0) || !std::isfinite(on + off))
        return dashes;
    const QPointF unit(dx / length, dy / length);
    for (double walked = 0; walked < length; walked += on + off)
        dashes.emplace_back(from + unit * walked, from + unit * (walked + on));
    return dashes;
}

} // namespace kb::ui
