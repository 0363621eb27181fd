/*
 * Draws the rows of the analysis log, either day headers or tiles, and tells which part of a row
 * lies under a point. layoutTile() works out the rectangles of a tile from the row rectangle and
 * its text; paintTile() draws into them and regions() names them, so a change there moves the
 * picture and the hit areas together. helpEvent() goes through regionAt() to pick a tooltip. The
 * content of a row is read from the model by row number on each call.
 */
#include "ui/gas/gas_analysis_log_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/gas/gas_analysis_log_model.h"
#include "ui/gas/gas_status_colors.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// Tile measures in pixels. With the 2 px gaps of layoutTile() the details line ends 10 + 22 + 2 +
// 18 = 52 below the top of the tile and the remarks line at 52 + 2 + 16 = 70; the row heights
// given by sizeHint() have to leave room for that.
constexpr int kEdge = 3;
constexpr int kPadLeft = 12;
constexpr int kPadTop = 10;
constexpr int kLine1 = 22;
constexpr int kLine2 = 18;
constexpr int kLine3 = 16;
constexpr int kMarkerHeight = 16;
constexpr int kNotesHit = 22;

// Fonts are made once: a paint of a screen of rows must not rebuild them.
const QFont& markerFont()
{
    static const QFont font = textFont(9.5, 700, 0.6);
    return font;
}
const QFont& nameFont()
{
    static const QFont font = numberFont(16, 600);
    return font;
}
const QFont& detailFont()
{
    static const QFont font = numberFont(12.5);
    return font;
}
const QFont& smallFont()
{
    static const QFont font = textFont(11.5);
    return font;
}
const QFont& headerFont()
{
    static const QFont font = textFont(11, 600, 1.6);
    return font;
}

// Measured with the font paintMarker() draws with; the extra 10 leaves 5 px on each side of the
// centred text.
int markerWidth(const QString& text) { return QFontMetrics(markerFont()).horizontalAdvance(text) + 10; }

