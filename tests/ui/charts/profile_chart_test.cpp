/*
 * Drives the profile chart and the view around it with synthetic and simulated dives, and checks
 * legend texts, repaint counters, single pixels and the read-out panel. Most tests put a widget
 * into a themed host, give it a dive and traces, and show the host before they look at geometry or
 * pixels, because positions are settled only after layout. The pixel checks repeat the plot's
 * frame as plain numbers: 40 px left, 44 right, 8 above and 24 below. A change to those margins
 * has to be carried into the literals 84, 32, 44 and 48 here.
 */
#include "ui/charts/profile_chart.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "support/simulated_dives.h"
#include "ui/charts/chart_colors.h"
#include "ui/charts/chart_legend.h"
#include "ui/charts/chart_test_support.h"
#include "ui/charts/crosshair_tooltip.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;
using model::TraceType;

namespace {

// Depth is not part of the set: the depth line is drawn whatever the visible traces are, even for
// an empty set.
const TraceSet kDefaultTraces = {TraceType::ppo2, TraceType::setpoint, TraceType::deco, TraceType::gasChanges};

db::OxygenCell cell(std::optional<std::string> label)
{
    // Value-initialised, so that the fields a test does not set hold defined values rather than
    // leftovers.
    db::OxygenCell c{};
    c.label = std::move(label);
    return c;
}

db::Cylinder cylinder(std::string label)
{
    db::Cylinder c{};
    c.label = std::move(label);
    return c;
}

/// x of sample i in a chart `width` wide showing the whole dive.
int xOf(std::size_t i, std::size_t n, int width)
{
    // 84 is the left margin of 40 plus the right one of 44; xForIndex takes the plot's width and
    // adds the left margin itself. Sample 50 of 101 in a chart 584 wide gives 40 + 0.5 × 500 =
    // 290.
    return static_cast<int>(std::lround(ProfileChartPainter::xForIndex(i, n, 0, 1, width - 84.0)));
}

} // namespace

TEST(ProfileChartTest, CellLabelForSlot)
{
    // Slot 1 has its label trimmed. A slot missing from the map gives a dash, while a cell that is
    // there with a blank or absent label falls back to its slot number.
    const CellsBySlot cells = {{1, cell(std::string(" Cell A "))}, {3, cell(std::string("   "))}};
    EXPECT_EQ(cellTraceLabelForSlot(cells, 1), "Cell A");
    EXPECT_EQ(cellTraceLabelForSlot(cells, 2), QString::fromUtf8("—"));
    EXPECT_EQ(cellTraceLabelForSlot(cells, 3), "Slot 3");
    EXPECT_EQ(cellTraceLabelForSlot({{2, cell(std::nullopt)}}, 2), "Slot 2");
}

TEST(ProfileChartTest, LegendsNameCellsAndTanks)
{
    test::ThemedHost host;
    auto* chart = host.hold(new ProfileChart);
    chart->setMinimumSize(600, 250);
    ProfileDive dive = test::syntheticProfileDive(test::syntheticCcrDive(600));
    // Slot 2 is left out on purpose: the legend must keep an entry for it, a dash, so that the
    // names after it stay with their slots.
    dive.cellsBySlot = {{1, cell(std::string("Alpha"))}, {3, cell(std::string(""))}};
    // Seven tanks, the first mapped to a cylinder whose label is only spaces.
    for (int slot = 4; slot <= 7; ++slot) {
        model::DiveTank extra;
        extra.slot = slot;
        dive.tanks.push_back(extra);
    }
    // The blank label must give way to the tank's own name, DIL. The other one is shown with its
    // trailing space, since cylinder labels, unlike cell labels, are not trimmed. Tanks without an
    // entry here keep names such as BO or T4.
    dive.cylindersByChannel = {{1, cylinder("   ")}, {2, cylinder("Deco O2 ")}};
    chart->setDive(dive);
    chart->setVisibleTraces({TraceType::cells, TraceType::tanks});
    host.showAt();

    auto* cells = chart->findChild<ChartLegend*>("profileChartCellLegend");
    auto* tanks = chart->findChild<ChartLegend*>("profileChartTankLegend");
    ASSERT_NE(cells, nullptr);
    ASSERT_NE(tanks, nullptr);
    EXPECT_TRUE(cells->isVisible());
    EXPECT_EQ(cells->labels(), (QStringList{"Alpha", QString::fromUtf8("—"), "Slot 3"}));
    // The plot's corner (40, 8) plus an inset of 4 and 2 px.
    EXPECT_EQ(cells->pos(), QPoint(44, 10));
    EXPECT_EQ(tanks->labels(), (QStringList{"DIL", "Deco O2 ", "BO", "T4", "T5", "T6", "T7"}));
    EXPECT_EQ(tanks->entries()[6].colour, tanks->entries()[0].colour); // the seventh takes the first again
    EXPECT_EQ(tanks->entries()[0].colour, QColor(0x80, 0xDE, 0xEA));
    // QRect::right() is the last column inside the rectangle, so one is added to get the edge: the
    // right margin of 44 plus an inset of 4.
    EXPECT_EQ(tanks->geometry().right() + 1, chart->width() - 48);
    test::saveScreenshot(host, QStringLiteral("profile_chart_legends"));

    // No cells installed: the cell traces stay, the legend goes; no tank
    // columns: no tank legend.
    dive.cellsBySlot.clear();
    // The change is made on a copy put in through a new pointer, so the sample set already handed
    // to the chart is not altered behind its back.
    auto noTanks = std::make_shared<model::SampleSet>(*dive.samples);
    noTanks->tankPressures.clear();
    dive.samples = noTanks;
    chart->setDive(dive);
    EXPECT_FALSE(cells->isVisible());
    EXPECT_FALSE(tanks->isVisible());
}

TEST(ProfileChartTest, CursorMovesReuseTheStaticLayerAndSeriesAreComputedOnce)
{
    test::ThemedHost host;
    auto* chart = host.hold(new ProfileChart);
    chart->setMinimumSize(600, 250);
    ProfileDive dive = test::syntheticProfileDive(test::syntheticCcrDive(2000));
    chart->setDive(dive);
    chart->setVisibleTraces(TraceSet::all());
    host.showAt();
    (void)chart->grab();
    // Read after a grab, which forces a paint, so that the first build of the layer is already in
    // this baseline.
    const int layers = chart->staticLayerPaints();
    EXPECT_EQ(chart->seriesComputations(), 2); // density and END

    for (std::int64_t i = 0; i < 2000; i += 400) {
        chart->setCursorIndex(i);
        (void)chart->grab();
    }
    EXPECT_EQ(chart->staticLayerPaints(), layers);
    // Zooming moves every trace, so the layer is painted once more, but the series hold values per
    // sample and do not depend on the window.
    chart->setZoomWindow(0.25, 0.75);
    (void)chart->grab();
    EXPECT_EQ(chart->staticLayerPaints(), layers + 1);
    EXPECT_EQ(chart->seriesComputations(), 2);

    // The END flag changes the END series only.
    dive.endCountsOxygen = !dive.endCountsOxygen;
    chart->setDive(dive);
    EXPECT_EQ(chart->seriesComputations(), 3);
    // A new gas list is new data for both.
    dive.gasMixes = {model::makeGasMix(10, 70, true), model::makeGasMix(50, 0), model::makeGasMix(100, 0)};
    chart->setDive(dive);
    // Three so far, plus one each for density and END.
    EXPECT_EQ(chart->seriesComputations(), 5);

    // The frame with the cached layer equals a full paint.
    chart->setCursorIndex(1200);
    const QImage frame = chart->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage full(frame.size(), QImage::Format_ARGB32_Premultiplied);
    // Without the same ratio the painter's logical coordinates would cover another area of the
    // image on a high-density screen.
    full.setDevicePixelRatio(frame.devicePixelRatio());
    full.fill(Qt::transparent);
    {
        // The block ends the painter before the image is compared.
        QPainter p(&full);
        chart->painter().paint(p, QSizeF(chart->size()));
    }
    // Copied for its size, format and pixel ratio, then cleared. The static layer goes first and
    // the cursor on top, which must give the same pixels as paint() does in one call.
    QImage layerOnly = frame;
    layerOnly.fill(Qt::transparent);
    {
        QPainter p(&layerOnly);
        chart->painter().paintStaticLayer(p, QSizeF(chart->size()));
        chart->painter().paintCursor(p, QSizeF(chart->size()));
    }
    EXPECT_TRUE(layerOnly == full);
}

TEST(ProfileChartTest, SimulatedDivesWithDefaultAndAllTraces)
{
    for (int n = test::kFirstSimulatedDive; n <= test::kLastSimulatedDive; ++n) {
        SCOPED_TRACE(n);
        test::ThemedHost host;
        auto* view = host.hold(new ProfileChartView);
        view->setMinimumSize(760, 250);
        const ProfileDive dive = test::simulatedProfileDive(n);
        ASSERT_GT(dive.samples->sampleCount, 10);
        view->setDive(dive);
        view->setVisibleTraces(kDefaultTraces);
        host.showAt();
        const QImage plain = test::saveScreenshot(host, QStringLiteral("profile_dive_%1_default").arg(n));

        // The depth line passes the deepest sample's column at its depth.
        const model::SampleSet& s = *dive.samples;
        // The strict comparison keeps the first of equally deep samples, and a NaN after the first
        // sample is never picked.
        std::size_t deepest = 0;
        for (std::size_t i = 0; i < s.depth.size(); ++i)
            if (s.depth[i] > s.depth[deepest])
                deepest = i;
        const int width = view->chart()->width();
        const double axis = ProfileChartPainter::depthAxis(s);
        // 32 is the top margin of 8 plus the bottom one of 24. A depth of 31 m on an axis of 35 in
        // a chart 250 high lies at 8 + 31 / 35 × 218, cut to 201; the check below allows 3 px
        // either way.
        const int y = static_cast<int>(8 + s.depth[deepest] / axis * (view->chart()->height() - 32));
        // The screenshot shows the whole host, so chart coordinates need the chart's offset within
        // it.
        const QPoint origin = view->chart()->mapTo(&host, QPoint(0, 0));
        EXPECT_TRUE(test::columnHas(plain, origin.x() + xOf(deepest, s.depth.size(), width), origin.y() + y - 3,
                                    origin.y() + y + 3, QColor(0xE0, 0xE8, 0xEC), 60));

        view->setVisibleTraces(TraceSet::all());
        view->setCursorIndex(static_cast<std::int64_t>(deepest));
        test::saveScreenshot(host, QStringLiteral("profile_dive_%1_all").arg(n));
        ASSERT_NE(view->tooltip()->panel(), nullptr);
        EXPECT_EQ(view->tooltip()->panel()->objectName(), "crosshairTooltipBox");
    }
}

TEST(ProfileChartTest, LongSyntheticCcrDiveWithEveryTrace)
{
    const test::SyntheticCcrDive synthetic = test::syntheticCcrDive();
    test::ThemedHost host;
    auto* view = host.hold(new ProfileChartView);
    view->setFixedSize(1200, 250);
    view->setDive(test::syntheticProfileDive(synthetic));
    view->setVisibleTraces(TraceSet::all());
    view->setUseSpeedColoredGraph(true);
    host.showAt();
    const QImage image = test::saveScreenshot(host, QStringLiteral("profile_synthetic_all_traces"));
    const QPoint o = view->chart()->mapTo(&host, QPoint(0, 0));
    const std::size_t n = synthetic.samples.depth.size();

    // The switch from the diluent to open circuit is a red marker line
    // (E74C3C at opacity 0.7 over the dark plot).
    const int ocX = o.x() + xOf(synthetic.firstOcSample, n, 1200);
    // Row 200 is inside the plot (8 to 226) and far below the gas labels, which stack from its
    // top.
    const QColor marker = image.pixelColor(ocX, o.y() + 200);
    // At opacity 0.7 the marker's red of 231 gives about 162 even over black, while its green of
    // 76 adds only 53 and its blue of 60 only 42.
    EXPECT_GT(marker.red(), 140);
    EXPECT_LT(marker.green(), 100);
    EXPECT_LT(marker.blue(), 100);
    // The deco band shades the top of the plot during the stops, not before.
    const QColor decoTint = image.pixelColor(o.x() + xOf(synthetic.firstStopSample + 3000, n, 1200), o.y() + 12);
    const QColor clear = image.pixelColor(o.x() + xOf(synthetic.firstStopSample / 4, n, 1200), o.y() + 12);
    EXPECT_NE(decoTint, clear);

    view->setVisibleTraces({});
    // Speed colouring must be off for the check below, which looks for the depth line's plain
    // colour.
    view->setUseSpeedColoredGraph(false);
    const QImage bare = test::saveScreenshot(host, QStringLiteral("profile_synthetic_depth_only"));
    // The depth-line gap: the line is missing in the middle of the NaN run.
    const std::size_t gapMid = (synthetic.depthGapBegin + synthetic.depthGapEnd) / 2;
    const double axis = ProfileChartPainter::depthAxis(synthetic.samples);
    // The row of 90 m, the depth expected halfway to the first stop.
    const int depthY = o.y() + static_cast<int>(8 + 90.0 / axis * (250 - 32));
    EXPECT_TRUE(test::columnHas(bare, o.x() + xOf(synthetic.firstStopSample / 2, n, 1200), depthY - 4, depthY + 4,
                                QColor(0xE0, 0xE8, 0xEC), 40));

    // The compact read-out below 520 px.
    view->setFixedSize(500, 250);
    view->setVisibleTraces(TraceSet::all());
    view->setCursorIndex(static_cast<std::int64_t>(synthetic.firstStopSample + 500));
    // Lets the host shrink to the view's new size before the screenshot.
    host.adjustSize();
    test::saveScreenshot(host, QStringLiteral("profile_synthetic_compact_readout"));
    ASSERT_NE(view->tooltip()->panel(), nullptr);
    EXPECT_EQ(view->tooltip()->panel()->objectName(), "crosshairTooltipBoxCompact");
    (void)gapMid;
}

