// Recolours the hull cut-out of the dark wordmark. The artwork paints the
// cut-out in #0A1419, a colour used nowhere else; the mapper swaps exactly
// that colour for the theme's background so the cut-out reads as a hole.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QHashFunctions>

namespace kb::ui {

class HullCutoutMapper {
public:
    /// The cut-out colour of the artwork, ARGB.
    static constexpr QRgb kCutoutArgb = 0xFF0A1419;

    explicit HullCutoutMapper(const QColor& colour)
        : m_argb(colour.rgba())
    {
    }

    [[nodiscard]] QColor color() const { return QColor::fromRgba(m_argb); }

    /// The mapper's colour when `colour` is exactly 0xFF0A1419, else `colour`.
    [[nodiscard]] QColor substitute(const QColor& colour) const;

    /// The SVG text with every "#0A1419" (the spelling the artwork uses)
    /// written as the mapper's colour, so the renderer draws the cut-out in
    /// it and every other colour unchanged. A translucent mapper colour keeps
    /// its alpha through a fill-opacity next to the fill.
    [[nodiscard]] QByteArray apply(const QByteArray& svg) const;

    bool operator==(const HullCutoutMapper& other) const { return m_argb == other.m_argb; }
    bool operator!=(const HullCutoutMapper& other) const { return m_argb != other.m_argb; }

    [[nodiscard]] QRgb argb() const { return m_argb; }

private:
    QRgb m_argb;
};

/// Equal mappers hash alike: the hash of the 32-bit colour.
[[nodiscard]] inline size_t qHash(const HullCutoutMapper& mapper, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<quint32>(mapper.argb()), seed);
}

} // namespace kb::ui
