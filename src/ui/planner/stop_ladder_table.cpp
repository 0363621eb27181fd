#include "ui/planner/stop_ladder_table.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <array>
#include <cmath>

#include "analysis/planner/stop_ladder.h"
#include "ui/charts/chart_colors.h"
#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"
#include "ui/watermark/background_watermark.h"

namespace kb::ui {

namespace {

struct Column {
    const char* header;
    int weight;
    std::string analysis::StopLadderLine::*cell;
};

const std::array<Column, 8> kColumns{{
    {"DEPTH", 3, &analysis::StopLadderLine::depth},
    {"T", 2, &analysis::StopLadderLine::stopTime},
    {"RT", 2, &analysis::StopLadderLine::runTime},
    {"GAS", 4, &analysis::StopLadderLine::gas},
    {"PPO2", 2, &analysis::StopLadderLine::ppo2},
    {"END", 2, &analysis::StopLadderLine::end},
    {"\u03C1 g/L", 2, &analysis::StopLadderLine::density},
    {"VOL", 1, &analysis::StopLadderLine::volume},
}};

static_assert(kColumns.size() == StopLadderTable::kColumnCount);
constexpr int kTotalWeight = 18;
constexpr int kPadding = 4;
constexpr double kFadeWidth = 14;
/// The smallest a cell's text is drawn to fit (of the cell font's size).
constexpr double kSmallestShrink = 0.7;
/// The density column (the seventh of kColumns) reads in its band's colour.
constexpr std::size_t kDensityColumn = 6;
/// Distinct cell texts kept between ladders: several long ladders' worth.
constexpr std::size_t kCellCacheLimit = 4096;

QColor argb(std::uint32_t value) { return QColor::fromRgba(value); }

using ColumnEdges = std::array<double, StopLadderTable::kColumnCount + 1>;

/// Left and right edge of every column at `width`, split by weight, unless a
/// column's widest text (`needed`) would not fit its share: then every column
/// first gets the room its widest text needs, so that a five-figure volume or
/// a long mix reads whole, and what is left is shared by weight; where even
/// that is too wide the room goes in proportion to what each column needs.
ColumnEdges edgesAt(double width, const std::array<double, kColumns.size()>& needed)
{
    ColumnEdges edges{};
    int weights = 0;
    bool fits = true;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        edges[i] = width * weights / kTotalWeight;
        weights += kColumns[i].weight;
        fits = fits && needed[i] <= width * weights / kTotalWeight - edges[i];
    }
    edges.back() = width;
    if (fits)
        return edges;
    double total = 0;
    for (const double n : needed)
        total += n;
    const double spare = std::max(0.0, width - total);
    const double scale = total > width ? width / total : 1.0;
    for (std::size_t i = 0; i < kColumns.size(); ++i)
        edges[i + 1] = edges[i] + needed[i] * scale + spare * kColumns[i].weight / kTotalWeight;
    edges.back() = width;
    return edges;
}

/// One line, centred; a text wider than its cell starts at the left and fades
/// out towards the cell's end instead of running into the next column. With
/// `shrinkToFit` a text a little too wide is drawn smaller instead, whole.
void drawCell(QPainter& painter, const QRectF& cell, double top, const QStaticText& text, double textWidth,
              const QColor& colour, bool shrinkToFit = false)
{
    if (textWidth <= cell.width()) {
        painter.setPen(colour);
        painter.drawStaticText(QPointF(cell.left() + (cell.width() - textWidth) / 2, top), text);
        return;
    }
    const double scale = (cell.width() - 2) / textWidth;
    if (shrinkToFit && scale >= kSmallestShrink) {
        const double height = text.size().height();
        painter.save();
        painter.setPen(colour);
        painter.translate(cell.left() + 1, top + height * (1 - scale) / 2);
        painter.scale(scale, scale);
        painter.drawStaticText(QPointF(0, 0), text);
        painter.restore();
        return;
    }
    QLinearGradient fade(cell.right() - kFadeWidth, 0, cell.right(), 0);
    QColor clear = colour;
    clear.setAlpha(0);
    fade.setColorAt(0, colour);
    fade.setColorAt(1, clear);
    painter.save();
    painter.setClipRect(cell);
    painter.setPen(QPen(QBrush(fade), 1));
    painter.drawStaticText(QPointF(cell.left(), top), text);
    painter.restore();
}

} // namespace

