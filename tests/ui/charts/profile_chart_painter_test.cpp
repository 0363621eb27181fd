#include "ui/charts/profile_chart_painter.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "platform/theme/app_themes.h"
#include "support/qt/screenshot.h"
#include "ui/charts/chart_test_support.h"
#include "ui/charts/piecewise_stroke.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"

using namespace kb;
using namespace kb::ui;
using model::TraceType;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<const model::SampleSet> depthOnly(std::vector<float> depth)
{
    model::SampleSet s;
    s.sampleCount = static_cast<std::int64_t>(depth.size());
    s.sampleIntervalMs = 10000;
    s.depth = std::move(depth);
    return std::make_shared<const model::SampleSet>(std::move(s));
}

ProfilePaintInputs inputsFor(std::shared_ptr<const model::SampleSet> samples, TraceSet traces = {})
{
    ProfilePaintInputs in;
    in.samples = std::move(samples);
    in.visibleTraces = traces;
    in.palette = AppThemes::wreckPalette();
    return in;
}

/// The painting on the theme's background, `size` logical pixels.
QImage render(const ProfileChartPainter& painter, QSize size = {400, 200})
{
    (void)registerBundledFonts();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(toQColor(AppThemes::wreckPalette().surfaceBg));
    QPainter p(&image);
    painter.paint(p, QSizeF(size));
    return image;
}

} // namespace

TEST(ProfileChartPainterTest, DepthAxisAndGridFollowTheDeepestSample)
{
    const struct {
        const char* name;
        std::vector<float> depth;
        double axis;
        double step;
        std::vector<double> lines;
    } cases[] = {
        {"surface_only", {0, -1, 0}, 10, 5, {5, 10}}, {"nan_ignored", {kNaN, 3, kNaN}, 10, 5, {5, 10}},
        {"d31", {0, 31, 2}, 35, 10, {10, 20, 30}},    {"d60", {0, 60, 2}, 60, 10, {10, 20, 30, 40, 50, 60}},
        {"d61", {0, 61, 2}, 65, 20, {20, 40, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double axis = ProfileChartPainter::depthAxis(*depthOnly(c.depth));
        EXPECT_EQ(axis, c.axis);
        EXPECT_EQ(ProfileChartPainter::gridStep(axis), c.step);
        EXPECT_EQ(ProfileChartPainter::gridDepths(axis), c.lines);
    }
}

TEST(ProfileChartPainterTest, DepthAxisReadsOnlyTheSamplesCounted)
{
    model::SampleSet s;
    s.sampleCount = 2;
    s.depth = {12, 14, 80}; // the third value lies past the sample count
    EXPECT_EQ(ProfileChartPainter::depthAxis(s), 15);
}

TEST(ProfileChartPainterTest, SpeedColourBlendsBetweenTheStops)
{
    EXPECT_EQ(ProfileChartPainter::colorForRate(-30), QColor(0xE6, 0x56, 0x56));
    EXPECT_EQ(ProfileChartPainter::colorForRate(-45), QColor(0xE6, 0x56, 0x56));
    EXPECT_EQ(ProfileChartPainter::colorForRate(0), QColor(0xE0, 0xE8, 0xEC));
    EXPECT_EQ(ProfileChartPainter::colorForRate(100), QColor(0xE6, 0x56, 0x56));
    EXPECT_EQ(ProfileChartPainter::colorForRate(std::nan("")), QColor(0xE0, 0xE8, 0xEC));
    EXPECT_EQ(ProfileChartPainter::colorForRate(-9.1), QColor(0xEC, 0x8A, 0x3D));
    // Halfway between E0E8EC (0 m/min) and A8D957 (1.5 m/min).
    const QColor half = ProfileChartPainter::colorForRate(0.75);
    EXPECT_NEAR(half.red(), (0xE0 + 0xA8) / 2.0, 1);
    EXPECT_NEAR(half.green(), (0xE8 + 0xD9) / 2.0, 1);
    EXPECT_NEAR(half.blue(), (0xEC + 0x57) / 2.0, 1);
    EXPECT_EQ(half.alpha(), 255);
}

TEST(ProfileChartPainterTest, TemperatureScaleReachesZeroAndThirtyFive)
{
    const std::vector<float> flat(50, 20.0f);
    const auto warm = ProfileChartPainter::temperatureScale(flat, flat.size());
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->lo, 0);
    EXPECT_EQ(warm->hi, 35);
    EXPECT_FALSE(warm->labelled()); // spread below 0.5 °C: no labels

    const std::vector<float> cold = {3, kNaN, -2, 1, 3};
    const auto icy = ProfileChartPainter::temperatureScale(cold, cold.size());
    ASSERT_TRUE(icy);
    EXPECT_EQ(icy->lo, -3);
    EXPECT_EQ(icy->hi, 35);
    EXPECT_TRUE(icy->labelled());
    EXPECT_EQ(icy->coldestIndex, 2u);
    EXPECT_EQ(icy->warmestIndex, 0u); // the first occurrence

    const std::vector<float> none = {kNaN, kNaN};
    EXPECT_FALSE(ProfileChartPainter::temperatureScale(none, none.size()));
    // A count past the column's end reads only what is there.
    EXPECT_TRUE(ProfileChartPainter::temperatureScale(cold, 1000));
}

TEST(ProfileChartPainterTest, TimeLabelsShowTheShownWindow)
{
    const auto zoomed = ProfileChartPainter::timeLabelTexts(120, 10000, 0.5, 1.0);
    ASSERT_EQ(zoomed.size(), 5u);
    EXPECT_EQ(zoomed[0], "10min");
    EXPECT_EQ(zoomed[2], "15min");
    EXPECT_EQ(zoomed[4], "20min");
    const auto whole = ProfileChartPainter::timeLabelTexts(120, 10000, 0, 1);
    EXPECT_EQ(whole, (std::vector<QString>{"0min", "5min", "10min", "15min", "20min"}));
}

TEST(ProfileChartPainterTest, BrokenPathLiftsThePenAtNaNAndAtTheColumnEnd)
{
    const std::vector<float> column = {1, 1, kNaN, 1, 1, 1};
    const auto xOf = [](std::size_t i) { return static_cast<double>(i) * 10; };
    const auto yOf = [](double v) { return v * 10; };
    const QPainterPath path = ProfileChartPainter::buildBrokenTracePath(column, 6, xOf, yOf);
    int moves = 0;
    for (int e = 0; e < path.elementCount(); ++e)
        moves += path.elementAt(e).isMoveTo() ? 1 : 0;
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(path.elementCount(), 5);
    // A sample count beyond the column reads what the column holds.
    EXPECT_EQ(ProfileChartPainter::buildBrokenTracePath(column, 100, xOf, yOf).elementCount(), 5);
    EXPECT_TRUE(ProfileChartPainter::buildBrokenTracePath(column, 0, xOf, yOf).isEmpty());
}

TEST(ProfileChartPainterTest, DashesRestartOnEveryPieceAfterAGap)
{
    // Two flat runs 5 px per sample: 0..45 px, a gap, then 55..100 px.
    std::vector<float> column(21, 1.0f);
    column[10] = kNaN;
    const QPainterPath broken = ProfileChartPainter::buildBrokenTracePath(
        column, column.size(), [](std::size_t i) { return static_cast<double>(i) * 5; }, [](double) { return 0.0; });
    const QPainterPath dashes = ProfileChartPainter::dashedPath(broken);

    std::vector<std::pair<double, double>> pieces; // start and end x of each drawn dash
    for (int e = 0; e < dashes.elementCount(); ++e) {
        const auto el = dashes.elementAt(e);
        if (el.isMoveTo())
            pieces.emplace_back(el.x, el.x);
        else
            pieces.back().second = el.x;
    }
    const std::vector<std::pair<double, double>> want = {
        {0, 6},   {10, 16}, {20, 26}, {30, 36}, {40, 45}, // cut at the first piece's end
        {55, 61}, {65, 71}, {75, 81}, {85, 91}, {95, 100},
    };
    ASSERT_EQ(pieces.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(pieces[k].first, want[k].first, 1e-9);
        EXPECT_NEAR(pieces[k].second, want[k].second, 1e-9);
    }
}

TEST(ProfileChartPainterTest, GasChangeLabelsTakeLanesAndStayInsideThePlot)
{
    model::SampleSet s;
    s.sampleCount = 101;
    s.sampleIntervalMs = 1000;
    s.gasMixIdx.assign(101, 0);
    // Changes at samples 10 and 12 (a few px apart), 80, and 100 at the right edge.
    for (std::size_t i = 10; i < 101; ++i)
        s.gasMixIdx[i] = 1;
    for (std::size_t i = 12; i < 101; ++i)
        s.gasMixIdx[i] = 2;
    for (std::size_t i = 80; i < 101; ++i)
        s.gasMixIdx[i] = 1;
    s.gasMixIdx[100] = 9; // past the gas list: no marker
    const std::vector<model::DiveGasMixPtr> gases = {model::makeGasMix(18, 45, true), model::makeGasMix(50, 0),
                                                     model::makeGasMix(100, 0)};
    const QRectF plot(40, 8, 500, 200);
    const auto xOf = [&](std::size_t i) { return ProfileChartPainter::xForIndex(i, 101, 0, 1, plot.width()); };
    const auto width = [](const QString& text, bool) { return 6.0 * static_cast<double>(text.size()); };
    const auto marks = ProfileChartPainter::layoutGasChanges(s, gases, plot, xOf, width, 12);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].index, 10u);
    EXPECT_EQ(marks[0].lane, 0);
    EXPECT_EQ(marks[1].index, 12u);
    EXPECT_EQ(marks[1].lane, 1); // overlaps the first label
    EXPECT_EQ(marks[2].index, 80u);
    EXPECT_EQ(marks[2].lane, 0); // far to the right: back in the first lane
    // The diluent dive switching to open circuit warns.
    EXPECT_TRUE(marks[0].warning);
    EXPECT_EQ(marks[0].text, QString::fromUtf8("⚠ EAN50"));
    EXPECT_EQ(marks[1].text, QString::fromUtf8("⚠ O2"));
    EXPECT_DOUBLE_EQ(marks[1].box.top(), plot.top() + 2 + 1 * (12 + 5));
    EXPECT_DOUBLE_EQ(marks[1].box.height(), 15);
    EXPECT_DOUBLE_EQ(marks[0].box.width(), 6.0 * 7 + 6);

    // A change at the last sample: its box ends flush with the plot's right edge.
    s.gasMixIdx[100] = 2;
    const auto edge = ProfileChartPainter::layoutGasChanges(s, gases, plot, xOf, width, 12);
    ASSERT_EQ(edge.size(), 4u);
    EXPECT_DOUBLE_EQ(edge[3].box.right(), plot.right());

    // Zoomed to the first half, the changes at 80 and 100 lie outside the
    // window: no label pinned to the plot's edge for them.
    const auto firstHalf = [&](std::size_t i) { return ProfileChartPainter::xForIndex(i, 101, 0, 0.5, plot.width()); };
    const auto zoomed = ProfileChartPainter::layoutGasChanges(s, gases, plot, firstHalf, width, 12);
    ASSERT_EQ(zoomed.size(), 2u);
    EXPECT_EQ(zoomed[1].index, 12u);

    // Without a diluent no change warns.
    const std::vector<model::DiveGasMixPtr> ocOnly = {model::makeGasMix(21, 0), model::makeGasMix(50, 0),
                                                      model::makeGasMix(100, 0)};
    for (const auto& mark : ProfileChartPainter::layoutGasChanges(s, ocOnly, plot, xOf, width, 12)) {
        EXPECT_FALSE(mark.warning);
        EXPECT_FALSE(mark.text.startsWith(QString::fromUtf8("⚠")));
    }
}

