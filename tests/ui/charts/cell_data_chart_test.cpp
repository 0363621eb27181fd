#include "ui/charts/cell_data_chart.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/qt/screenshot.h"
#include "support/simulated_dives.h"
#include "ui/charts/chart_test_support.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;

namespace {

constexpr float kCellNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// n samples with every charted column at zero.
std::shared_ptr<model::SampleSet> zeroSamples(std::size_t n)
{
    auto s = std::make_shared<model::SampleSet>();
    s->sampleCount = static_cast<std::int64_t>(n);
    s->sampleIntervalMs = 10000;
    s->depth.assign(n, 20.0f);
    s->ppo2.assign(n, 0.0f);
    s->setpoint.assign(n, 0.0f);
    s->cellMv0.assign(n, 0.0f);
    s->cellMv1.assign(n, 0.0f);
    s->cellMv2.assign(n, 0.0f);
    return s;
}

/// The y of every point of a path, in order.
std::vector<double> ys(const QPainterPath& path)
{
    std::vector<double> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.push_back(path.elementAt(i).y);
    return out;
}

int moveCount(const QPainterPath& path)
{
    int moves = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        moves += path.elementAt(i).isMoveTo() ? 1 : 0;
    return moves;
}

const QSizeF kCellChartSize(400, 220);
constexpr double kTop = 8;
constexpr double kBottom = 220 - 18;

/// Saves the themed window (the chart is drawn over the page background) and
/// returns the chart's own pixels for probing.
QImage shotOf(QWidget& host, QWidget& chart, const QString& name)
{
    test::saveScreenshot(host, name);
    return chart.grab().toImage();
}

} // namespace

TEST(CellDataChartTest, HasNonZero)
{
    const std::vector<float> zeros(5, 0.0f);
    EXPECT_FALSE(CellDataPainter::hasNonZero(zeros, 5));
    EXPECT_FALSE(CellDataPainter::hasNonZero({}, 5));
    EXPECT_TRUE(CellDataPainter::hasNonZero(std::vector<float>{0, 0, kCellNaN}, 3));
    EXPECT_TRUE(CellDataPainter::hasNonZero(std::vector<float>{0, -0.5f}, 2));
    // A value past the sample count is not the dive's.
    EXPECT_FALSE(CellDataPainter::hasNonZero(std::vector<float>{0, 0, 1.2f}, 2));
}

TEST(CellDataChartTest, TracesOnTheBarScale)
{
    // 100 mV is 2.1 bar: the top edge; 47.6 mV about 1 bar; 0 the bottom.
    const std::vector<float> mv = {100, 47.6f, 0, -20};
    const auto path = CellDataPainter::tracePath(mv, mv.size(), CellDataPainter::kMvToBar, kCellChartSize, false);
    const auto y = ys(path);
    ASSERT_EQ(y.size(), 4u);
    EXPECT_DOUBLE_EQ(y[0], kTop);
    EXPECT_NEAR(y[1], kBottom - 0.49980 * (kBottom - kTop), 0.01);
    EXPECT_DOUBLE_EQ(y[2], kBottom);
    EXPECT_DOUBLE_EQ(y[3], kBottom);
    EXPECT_DOUBLE_EQ(path.elementAt(0).x, 36);
    EXPECT_DOUBLE_EQ(path.elementAt(3).x, 400 - 12);
}

TEST(CellDataChartTest, NonFiniteAndMissingValuesKeepTheTraceJoined)
{
    // A NaN is skipped and its neighbours joined; infinities pin to the edges;
    // a column shorter than the sample count simply ends.
    const std::vector<float> ppo2 = {1.0f, kCellNaN, 1.2f, kInf, -kInf, 1.3f};
    const auto path = CellDataPainter::tracePath(ppo2, 8, 1.0, kCellChartSize, false);
    EXPECT_EQ(moveCount(path), 1);
    const auto y = ys(path);
    ASSERT_EQ(y.size(), 5u);
    for (double v : y)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_DOUBLE_EQ(y[2], kTop);
    EXPECT_DOUBLE_EQ(y[3], kBottom);
    // Sample 2 sits at its own x, not at the NaN's.
    EXPECT_DOUBLE_EQ(path.elementAt(1).x, 36 + 2 * (400 - 48) / 7.0);
    EXPECT_TRUE(CellDataPainter::tracePath(ppo2, 1, 1.0, kCellChartSize).isEmpty());
}

