// Dives per kind of diving: one row per group with its label, a bar against
// the largest group in the group's dive-mode colour, and "count · duration".
#pragma once

#include <QColor>
#include <QWidget>

#include <vector>

#include "analysis/stats/dive_stats_aggregator.h"

namespace kb::ui {

/// The bar of one row: a faint track and the share filled in the mode colour.
class StatsModeBar : public QWidget {
    Q_OBJECT
public:
    StatsModeBar(double fraction, QColor colour, QWidget* parent = nullptr);

    [[nodiscard]] double fraction() const { return m_fraction; }
    [[nodiscard]] const QColor& colour() const { return m_colour; }
    [[nodiscard]] QSize sizeHint() const override { return {120, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction;
    QColor m_colour;
};

class StatsModeBreakdown : public QWidget {
    Q_OBJECT
public:
    /// Width of the group label column, logical pixels.
    static constexpr int kLabelWidth = 110;

    /// `totals` largest count first; an empty list draws nothing and takes no
    /// space. Row i's parts are named stats-mode-label-i, stats-mode-bar-i and
    /// stats-mode-text-i.
    explicit StatsModeBreakdown(const std::vector<analysis::ModeTotal>& totals, QWidget* parent = nullptr);

    /// "12 · 3h 5min".
    [[nodiscard]] static QString rowText(const analysis::ModeTotal& total);
};

} // namespace kb::ui
