// Dives per year or per month as columns: oldest period on the left, each
// column the dive count, a bar scaled to the busiest period and the period's
// short label ('24 for a year, "Mar" for a month). A period with a single
// dive beside a busy one still shows a sliver.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

#include "analysis/stats/dive_stats_aggregator.h"

class QScrollArea;

namespace kb::ui {

class StatsBarChart : public QWidget {
    Q_OBJECT
public:
    /// Height of the chart's box, logical pixels.
    static constexpr int kBoxHeight = 104;
    /// The smallest and largest share of the bar area a bar takes.
    static constexpr double kMinBarFraction = 0.04;
    static constexpr double kMaxBarFraction = 1.0;
    /// Bar width as a share of its column.
    static constexpr double kBarWidthFraction = 0.62;
    static constexpr int kColumnWidth = 44;

    struct Column {
        QString countText;
        QString label;
        double fraction = 0; ///< bar height as a share of the bar area
    };

    /// `periods` newest first, as the statistics list them; an empty list
    /// draws nothing and takes no space.
    explicit StatsBarChart(std::vector<analysis::PeriodStat> periods, QWidget* parent = nullptr);

    /// The columns left to right (oldest first).
    [[nodiscard]] const std::vector<Column>& columns() const { return m_columns; }
    /// The bar of column `index` in the coordinates of the column canvas.
    [[nodiscard]] QRectF barRect(int index) const;
    /// The height of the area a full bar fills.
    [[nodiscard]] static double barAreaHeight();

    /// count / scale, held between 4 % and 100 %; the scale is at least 1.
    [[nodiscard]] static double barFraction(std::int64_t count, std::int64_t scale);
    /// '24 for 2024 (two digits, '05 for 2005), "Mar" for a month.
    [[nodiscard]] static QString periodLabel(const analysis::PeriodStat& period);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::vector<Column> m_columns;
    QScrollArea* m_scroll = nullptr;
};

/// "Jan" .. "Dec" for 1..12, English whatever the locale; empty otherwise.
[[nodiscard]] QString shortMonthName(int month);

} // namespace kb::ui