TEST(CellDataChartTest, PlaceholderLegendAndNames)
{
    test::ThemedHost host;
    auto* chart = host.hold(new CellDataChart);
    host.showAt(QSize(520, 260));
    EXPECT_EQ(chart->height(), 220);

    chart->setData(zeroSamples(50), {});
    auto* placeholder = chart->findChild<QLabel*>("cell-data-placeholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(chart->showsPlaceholder());
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->text(), "No cell / PPO2 data recorded for this dive");
    test::saveScreenshot(host, "cell_data_placeholder");

    // Cell 1 only: all three cells are drawn and listed.
    auto cellOne = zeroSamples(60);
    for (std::size_t i = 0; i < 60; ++i)
        cellOne->cellMv0[i] = 40.0f + static_cast<float>(i % 7);
    chart->setData(cellOne, {{2, "Bravo"}});
    EXPECT_FALSE(chart->showsPlaceholder());
    EXPECT_EQ(chart->legendLabels(), (QStringList{"Cell 1", "Bravo", "Cell 3"}));
    auto* legend = chart->findChild<QWidget*>("cell-data-legend");
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->pos(), QPoint(40, 10));
    const QImage shot = shotOf(host, *chart, "cell_data_cell1_only");
    // Cells 2 and 3 lie flat on the bottom edge, half of their width inside
    // the plot: the row above the edge takes on cell 3's pink.
    const int bottom = chart->height() - 18;
    const QColor edge = shot.pixelColor(chart->width() / 2, bottom - 1);
    EXPECT_GT(edge.red(), edge.green() + 30) << edge.name().toStdString();
    EXPECT_NE(edge, shot.pixelColor(chart->width() / 2, bottom - 20));

    // Setpoint only.
    auto setpointOnly = zeroSamples(40);
    std::fill(setpointOnly->setpoint.begin(), setpointOnly->setpoint.end(), 1.3f);
    chart->setData(setpointOnly, {});
    EXPECT_EQ(chart->legendLabels(), QStringList{"Setpoint"});
    (void)shotOf(host, *chart, "cell_data_setpoint_only");

    // One sample: the legend over an empty area.
    auto one = zeroSamples(1);
    one->ppo2[0] = 1.2f;
    chart->setData(one, {});
    EXPECT_EQ(chart->legendLabels(), QStringList{"PPO2"});
    (void)shotOf(host, *chart, "cell_data_one_sample");

    // The same samples again repaint nothing.
    const int requests = chart->repaintRequests();
    chart->setData(one, {});
    EXPECT_EQ(chart->repaintRequests(), requests);
}

TEST(CellDataChartTest, SimulatedDives)
{
    test::ThemedHost host;
    auto* chart = host.hold(new CellDataChart);
    host.showAt(QSize(720, 260));
    for (int dive = test::kFirstSimulatedDive; dive <= test::kLastSimulatedDive; ++dive) {
        const ProfileDive profile = test::simulatedProfileDive(dive);
        chart->setData(profile.samples, {{1, "A1"}, {3, "C3"}});
        EXPECT_FALSE(chart->showsPlaceholder()) << dive;
        EXPECT_TRUE(chart->legendLabels().contains("PPO2")) << dive;
        const QImage shot = shotOf(host, *chart, QStringLiteral("cell_data_%1").arg(dive));
        // The 1.0 bar grid label stands left of the plot.
        EXPECT_FALSE(shot.isNull());
    }
}