TEST(ProfileChartPainterTest, RepaintRuleSeparatesTheCursorFromTheLayer)
{
    const auto samples = depthOnly({0, 10, 0});
    ProfilePaintInputs a = inputsFor(samples, {TraceType::ppo2, TraceType::deco});
    const ProfileChartPainter base(a);

    ProfilePaintInputs b = inputsFor(samples, {TraceType::deco, TraceType::ppo2}); // same set, other order
    EXPECT_FALSE(ProfileChartPainter(b).shouldRepaint(base));

    b.cursorIndex = 1;
    EXPECT_TRUE(ProfileChartPainter(b).shouldRepaint(base));
    EXPECT_TRUE(ProfileChartPainter(b).sameStaticLayer(base));

    ProfilePaintInputs c = a;
    c.samples = depthOnly({0, 10, 0}); // equal numbers, another object
    EXPECT_TRUE(ProfileChartPainter(c).shouldRepaint(base));
    ProfilePaintInputs d = a;
    d.zoomEnd = 0.5;
    EXPECT_FALSE(ProfileChartPainter(d).sameStaticLayer(base));
    ProfilePaintInputs e = a;
    e.palette = AppThemes::byId("ethereal").palette;
    EXPECT_FALSE(ProfileChartPainter(e).sameStaticLayer(base));
    ProfilePaintInputs f = a;
    f.useSpeedColoredGraph = true;
    EXPECT_FALSE(ProfileChartPainter(f).sameStaticLayer(base));
}

TEST(ProfileChartPainterTest, PixelsLandWhereTheScalesPutThem)
{
    // 400 × 200: plot x 40..356, y 8..176. Axis 20 m, so 10 m lies at y 92;
    // ppO2 1.2 at y 176 − 0.6 × 168 = 75.2; a 6 m stop shades y 8..58.4.
    model::SampleSet s;
    s.sampleCount = 101;
    s.sampleIntervalMs = 10000;
    for (int i = 0; i <= 100; ++i) {
        s.depth.push_back(i == 0 ? 20.0f : 10.0f);
        s.ppo2.push_back(1.2f);
        s.decoDepth.push_back(i >= 50 ? 6.0f : 0.0f);
    }
    const auto samples = std::make_shared<const model::SampleSet>(s);
    ProfilePaintInputs in = inputsFor(samples, {TraceType::ppo2, TraceType::deco});
    in.cursorIndex = 25;
    const QImage image = render(ProfileChartPainter(in));
    kb::test::saveScreenshot(image, QStringLiteral("profile_painter_probes"));

    const ThemePalette palette = AppThemes::wreckPalette();
    EXPECT_TRUE(test::columnHas(image, 200, 90, 94, toQColor(palette.traceDepth), 40));
    EXPECT_TRUE(test::columnHas(image, 200, 74, 77, toQColor(palette.tracePpo2), 40));
    // The deco band tints the top of the plot in its right half only.
    const QColor bg = toQColor(palette.surfaceBg);
    EXPECT_TRUE(test::pixelNear(image, 100, 30, bg, 2));
    EXPECT_FALSE(test::pixelNear(image, 300, 30, bg, 2));
    // The cursor at sample 25 of 101: x = 40 + 0.25 × 316 = 119.
    const QColor background = image.pixelColor(150, 130);
    EXPECT_NE(image.pixelColor(119, 130), background);
    // Labels: the depth axis left of the plot, the ppO2 scale right of it.
    bool depthLabel = false;
    bool ppo2Label = false;
    for (int y = 85; y < 100; ++y) {
        for (int x = 0; x < 38; ++x)
            depthLabel = depthLabel || !test::pixelNear(image, x, y, bg, 10);
        for (int x = 358; x < 400; ++x)
            ppo2Label = ppo2Label || !test::pixelNear(image, x, y, bg, 10);
    }
    EXPECT_TRUE(depthLabel);
    EXPECT_TRUE(ppo2Label);
}

