#include "ui/charts/tissue_saturation_heatmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "analysis/deco/deco_replay_engine.h"
#include "support/qt/screenshot.h"
#include "support/simulated_dives.h"
#include "ui/charts/chart_test_support.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;

namespace {

/// A replay of n samples whose compartment k (0-based) holds value(k, i).
std::shared_ptr<const analysis::DecoReplayResult>
replayWith(std::size_t n, const std::function<float(std::size_t, std::size_t)>& value)
{
    analysis::DecoReplayResult::Data data;
    data.sampleCount = n;
    data.columns.assign(analysis::DecoReplayResult::kColumnCount * n, 0.0f);
    for (std::size_t k = 0; k < 16; ++k)
        for (std::size_t i = 0; i < n; ++i)
            data.columns[(2 + k) * n + i] = value(k, i);
    return std::make_shared<const analysis::DecoReplayResult>(std::move(data));
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
        std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

/// Saves the themed window (the chart is drawn over the page background) and
/// returns the chart's own pixels for probing.
QImage shotOf(QWidget& host, QWidget& chart, const QString& name)
{
    test::saveScreenshot(host, name);
    return chart.grab().toImage();
}

} // namespace

TEST(TissueSaturationHeatmapTest, ColourStops)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double percent;
        QRgb colour;
    };
    for (const Case& c :
         {Case{100, 0xFFF97316}, Case{40, 0xFF3B82F6}, Case{120, 0xFFDC2626}, Case{-5, 0xFF1E3A8A}, Case{0, 0xFF1E3A8A},
          Case{115, 0xFFDC2626}, Case{nan, 0xFFDC2626}, Case{std::numeric_limits<double>::infinity(), 0xFFDC2626}})
        EXPECT_EQ(tissueSaturationColour(c.percent), c.colour) << c.percent;
    // 55 lies halfway between the 40 and 70 stops.
    const QRgb mid = tissueSaturationColour(55);
    EXPECT_TRUE(near(mid, qRgb((0x3B + 0x06) / 2, (0x82 + 0xB6) / 2, (0xF6 + 0xD4) / 2), 1)) << std::hex << mid;
    EXPECT_EQ(qAlpha(mid), 255);
}

TEST(TissueSaturationHeatmapTest, LabelsAndTimeAxis)
{
    QStringList labels;
    for (int k = 1; k <= 16; ++k)
        labels << TissueSaturationHeatmap::compartmentLabel(k);
    EXPECT_EQ(labels.join(' '),
              QString::fromUtf8("1: 4′ 2: 8′ 3: 13′ 4: 19′ 5: 27′ 6: 38′ 7: 54′ 8: 77′ 9: 109′ "
                                "10: 146′ 11: 187′ 12: 239′ 13: 305′ 14: 390′ 15: 498′ 16: 635′"));
    using std::chrono::minutes;
    struct Case {
        std::chrono::seconds duration;
        QString texts;
    };
    for (const Case& c : {Case{minutes(45), "0min 11min 22min 33min 45min"}, Case{minutes(150), "0min 37min 1h 15min 1h 52min 2h 30min"},
                          Case{minutes(240), "0min 1h 2h 3h 4h"}, Case{minutes(260), "0min 1h 5min 2h 10min 3h 15min 4h 20min"},
                          Case{std::chrono::seconds(0), "0min 0min 0min 0min 0min"}}) {
        const auto texts = TissueSaturationHeatmap::timeLabelsFor(c.duration);
        EXPECT_EQ(QStringList(texts.begin(), texts.end()).join(' '), c.texts);
    }
}

TEST(TissueSaturationHeatmapTest, RasterMatchesVerticesAndBlendsBetween)
{
    // Each compartment at its own level, one NaN compartment; 16 px high so
    // the centre of pixel row r − 1 lies exactly on vertex row r.
    const auto replay = replayWith(30, [](std::size_t k, std::size_t) {
        return k == 2 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(k * 8);
    });
    const QImage flat = TissueSaturationHeatmap::rasterise(replay.get(), QSize(100, 16));
    ASSERT_FALSE(flat.isNull());
    for (int r = 1; r <= 16; ++r)
        for (int x : {0, 50, 99})
            EXPECT_EQ(flat.pixel(x, r - 1) | 0xFF000000, TissueSaturationHeatmap::vertexColour(*replay, r, 0))
                << "row " << r;
    // A NaN counts as 0 (the lowest colour), not as the NaN colour.
    EXPECT_EQ(flat.pixel(10, 2) | 0xFF000000, 0xFF1E3A8Au);

    // Along time: 240 samples rising slowly, 239 px wide, so every pixel
    // centre lies halfway between two vertex columns.
    const auto ramp = replayWith(240, [](std::size_t, std::size_t i) { return static_cast<float>(i) * 0.45f; });
    const QImage image = TissueSaturationHeatmap::rasterise(ramp.get(), QSize(239, 64));
    for (int c = 0; c < 239; c += 17) {
        const QRgb a = TissueSaturationHeatmap::vertexColour(*ramp, 5, c);
        const QRgb b = TissueSaturationHeatmap::vertexColour(*ramp, 5, c + 1);
        const QRgb mid = qRgb((qRed(a) + qRed(b)) / 2, (qGreen(a) + qGreen(b)) / 2, (qBlue(a) + qBlue(b)) / 2);
        EXPECT_TRUE(near(image.pixel(c, 18), mid, 1)) << "column " << c;
    }
    // Between bands the colours blend from band centre to band centre.
    const QImage bands = TissueSaturationHeatmap::rasterise(replay.get(), QSize(20, 160));
    const QRgb upper = TissueSaturationHeatmap::vertexColour(*replay, 4, 0);
    const QRgb lower = TissueSaturationHeatmap::vertexColour(*replay, 5, 0);
    const QRgb between = bands.pixel(10, 40); // centre 40.5 of 35..45
    EXPECT_TRUE(near(
        between,
        qRgb((qRed(upper) + qRed(lower)) / 2, (qGreen(upper) + qGreen(lower)) / 2, (qBlue(upper) + qBlue(lower)) / 2),
        14));
}

TEST(TissueSaturationHeatmapTest, ThinningAndSingleSample)
{
    // One sample: every vertex column takes it, so each band is one colour.
    const auto one = replayWith(1, [](std::size_t k, std::size_t) { return static_cast<float>(40 + k * 5); });
    const QImage image = TissueSaturationHeatmap::rasterise(one.get(), QSize(300, 32));
    for (int y = 0; y < 32; ++y)
        EXPECT_EQ(image.pixel(0, y), image.pixel(299, y)) << y;

    // A long dive: vertex columns pick samples round(c / 239 × (n − 1)).
    const auto longDive = replayWith(1000, [](std::size_t, std::size_t i) { return i == 4 ? 120.0f : 0.0f; });
    EXPECT_EQ(TissueSaturationHeatmap::vertexColour(*longDive, 3, 1), 0xFFDC2626u); // round(4.18) = 4
    EXPECT_EQ(TissueSaturationHeatmap::vertexColour(*longDive, 3, 2), 0xFF1E3A8Au);

    // Nothing to draw: no values or no pixels.
    EXPECT_TRUE(TissueSaturationHeatmap::rasterise(nullptr, QSize(10, 10)).isNull());
    EXPECT_TRUE(TissueSaturationHeatmap::rasterise(replayWith(0, {}).get(), QSize(10, 10)).isNull());
    EXPECT_TRUE(TissueSaturationHeatmap::rasterise(one.get(), QSize(0, 10)).isNull());
}

TEST(TissueSaturationHeatmapTest, WidgetDrawsSimulatedDivesUnderBothModels)
{
    test::ThemedHost host;
    auto* heatmap = host.hold(new TissueSaturationHeatmap);
    host.showAt(QSize(760, 360));
    EXPECT_EQ(heatmap->height(), 320);
    EXPECT_EQ(heatmap->heatRect(), QRect(56, 0, heatmap->width() - 56, 270));

    // No replay: labels, axis and legend over an empty heat area.
    const QImage empty = shotOf(host, *heatmap, "tissue_heatmap_empty");
    const QColor background = empty.pixelColor(300, 100);

    for (int dive = test::kFirstSimulatedDive; dive <= test::kLastSimulatedDive; ++dive) {
        const ProfileDive profile = test::simulatedProfileDive(dive);
        const auto& samples = *profile.samples;
        const std::chrono::seconds duration(samples.sampleCount * samples.sampleIntervalMs / 1000);
        for (const auto algorithm : {analysis::DecoAlgorithm::zhl16c, analysis::DecoAlgorithm::vpmb}) {
            analysis::DecoReplayEngine engine;
            const auto replay = engine.replay(algorithm, "heatmap", profile.gasMixes, 85, 30, 1.013, samples, 2);
            heatmap->setReplay(replay, duration);
            const QImage shot =
                shotOf(host, *heatmap,
                       QStringLiteral("tissue_heatmap_%1_%2")
                           .arg(dive)
                           .arg(QLatin1String(algorithm == analysis::DecoAlgorithm::zhl16c ? "zhl16c" : "vpmb")));
            // The top band at the start is the pixel of its first vertex.
            const QRgb first = TissueSaturationHeatmap::vertexColour(*replay, 0, 0);
            EXPECT_TRUE(test::pixelNear(shot, 57, 1, QColor::fromRgb(first), 8)) << dive;
            EXPECT_NE(shot.pixelColor(300, 100), background);
        }
    }

    // An unchanged repaint blits the kept image; a new size or replay rasterises.
    const int count = heatmap->rasterCount();
    heatmap->repaint();
    EXPECT_EQ(heatmap->rasterCount(), count);
    host.resize(700, 360);
    QApplication::processEvents();
    heatmap->repaint();
    EXPECT_EQ(heatmap->rasterCount(), count + 1);
    heatmap->setReplay(replayWith(0, {}), std::chrono::minutes(45));
    heatmap->repaint();
    EXPECT_EQ(heatmap->rasterCount(), count + 2);
    EXPECT_EQ(heatmap->timeLabels()[4], "45min");
    const QImage none = shotOf(host, *heatmap, "tissue_heatmap_no_columns");
    EXPECT_EQ(none.pixelColor(300, 100), background);
}
