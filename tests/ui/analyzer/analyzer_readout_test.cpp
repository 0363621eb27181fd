// The live signal views: the read-out band's texts and pill, the trend
// chart's scale and drawing, and the sparkline.
#include "ui/analyzer/analyzer_readout.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>

#include "support/qt/screenshot.h"
#include "ui/analyzer/analyzer_live_chart.h"
#include "ui/components/hero_stat.h"
#include "ui/theme/app_theme.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using analyzer::AnalyzerHistoryPoint;
using analyzer::AnalyzerReading;
using analyzer::ReadingStability;

constexpr double kReadoutNaN = std::numeric_limits<double>::quiet_NaN();

// Sets only the two gases; the other fields keep their defaults.
AnalyzerReading reading(double o2, double he)
{
    AnalyzerReading r;
    r.o2 = o2;
    r.he = he;
    return r;
}

/// Steady points, one a second, ending at `latest`.
std::vector<AnalyzerHistoryPoint> steady(double o2, double he, int count = 60, double latest = 120)
{
    // The time of point i is latest - (count - 1 - i). With the defaults the first point is at 120
    // - 59 = 61 and the last at 120.
    std::vector<AnalyzerHistoryPoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back({latest - (count - 1 - i), o2, he});
    return points;
}

// A missing value and a non-finite one must stay distinguishable: dashes mean no reading, stars
// mean a reading that is not a number. Finite values get one decimal, so 20.94 becomes 20.9.
TEST(AnalyzerReadout, PercentTexts)
{
    EXPECT_EQ(fmtAnalyzerPercent(std::nullopt), "--.-");
    EXPECT_EQ(fmtAnalyzerPercent(kReadoutNaN), "***.*");
    EXPECT_EQ(fmtAnalyzerPercent(std::numeric_limits<double>::infinity()), "***.*");
    EXPECT_EQ(fmtAnalyzerPercent(20.94), "20.9");
    EXPECT_EQ(fmtAnalyzerPercent(0), "0.0");
}

