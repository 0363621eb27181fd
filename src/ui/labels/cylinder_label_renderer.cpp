/*
 * Paints a cylinder label into an RGBA image, turns the pixels into a label bitmap and records
 * where the parts landed. Work runs from the edges inwards: first the black band at the top, then
 * the footer rows upwards from the bottom, then the headline in the height left between them.
 * Within the band the name starts after the tag, and the initials use what the name leaves. The
 * mix name, footer rows and headline shrink to fit, down to a floor size.
 */
#include "ui/labels/cylinder_label_renderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <span>
#include <stdexcept>

namespace kb::ui {

namespace {

// The label's metrics are fixed proportions of the font size, whatever the
// font file reports, so the layout does not move with a font update.
constexpr double kCapHeight = 0.7275390625;
// The share of the size kept free below the lowest baseline for descenders: at size 26 that
// baseline is floor(228 - 6.27) = 221.
constexpr double kDescent = 0.2412109375;

constexpr int kWidth = labels::LabelBitmap::kWidth;
constexpr int kHeight = labels::LabelBitmap::kHeight;
// Everything after the white background is clipped to this area, 360 wide and 216 high.
constexpr int kSafeLeft = 12;
constexpr int kSafeTop = 12;
constexpr int kSafeRight = 372;
constexpr int kSafeBottom = 228;
constexpr int kSafeWidth = kSafeRight - kSafeLeft;
constexpr int kBandBottom = 64;
// Midway between the band's top at 12 and its bottom at 64, so it must change with them.
constexpr double kBandCentre = 38;
constexpr int kBandTextLeft = kSafeLeft + 10;
constexpr int kBandTextRight = kSafeRight - 10;

enum class Optical { text, display };

/// One face of the label at a pixel size: weight 800, the text or display
/// optical size. Fractional sizes (the small "m") go to the nearest pixel.
QFont labelFont(double size, Optical optical)
{
    QFont font(QString::fromLatin1(optical == Optical::display ? "Inter Display" : "Inter"));
    font.setWeight(QFont::ExtraBold);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

double capHeight(double size) { return kCapHeight * size; }

double roundHalfAway(double v) { return std::round(v); }

/// A single line of text measured once, painted at (x, baseline).
struct Line {
    QString text;
    QFont font;
    double width = 0;
    // Kept as requested while the font uses whole pixels: 0.36 * 154 = 55.44 is drawn at 55, but
    // its cap height is taken from 55.44.
    double size = 0;

    Line(const QString& t, double s, Optical optical = Optical::text)
        : text(t)
        , font(labelFont(s, optical))
        , size(s)
    {
        width = QFontMetricsF(font).horizontalAdvance(text);
    }

    // Returns the box from cap height to baseline over the advance width; descenders lie below it.
    // Callers place the next part from its edges.
    QRectF paint(QPainter& painter, double x, double baseline, const QColor& colour) const
    {
        // Outlines filled by the rasteriser, not the glyph cache: the cache
        // draws a glyph differently the first time it meets it, and the
        // printed label must not depend on what was drawn before.
        QPainterPath path;
        path.addText(QPointF(x, baseline), font, text);
        painter.fillPath(path, colour);
        return QRectF(QPointF(x, baseline - capHeight(size)), QPointF(x + width, baseline));
    }
};

/// The first size from `start` down that fits, tested only above `floor`;
/// the floor itself is never tested. A start at or below the floor is used
/// as it is.
int fitSize(int start, int floor, const std::function<bool(int)>& fits)
{
    if (start <= floor)
        return start;
    // With start 40 and floor 20 this tests 40 down to 21 and then settles for 20, so text at the
    // floor may still be too wide.
    for (int size = start; size > floor; --size)
        if (fits(size))
            return size;
    return floor;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

QRectF paintTag(QPainter& painter, const QString& text, double centreY, double left)
{
    const Line line(text, 24);
    const double top = roundHalfAway(centreY - 17);
    const double height = 34;
    const double width = std::ceil(line.width + 20);
    const QRectF box(left, top, width, height);
    QPen pen(Qt::white);
    pen.setWidthF(3);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Insetting by half of the 3 pixel pen keeps the whole stroke inside the box.
    painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
    // Centres the capitals, not the full glyph height: for a centre of 38, 21 + 17 + 8.73 = 46.73
    // gives baseline 47.
    const double baseline = roundHalfAway(top + height / 2 + kCapHeight * 24 / 2);
    line.paint(painter, left + (width - line.width) / 2, baseline, Qt::white);
    return box;
}

// Sizes the number, caption and optional unit as one centred group. The caption stays at 26 and
// shares the number's baseline; the unit stands above the caption, and the wider of the two counts
// towards the group.
void paintHeadline(QPainter& painter, const labels::CylinderLabel& label, double top, double bottom,
                   CylinderLabelLayout& layout)
{
    const QString number = q(label.headlineText());
    const bool hasUnit = label.limitDepth.has_value();
    const Line caption(q(label.headlineCaption()), 26);
    auto groupWidth = [&](int s) {
        const double numberWidth = Line(number, s, Optical::display).width;
        const double unitWidth = hasUnit ? Line(QStringLiteral("m"), 0.36 * s, Optical::display).width : 0;
        return numberWidth + 8 + std::max(unitWidth, caption.width);
    };
    // The largest size whose capitals fit the height: with one footer row at 26, (188.08 - 76) /
    // 0.7275 gives 154.
    const int start = static_cast<int>(std::floor((bottom - top) / kCapHeight));
    const int s = fitSize(start, 40, [&](int size) { return groupWidth(size) <= kSafeWidth; });

    const Line numberLine(number, s, Optical::display);
    const double group = groupWidth(s);
    const double left = kSafeLeft + (kSafeWidth - group) / 2;
    const double baseline = std::floor(top + (bottom - top + kCapHeight * s) / 2);
    layout.headlineSize = s;
    layout.headlineNumber = numberLine.paint(painter, left, baseline, Qt::black);
    const double besideX = layout.headlineNumber.right() + 8;
    layout.caption = caption.paint(painter, besideX, baseline, Qt::black);
    if (hasUnit) {
        const Line unit(QStringLiteral("m"), 0.36 * s, Optical::display);
        layout.unit = unit.paint(painter, besideX, std::floor(layout.caption.top() - 8), Qt::black);
    }
}

void paintLabel(QPainter& painter, const labels::CylinderLabel& label, CylinderLabelLayout& layout)
{
    // Covers the whole image before the clip is set, because a new QImage holds uninitialised
    // pixels and the margins would keep them.
    painter.fillRect(QRect(0, 0, kWidth, kHeight), Qt::white);
    painter.setClipRect(QRect(kSafeLeft, kSafeTop, kSafeWidth, kSafeBottom - kSafeTop));
    painter.fillRect(QRect(kSafeLeft, kSafeTop, kSafeWidth, kBandBottom - kSafeTop), Qt::black);

    double nameLeft = kBandTextLeft;
    if (const auto tag = label.barTag()) {
        layout.tag = paintTag(painter, q(*tag), kBandCentre, kBandTextLeft);
        nameLeft = layout.tag->right() + 10;
    }

    const QString name = q(label.mixName);
    const int nameSize =
        fitSize(40, 20, [&](int size) { return Line(name, size).width <= kBandTextRight - nameLeft; });
    const Line nameLine(name, nameSize);
    layout.mixNameSize = nameSize;
    layout.mixName =
        nameLine.paint(painter, nameLeft, roundHalfAway(kBandCentre + capHeight(nameSize) / 2), Qt::white);

    if (label.initials) {
        const double room = kBandTextRight - (layout.mixName.right() + 16);
        // With less than 48 pixels left after the name and a 16 pixel gap, the initials are
        // dropped; otherwise they are elided to fit.
        if (room >= 48) {
            Line initials(q(*label.initials), 26);
            if (initials.width > room) {
                initials.text = QFontMetricsF(initials.font).elidedText(initials.text, Qt::ElideRight, room);
                // Measured again because the right-aligned position below depends on the shortened
                // width.
                initials.width = QFontMetricsF(initials.font).horizontalAdvance(initials.text);
            }
            layout.initials = initials.paint(painter, kBandTextRight - initials.width,
                                             roundHalfAway(kBandCentre + kCapHeight * 26 / 2), Qt::white);
        }
    }

    struct Row {
        QString left;
        QString right;
    };
    // The first row is the lowest. The diluent row is stacked above it, and only when both of its
    // halves exist.
    std::vector<Row> rows{{q(label.footerLeft()), q(label.footerRight())}};
    if (label.diluentLeft() && label.diluentRight())
        rows.push_back({q(*label.diluentLeft()), q(*label.diluentRight())});
    // All rows share one size, the largest at which each keeps 20 pixels between its two texts.
    const int rowSize = fitSize(26, 18, [&](int size) {
        for (const Row& row : rows)
            if (Line(row.left, size).width + 20 + Line(row.right, size).width > kSafeWidth)
                return false;
        return true;
    });
    layout.rowSize = rowSize;
    double baseline = std::floor(kSafeBottom - kDescent * rowSize);
    double topCap = baseline;
    for (const Row& row : rows) {
        const Line left(row.left, rowSize);
        const Line right(row.right, rowSize);
        left.paint(painter, kSafeLeft, baseline, Qt::black);
        right.paint(painter, kSafeRight - right.width, baseline, Qt::black);
        layout.rowBaselines.push_back(static_cast<int>(baseline));
        topCap = baseline - capHeight(rowSize);
        // The next row sits 10 pixels above these capitals: at size 26, 221 - 18.92 = 202.08, so
        // its baseline is 192.
        baseline = std::floor(topCap - 10);
    }

    // Needs the top of the highest row, so the rows must be laid out first. A second row at size
    // 26 cuts the headline's starting size from 154 to 114.
    paintHeadline(painter, label, kBandBottom + 12, topCap - 14, layout);
}

} // namespace

// Throws std::logic_error when the image cannot be allocated or its rows are not tightly packed.
CylinderLabelRender renderCylinderLabelWithLayout(const labels::CylinderLabel& label)
{
    CylinderLabelLayout layout;
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    if (image.isNull())
        throw std::logic_error("Could not read the rendered label pixels");
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        paintLabel(painter, label, layout);
    }
    const uchar* bits = image.constBits();
    // The span below carries no row stride, so padding at the end of a row would shift the pixels
    // after it.
    if (!bits || image.bytesPerLine() != kWidth * 4)
        throw std::logic_error("Could not read the rendered label pixels");
    labels::LabelBitmap bitmap = labels::bitmapFromRgba(
        std::span<const std::uint8_t>(bits, static_cast<std::size_t>(image.sizeInBytes())));
    return CylinderLabelRender{std::move(bitmap), std::move(layout)};
}

labels::LabelBitmap renderCylinderLabel(const labels::CylinderLabel& label)
{
    return renderCylinderLabelWithLayout(label).bitmap;
}

} // namespace kb::ui
