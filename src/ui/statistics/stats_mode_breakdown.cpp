/*
 * Lists dives per kind of diving, one grid row each: a label, a proportional bar, and the count
 * with the total time. The breakdown works out each bar's fraction and colour while it is built;
 * the bar widget then only clamps the fraction and paints a filled pill over a full-width track.
 * An empty list builds no grid and takes no space.
 */
#include "ui/statistics/stats_mode_breakdown.h"

#include <QGridLayout>
#include <QPainter>

#include <algorithm>

#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/util/formatting.h"

namespace kb::ui {
namespace {
constexpr double kBreakdownTextPixels = 13;
constexpr int kRowGap = 10;
constexpr int kBarHeight = 8;
} // namespace

StatsModeBar::StatsModeBar(double fraction, QColor colour, QWidget* parent)
    : QWidget(parent)
    , m_fraction(std::clamp(fraction, 0.0, 1.0))
    , m_colour(std::move(colour))
{
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatsModeBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double radius = height() / 2.0;
    p.setBrush(ColorRef(&ThemePalette::chartGrid).resolve(this));
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    if (m_fraction > 0) {
        p.setBrush(m_colour);
        // The fill is at least as wide as the bar is high, so its ends stay round: 2 % of 200
        // pixels would be 4, but 8 are drawn. A fraction of 0 leaves the bare track.
        p.drawRoundedRect(QRectF(0, 0, std::max(width() * m_fraction, static_cast<double>(height())), height()), radius,
                          radius);
    }
}

QString StatsModeBreakdown::rowText(const analysis::ModeTotal& total)
{
    return QString::number(total.count) + QStringLiteral(" · ") + formatDuration(total.secs);
}

StatsModeBreakdown::StatsModeBreakdown(const std::vector<analysis::ModeTotal>& totals, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("stats-mode-breakdown"));
    if (totals.empty()) {
        setFixedSize(0, 0);
        return;
    }
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(kRowGap);
    // Only the bar column stretches, so the bars take whatever width the labels and figures leave.
    grid->setColumnStretch(1, 1);
    // The first total sets the full length, so the list is expected with its largest count first:
    // 40 then 10 gives 1.0 and 0.25. A later count above the first would be clamped to a full bar
    // and look equal to it. When the first count is 0, all fractions become 0 instead of dividing
    // by it.
    const std::int64_t scale = totals.front().count;
    for (int i = 0; i < static_cast<int>(totals.size()); ++i) {
        const analysis::ModeTotal& total = totals[static_cast<std::size_t>(i)];
        const QString index = QString::number(i);
        auto* label = new PaintedLabel(QString::fromStdString(total.label), textFont(kBreakdownTextPixels, 500),
                                       &ThemePalette::textPrimary, this);
        label->setObjectName(QStringLiteral("stats-mode-label-") + index);
        label->setFixedWidth(kLabelWidth);
        const double fraction = scale > 0 ? static_cast<double>(total.count) / static_cast<double>(scale) : 0.0;
        auto* bar = new StatsModeBar(fraction, diveModeColor(total.rep), this);
        bar->setObjectName(QStringLiteral("stats-mode-bar-") + index);
        auto* text = new PaintedLabel(rowText(total), numberFont(kBreakdownTextPixels - 1), &ThemePalette::textSecondary, this);
        text->setObjectName(QStringLiteral("stats-mode-text-") + index);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, i, 0);
        grid->addWidget(bar, i, 1, Qt::AlignVCenter);
        grid->addWidget(text, i, 2);
    }
}

} // namespace kb::ui