StopLadderTable::StopLadderTable(std::vector<analysis::AscentStop> legs, std::chrono::seconds startRunTime,
                                 std::uint32_t severeColour, std::uint32_t marginalColour, std::uint32_t switchColour,
                                 QWidget* parent)
    : QWidget(parent)
    , m_severe(severeColour)
    , m_marginal(marginalColour)
    , m_switch(switchColour)
    , m_headerFont(textFont(10, 500, 0.6))
    , m_cellFont(numberFont(13))
{
    setObjectName(QStringLiteral("stop-ladder"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Figures a diver reads row by row: the watermark's hull never runs
    // through them.
    keepClearOfWatermark(*this);
    for (const Column& column : kColumns) {
        const QString text = QString::fromUtf8(column.header);
        Cell cell = measured(text, m_headerFont);
        // Headers are laid out once per table, so they keep the font's
        // advance: the letter-spaced header font's layout can come out a
        // pixel wider, which would move the centred text.
        cell.width = QFontMetricsF(m_headerFont, this).horizontalAdvance(text);
        m_headerCells.push_back(std::move(cell));
    }
    setLegs(legs, startRunTime);
}

void StopLadderTable::setLegs(const std::vector<analysis::AscentStop>& legs, std::chrono::seconds startRunTime)
{
    std::vector<analysis::StopLadderLine> lines = analysis::buildStopLadder(legs, startRunTime);
    const std::size_t oldRows = m_lines.size();
    if (m_cellCache.size() > kCellCacheLimit)
        m_cellCache.clear();
    std::vector<Cell> cells;
    cells.reserve(lines.size() * kColumns.size());
    // What each column needs is taken from the widths the cells carry: a
    // cell is measured only when its text is new to the cache.
    std::array<double, kColumns.size()> needed{};
    for (std::size_t c = 0; c < kColumns.size(); ++c)
        needed[c] = m_headerCells[c].width;
    for (std::size_t r = 0; r < lines.size(); ++r) {
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            const std::string& text = lines[r].*kColumns[c].cell;
            // A row that kept its place and its text keeps its laid-out cell.
            if (r < oldRows && m_lines[r].*kColumns[c].cell == text)
                cells.push_back(m_cells[r * kColumns.size() + c]);
            else
                cells.push_back(cellFor(text));
            needed[c] = std::max(needed[c], cells.back().width);
        }
    }
    for (double& n : needed)
        n += 2 * kPadding;
    if (needed != m_columnNeeded) {
        m_columnNeeded = needed;
        m_edgesWidth = -1;
    }
    m_lines = std::move(lines);
    m_cells = std::move(cells);
    if (m_lines.size() != oldRows)
        updateGeometry();
    update();
}

const StopLadderTable::Cell& StopLadderTable::cellFor(const std::string& text)
{
    const auto found = m_cellCache.find(text);
    if (found != m_cellCache.end())
        return found->second;
    return m_cellCache.emplace(text, measured(QString::fromStdString(text), m_cellFont)).first->second;
}

StopLadderTable::Cell StopLadderTable::measured(const QString& text, const QFont& font)
{
    QStaticText staticText(text);
    staticText.setTextFormat(Qt::PlainText);
    staticText.setPerformanceHint(QStaticText::AggressiveCaching);
    staticText.prepare(QTransform(), font);
    // The width of the layout just made: measuring the text again with the
    // font's metrics would shape it a second time for the same figure (the
    // cells' number font has no letter spacing, so the two agree).
    return Cell{staticText, staticText.size().width()};
}

std::optional<std::uint32_t> StopLadderTable::rowTint(std::size_t index) const
{
    if (index >= m_lines.size())
        return std::nullopt;
    if (isDanger(index))
        return (0x38u << 24) | (kLadderDangerColour & 0x00FFFFFFu);
    return analysis::stopLadderRowTint(m_lines[index], m_severe, m_marginal, m_switch);
}

bool StopLadderTable::isHypoxic(std::size_t index) const { return index < m_lines.size() && m_lines[index].hypoxic; }

bool StopLadderTable::isDanger(std::size_t index) const { return index < m_lines.size() && m_lines[index].danger(); }

std::optional<QRgb> StopLadderTable::densityColour(std::size_t index) const
{
    if (index >= m_lines.size() || m_lines[index].densityBand == analysis::DensityBand::green)
        return std::nullopt;
    return chart_colors::bandColor(m_lines[index].densityBand).rgba();
}

int StopLadderTable::headerHeight() const
{
    return kPadding + static_cast<int>(std::ceil(QFontMetricsF(m_headerFont).height())) + kPadding + 1;
}

const std::array<double, StopLadderTable::kColumnCount + 1>& StopLadderTable::columnEdges() const
{
    if (m_edgesWidth != width()) {
        m_edges = edgesAt(width(), m_columnNeeded);
        m_edgesWidth = width();
    }
    return m_edges;
}

bool StopLadderTable::readsWhole(std::size_t row, std::size_t column) const
{
    if (row >= m_lines.size() || column >= kColumns.size())
        return false;
    const auto& edges = columnEdges();
    const double room = edges[column + 1] - edges[column];
    const double textWidth = m_cells[row * kColumns.size() + column].width;
    return textWidth <= room || (room - 2) / textWidth >= kSmallestShrink;
}

int StopLadderTable::rowHeight() const
{
    return kPadding + static_cast<int>(std::ceil(QFontMetricsF(m_cellFont).height())) + kPadding + 1;
}

QSize StopLadderTable::sizeHint() const
{
    return {520, headerHeight() + rowHeight() * static_cast<int>(m_lines.size())};
}

QSize StopLadderTable::minimumSizeHint() const { return {280, sizeHint().height()}; }

void StopLadderTable::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const ThemePalette& palette = PaletteContext::palette(this);
    const QColor muted = toQColor(palette.textMuted);
    const QColor primary = toQColor(palette.textPrimary);
    const QColor border = toQColor(palette.border);
    const QColor grid = toQColor(palette.chartGrid);
    const auto& edges = columnEdges();

    const int header = headerHeight();
    painter.setFont(m_headerFont);
    const double headerTop = kPadding;
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        const QRectF cell(edges[c], 0, edges[c + 1] - edges[c], header - 1);
        drawCell(painter, cell, headerTop, m_headerCells[c].text, m_headerCells[c].width, muted);
    }
    painter.fillRect(QRect(0, header - 1, width(), 1), border);

    painter.setFont(m_cellFont);
    const int rowH = rowHeight();
    for (std::size_t r = 0; r < m_lines.size(); ++r) {
        const int top = header + static_cast<int>(r) * rowH;
        if (top > event->rect().bottom() || top + rowH < event->rect().top())
            continue;
        if (const std::optional<std::uint32_t> tint = rowTint(r))
            painter.fillRect(QRect(0, top, width(), rowH - 1), argb(*tint));
        const double textTop = top + kPadding;
        const QColor ink = isDanger(r) ? argb(kLadderDangerColour) : primary;
        // The density reads in the colour of its band wherever it leaves the
        // green one, as the plan's "ρ max" and the dive's tiles do.
        const std::optional<QRgb> densityInk = densityColour(r);
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            const Cell& text = m_cells[r * kColumns.size() + c];
            const QRectF cell(edges[c], top, edges[c + 1] - edges[c], rowH - 1);
            const QColor colour = c == kDensityColumn && densityInk ? QColor::fromRgba(*densityInk) : ink;
            // A figure drawn a little smaller reads better than one faded out.
            drawCell(painter, cell, textTop, text.text, text.width, colour, true);
        }
        painter.fillRect(QRect(0, top + rowH - 1, width(), 1), grid);
    }
}

void StopLadderTable::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui
