/*
 * Checks the drawn dive profile at two levels. The painter turns ascent legs and a canvas size
 * into a scene of plain coordinates and labels, so most tests compare numbers without painting
 * anything. The last test puts the real widget in a window, feeds it a computed plan and looks at
 * pixels, the placeholder and the repaint count. A scene may be absent, so tests assert it before
 * reading it. Legs hold their gas by pointer, and both gas switches and leg equality go by that
 * object, not by its fractions.
 */
#include "ui/charts/dive_profile_chart.h"

#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/planner/plan_runner.h"
#include "analysis/planner/stop_ladder.h"
#include "support/qt/screenshot.h"
#include "ui/charts/chart_test_support.h"
#include "ui/charts/straight_dashes.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;
using analysis::AscentStop;
using std::chrono::seconds;

namespace {

// One fixed theme, so the pixel test at the end knows which trace colour to look for.
const ThemePalette kPalette = AppThemes::byId("wreck").palette;

// One straight leg; equal depths make it level. The setpoint stays empty unless a test passes one.
AscentStop leg(double from, double to, seconds duration, model::DiveGasMixPtr gas,
               std::optional<double> setpoint = std::nullopt)
{
    AscentStop s;
    s.fromDepthM = from;
    s.toDepthM = to;
    s.duration = duration;
    s.gas = std::move(gas);
    s.setpointBar = setpoint;
    return s;
}

/// A dive to `depth` lasting `minutes` in all: descent, bottom, ascent.
std::vector<AscentStop> squareDive(double depth, double minutes, const model::DiveGasMixPtr& gas)
{
    // Works in whole seconds, and the ascent takes what integer division leaves over, so the legs
    // add up exactly. 47.5 min is 2850 s, split into 712, 1425 and 713.
    const auto total = static_cast<long>(std::lround(minutes * 60));
    return {leg(0, depth, seconds(total / 4), gas), leg(depth, depth, seconds(total / 2), gas),
            leg(depth, 0, seconds(total - total / 4 - total / 2), gas)};
}

QStringList texts(const std::vector<DiveProfilePainter::Label>& labels)
{
    QStringList out;
    for (const auto& l : labels)
        out << l.text;
    return out;
}

// The margins take 44 px of the width and 24 px of the height, which leaves a plot of 356 by 156
// px. The expected coordinates below build on that.
const QSizeF kSize(400, 180);

} // namespace

TEST(DiveProfileChartTest, NiceCeilingAndStep)
{
    struct Case {
        double v;
        double ceiling;
    };
    // The results are a 1, 2 or 5 followed by zeros, and not less than 1, so an empty or negative
    // range still gives a usable axis. A value already on such a step stays: 10 gives 10, while
    // 100.5 moves on to 200.
    for (const Case& c : {Case{45, 50}, Case{12, 20}, Case{100.5, 200}, Case{47.5, 50}, Case{0.4, 1}, Case{180, 200},
                          Case{10, 10}, Case{0, 1}, Case{-3, 1}, Case{1000, 1000}, Case{1000.5, 2000}})
        EXPECT_DOUBLE_EQ(DiveProfilePainter::niceCeiling(c.v), c.ceiling) << c.v;
    // The step divides the axis into a few equal parts, 50 into five of 10 and 200 into four of
    // 50, and does not fall below 1.
    EXPECT_DOUBLE_EQ(DiveProfilePainter::niceStep(50), 10);
    EXPECT_DOUBLE_EQ(DiveProfilePainter::niceStep(1), 1);
    EXPECT_DOUBLE_EQ(DiveProfilePainter::niceStep(200), 50);
    EXPECT_DOUBLE_EQ(DiveProfilePainter::niceStep(20), 5);
    EXPECT_DOUBLE_EQ(DiveProfilePainter::niceStep(0), 1);
    // Infinity has no leading digit: it must come back, not loop.
    EXPECT_TRUE(std::isinf(DiveProfilePainter::niceCeiling(std::numeric_limits<double>::infinity())));
}

TEST(DiveProfileChartTest, DepthAndTimeLabels)
{
    const auto air = model::makeGasMix(21, 0);
    struct Case {
        double depth;
        double minutes;
        double depthCeiling;
        // The depth axis is split into quarters whatever the time step is. Only the text is
        // rounded: a ceiling of 50 has lines at 12.5 and 37.5, labelled 13m and 38m.
        QStringList depthLabels;
        double timeCeiling;
        double step;
        QStringList timeLabels;
    };
    const std::vector<Case> cases = {
        {45, 47.5, 50, {"0m", "13m", "25m", "38m", "50m"}, 50, 10, {"0", "10", "20", "30", "40", "50"}},
        {12, 0.4, 20, {"0m", "5m", "10m", "15m", "20m"}, 1, 1, {"0", "1"}},
        {100.5, 180, 200, {"0m", "50m", "100m", "150m", "200m"}, 200, 50, {"0", "50", "100", "150", "200"}},
    };
    for (const Case& c : cases) {
        const DiveProfilePainter painter(squareDive(c.depth, c.minutes, air), kPalette);
        const auto scene = painter.scene(kSize);
        ASSERT_TRUE(scene) << c.depth;
        EXPECT_DOUBLE_EQ(scene->depthCeiling, c.depthCeiling);
        EXPECT_EQ(texts(scene->depthLabels), c.depthLabels);
        EXPECT_DOUBLE_EQ(scene->timeCeiling, c.timeCeiling);
        EXPECT_DOUBLE_EQ(scene->timeStep, c.step);
        EXPECT_EQ(texts(scene->timeLabels), c.timeLabels);
        // Depth labels end 4 px left of the plot; the last time label is
        // centred on the plot's right edge.
        EXPECT_NEAR(scene->depthLabels.front().box.right(), 32, 1e-9);
        EXPECT_NEAR(scene->timeLabels.back().box.center().x(), kSize.width() - 8, 1e-9);
        // The plot begins 6 px below the top edge and depth grows downwards: 45 m under a ceiling
        // of 50 lies at 6 + 0.9 × 156 = 146.4.
        EXPECT_NEAR(scene->maxDepthY, 6 + c.depth / c.depthCeiling * (kSize.height() - 24), 1e-9);
    }
}

TEST(DiveProfileChartTest, UnitLabelGivesWayToTheLastTimeLabel)
{
    // 47.5 min gives a time axis to 50, whose last label is centred on the plot's right edge,
    // where the unit would otherwise stand.
    const DiveProfilePainter painter(squareDive(30, 47.5, model::makeGasMix(21, 0)), kPalette);
    const auto scene = painter.scene(kSize);
    ASSERT_TRUE(scene);
    const QRectF last = scene->timeLabels.back().box;
    EXPECT_EQ(scene->unitLabel.text, "min");
    EXPECT_DOUBLE_EQ(scene->unitLabel.box.top(), last.top());
    // The unit moves left of the last number with a gap of at least 3 px; the small term only
    // absorbs floating-point error.
    EXPECT_LE(scene->unitLabel.box.right(), last.left() - 3 + 1e-9);
    EXPECT_LE(scene->unitLabel.box.right(), kSize.width() - 8);
    // Moving left must not push the unit into the number before, here 40.
    EXPECT_GT(scene->unitLabel.box.left(), scene->timeLabels[scene->timeLabels.size() - 2].box.right());
}

TEST(DiveProfileChartTest, WholeSecondLegsAndWaypoints)
{
    const auto gas = model::makeGasMix(32, 0);
    const auto brief = model::makeGasMix(50, 0);
    // 90.7 s is held as 90 whole seconds; a leg under one second is dropped
    // together with its gas.
    const std::vector<AscentStop> legs = {leg(0, 20, seconds(90), gas), leg(20, 20, seconds(0), brief),
                                          leg(20, 10, seconds(120), gas)};
    // Filtering comes before the waypoints and the scene. If the empty leg stayed, its gas would
    // add a switch there and another one back.
    const auto drawn = DiveProfilePainter::drawnLegs(legs);
    ASSERT_EQ(drawn.size(), 2u);
    const auto points = DiveProfilePainter::waypoints(drawn);
    // Two legs give three points: the start, then the end of each leg with the time summed up. 90
    // s is 1.5 min and 90 + 120 s is 3.5 min.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[1].minutes, 1.5);
    EXPECT_DOUBLE_EQ(points[2].minutes, 3.5);
    EXPECT_DOUBLE_EQ(points[2].depth, 10);
    const auto scene = DiveProfilePainter(drawn, kPalette).scene(kSize);
    ASSERT_TRUE(scene);
    EXPECT_TRUE(scene->switches.empty());
    EXPECT_EQ(texts(scene->gasLabels), QStringList{"EAN32"});
}

TEST(DiveProfileChartTest, NothingToDraw)
{
    const auto air = model::makeGasMix(21, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<AscentStop> legs;
        QSizeF size;
    };
    // Three reasons for no scene: no depth to scale by, a canvas the margins use up completely,
    // and depths that are not finite numbers.
    const std::vector<Case> cases = {
        {"all at the surface", {leg(0, 0, seconds(600), air)}, kSize},
        {"width 44", squareDive(30, 40, air), QSizeF(44, 180)},
        {"height 24", squareDive(30, 40, air), QSizeF(400, 24)},
        {"NaN depth", {leg(0, nan, seconds(600), air)}, kSize},
        {"infinite depth", {leg(0, inf, seconds(600), air), leg(inf, 0, seconds(60), air)}, kSize},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(DiveProfilePainter(c.legs, kPalette).scene(c.size)) << c.what;
    // One pixel more each way leaves a plot of 1 by 1 px, which is enough for a scene.
    EXPECT_TRUE(DiveProfilePainter(squareDive(30, 40, air), kPalette).scene(QSizeF(45, 25)));
}

TEST(DiveProfileChartTest, GasSwitchesGoByObjectAndLabelsPack)
{
    const auto air = model::makeGasMix(21, 0);
    const auto airAgain = model::makeGasMix(21, 0); // same fractions, another gas
    const auto ean50 = model::makeGasMix(50, 0);
    const auto oxygen = model::makeGasMix(100, 0);
    // The gas object changes four times: air, airAgain, ean50, air, oxygen. The step from air to
    // airAgain counts although both read Air. The 5 s legs put switch lines about a pixel or less
    // apart in a dive of some 25 min, which forces labels into lower rows.
    const std::vector<AscentStop> legs = {
        leg(0, 40, seconds(120), air),  leg(40, 40, seconds(1200), air), leg(40, 21, seconds(60), airAgain),
        leg(21, 21, seconds(5), ean50), leg(21, 6, seconds(60), air),    leg(6, 6, seconds(5), oxygen),
        leg(6, 0, seconds(60), oxygen),
    };
    const auto scene = DiveProfilePainter(legs, kPalette).scene(kSize);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->switches.size(), 4u);
    EXPECT_EQ(texts(scene->gasLabels), (QStringList{"Air", "Air", "EAN50", "Air", "O2"}));
    // The first label stands at 40 + 2, every later one 2 px right of its
    // own line; labels close together take lower rows, so no two overlap
    // (4 px apart in a row) and no line crosses a label: a line below the
    // first row stops at its label's top.
    EXPECT_DOUBLE_EQ(scene->gasLabels.front().box.left(), 42);
    EXPECT_DOUBLE_EQ(scene->gasLabels.front().box.top(), 8);
    // Shows that the packing was really put to work. If every label fitted in the first row, the
    // overlap checks would prove little.
    bool stacked = false;
    // The first label names the starting gas and has no line, so label i belongs to switch i - 1.
    for (std::size_t i = 1; i < scene->gasLabels.size(); ++i) {
        SCOPED_TRACE(i);
        const QRectF& box = scene->gasLabels[i].box;
        const DiveProfilePainter::GasSwitch& line = scene->switches[i - 1];
        EXPECT_DOUBLE_EQ(box.left(), line.x + 2);
        // A top of 8 is the first row, where the line runs on to the plot's top edge at 6. In a
        // lower row it ends at its label.
        EXPECT_DOUBLE_EQ(line.toY, box.top() == 8 ? 6 : box.top());
        stacked = stacked || box.top() > 8;
        for (std::size_t j = 0; j < scene->gasLabels.size(); ++j) {
            const QRectF& other = scene->gasLabels[j].box;
            if (j != i) {
                // Rectangles that merely touch do not intersect, so a gap of exactly 4 px passes.
                EXPECT_FALSE(box.adjusted(-4, 0, 4, 0).intersects(other)) << "label " << j;
            }
            // Screen y grows downwards, so fromY is the lower end of the line and toY the upper.
            // The strict comparisons let a line touch a label's edge.
            const bool crossed = other.left() < line.x && line.x < other.right() && other.top() < line.fromY &&
                other.bottom() > line.toY;
            EXPECT_FALSE(crossed) << "the line crosses label " << j;
        }
    }
    EXPECT_TRUE(stacked) << "the switches 5 s apart share no row";
    // A switch line starts at the new leg's from depth.
    const double plotH = kSize.height() - 24;
    // 40 m under a ceiling of 50 lies at 6 + 0.8 × 156 = 130.8.
    EXPECT_NEAR(scene->switches.front().fromY, 6 + 40.0 / 50 * plotH, 1e-9);
}

