/*
 * Draws dive counts as a row of columns on a card that scrolls sideways when they do not fit. The
 * constructor turns the periods into ready text and bar fractions once, then hands itself to a
 * canvas child, which asks it for the columns and each bar's rectangle at every paint. The chart
 * paints only the card behind; bars and text belong to the canvas. Columns must be filled before
 * the canvas is made, because it fixes its width from their number.
 */
#include "ui/statistics/stats_bar_chart.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <array>

#include "ui/components/app_card.h"
#include "ui/components/component_style.h"

namespace kb::ui {
namespace {

constexpr int kBoxPadding = 8;
constexpr int kTextLine = 14;
constexpr int kTextGap = 2;
constexpr double kTextPixels = 11;
constexpr double kBarRadius = 3;

constexpr int canvasHeight() { return StatsBarChart::kBoxHeight - 2 * kBoxPadding; }

// The painted columns; the chart scrolls it sideways when the periods do not
// fit.
class BarCanvas : public QWidget {
public:
    // Keeps a reference to the chart and takes its width from the columns present now: 12 periods
    // give 12 * 44 = 528 pixels. Columns added later would not widen it.
    BarCanvas(const StatsBarChart& chart, QWidget* parent)
        : QWidget(parent)
        , m_chart(chart)
    {
        setObjectName(QStringLiteral("stats-bar-canvas"));
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(static_cast<int>(chart.columns().size()) * StatsBarChart::kColumnWidth, canvasHeight());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor bar = ColorRef(&ThemePalette::accentPrimary).resolve(this);
        const QColor count = ColorRef(&ThemePalette::textSecondary).resolve(this);
        const QColor label = ColorRef(&ThemePalette::textMuted).resolve(this);
        const QFont countFont = numberFont(kTextPixels, 600);
        const QFont labelFont = textFont(kTextPixels);
        const auto& columns = m_chart.columns();
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            const QRectF r = m_chart.barRect(i);
            QPainterPath path;
            // The rounded shape reaches 3 pixels below the bar and the clip cuts that part off, so
            // only the top corners look round and the foot stays flat.
            path.addRoundedRect(r.adjusted(0, 0, 0, kBarRadius), kBarRadius, kBarRadius);
            p.save();
            p.setClipRect(r);
            p.fillPath(path, bar);
            p.restore();

            const double x = i * StatsBarChart::kColumnWidth;
            p.setFont(countFont);
            p.setPen(count);
            // The count sits just above its bar. A full bar has its top at 16, so this rectangle
            // starts at 16 - 2 - 14 = 0, the upper edge of the canvas.
            const QRectF countRect(x, r.top() - kTextGap - kTextLine, StatsBarChart::kColumnWidth, kTextLine);
            p.drawText(countRect, Qt::AlignHCenter | Qt::AlignBottom, columns[i].countText);
            p.setFont(labelFont);
            p.setPen(label);
            const QRectF labelRect(x, canvasHeight() - kTextLine, StatsBarChart::kColumnWidth, kTextLine);
            p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignVCenter, columns[i].label);
        }
    }

private:
    const StatsBarChart& m_chart;
};

} // namespace

QString shortMonthName(int month)
{
    static const std::array<const char*, 12> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month < 1 || month > 12)
        return {};
    return QString::fromLatin1(names[static_cast<std::size_t>(month - 1)]);
}

// 10 against 40 gives 0.25, while 1 against 50 gives 0.02 and is lifted to 0.04. A count of 0 gets
// 0.04 too, and a scale below 1 is taken as 1, which rules out a division by zero.
double StatsBarChart::barFraction(std::int64_t count, std::int64_t scale)
{
    const double s = static_cast<double>(std::max<std::int64_t>(scale, 1));
    return std::clamp(static_cast<double>(count) / s, kMinBarFraction, kMaxBarFraction);
}

QString StatsBarChart::periodLabel(const analysis::PeriodStat& period)
{
    if (period.month)
        return shortMonthName(*period.month);
    // A C++ remainder keeps the sign of the year, so adding 100 and reducing again holds the
    // result in 0..99: 2005 gives 5, and -1 gives 99.
    const std::int64_t twoDigits = ((period.year % 100) + 100) % 100;
    return QStringLiteral("'%1").arg(twoDigits, 2, 10, QLatin1Char('0'));
}

// The canvas is 104 - 2 * 8 = 88 high, which leaves 88 - 2 * 16 = 56 for a full bar and 2.24 for
// the smallest.
double StatsBarChart::barAreaHeight()
{
    // Count line above, label line below, a small gap on each side of the bar.
    return canvasHeight() - 2.0 * (kTextLine + kTextGap);
}

StatsBarChart::StatsBarChart(std::vector<analysis::PeriodStat> periods, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("stats-bar-chart"));
    if (periods.empty()) {
        setFixedSize(0, 0);
        return;
    }
    std::int64_t scale = 1;
    for (const auto& period : periods)
        scale = std::max(scale, period.count);
    // Walking the newest-first list backwards puts the oldest period at index 0, the left edge.
    // The scale must be final here, hence the separate loop before.
    for (auto it = periods.rbegin(); it != periods.rend(); ++it)
        m_columns.push_back(Column{QString::number(it->count), periodLabel(*it), barFraction(it->count, scale)});

    setFixedHeight(kBoxHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("stats-bar-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(new BarCanvas(*this, m_scroll));
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    layout->addWidget(m_scroll);
    // The newest periods are the interesting ones: start scrolled to them.
    QTimer::singleShot(0, m_scroll, [scroll = m_scroll] {
        // The scroll range is settled only after layout, so the jump waits for the event loop;
        // with the scroll area as context, it is dropped if that is destroyed first.
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    });
}

// Bars share a foot at 88 - 14 - 2 = 72 and grow upwards from it. Each is 44 * 0.62 = 27.28 wide,
// centred 8.36 in from its column's left edge.
QRectF StatsBarChart::barRect(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_columns.size()))
        return {};
    const double area = barAreaHeight();
    const double height = area * m_columns[static_cast<std::size_t>(index)].fraction;
    const double width = kColumnWidth * kBarWidthFraction;
    const double left = index * kColumnWidth + (kColumnWidth - width) / 2.0;
    const double bottom = canvasHeight() - kTextLine - kTextGap;
    return QRectF(left, bottom - height, width, height);
}

QSize StatsBarChart::sizeHint() const
{
    if (m_columns.empty())
        return {0, 0};
    return {static_cast<int>(m_columns.size()) * kColumnWidth + 2 * kBoxPadding, kBoxHeight};
}

void StatsBarChart::paintEvent(QPaintEvent*)
{
    if (m_columns.empty())
        return;
    QPainter p(this);
    QColor faint = ColorRef(&ThemePalette::surfaceCard).resolve(this);
    paintComponentBox(p, rect(), &faint, nullptr);
}

void StatsBarChart::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui
