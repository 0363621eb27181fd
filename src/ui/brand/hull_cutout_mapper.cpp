#include "ui/brand/hull_cutout_mapper.h"

namespace kb::ui {

namespace {
// The one spelling of the cut-out colour in the artwork.
constexpr const char* kCutoutSpelling = "#0A1419";
} // namespace

QColor HullCutoutMapper::substitute(const QColor& colour) const
{
    return colour.rgba() == kCutoutArgb ? color() : colour;
}

QByteArray HullCutoutMapper::apply(const QByteArray& svg) const
{
    const QColor c = color();
    QByteArray replacement = c.name(QColor::HexRgb).toUpper().toLatin1();
    if (c.alpha() != 255) {
        // "#RRGGBB" followed by a fill-opacity attribute: the artwork only
        // uses the colour inside fill="...", so close that attribute and add
        // the opacity as its own.
        replacement += "\" fill-opacity=\"" + QByteArray::number(c.alphaF(), 'f', 4);
    }
    QByteArray out = svg;
    out.replace(QByteArray("fill=\"") + kCutoutSpelling + "\"", "fill=\"" + replacement + "\"");
    return out;
}

} // namespace kb::ui
