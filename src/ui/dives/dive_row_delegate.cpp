/*
 * Measures and paints the three kinds of row: month header, single dive and merged group. Both
 * jobs look the row up in the model by its number, and painting also asks the model's notifier for
 * annotations, running numbers and the selection. The dive tile itself is drawn by paintDiveTile;
 * what is added here is the checkbox, the swipe background, the strip under a merged tile and the
 * divider. Heights and painting share the strip's constant and must change together.
 */
#include "ui/dives/dive_row_delegate.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_tile_painter.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"

namespace kb::ui {
namespace {

// The weight is on Qt's own numeric scale, so 400 and 600 can be cast directly.
QFont pixelFont(int pixelSize, int weight)
{
    QFont font(QString::fromLatin1(kTextFontFamily));
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// The content points at the dive instead of copying it, so the dive must outlive the painting.
DiveTileContent contentFor(const db::Dive& dive, const DiveListNotifier& notifier, const std::vector<float>* series)
{
    return {&dive, series, notifier.annotationOf(dive.id), notifier.sequenceOf(dive.id)};
}

// A bin outline: the icon behind a swiped row.
void paintBin(QPainter& painter, const QPointF& centre, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.8));
    painter.setBrush(Qt::NoBrush);
    // Body, lid and handle are offsets from the centre; together they reach 9 to each side, 10 up
    // and 9 down, before the pen's width.
    const QRectF body(centre.x() - 6, centre.y() - 5, 12, 14);
    painter.drawRoundedRect(body, 1.5, 1.5);
    painter.drawLine(QPointF(centre.x() - 9, centre.y() - 7), QPointF(centre.x() + 9, centre.y() - 7));
    painter.drawLine(QPointF(centre.x() - 3, centre.y() - 10), QPointF(centre.x() + 3, centre.y() - 10));
    painter.drawLine(QPointF(centre.x() - 2, centre.y() - 2), QPointF(centre.x() - 2, centre.y() + 6));
    painter.drawLine(QPointF(centre.x() + 2, centre.y() - 2), QPointF(centre.x() + 2, centre.y() + 6));
    painter.restore();
}

// Two interlocked rounded links.
void paintLink(QPainter& painter, const QRectF& box, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.4));
    painter.setBrush(Qt::NoBrush);
    // Each link takes 62% of the width from its own end, so they overlap in the middle: in a box
    // 14 wide each is 8.68, sharing 3.36. The radius of half the height makes the ends round.
    const double h = box.height() * 0.5;
    const double w = box.width() * 0.62;
    const double y = box.center().y() - h / 2;
    painter.drawRoundedRect(QRectF(box.left(), y, w, h), h / 2, h / 2);
    painter.drawRoundedRect(QRectF(box.right() - w, y, w, h), h / 2, h / 2);
    painter.restore();
}

void paintCheckbox(QPainter& painter, const QRect& box, bool checked, const ThemePalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = toQColor(palette.accentPrimary);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(QRectF(box), 3, 3);
        painter.setPen(QPen(toQColor(palette.onAccent), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        // The tick's points are fractions of the box, so it scales with the box size.
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(toQColor(palette.textSecondary), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 puts the outer edge on the
        // box's edge, the same size as the filled state.
        painter.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 3, 3);
    }
    painter.restore();
}

} // namespace

// A single gap is written out as a duration, any other number only as a count: three dives with
// two gaps read "3 dives · 2 surface intervals". The first gap is read only when there is exactly
// one, so an empty list is no problem.
QString mergeLineText(const MergeGroup& group)
{
    const std::vector<std::int64_t> gaps = group.surfaceGapsSeconds();
    QString text = QString::number(group.dives.size()) + QStringLiteral(" dives · ");
    if (gaps.size() == 1)
        text += QStringLiteral("SI ") + formatDuration(gaps.front());
    else
        text += QString::number(gaps.size()) + QStringLiteral(" surface intervals");
    return text;
}

DiveRowDelegate::DiveRowDelegate(DiveListModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

QRect DiveRowDelegate::mergeLineRect(const QRect& rowRect)
{
    // QRect::bottom() is the last pixel inside the row, hence the + 1: the strip starts exactly
    // where the tile above it ends. Being 6 shorter, it leaves room at the bottom, where the
    // divider runs.
    return QRect(rowRect.left(), rowRect.bottom() - kMergeLineHeight + 1, rowRect.width(), kMergeLineHeight - 6);
}

QRect DiveRowDelegate::mergeMenuRect(const QRect& rowRect)
{
    const QRect line = mergeLineRect(rowRect);
    // With the line's right() at 399 the square covers 364 to 391, leaving 8 pixels free beside
    // it.
    return QRect(line.right() - 8 - 28 + 1, line.top(), 28, 28);
}

QSize DiveRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view asks for every row whenever it lays the list out: the
    // heights come from the model, which knew them when it set the rows.
    const int width = option.rect.width() > 0 ? option.rect.width() : 400;
    switch (m_model.rowAt(index.row()).kind) {
    case DiveListModel::RowKind::header:
        return {width, kHeaderHeight};
    case DiveListModel::RowKind::single:
        return {width, m_model.tileHeightAt(index.row())};
    case DiveListModel::RowKind::merged:
        break;
    }
    // paint takes the same strip height off again to get the tile's rectangle.
    return {width, m_model.tileHeightAt(index.row()) + kMergeLineHeight};
}

void DiveRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ThemePalette palette = PaletteContext::palette(option.widget);
    const DiveListModel::Row& row = m_model.rowAt(index.row());
    const QRect rect = option.rect;
    // Each way out of this function needs its own restore, as the header branch below has.
    painter->save();

    if (row.kind == DiveListModel::RowKind::header) {
        // The secondary colour, not faded text: a month reads at 4.5:1 in
        // every theme.
        painter->setPen(toQColor(palette.textSecondary));
        static const QFont headerFont = pixelFont(13, 600);
        painter->setFont(headerFont);
        // Moving only the top edge down by 8 sets the centred text 4 lower than the row's middle.
        painter->drawText(rect.adjusted(16, 8, -16, 0), Qt::AlignLeft | Qt::AlignVCenter, row.header);
        painter->restore();
        return;
    }

    DiveListNotifier& notifier = m_model.notifier();
    const std::vector<float>* series = m_model.seriesAt(index.row());
    // Headers have returned by now; the model must give an item for any other row, and its variant
    // must match the row's kind, or std::get throws.
    const DiveListItem* item = m_model.itemAt(index.row());

    if (row.kind == DiveListModel::RowKind::single) {
        const db::Dive& dive = *std::get<SingleDive>(*item).dive;
        const DiveTileContent content = contentFor(dive, notifier, series);
        // Selecting and swiping exclude each other: in selection mode a swipe offset is not even
        // read.
        if (notifier.selectionMode()) {
            const bool selected = notifier.isSelected(dive.id);
            if (selected) {
                QColor tint = toQColor(palette.accentPrimary);
                tint.setAlphaF(0.08);
                painter->fillRect(rect, tint);
            }
            const QRect box(rect.left() + 8, rect.center().y() - kCheckboxSize / 2, kCheckboxSize, kCheckboxSize);
            paintCheckbox(*painter, box, selected, palette);
            // The tile gives up width on the left for the checkbox, while its right edge stays
            // put.
            paintDiveTile(*painter, rect.adjusted(8 + kCheckboxSize + 4, 0, 0, 0), content, palette);
        } else {
            const int offset = m_model.swipeOffset(index.row());
            // The order makes the reveal: red over the whole row, the bin on it, then a
            // surface-coloured cover moved by the offset, then the tile. The bin spans roughly 27
            // to 45 from the right edge, so an offset of -20 still hides it and -60 shows it
            // whole.
            if (offset < 0) {
                painter->fillRect(rect, QColor::fromRgba(kDeleteRed));
                paintBin(*painter, QPointF(rect.right() - 24 - 12, rect.center().y()), Qt::white);
                painter->fillRect(rect.translated(offset, 0), toQColor(palette.surfaceBg));
            }
            paintDiveTile(*painter, rect.translated(offset, 0), content, palette);
        }
    } else {
        const MergeGroup& group = std::get<MergedGroupItem>(*item).group;
        // The tile shows the earliest dive with the group's total time in the water and greatest
        // depth put in. The copy is a local that the content points to, so it has to stay in scope
        // until the tile is painted.
        const db::Dive summary = group.earliest().copyWith(group.totalInWaterSeconds(), group.maxDepthMm());
        const DiveTileContent content{&summary, series, notifier.annotationOf(group.earliest().id),
                                      notifier.sequenceOf(group.earliest().id)};
        QRect tile = rect;
        tile.setHeight(rect.height() - kMergeLineHeight);
        paintDiveTile(*painter, tile, content, palette);

        const QColor outline = toQColor(palette.textSecondary);
        const QRect line = mergeLineRect(rect);
        paintLink(*painter, QRectF(line.left() + 16, line.center().y() - 7, 14, 14), outline);
        const QRect menu = mergeMenuRect(rect);
        painter->setPen(outline);
        static const QFont lineFont = pixelFont(12, 400);
        painter->setFont(lineFont);
        // The text starts 36 in, which is the margin of 16, the icon's 14 and a space of 6, and
        // its rectangle ends where the menu square begins.
        painter->drawText(QRect(line.left() + 16 + 14 + 6, line.top(), menu.left() - (line.left() + 36), line.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, mergeLineText(group));
        painter->setBrush(outline);
        painter->setPen(Qt::NoPen);
        painter->setRenderHint(QPainter::Antialiasing);
        // Three dots, 5 apart, around the middle of the menu square; the half moves each to the
        // centre of its pixel.
        for (int dot = -1; dot <= 1; ++dot)
            painter->drawEllipse(QPointF(menu.center().x() + 0.5, menu.center().y() + 0.5 + dot * 5), 1.7, 1.7);
    }

    // Drawn last and from the unshifted rectangle, so the line stays in place while a row is
    // swiped. Headers have none, having returned earlier.
    QColor divider = toQColor(palette.border);
    divider.setAlphaF(0.5);
    // The same pixels as a one-pixel line from left + 16 to the right edge,
    // filled as one span: a stroked line reaches the raster engine one pixel
    // per span and is blended on worker threads, costing more than the row.
    painter->fillRect(QRect(rect.left() + 16, rect.bottom(), rect.right() - rect.left() - 16 + 1, 1), divider);
    painter->restore();
}

} // namespace kb::ui