TEST(ProfileChartPainterTest, ShortColumnsAreReadOnlyAsFarAsTheyGo)
{
    // A set read from storage may hold columns shorter than its count: the
    // painter draws what is there and never reads past a column's end.
    model::SampleSet s;
    s.sampleCount = 100;
    s.sampleIntervalMs = 10000;
    s.depth.assign(100, 12.0f);
    s.ppo2.assign(50, 1.2f);
    s.setpoint.assign(10, 1.3f);
    s.temperature.assign(3, 14.0f);
    s.cellMv0.assign(1, 60.0f);
    s.decoDepth.assign(20, 3.0f);
    s.gasMixIdx = {0, 0, 1};
    s.tankPressures = {{200, 199}, {}};
    const auto samples = std::make_shared<const model::SampleSet>(s);
    ProfilePaintInputs in = inputsFor(samples, TraceSet::all());
    in.gasMixes = {model::makeGasMix(21, 35, true), model::makeGasMix(50, 0)};
    in.densitySeries = std::make_shared<const std::vector<float>>(5, 4.0f);
    in.endSeries = std::make_shared<const std::vector<float>>(7, 20.0f);
    in.replay = test::replayOf(model::SampleSet{}, in.gasMixes); // no samples at all
    in.cursorIndex = 1000;
    const QImage image = render(ProfileChartPainter(in));
    kb::test::saveScreenshot(image, QStringLiteral("profile_painter_short_columns"));
    // ppO2 1.2 at y 75: drawn over the first half of the plot, absent after it.
    const QColor ppo2 = toQColor(AppThemes::wreckPalette().tracePpo2);
    EXPECT_TRUE(test::columnHas(image, 100, 72, 78, ppo2, 40));
    EXPECT_FALSE(test::columnHas(image, 300, 72, 78, ppo2, 40));
}

TEST(ProfileChartPainterTest, DrawsNothingWithoutAWindowSamplesOrRoom)
{
    const QColor bg = toQColor(AppThemes::wreckPalette().surfaceBg);
    const auto blank = [&](const QImage& image) {
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                if (image.pixelColor(x, y) != bg)
                    return false;
        return true;
    };
    const auto samples = depthOnly({0, 10, 20, 10, 0});
    ProfilePaintInputs reversed = inputsFor(samples, TraceSet::all());
    reversed.zoomStart = 0.6;
    reversed.zoomEnd = 0.6;
    reversed.cursorIndex = 2;
    EXPECT_TRUE(blank(render(ProfileChartPainter(reversed))));
    EXPECT_TRUE(blank(render(ProfileChartPainter(inputsFor(depthOnly({}), TraceSet::all())))));
    EXPECT_TRUE(blank(render(ProfileChartPainter(inputsFor(samples)), QSize(84, 200))));
    EXPECT_TRUE(blank(render(ProfileChartPainter(inputsFor(samples)), QSize(300, 32))));
    // One sample: drawn at the plot's left edge, without dividing by zero.
    EXPECT_FALSE(blank(render(ProfileChartPainter(inputsFor(depthOnly({12}))))));
}

