/*
 * Paints one dive as a list row directly with QPainter, using fonts and metrics shared by all
 * rows. paintDiveTile() works from left to right: mode bar, thumbnail, then a text column of two
 * or three lines. diveTileHeight() adds up the same constants without painting, so the two must
 * change together or text leaves the row. Long depth series are meant to go through
 * downsampleDepth() before they are put in the content, because the sparkline draws every value it
 * is given.
 */
#include "ui/dives/dive_tile_painter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/components/numeric_readout.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"

namespace kb::ui {
namespace {

// Paddings and line heights in pixels, shared by diveTileHeight() and paintDiveTile().
constexpr int kPadX = 12;
constexpr int kPadY = 10;
constexpr int kFirstLine = 18;
constexpr int kStatsLine = 17;
constexpr int kBuddyLine = 15;
const QColor kBuddyColour(0x60, 0xA5, 0xFA);

// A letter spacing of 0 leaves the font's own spacing alone; other values are absolute pixels.
QFont tileTextFont(int pixelSize, int weight, double letterSpacing = 0)
{
    QFont font(QString::fromLatin1(kTextFontFamily));
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

// Fonts and their metrics are made once: a screen of rows is painted on
// every scroll step.
struct TileFonts {
    // Members are initialised in the order they are declared, so the fonts must stay above the
    // metrics built from them.
    QFont mode = tileTextFont(12, 500, 0.6);
    QFont number = readoutFont(ReadoutSize::sm);
    QFont date = tileTextFont(11, 400);
    QFont dot = tileTextFont(14, 400);
    QFont site = tileTextFont(14, 500);
    QFont buddy = tileTextFont(11, 400);
    QFontMetrics modeMetrics{mode};
    QFontMetrics numberMetrics{number};
    QFontMetrics dateMetrics{date};
    QFontMetrics dotMetrics{dot};
    QFontMetrics siteMetrics{site};
    QFontMetrics buddyMetrics{buddy};
};

const TileFonts& tileFonts()
{
    // Built on the first call rather than at program start, because fonts need the running GUI
    // application.
    static const TileFonts fonts;
    return fonts;
}

QString joined(const std::vector<std::string>& values, const QString& separator)
{
    QStringList parts;
    for (const std::string& value : values)
        parts << QString::fromStdString(value);
    return parts.join(separator);
}

} // namespace

// Picks single values and does not average. For 45 values the step is 1.5, so the indices are 0,
// 1, 3, 4, 6 and so on up to 43.
std::vector<float> downsampleDepth(const std::vector<float>& series)
{
    if (series.size() <= kSparklinePoints)
        return series;
    std::vector<float> thinned;
    thinned.reserve(kSparklinePoints);
    const double step = static_cast<double>(series.size()) / static_cast<double>(kSparklinePoints);
    for (std::size_t i = 0; i < kSparklinePoints; ++i) {
        const auto index = static_cast<std::size_t>(std::floor(step * static_cast<double>(i)));
        // The clamp keeps the index inside the series whatever the floating-point rounding does.
        thinned.push_back(series[std::min(index, series.size() - 1)]);
    }
    return thinned;
}

// Each line is scaled to its own deepest value, so thumbnails of different dives cannot be
// compared by height. In a 36 px box with a deepest value of 20 the scale is 32 / 20 = 1.6: depth
// 0 lies 2 px below the top and depth 20 lies 34 px below it.
void paintDepthSparkline(QPainter& painter, const QRectF& box, const std::vector<float>& values,
                         const QColor& colour)
{
    // One value would make the step below divide by zero.
    if (values.size() < 2)
        return;
    float deepest = 0;
    // Values that are not finite are left out, as a single infinity would flatten the rest of the
    // line.
    for (float value : values)
        if (std::isfinite(value))
            deepest = std::max(deepest, value);
    // Also keeps the scale below from dividing by zero.
    if (deepest <= 0)
        return;
    const double stepX = box.width() / static_cast<double>(values.size() - 1);
    const double scaleY = (box.height() - 4) / deepest;
    QPainterPath path;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A value that is not finite is drawn at depth 0 instead of being skipped, so the later
        // points keep their horizontal places.
        const float value = std::isfinite(values[i]) ? values[i] : 0.0f;
        const QPointF point(box.left() + stepX * static_cast<double>(i), box.top() + scaleY * value + 2);
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

QString diveNumberText(const db::Dive& dive, std::optional<std::int64_t> sequenceNumber)
{
    return QLatin1Char('#') + QString::number(sequenceNumber.value_or(dive.dcDiveNumber));
}

QString diveStatsLine(const db::Dive& dive)
{
    QStringList parts{formatDepth(dive.maxDepthMm), formatDuration(dive.durationSeconds)};
    // Narrows the stored 64-bit factor to the int that formatGf() is given; a missing factor stays
    // missing.
    const auto factor = [](const std::optional<std::int64_t>& v) -> std::optional<int> {
        if (!v)
            return std::nullopt;
        return static_cast<int>(*v);
    };
    const QString gf = formatGf(factor(dive.gfLow), factor(dive.gfHigh));
    // An empty text is not added, otherwise the line would end in a stray separator.
    if (!gf.isEmpty())
        parts << gf;
    return parts.join(QStringLiteral(" · "));
}

// Without buddies the text is 18 + 2 + 17 = 37 px, just over the 36 px thumbnail, and the tile is
// 57 px high. A buddy line adds 2 + 15 and makes it 74.
int diveTileHeight(const DiveTileContent& content)
{
    const bool buddies = content.annotation && !content.annotation->buddies.empty();
    const int text = kFirstLine + 2 + kStatsLine + (buddies ? 2 + kBuddyLine : 0);
    return kPadY + std::max(text, kSparklineHeight) + kPadY;
}

// content.dive must be set, as it is dereferenced unchecked; the series and the annotation may be
// null.
void paintDiveTile(QPainter& painter, const QRect& rect, const DiveTileContent& content, const ThemePalette& palette)
{
    const db::Dive& dive = *content.dive;
    const QColor modeColour = diveModeColor(dive.diveMode);
    const QColor onSurface = toQColor(palette.textPrimary);
    // The date is read, not a mark: the secondary colour reads at 4.5:1 on
    // the page in every theme, the muted one only at 3:1.
    const QColor outlineVariant = toQColor(palette.textSecondary);

    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(QRect(rect.left(), rect.top(), 3, rect.height()), modeColour);

    const int left = rect.left() + 3 + kPadX;
    const int top = rect.top() + kPadY;
    const QRectF box(left, top, kSparklineWidth, kSparklineHeight);
    // A missing or empty series leaves a plain rounded box in its place, so the text starts at the
    // same position in every row.
    if (content.series && !content.series->empty()) {
        paintDepthSparkline(painter, box, *content.series, modeColour);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(palette.surfaceCard));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawRoundedRect(box, 2, 2);
    }

    const int textLeft = left + kSparklineWidth + 12;
    const int right = rect.right() - kPadX;
    // Moves right past each piece of the first line, so every piece starts where the measured
    // width of the one before ends.
    int x = textLeft;

    // First line: mode, number, site, date at the right end.
    const TileFonts& fonts = tileFonts();
    painter.setFont(fonts.mode);
    painter.setPen(modeColour);
    const QString mode = diveModeLabel(dive.diveMode);
    const QRect line1(x, top, right - x, kFirstLine);
    painter.drawText(line1, Qt::AlignLeft | Qt::AlignVCenter, mode);
    x += fonts.modeMetrics.horizontalAdvance(mode) + 6;

    painter.setFont(fonts.number);
    painter.setPen(onSurface);
    const QString number = diveNumberText(dive, content.sequenceNumber);
    painter.drawText(QRect(x, top, right - x, kFirstLine), Qt::AlignLeft | Qt::AlignVCenter, number);
    x += fonts.numberMetrics.horizontalAdvance(number);

    // The date is measured and placed before the site name, because the site only gets the width
    // left between the number and the date.
    const QString date = formatDateShort(dive.startTime);
    const int dateWidth = fonts.dateMetrics.horizontalAdvance(date);
    painter.setFont(fonts.date);
    painter.setPen(outlineVariant);
    painter.drawText(QRect(right - dateWidth, top, dateWidth, kFirstLine), Qt::AlignRight | Qt::AlignVCenter, date);

    // The dot belongs to the site name, so both are left out when there is none. The dot is drawn
    // with the date's pen, which is still set.
    if (content.annotation && content.annotation->siteName && !content.annotation->siteName->empty()) {
        const QString dot = QStringLiteral(" · ");
        painter.setFont(fonts.dot);
        painter.drawText(QRect(x, top, right - x, kFirstLine), Qt::AlignLeft | Qt::AlignVCenter, dot);
        x += fonts.dotMetrics.horizontalAdvance(dot);
        // With the right edge at 400, a 60 px date and x at 200, the site gets 400 - 60 - 6 - 200
        // = 134 px. In a very narrow row the difference turns negative and is held at 0.
        const int siteWidth = std::max(0, right - dateWidth - 6 - x);
        const QString site = fonts.siteMetrics.elidedText(
            QString::fromStdString(*content.annotation->siteName), Qt::ElideRight, siteWidth);
        painter.setFont(fonts.site);
        painter.setPen(onSurface);
        painter.drawText(QRect(x, top, siteWidth, kFirstLine), Qt::AlignLeft | Qt::AlignVCenter, site);
    }

    // Statistics line.
    int y = top + kFirstLine + 2;
    QColor statsColour = onSurface;
    statsColour.setAlphaF(0.85);
    painter.setFont(fonts.number);
    painter.setPen(statsColour);
    painter.drawText(QRect(textLeft, y, right - textLeft, kStatsLine), Qt::AlignLeft | Qt::AlignVCenter,
                     diveStatsLine(dive));
    y += kStatsLine;

    // The same condition as in diveTileHeight(); if they differed, the line would be painted below
    // the row or leave a gap. It ends 54 px below top, which the bottom padding completes to the
    // 74 px height.
    if (content.annotation && !content.annotation->buddies.empty()) {
        y += 2;
        painter.setFont(fonts.buddy);
        painter.setPen(kBuddyColour);
        const QString buddies = fonts.buddyMetrics.elidedText(
            joined(content.annotation->buddies, QStringLiteral(", ")), Qt::ElideRight, right - textLeft);
        painter.drawText(QRect(textLeft, y, right - textLeft, kBuddyLine), Qt::AlignLeft | Qt::AlignVCenter, buddies);
    }
    painter.restore();
}

} // namespace kb::ui