TEST(AnalyzerReadout, BandTexts)
{
    // The texts are in the order mix, oxygen, helium, nitrogen. Nitrogen is what remains of 100:
    // 100 - 18.2 - 45.1 = 36.7, and a helium of -0.2 raises it to 79.2 beside 21.0 oxygen. When
    // oxygen is not a number, nitrogen cannot be worked out either and the mix falls back to the
    // dash.
    struct Case {
        std::optional<AnalyzerReading> reading;
        ReadoutTexts texts;
    } cases[] = {
        {std::nullopt, {"—", "--.-", "--.-", "--.-"}},
        // Stars for oxygen: helium still shows.
        {reading(kReadoutNaN, 45.1), {"—", "***.*", "45.1", "***.*"}},
        {reading(20.9, 0), {"Air", "20.9", "0.0", "79.1"}},
        // He as read, negative included.
        {reading(21.0, -0.2), {"Air", "21.0", "-0.2", "79.2"}},
        {reading(18.2, 45.1), {"Tx18.2/45.1", "18.2", "45.1", "36.7"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readoutTexts(c.reading), c.texts) << c.texts.o2.toStdString();
}

TEST(AnalyzerReadout, PillStyles)
{
    // Only the no-data colour comes from the palette; the other three are fixed values. Expected
    // and actual colours must therefore be resolved against the same palette.
    const ThemePalette palette = PaletteContext::palette(nullptr);
    struct Case {
        ReadingStability stability;
        const char* text;
        PillIcon icon;
        QColor colour;
    } cases[] = {
        {ReadingStability::noData, "NO DATA", PillIcon::dash, toQColor(palette.textMuted)},
        {ReadingStability::settling, "SETTLING", PillIcon::emptyCircle, QColor(0xF3, 0x9C, 0x12)},
        {ReadingStability::stable, "STABLE", PillIcon::filledCircle, QColor(0x4A, 0xDE, 0x80)},
        {ReadingStability::sensorError, "SENSOR ERROR", PillIcon::errorOutline, QColor(0xE7, 0x4C, 0x3C)},
    };
    test::ThemedHost host;
    for (const Case& c : cases) {
        const StabilityPillStyle style = stabilityPillStyle(c.stability);
        EXPECT_EQ(style.text, c.text);
        EXPECT_EQ(style.icon, c.icon);
        EXPECT_EQ(style.colour.resolve(palette), c.colour);
        // The host keeps each pill, so the screenshot after the loop shows all four together.
        host.hold(new StabilityPill(c.stability));
    }
    host.showAt();
    test::saveScreenshot(host, "analyzer_pills");
}

TEST(AnalyzerReadout, BandUpdatesInPlaceAndResizesForTheWideLayout)
{
    test::ThemedHost host;
    auto* band = host.hold(new ReadoutBand(std::nullopt, ReadingStability::noData, false));
    host.showAt(QSize(420, 200));
    // These pointers are looked up once and read again after every update. A band that rebuilt its
    // children would leave them stale.
    auto* o2 = band->findChild<HeroValueLine*>("analyzer-o2");
    auto* he = band->findChild<HeroValueLine*>("analyzer-he");
    auto* n2 = band->findChild<HeroValueLine*>("analyzer-n2");
    auto* mix = band->findChild<FitTextLabel*>("analyzer-mix");
    auto* pill = band->findChild<StabilityPill*>("analyzer-pill");
    // Fatal on purpose, since every line below dereferences these pointers.
    ASSERT_TRUE(o2 && he && n2 && mix && pill);
    EXPECT_EQ(mix->text(), "—");
    EXPECT_EQ(o2->text(), "--.-");
    EXPECT_EQ(pill->text(), "NO DATA");
    test::saveScreenshot(host, "analyzer_band_no_reading");

    band->setReading(reading(kReadoutNaN, 45.1), ReadingStability::sensorError);
    // The same object must come back from a second lookup, which shows that the update changed the
    // existing widget instead of replacing it.
    EXPECT_EQ(band->findChild<HeroValueLine*>("analyzer-o2"), o2);
    EXPECT_EQ(o2->text(), "***.*");
    EXPECT_EQ(he->text(), "45.1");
    EXPECT_EQ(n2->text(), "***.*");
    EXPECT_EQ(pill->text(), "SENSOR ERROR");
    test::saveScreenshot(host, "analyzer_band_stars");

    band->setReading(reading(18.2, 45.1), ReadingStability::stable);
    EXPECT_EQ(mix->text(), "Tx18.2/45.1");
    EXPECT_EQ(o2->currentColor(), ColorRef(&ThemePalette::accentPrimary).resolve(band));
    EXPECT_EQ(he->currentColor(), kAnalyzerHeliumColor);
    // Taken before setWide(), because the check compares the size hint of the same widget in both
    // layouts.
    const int narrowHeight = o2->sizeHint().height();
    band->setWide(true);
    EXPECT_GT(o2->sizeHint().height(), narrowHeight);
    host.resize(900, 240);
    test::saveScreenshot(host, "analyzer_band_wide_trimix");
}

TEST(AnalyzerChart, Scale)
{
    // Both gases share one scale: for trimix the low end 16 lies below the oxygen at 18.2 and the
    // high end 48 above the helium at 45.1. The five labels stand at quarters of the range,
    // rounded to whole numbers. For 0 to 23 the quarters are 5.75, 11.5 and 17.25, shown as 6, 12
    // and 17, so the printed steps can be uneven.
    struct Case {
        const char* name;
        std::vector<AnalyzerHistoryPoint> points;
        AnalyzerChartScale scale;
        std::vector<QString> labels;
    } cases[] = {
        {"empty", {}, {0, 100}, {"0", "25", "50", "75", "100"}},
        {"air", steady(20.9, 0), {0, 23}, {"0", "6", "12", "17", "23"}},
        {"trimix", steady(18.2, 45.1), {16, 48}, {"16", "24", "32", "40", "48"}},
        {"oxygen", steady(100, 0), {0, 100}, {"0", "25", "50", "75", "100"}},
        // A narrow band near the top is kept 5 tall, past 100.
        {"steady 98/98", steady(98, 98), {96, 101}, {"96", "97", "99", "100", "101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scale is computed from the filtered points, not from the raw history.
        const AnalyzerChartScale scale = analyzerChartScale(chartPoints(c.points));
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(chartGridLabels(scale), c.labels);
    }
}

TEST(AnalyzerChart, NonFiniteHeliumStaysOutOfTheChartButNotTheOxygenSparkline)
{
    // Three good points at 8, 9 and 10 seconds, followed by two whose helium is not a number.
    auto history = steady(20.9, 0, 3, 10);
    history.push_back({11, 20.9, kReadoutNaN});
    history.push_back({12, 60, kReadoutNaN}); // would widen the scale if counted
    // A point with unusable helium is dropped whole, including its valid oxygen. That is why the
    // 60 does not stretch the scale beyond 23.
    EXPECT_EQ(chartPoints(history).size(), 3U);
    EXPECT_EQ(analyzerChartScale(chartPoints(history)), (AnalyzerChartScale{0, 23}));
    // The sparkline filters by the gas it draws: all five oxygen values are usable, but only three
    // helium values.
    EXPECT_EQ(sparklinePolyline(history, 12, 120, QSizeF(64, 16), AnalyzerGas::o2).size(), 5);
    EXPECT_EQ(sparklinePolyline(history, 12, 120, QSizeF(64, 16), AnalyzerGas::he).size(), 3);
}

TEST(AnalyzerChart, Sparkline)
{
    const QSizeF size(64, 16);
    // A constant runs along the bottom edge; the newest point at the right.
    const QPolygonF constant = sparklinePolyline(steady(32, 0, 10, 50), 50, 120, size, AnalyzerGas::o2);
    // Fatal, because front() and back() below need points to read.
    ASSERT_EQ(constant.size(), 10);
    for (const QPointF& p : constant)
        EXPECT_DOUBLE_EQ(p.y(), 16);
    EXPECT_DOUBLE_EQ(constant.back().x(), 64);
    // Ten points one second apart put the first one 9 seconds before the newest. With a span of
    // 120 seconds over 64 pixels that is 64 * (1 - 9 / 120) = 59.2.
    EXPECT_DOUBLE_EQ(constant.front().x(), 64 * (1 - 9.0 / 120));
    // Older than the span: clamped to the left edge.
    const QPolygonF old =
        sparklinePolyline({{0, 20, 0}, {200, 22, 0}, {300, 21, 0}}, 300, 120, size, AnalyzerGas::o2);
    // With the newest point at 300 and a span of 120, the left edge stands for 180. The point at 0
    // would land at 64 * (1 - 300 / 120) = -96 without the clamp.
    EXPECT_DOUBLE_EQ(old[0].x(), 0);
    // The clamped point still counts towards the vertical range. Without it the lowest value would
    // be 21, not 20.
    EXPECT_DOUBLE_EQ(old[0].y(), 16); // lowest value at the bottom
    EXPECT_DOUBLE_EQ(old[1].y(), 0); // highest at the top
    // Fewer than 2 points: nothing.
    EXPECT_TRUE(sparklinePolyline(steady(21, 0, 1), 120, 120, size, AnalyzerGas::o2).isEmpty());
}

/// Pixels of the chart that differ from its background inside `box`.
int ink(const QImage& image, const QRect& box, QColor background)
{
    // The bottom and right of a QRect are inclusive, hence <= in both loops. The box must lie
    // inside the image, as pixelColor() has no defined result outside it.
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (image.pixelColor(x, y) != background)
                ++n;
    return n;
}

QImage paintChart(const std::vector<AnalyzerHistoryPoint>& history, double latest, QSize size, QColor background)
{
    const ThemePalette palette = PaletteContext::palette(nullptr);
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and ink() compares against exactly this colour, so
    // the fill has to come before any painting.
    image.fill(background);
    QPainter painter(&image);
    // Oxygen is drawn in pure red and the span is fixed at 120 seconds; the pixel checks and the
    // layout in the test below rely on both.
    AnalyzerChartPainter(history, latest, 120, Qt::red, kAnalyzerHeliumColor, toQColor(palette.chartGrid),
                         toQColor(palette.textMuted))
        .paint(painter, QSizeF(size));
    return image;
}

TEST(AnalyzerChart, LabelsAndLinesWhereTheLayoutPutsThem)
{
    const QSize size(400, 200);
    const QColor background(Qt::black);
    const int w = size.width();
    const int h = size.height();

    const QImage empty = paintChart({}, 0, size, background);
    test::saveScreenshot(empty, "analyzer_chart_empty");
    // "-2 min" at (34, H − 14), "now" at (W − 32, H − 14), nothing between.
    EXPECT_GT(ink(empty, QRect(34, h - 14, 30, 13), background), 0);
    EXPECT_GT(ink(empty, QRect(w - 32, h - 14, 30, 13), background), 0);
    // The box runs from x = 100 to 359, clear of both label boxes, which cover 34 to 63 and 368 to
    // 397.
    EXPECT_EQ(ink(empty, QRect(100, h - 14, w - 140, 13), background), 0);
    // One-pixel columns directly left of each label. Together with the ink found inside the boxes,
    // they catch a label that starts too far left.
    EXPECT_EQ(ink(empty, QRect(33, h - 14, 1, 13), background), 0);
    EXPECT_EQ(ink(empty, QRect(w - 33, h - 14, 1, 13), background), 0);

    // One point sets the scale but draws no line.
    const AnalyzerChartLayout layout{QSizeF(size), {0, 23}, 120, 120};
    const int midY = static_cast<int>(std::lround(layout.y(20.9)));
    const QImage single = paintChart(steady(20.9, 0, 1), 120, size, background);
    // A six-pixel band around the height of 20.9, where an oxygen line would run if a single point
    // drew one.
    EXPECT_EQ(ink(single, QRect(120, midY - 3, 200, 6), background), 0);

    // Two points draw both gases: O2 in its colour, He on the bottom line.
    const QImage two = paintChart(steady(20.9, 0, 2, 120), 120, size, background);
    test::saveScreenshot(two, "analyzer_chart_two_points");
    const QColor o2 = two.pixelColor(w - 10, midY);
    // Limits instead of an exact match leave room for a line pixel blended with the background.
    EXPECT_GT(o2.red(), 200);
    EXPECT_LT(o2.green(), 60);
    EXPECT_EQ(two.pixelColor(w - 10, static_cast<int>(std::lround(layout.y(0)))), kAnalyzerHeliumColor);
    // Left of the line's first point (one second back), nothing is drawn.
    EXPECT_EQ(two.pixelColor(static_cast<int>(layout.x(100)), midY), background);
}

TEST(AnalyzerChart, RepaintsOnlyForAChange)
{
    const auto history = steady(21, 0);
    // The painter that the others are compared with. Each case below changes one argument: the
    // newest time, then the oxygen colour, then the history.
    const AnalyzerChartPainter a(history, 120, 120, Qt::red, kAnalyzerHeliumColor, Qt::gray, Qt::white);
    EXPECT_FALSE(AnalyzerChartPainter(history, 120, 120, Qt::red, kAnalyzerHeliumColor, Qt::gray, Qt::white)
                     .shouldRepaint(a));
    EXPECT_TRUE(AnalyzerChartPainter(history, 121, 120, Qt::red, kAnalyzerHeliumColor, Qt::gray, Qt::white)
                    .shouldRepaint(a));
    EXPECT_TRUE(AnalyzerChartPainter(history, 120, 120, Qt::blue, kAnalyzerHeliumColor, Qt::gray, Qt::white)
                    .shouldRepaint(a));
    // Same number of points at the same times, with only the oxygen values different, so comparing
    // the size or the times of the histories would not be enough.
    EXPECT_TRUE(AnalyzerChartPainter(steady(22, 0), 120, 120, Qt::red, kAnalyzerHeliumColor, Qt::gray, Qt::white)
                    .shouldRepaint(a));
}

} // namespace
} // namespace kb::ui