TEST(ProfileChartPainterTest, ParallelLayerMatchesTheSequentialPaint)
{
    (void)registerBundledFonts();
    const test::SyntheticCcrDive synthetic = test::syntheticCcrDive(6000);
    ProfilePaintInputs in = inputsFor(std::make_shared<const model::SampleSet>(synthetic.samples), TraceSet::all());
    in.gasMixes = synthetic.gasMixes;
    in.replay = test::replayOf(synthetic.samples, synthetic.gasMixes);
    in.useSpeedColoredGraph = true;
    const ProfileChartPainter painter(in);
    const QSize size(900, 260);
    QImage sequential(size, QImage::Format_ARGB32_Premultiplied);
    sequential.fill(Qt::transparent);
    {
        QPainter p(&sequential);
        painter.paintStaticLayer(p, QSizeF(size));
    }
    QImage parallel(size, QImage::Format_ARGB32_Premultiplied);
    parallel.fill(Qt::transparent);
    ProfileChartPainter::LayerScratch scratch;
    painter.renderStaticLayer(parallel, QSizeF(size), scratch);
    kb::test::saveScreenshot(parallel, QStringLiteral("profile_painter_parallel_layer"));
    int worst = 0;
    for (int y = 0; y < size.height(); ++y) {
        // Premultiplied values: unpremultiplying a faint edge pixel would
        // magnify its rounding.
        const auto* rowA = reinterpret_cast<const QRgb*>(sequential.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(parallel.constScanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = rowA[x];
            const QRgb b = rowB[x];
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    }
    // Each layer laid over a pixel may round it by a level (eight layers:
    // the depth line's colours in four, the other traces in four); nothing
    // moves, which would differ by far more.
    EXPECT_LE(worst, 8);
}

namespace {

/// Rows of column x whose alpha reaches half: the first and the last, or
/// (-1, -1) when none does.
std::pair<int, int> strokeSpanOfColumn(const QImage& image, int x)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]) >= 128) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return {first, last};
}

/// The path stroked onto a transparent image of 400 × 200 logical pixels at
/// `ratio` device pixels each, whole or in pieces.
QImage strokedOnce(const QPainterPath& path, const QPen& pen, int segmentsPerPiece, double ratio)
{
    QImage image(static_cast<int>(400 * ratio), static_cast<int>(200 * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (segmentsPerPiece == 0)
        p.strokePath(path, pen);
    else
        strokeInPieces(p, path, pen, segmentsPerPiece);
    return image;
}

} // namespace

TEST(ProfileChartPainterTest, StrokingInPiecesCoversTheSamePixels)
{
    // A dense zigzag (two points per pixel column, a noisy sensor) and sharp
    // sparse corners in a second sub-path; apart, a closed outline: cut every
    // few segments, each column's stroke spans the same rows and no pixel
    // moves.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 8);
    QPainterPath path;
    path.moveTo(10, 60);
    for (int i = 1; i < 300; ++i)
        path.lineTo(10 + i * 0.5, 60 + noise(random));
    path.moveTo(300, 150);
    for (int i = 1; i < 24; ++i)
        path.lineTo(300 + i * 4, i % 2 ? 110 : 190);
    // A closed outline, which the stroke joins where it closes.
    QPainterPath outline;
    outline.moveTo(200, 120);
    for (int i = 1; i < 60; ++i)
        outline.lineTo(200 + 40 * std::sin(i * 0.105), 150 - 30 * std::cos(i * 0.105));
    outline.closeSubpath();
    const struct {
        const char* name;
        QPen pen;
    } cases[] = {
        {"round caps, bevel joins", QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin)},
        {"round caps and joins", QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)},
        {"flat caps, bevel joins", QPen(Qt::black, 1.6, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin)},
        {"flat caps, round joins", QPen(Qt::black, 1.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin)},
    };
    for (const auto& c : cases) {
        for (const QPainterPath& drawn : {path, outline}) {
            for (double ratio : {1.0, 1.5, 2.0}) {
                SCOPED_TRACE(testing::Message() << c.name << " at " << ratio << " device pixels, "
                                                << drawn.elementCount() << " elements");
                const QImage whole = strokedOnce(drawn, c.pen, 0, ratio);
                for (int every : {1, 5, kStrokePieceSegments}) {
                    SCOPED_TRACE(every);
                    const QImage pieces = strokedOnce(drawn, c.pen, every, ratio);
                    int lighter = 0; // most a pixel lost
                    int darker = 0;  // most a pixel gained
                    int spanOff = 0; // most a column's half-covered span moved at either end
                    for (int y = 0; y < whole.height(); ++y) {
                        const auto* rowW = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
                        const auto* rowP = reinterpret_cast<const QRgb*>(pieces.constScanLine(y));
                        for (int x = 0; x < whole.width(); ++x) {
                            const int d = qAlpha(rowP[x]) - qAlpha(rowW[x]);
                            lighter = std::max(lighter, -d);
                            darker = std::max(darker, d);
                        }
                    }
                    for (int x = 0; x < whole.width(); ++x) {
                        const auto w = strokeSpanOfColumn(whole, x);
                        const auto p = strokeSpanOfColumn(pieces, x);
                        spanOff = std::max({spanOff, std::abs(w.first - p.first), std::abs(w.second - p.second)});
                    }
                    EXPECT_EQ(spanOff, 0);
                    // An edge pixel may round by a few levels (of 255) where a
                    // strip's clip cuts through it; nothing moves.
                    EXPECT_LE(lighter, 6);
                    EXPECT_LE(darker, 6);
                }
            }
        }
    }
}