void paintMarker(QPainter& painter, const QRect& box, const QString& text, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the frame inside the box
    // and on whole pixels: a box 40 wide is drawn from 0.5 to 39.5 and the line covers 0 to 40.
    painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.setFont(markerFont());
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

QColor withAlpha(QColor colour, double alpha)
{
    // Replaces the alpha the colour had and does not multiply it; the caller's colour is a copy
    // and stays as it was.
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

} // namespace

// The model is held by reference and must outlive the delegate.
GasAnalysisLogDelegate::GasAnalysisLogDelegate(GasAnalysisLogModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

QSize GasAnalysisLogDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An option without a width gets 400; the height does not depend on the width.
    const int width = option.rect.width() > 0 ? option.rect.width() : 400;
    if (m_model.rowAt(index.row()).kind == GasAnalysisLogModel::RowKind::day)
        return {width, kHeaderHeight};
    // Remarks alone decide between the two tile heights, so a tile that gains or loses its remarks
    // also changes its row height.
    return {width, m_model.tileText(index.row()).remarks.empty() ? kTileHeight : kTileHeightWithRemarks};
}

// Works from both ends: the print button and the time are set from the right, the role marker, the
// name and what follows it from the left. The optional rectangles stay empty for parts the tile
// does not have, and both painting and hit testing skip them.
GasAnalysisLogDelegate::TileLayout GasAnalysisLogDelegate::layoutTile(const QRect& rowRect,
                                                                      const AnalysisTileText& text) const
{
    TileLayout layout;
    int right = rowRect.right() - 12;
    if (m_model.printAvailable()) {
        layout.print = QRect(rowRect.right() - 6 - kPrintButtonSize,
                             rowRect.top() + (rowRect.height() - kPrintButtonSize) / 2, kPrintButtonSize,
                             kPrintButtonSize);
        // The time, details and remarks end just before the button; without a button they end 12
        // px before the edge.
        right = layout.print->left() - 4;
    }
    const int left = rowRect.left() + kEdge + kPadLeft;
    const int top1 = rowRect.top() + kPadTop;
    // Centres the 16 px marker in the 22 px first line, 3 px below its top.
    const int markerTop = top1 + (kLine1 - kMarkerHeight) / 2;
    layout.role = QRect(left, markerTop, markerWidth(text.role), kMarkerHeight);
    const int timeWidth = QFontMetrics(smallFont()).horizontalAdvance(text.time) + 2;
    layout.time = QRect(right - timeWidth, top1, timeWidth, kLine1);
    // QRect::right() is the last pixel inside, hence the + 1. A role marker 40 wide at 15 has its
    // right() at 54, so the name starts at 63 with 8 free pixels between them.
    const int nameLeft = layout.role.right() + 1 + 8;
    const int nameWidth = QFontMetrics(nameFont()).horizontalAdvance(text.gasName);
    layout.name = QRect(nameLeft, top1, nameWidth, kLine1);
    int x = layout.name.right() + 1 + 8;
    if (text.needsSignoff) {
        // The width is taken from the same words paintTile() draws; change both together.
        layout.signoff = QRect(x, markerTop, markerWidth(QStringLiteral("Needs sign-off")), kMarkerHeight);
        x = layout.signoff->right() + 1 + 6;
    }
    if (text.notes) {
        // The hit area is as high as the line and larger than the icon drawn in it.
        layout.notes = QRect(x, top1 + (kLine1 - kNotesHit) / 2, kNotesHit, kNotesHit);
        x = layout.notes->right() + 1;
    }
    const int top2 = top1 + kLine1 + 2;
    layout.details = QRect(left, top2, right - left, kLine2);
    layout.remarks = QRect(left, top2 + kLine2 + 2, right - left, kLine3);
    return layout;
}

// The order is part of the result: regionAt() takes the first match, so the small parts come
// before the rectangle of the whole row. A row outside the model gives an empty list.
std::vector<std::pair<QString, QRect>> GasAnalysisLogDelegate::regions(int row, const QRect& rowRect) const
{
    std::vector<std::pair<QString, QRect>> out;
    if (row < 0 || row >= m_model.rowCount())
        return out;
    const QString key = m_model.data(m_model.index(row), GasAnalysisLogModel::KeyRole).toString();
    if (m_model.rowAt(row).kind == GasAnalysisLogModel::RowKind::day) {
        out.emplace_back(key, rowRect);
        return out;
    }
    const QString id = m_model.data(m_model.index(row), GasAnalysisLogModel::IdRole).toString();
    const TileLayout layout = layoutTile(rowRect, m_model.tileText(row));
    if (layout.print)
        out.emplace_back(QStringLiteral("analysis-print-") + id, *layout.print);
    if (layout.notes)
        out.emplace_back(QStringLiteral("analysis-notes-") + id, *layout.notes);
    if (layout.signoff)
        out.emplace_back(QStringLiteral("analysis-needs-signoff-") + id, *layout.signoff);
    out.emplace_back(QStringLiteral("analysis-role-") + id, layout.role);
    out.emplace_back(key, rowRect);
    return out;
}

std::optional<QString> GasAnalysisLogDelegate::regionAt(int row, const QRect& rowRect, const QPoint& pos) const
{
    // A point on the print button also lies in the row rectangle; the button is listed earlier, so
    // its key is returned.
    for (const auto& [key, rect] : regions(row, rowRect))
        if (rect.contains(pos))
            return key;
    return std::nullopt;
}

// Draws the row completely without the base class, so the style adds no selection or hover
// background. The save and restore keep fonts and pens from reaching the next row.
void GasAnalysisLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return;
    painter->save();
    if (m_model.rowAt(index.row()).kind == GasAnalysisLogModel::RowKind::day)
        paintHeader(*painter, option, index.row());
    else
        paintTile(*painter, option, index.row());
    painter->restore();
}