TEST(DiveProfileChartTest, LegsEqual)
{
    const auto air = model::makeGasMix(21, 0);
    const auto twin = model::makeGasMix(21, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<AscentStop> base = {leg(0, 30, seconds(100), air), leg(30, 30, seconds(600), air, 1.3)};
    EXPECT_TRUE(DiveProfilePainter::legsEqual(base, base));
    // Copying the legs copies pointers, so the copy refers to the same gas objects and compares
    // equal.
    EXPECT_TRUE(DiveProfilePainter::legsEqual(base, std::vector<AscentStop>(base)));
    auto shorter = base;
    shorter.pop_back();
    EXPECT_FALSE(DiveProfilePainter::legsEqual(base, shorter));
    auto otherGas = base;
    // The same fractions in another object make the legs differ, in step with how the scene counts
    // switches.
    otherGas[0].gas = twin;
    EXPECT_FALSE(DiveProfilePainter::legsEqual(base, otherGas));
    auto otherSetpoint = base;
    // A missing setpoint differs from a set one.
    otherSetpoint[1].setpointBar.reset();
    EXPECT_FALSE(DiveProfilePainter::legsEqual(base, otherSetpoint));
    auto longer = base;
    longer[1].duration = seconds(601);
    EXPECT_FALSE(DiveProfilePainter::legsEqual(base, longer));
    auto withNan = base;
    withNan[0].toDepthM = nan;
    // NaN is not equal to itself, so legs that contain one count as changed even against their own
    // copy.
    EXPECT_FALSE(DiveProfilePainter::legsEqual(withNan, std::vector<AscentStop>(withNan)));
}

TEST(DiveProfileChartTest, DashesKeepTheirLength)
{
    // 4 on, 3 off along 10 px: dashes start at 0 and 7, the last is not cut.
    const auto dashes = straightDashes(QPointF(0, 5), QPointF(10, 5), 4, 3);
    ASSERT_EQ(dashes.size(), 2u);
    // The second dash runs to 11, one pixel beyond the end of the line, because dashes keep their
    // full 4 px.
    EXPECT_EQ(dashes[1], QLineF(QPointF(7, 5), QPointF(11, 5)));
    // A line without length has no direction to lay dashes along, so the result is empty.
    EXPECT_TRUE(straightDashes(QPointF(3, 3), QPointF(3, 3), 4, 3).empty());
    const auto mv = straightDashes(QPointF(0, 0), QPointF(0, 20), 5, 4);
    // Dash and gap make 9 px, so dashes start at 0, 9 and 18; the last ends at 23 on a line of 20.
    ASSERT_EQ(mv.size(), 3u);
    EXPECT_EQ(mv[2], QLineF(QPointF(0, 18), QPointF(0, 23)));
}

TEST(DiveProfileChartTest, WidgetShowsPlanLegsAndRepaintsOnlyOnChange)
{
    test::ThemedHost host;
    auto* chart = host.hold(new DiveProfileChart);
    host.showAt(QSize(520, 220));
    // The child widgets are found by object name, so renaming them in the widget breaks this test.
    auto* placeholder = chart->findChild<QLabel*>("plan-profile-placeholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(chart->showsPlaceholder());
    EXPECT_EQ(placeholder->text(), "No profile to draw yet.");
    // The chart keeps its own height of 180 px although the host is 220 px tall. The pixel
    // position below relies on that.
    EXPECT_EQ(chart->height(), 180);
    test::saveScreenshot(host, "plan_profile_placeholder");

    // A real plan: trimix bottom on the loop, then the decompression ascent.
    analysis::PlanRunInputs in;
    in.mode = model::DivePlanMode::oc;
    in.gases = {{18, 45, false}, {50, 0, false}, {100, 0, false}};
    in.segments = {{60, 20, 0, std::nullopt}};
    const auto plan = analysis::runPlan(in);
    ASSERT_TRUE(plan);
    // Bottom legs first, then the ascent: times are summed in list order, so the order of the legs
    // is the order of the dive.
    std::vector<AscentStop> legs = plan->bottomLegs;
    legs.insert(legs.end(), plan->ascentLegs.begin(), plan->ascentLegs.end());
    // As the plan screen hands them over: one gas object per plan gas.
    legs = analysis::shareEqualGases(std::move(legs));
    chart->setLegs(legs);
    // Lets pending layout and paint events run before the widget's state and size are read.
    QApplication::processEvents();
    EXPECT_FALSE(chart->showsPlaceholder());
    ASSERT_NE(chart->painter(), nullptr);
    const auto scene = chart->painter()->scene(QSizeF(chart->size()));
    ASSERT_TRUE(scene);
    // Tx18/45 down and at the bottom, EAN50 from 21 m, oxygen from 6 m.
    EXPECT_EQ(scene->switches.size(), 2u);
    EXPECT_EQ(texts(scene->gasLabels), QStringList({"Tx18/45", "EAN50", "O2"}));
    const QImage shot = test::saveScreenshot(host, "plan_profile_trimix");
    auto* canvas = chart->findChild<QWidget*>("plan-profile-canvas");
    ASSERT_NE(canvas, nullptr);
    // The depth trace runs along the bottom segment at 60 m.
    const QImage canvasShot = canvas->grab().toImage();
    // The same mapping as in the scene tests, rounded to a pixel row of the 180 px canvas.
    const int bottomY = static_cast<int>(std::lround(6 + 60.0 / scene->depthCeiling * (180 - 24)));
    // Ten minutes into the dive falls within the level part at 60 m.
    const int midX =
        static_cast<int>(std::lround(scene->plot.left() + 10.0 / scene->timeCeiling * scene->plot.width()));
    // One row either side is allowed, since the line's centre may fall between two rows.
    EXPECT_TRUE(test::columnHas(canvasShot, midX, bottomY - 1, bottomY + 1, toQColor(kPalette.traceDepth)));

    // Taken after the first plan is shown, so only the changes from here on count.
    const int before = chart->repaintRequests();
    chart->setLegs(legs); // equal legs: nothing to repaint
    EXPECT_EQ(chart->repaintRequests(), before);
    // One changed depth in one leg is enough to ask for a repaint, and for exactly one.
    legs.back().toDepthM = 0.5;
    chart->setLegs(legs);
    EXPECT_EQ(chart->repaintRequests(), before + 1);

    // Every leg under one second: the placeholder again.
    chart->setLegs({leg(0, 30, seconds(0), model::makeGasMix(21, 0))});
    // The zero-second leg is dropped, which leaves nothing to draw, so the earlier plan must give
    // way to the placeholder.
    EXPECT_TRUE(chart->showsPlaceholder());
    (void)shot;
}