TEST(ProfileChartPainterTest, NoisyTraceShowsItsExtremesInEveryColumn)
{
    // 3,600 noisy ppO2 samples over a 516 px plot: about seven to a pixel
    // column. Thinned and stroked in strips, each column still reaches the
    // highest and the lowest value of its samples.
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    model::SampleSet s;
    s.sampleCount = 3600;
    s.sampleIntervalMs = 1000;
    for (int i = 0; i < 3600; ++i) {
        s.depth.push_back(kNaN); // no depth line over the trace
        s.ppo2.push_back(1.3f + noise(random));
    }
    const auto samples = std::make_shared<const model::SampleSet>(s);
    const QSize size(600, 260);
    const QImage image = render(ProfileChartPainter(inputsFor(samples, {TraceType::ppo2})), size);
    kb::test::saveScreenshot(image, QStringLiteral("profile_painter_noisy_ppo2"));
    const double plotW = size.width() - ProfileChartPainter::kPlotLeft - ProfileChartPainter::kPlotRight;
    const double bottom = size.height() - ProfileChartPainter::kPlotBottom;
    const double plotH = bottom - ProfileChartPainter::kPlotTop;
    std::map<int, std::pair<double, double>> expected; // column → highest and lowest y
    for (std::size_t i = 0; i < s.ppo2.size(); ++i) {
        const double x = ProfileChartPainter::xForIndex(i, s.ppo2.size(), 0, 1, plotW);
        const double y = bottom - s.ppo2[i] / 2 * plotH;
        auto [it, added] = expected.try_emplace(static_cast<int>(std::floor(x)), y, y);
        it->second = {std::min(it->second.first, y), std::max(it->second.second, y)};
    }
    const QColor ppo2 = toQColor(AppThemes::wreckPalette().tracePpo2);
    int checked = 0;
    for (const auto& [x, span] : expected) {
        if (x <= ProfileChartPainter::kPlotLeft || x >= ProfileChartPainter::kPlotLeft + plotW - 1)
            continue; // the plot's clip cuts the pen at either end
        SCOPED_TRACE(x);
        EXPECT_TRUE(test::columnHas(image, x, static_cast<int>(std::floor(span.first)) - 1,
                                    static_cast<int>(std::floor(span.first)) + 1, ppo2, 60));
        EXPECT_TRUE(test::columnHas(image, x, static_cast<int>(std::floor(span.second)) - 1,
                                    static_cast<int>(std::floor(span.second)) + 1, ppo2, 60));
        ++checked;
    }
    EXPECT_GT(checked, 500);
}