void GasAnalysisLogDelegate::paintHeader(QPainter& painter, const QStyleOptionViewItem& option, int row) const
{
    const ThemePalette palette = PaletteContext::palette(option.widget);
    painter.fillRect(option.rect, toQColor(palette.surfaceRaised));
    painter.setFont(headerFont());
    painter.setPen(toQColor(palette.textSecondary));
    // The same inset as the role marker of a tile, 3 + 12 = 15, so headers and tiles line up.
    painter.drawText(option.rect.adjusted(kEdge + kPadLeft, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     m_model.dayHeaderText(row));
}

void GasAnalysisLogDelegate::paintTile(QPainter& painter, const QStyleOptionViewItem& option, int row) const
{
    const ThemePalette palette = PaletteContext::palette(option.widget);
    // Relies on paint() sending day rows to paintHeader(); this method is for rows that hold an
    // analysis.
    const model::GasAnalysis& analysis = *m_model.analysisAt(row);
    const AnalysisTileText& text = m_model.tileText(row);
    const QColor red = QColor::fromRgba(gas_colors::kRed);
    const int offset = m_model.swipeOffset(row);
    // The red covers the whole row and the card is painted over it, so only the strip the tile has
    // left stays visible: an offset of -60 uncovers the last 60 px, where the bin is.
    if (offset != 0) {
        // What a completed swipe does shows behind the tile.
        painter.fillRect(option.rect, red);
        const QRect bin(option.rect.right() - 48, option.rect.top(), 40, option.rect.height());
        paintIcon(painter, bin, AppIcon::deleteBin, Qt::white, 22);
    }
    // From here on everything is placed from the shifted rectangle, so the content moves with the
    // card.
    const QRect rect = option.rect.translated(offset, 0);
    const QColor muted = toQColor(palette.textMuted);
    const QColor primary = toQColor(palette.textPrimary);
    const QColor roleColour = analysis.gasRole == model::GasRole::diluent ? toQColor(palette.accentPrimary) : muted;

    painter.fillRect(rect, toQColor(palette.surfaceCard));
    // The role stripe and the bottom line must follow the card fill, which would cover them.
    // bottom() is the last pixel row inside, so the line stays within the tile.
    painter.fillRect(QRect(rect.left(), rect.top(), kEdge, rect.height()), roleColour);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), toQColor(palette.surfaceRaised));

    const TileLayout layout = layoutTile(rect, text);
    paintMarker(painter, layout.role, text.role, roleColour);
    painter.setFont(nameFont());
    painter.setPen(primary);
    painter.drawText(layout.name, Qt::AlignVCenter | Qt::AlignLeft, text.gasName);
    if (layout.signoff)
        paintMarker(painter, *layout.signoff, QStringLiteral("Needs sign-off"), QColor::fromRgba(gas_colors::kOrange));
    if (layout.notes)
        paintIcon(painter, *layout.notes, AppIcon::notes, muted, 15);
    painter.setFont(smallFont());
    painter.setPen(muted);
    painter.drawText(layout.time, Qt::AlignVCenter | Qt::AlignRight, text.time);

    painter.setFont(detailFont());
    painter.setPen(withAlpha(primary, 0.85));
    painter.drawText(layout.details, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(detailFont()).elidedText(text.details, Qt::ElideRight, layout.details.width()));

    if (!text.remarks.empty()) {
        painter.setFont(smallFont());
        const QFontMetrics metrics(smallFont());
        int x = layout.remarks.left();
        const QString separator = QStringLiteral(" · ");
        // x runs along the line and the loop ends at the right edge. With a separator 12 wide, a
        // first remark of 60 puts the second at 72 from the left. A remark too long for the rest
        // is elided, but x still advances by its full width, which ends the loop.
        for (std::size_t i = 0; i < text.remarks.size() && x < layout.remarks.right(); ++i) {
            if (i > 0) {
                painter.setPen(muted);
                painter.drawText(QRect(x, layout.remarks.top(), layout.remarks.right() - x, kLine3),
                                 Qt::AlignVCenter | Qt::AlignLeft, separator);
                x += metrics.horizontalAdvance(separator);
            }
            const AnalysisTileText::Item& item = text.remarks[i];
            const QRect box(x, layout.remarks.top(), layout.remarks.right() - x, kLine3);
            // A remark without a valid colour of its own is drawn muted.
            painter.setPen(item.color.isValid() ? item.color : muted);
            painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                             metrics.elidedText(item.text, Qt::ElideRight, box.width()));
            x += metrics.horizontalAdvance(item.text);
        }
    }

    if (layout.print) {
        // A tile that needs sign-off keeps a faint button that only explains.
        const bool printing = m_model.isPrinting(analysis.id);
        QColor ink = toQColor(palette.textSecondary);
        // Sign-off is tested first, so such a tile keeps its 0.35 ink even while it is printing.
        if (analysis.needsSignoff)
            ink = withAlpha(ink, 0.35);
        else if (printing)
            ink = withAlpha(muted, 0.45);
        paintIcon(painter, *layout.print, AppIcon::print, ink, 22);
    }
}

bool GasAnalysisLogDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    if (!event || !view || !index.isValid() || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Finds the part under the pointer with the rectangles painting uses; the keys are told apart
    // by their prefix, as the analysis id follows it.
    const std::optional<QString> key = regionAt(index.row(), option.rect, event->pos());
    const model::GasAnalysis* analysis = m_model.analysisAt(index.row());
    if (key && analysis) {
        if (key->startsWith(QStringLiteral("analysis-print-"))) {
            QToolTip::showText(event->globalPos(), QStringLiteral("Print label"), view);
            return true;
        }
        if (key->startsWith(QStringLiteral("analysis-notes-"))) {
            QToolTip::showText(event->globalPos(), m_model.tileText(index.row()).notes.value_or(QString()), view);
            return true;
        }
    }
    // Elsewhere on the row a tip left over from an icon is taken down, and returning true keeps
    // the event from going further.
    QToolTip::hideText();
    return true;
}

} // namespace kb::ui