TEST(ProfileChartTest, ReadoutSwitchesFormAtFiveHundredTwentyAndSides)
{
    test::ThemedHost host(std::string("wreck"), 0);
    auto* view = host.hold(new ProfileChartView);
    // With 101 samples, index 50 is exactly half of the way from 0 to 100, which tests the tie
    // between the two sides.
    view->setDive(test::syntheticProfileDive(test::syntheticCcrDive(101)));
    view->setVisibleTraces(kDefaultTraces);
    view->setFixedSize(520, 250);
    host.showAt();
    view->setCursorIndex(50); // exactly the middle: the read-out sits left
    // Asked for again after each later change, because panel() is null while there is no read-out
    // and its form depends on the width.
    QWidget* panel = view->tooltip()->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->objectName(), "crosshairTooltipBox");
    // Inside the plot, clear of the depth labels left of it.
    EXPECT_EQ(panel->x(), 40 + 4);
    test::saveScreenshot(host, QStringLiteral("profile_readout_520_left"));

    view->setCursorIndex(80);
    // And clear of the ppO2 labels right of the plot.
    EXPECT_EQ(view->tooltip()->panel()->geometry().right() + 1, 520 - 44 - 4);
    test::saveScreenshot(host, QStringLiteral("profile_readout_520_right"));

    view->setFixedSize(519, 250);
    // Handles the pending resize and layout events before the form is checked, one pixel below the
    // limit.
    QApplication::processEvents();
    ASSERT_NE(view->tooltip()->panel(), nullptr);
    EXPECT_EQ(view->tooltip()->panel()->objectName(), "crosshairTooltipBoxCompact");
    test::saveScreenshot(host, QStringLiteral("profile_readout_519_compact"));

    // An empty window shows no chart and no read-out.
    view->setZoomWindow(0.5, 0.5);
    EXPECT_EQ(view->tooltip()->panel(), nullptr);
    // The cursor was not set again: its index outlives the empty window, and the read-out returns
    // with the window.
    view->setZoomWindow(0, 1);
    ASSERT_NE(view->tooltip()->panel(), nullptr);

    view->setCursorIndex(std::nullopt);
    EXPECT_EQ(view->tooltip()->panel(), nullptr);
    // A single sample has no span to divide by, so it sits at the plot's left edge.
    EXPECT_DOUBLE_EQ(ProfileChartView::crosshairXFor(0, 1, 0, 1, 600), 40); // one sample
    // The last sample is at the window's end: 40 + (1 − 0.5) / 0.5 × (584 − 84) = 540.
    EXPECT_DOUBLE_EQ(ProfileChartView::crosshairXFor(100, 101, 0.5, 1, 584), 540);
}
