/*
 * Shows the crosshair read-out as one of two child panels, a full list or a compact card, picked
 * by the width available. showReadout keeps the inputs and calls relayout, which fills the chosen
 * panel, hides the other and then positions it; a resize runs the same path again from the kept
 * inputs. Each panel measures its content when it is set and resizes itself, and its paintEvent
 * repeats that arithmetic. Fonts, gaps and paddings must therefore match between measuring and
 * painting.
 */
#include "ui/charts/crosshair_tooltip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "ui/charts/chart_labels.h"
#include "ui/charts/profile_chart_painter.h"
#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

constexpr double kPanelMargin = 8;
constexpr double kPanelOpacity = 0.88;
constexpr double kDividerOpacity = 0.25;

QColor faded(QColor c, double opacity)
{
    // Multiplies the alpha the colour already has, so a translucent theme colour gets fainter
    // still instead of being reset.
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

/// The full list: label and value rows in a rounded card.
class ListPanel : public QWidget {
public:
    explicit ListPanel(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("crosshairTooltipBox"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setRows(std::vector<ReadoutRow> rows)
    {
        m_rows = std::move(rows);
        const QFontMetricsF lm(labelFont()), vm(valueFont());
        double width = 0;
        double height = kPadTop + kPadBottom;
        for (const ReadoutRow& r : m_rows) {
            // A divider adds height but no width; it spans whatever the other rows need.
            if (r.divider) {
                height += kDividerHeight;
                continue;
            }
            // The label counts with its clamped box, not its full text, so a long label cannot
            // widen the card beyond the 110 px box.
            width = std::max(width, labelBoxWidth(r.label, lm) + kGap + vm.horizontalAdvance(r.value));
            height += rowHeight(lm, vm);
        }
        resize(static_cast<int>(std::ceil(width + kPadLeft + kPadRight)), static_cast<int>(std::ceil(height)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ThemePalette palette = PaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(card, faded(toQColor(palette.surfaceCard), kPanelOpacity));
        const QFont lf = labelFont(), vf = valueFont();
        const QFontMetricsF lm(lf), vm(vf);
        const QColor muted = toQColor(palette.textMuted);
        const QColor primary = toQColor(palette.textPrimary);
        double y = kPadTop;
        const double rh = rowHeight(lm, vm);
        for (const ReadoutRow& r : m_rows) {
            if (r.divider) {
                // The 1 px line sits 4 px down in a block of 9, which leaves 4 px free on either
                // side.
                p.fillRect(QRectF(kPadLeft, y + 4, width() - kPadLeft - kPadRight, 1), faded(muted, kDividerOpacity));
                y += kDividerHeight;
                continue;
            }
            const double box = labelBoxWidth(r.label, lm);
            const double mid = y + rh / 2;
            p.setFont(lf);
            p.setPen(muted);
            // A label wider than its box is shortened with an ellipsis, so it cannot run into the
            // value.
            p.drawText(QPointF(kPadLeft, mid - lm.height() / 2 + lm.ascent()),
                       lm.elidedText(r.label, Qt::ElideRight, box));
            p.setFont(vf);
            // A row without its own colour takes the theme's primary text colour.
            p.setPen(r.colour.value_or(primary));
            p.drawText(QPointF(kPadLeft + box + kGap, mid - vm.height() / 2 + vm.ascent()), r.value);
            y += rh;
        }
    }

private:
    static constexpr double kPadLeft = 10, kPadRight = 10, kPadTop = 8, kPadBottom = 8;
    static constexpr double kGap = 6;
    static constexpr double kDividerHeight = 4 + 1 + 4;

    static QFont labelFont() { return chartTextFont(10); }
    static QFont valueFont() { return chartNumberFont(11, 500); }
    static double labelBoxWidth(const QString& label, const QFontMetricsF& fm)
    {
        // A label of 25 px gets a box of 40, so its value starts at 10 + 40 + 6 = 56; one of 60 px
        // puts its value at 76. Values line up just among labels of up to 40 px.
        return std::clamp(fm.horizontalAdvance(label), 40.0, 110.0);
    }
    static double rowHeight(const QFontMetricsF& lm, const QFontMetricsF& vm)
    {
        return std::max(lm.height(), vm.height()) + 2;
    }

    std::vector<ReadoutRow> m_rows;
};

/// The compact form: depth, time and rate, then wrapped chips.
class CompactPanel : public QWidget {
public:
    explicit CompactPanel(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("crosshairTooltipBoxCompact"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setContent(ReadoutHeader header, std::vector<ReadoutChip> chips, double availableWidth)
    {
        m_header = std::move(header);
        m_chips = std::move(chips);
        // At 300 px available this is 186, which leaves 162 for the content after 12 px of padding
        // on each side. The limits of 170 and 250 take over in narrower and wider charts.
        const double maxWidth = std::clamp(availableWidth * 0.62, 170.0, 250.0);
        m_contentMax = maxWidth - kPadX * 2;
        // Needs m_header, m_chips and m_contentMax, and sets the content size that the resize
        // below reads.
        layoutContent();
        resize(static_cast<int>(std::ceil(m_contentWidth + kPadX * 2)),
               static_cast<int>(std::ceil(m_contentHeight + kPadY * 2)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ThemePalette palette = PaletteContext::palette(this);
        const QColor primary = toQColor(palette.textPrimary);
        const QColor secondary = toQColor(palette.textSecondary);
        const QColor muted = toQColor(palette.textMuted);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(card, faded(toQColor(palette.surfaceCard), kPanelOpacity));

        // Header: the depth with its unit on one baseline, then time over rate.
        const QFont depthFont = chartNumberFont(21, 600);
        // Must be the font layoutContent measures the unit with, or the time column overlaps the
        // unit or drifts away from it.
        const QFont unitFont = chartNumberFont(11, 500);
        const QFontMetricsF dm(depthFont);
        // Line height 1.0: the depth's line box is exactly its 21 px size.
        const double baseline = kPadY + (21 * kDepthLineHeight - dm.height()) / 2 + dm.ascent();
        p.setFont(depthFont);
        p.setPen(primary);
        p.drawText(QPointF(kPadX, baseline), m_header.depth);
        // A dash stands alone, without a unit.
        if (m_header.hasDepth) {
            p.setFont(unitFont);
            p.setPen(secondary);
            p.drawText(QPointF(kPadX + dm.horizontalAdvance(m_header.depth), baseline), QStringLiteral(" m"));
        }
        const QFont timeFont = chartNumberFont(11, 500);
        const QFont rateFont = chartTextFont(10);
        const QFontMetricsF tm(timeFont), rm(rateFont);
        // m_depthWidth includes the unit, and the 12 px gap is the one layoutContent counted.
        const double columnLeft = kPadX + m_depthWidth + 12;
        // When the content width was capped the rate has less room than it needs and is shortened;
        // the floor of 0 covers a depth that fills the line alone.
        const double columnWidth = std::max(0.0, kPadX + m_contentWidth - columnLeft);
        p.setFont(timeFont);
        p.setPen(primary);
        p.drawText(QPointF(columnLeft, kPadY + (11 * 1.25 - tm.height()) / 2 + tm.ascent()), m_header.time);
        p.setFont(rateFont);
        p.setPen(secondary);
        // The rate's line box begins below the time's, which is 11 * 1.25 = 13.75 px high.
        p.drawText(QPointF(columnLeft, kPadY + 11 * 1.25 + (10 * 1.25 - rm.height()) / 2 + rm.ascent()),
                   rm.elidedText(m_header.rate, Qt::ElideRight, columnWidth));

        if (m_chips.empty())
            return;
        // Seven px below the header. With its own 1 px and 7 more it fills the space chipsTop
        // reserves, so moving it means changing both.
        p.fillRect(QRectF(kPadX, kPadY + m_headerHeight + 7, m_contentWidth, 1), faded(muted, 0.25));
        const QFont chipLabel = chartTextFont(9);
        const QFont chipValue = chartNumberFont(10.5, 500);
        const QFontMetricsF cl(chipLabel), cv(chipValue);
        for (std::size_t k = 0; k < m_chips.size(); ++k) {
            const ReadoutChip& c = m_chips[k];
            // The positions run parallel to m_chips, one for each chip from layoutContent, and
            // leave out the card's padding, which is added here.
            const QPointF at = m_chipPositions[k] + QPointF(kPadX, kPadY);
            // Label and value share a baseline taken from the larger value font, so the small
            // label does not float.
            const double base = at.y() + kChipHeight / 2 - cv.height() / 2 + cv.ascent();
            const QString label = c.label + QLatin1Char(' ');
            p.setFont(chipLabel);
            p.setPen(muted);
            p.drawText(QPointF(at.x(), base), label);
            p.setFont(chipValue);
            p.setPen(c.colour.value_or(primary));
            p.drawText(QPointF(at.x() + cl.horizontalAdvance(label), base), c.value);
        }
    }

private:
    static constexpr double kPadX = 12, kPadY = 10;
    static constexpr double kDepthLineHeight = 1.0;
    static constexpr double kChipHeight = 10.5 * 1.1;

    void layoutContent()
    {
        const QFontMetricsF dm(chartNumberFont(21, 600)), um(chartNumberFont(11, 500));
        const QFontMetricsF tm(chartNumberFont(11, 500)), rm(chartTextFont(10));
        m_depthWidth =
            dm.horizontalAdvance(m_header.depth) + (m_header.hasDepth ? um.horizontalAdvance(QStringLiteral(" m")) : 0);
        const double columnWidth = std::max(tm.horizontalAdvance(m_header.time), rm.horizontalAdvance(m_header.rate));
        const double headerWidth = std::min(m_depthWidth + 12 + columnWidth, m_contentMax);
        // Time over rate takes 13.75 + 12.5 = 26.25 px, more than the 21 px of the depth, so that
        // column sets the height.
        m_headerHeight = std::max(21.0 * kDepthLineHeight, 11 * 1.25 + 10 * 1.25);

        const QFontMetricsF cl(chartTextFont(9)), cv(chartNumberFont(10.5, 500));
        m_chipPositions.clear();
        double x = 0, y = 0, widest = 0;
        bool lineHasChip = false;
        const double chipsTop = m_headerHeight + 7 + 1 + 7;
        for (const ReadoutChip& c : m_chips) {
            const double w = cl.horizontalAdvance(c.label + QLatin1Char(' ')) + cv.horizontalAdvance(c.value);
            // With room for 162, chips of 70, 70 and 50 px put two on the first line, as 70 + 12 +
            // 70 = 152, and wrap the third, as 152 + 12 + 50 = 214. The first chip of a line does
            // not wrap, so one that is too wide stays put and leaves no blank line above it.
            if (lineHasChip && x + 12 + w > m_contentMax) {
                x = 0;
                y += kChipHeight + 5;
                lineHasChip = false;
            }
            if (lineHasChip)
                x += 12;
            m_chipPositions.emplace_back(x, chipsTop + y);
            x += w;
            // x now ends at the chip's right edge without a trailing gap, so it is the width of
            // the line so far.
            widest = std::max(widest, x);
            lineHasChip = true;
        }
        m_contentWidth = std::min(std::max(headerWidth, widest), m_contentMax);
        // y is the top of the last chip line relative to chipsTop, so one more chip height closes
        // the card.
        m_contentHeight = m_chips.empty() ? m_headerHeight : chipsTop + y + kChipHeight;
    }

    ReadoutHeader m_header;
    std::vector<ReadoutChip> m_chips;
    std::vector<QPointF> m_chipPositions;
    double m_contentMax = 0;
    double m_contentWidth = 0;
    double m_contentHeight = 0;
    double m_headerHeight = 0;
    double m_depthWidth = 0;
};

} // namespace

CrosshairTooltip::CrosshairTooltip(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("crosshairTooltip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Both panels are children of the tooltip, which deletes them, and both start hidden until
    // relayout picks one.
    m_list = new ListPanel(this);
    m_compact = new CompactPanel(this);
    m_list->hide();
    m_compact->hide();
}

QWidget* CrosshairTooltip::panel() const
{
    // Asks whether the panel would show if the tooltip did, so the answer holds while the tooltip
    // or a window above it is hidden.
    if (m_list->isVisibleTo(this))
        return m_list;
    if (m_compact->isVisibleTo(this))
        return m_compact;
    return nullptr;
}

void CrosshairTooltip::showReadout(ReadoutInputs inputs, double crosshairX)
{
    // Kept so that resizeEvent can lay the read-out out again, perhaps in the other form.
    m_inputs = std::move(inputs);
    m_crosshairX = crosshairX;
    relayout();
}

void CrosshairTooltip::clearReadout()
{
    // Hiding the panels alone would not be enough: the next resize would bring the old read-out
    // back.
    m_inputs.reset();
    m_list->hide();
    m_compact->hide();
}

void CrosshairTooltip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_inputs)
        relayout();
}

void CrosshairTooltip::relayout()
{
    // Inputs without samples hide both panels but stay stored.
    if (!m_inputs || !crosshair_readout::sampleIndex(*m_inputs)) {
        m_list->hide();
        m_compact->hide();
        return;
    }
    const double available = width();
    QWidget* shown = nullptr;
    if (crosshair_readout::usesFullList(available)) {
        // The cast holds because the constructor makes m_list a ListPanel. The rows go in before
        // the panel is placed, since setRows changes the width and height used below.
        static_cast<ListPanel*>(m_list)->setRows(crosshair_readout::listRows(*m_inputs));
        shown = m_list;
        m_compact->hide();
    } else {
        static_cast<CompactPanel*>(m_compact)->setContent(crosshair_readout::compactHeader(*m_inputs),
                                                          crosshair_readout::compactChips(*m_inputs), available);
        shown = m_compact;
        m_list->hide();
    }
    // The panel keeps inside the plot: the depth labels on the left and the
    // ppO2 labels on the right stay readable beside it.
    const bool right = crosshair_readout::sitsRight(m_crosshairX, available);
    // The right-hand position counts back from the plot's edge by the panel's fresh width. With an
    // inset of 44, a tooltip 800 wide and a panel of 150 give 800 - 44 - 4 - 150 = 602; on the
    // left an inset of 40 gives 44.
    const int x = right ? static_cast<int>(std::lround(available - ProfileChartPainter::kPlotRight - kPanelMargin / 2)) -
            shown->width()
                        : static_cast<int>(ProfileChartPainter::kPlotLeft + kPanelMargin / 2);
    // Centred vertically; a panel taller than the tooltip gets a negative y and loses as much at
    // the top as at the bottom.
    shown->move(x, (height() - shown->height()) / 2);
    shown->show();
    shown->update();
}

} // namespace kb::ui
