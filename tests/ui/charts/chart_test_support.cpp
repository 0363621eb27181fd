/*
 * Builds profile dives for the chart tests and compares pixels of their screenshots. A shipped log
 * is read as bytes, parsed, converted and then replayed, while the synthetic dive already has
 * samples and gases and joins at the replay. In both, the replay is computed from the samples and
 * gases stored in the dive, so the curves and the replay describe the same data.
 */
#include "ui/charts/chart_test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "analysis/deco/deco_replay_engine.h"
#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/shearwater_dive_parser.h"
#include "support/simulated_dives.h"

namespace kb::test {

namespace {

// Throws with the path if the file cannot be opened, so a missing resource does not turn up later
// as an empty dive.
std::vector<std::uint8_t> readShipped(int diveNumber)
{
    const std::filesystem::path path =
        std::filesystem::path(KB_RESOURCES_DIR) / "simulated_dives" / simulatedDiveFileName(diveNumber);
    // Binary mode and the stream buffer iterators below keep the bytes as they are, with no
    // line-end conversion and no skipped whitespace.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

std::shared_ptr<const analysis::DecoReplayResult> replayOf(const model::SampleSet& samples,
                                                           const std::vector<model::DiveGasMixPtr>& gases)
{
    analysis::DecoReplayEngine engine;
    // The 30/85 setting is passed as 85, then 30.
    return engine.replay(analysis::DecoAlgorithm::zhl16c, "chart-test", gases, 85, 30, 1.013, samples, 2);
}

ui::ProfileDive simulatedProfileDive(int diveNumber)
{
    const shearwater::ShearwaterDiveParser parser(model::ShearwaterModel::petrel3);
    const auto parsed = parser.parseOne(readShipped(diveNumber)).dive;
    auto converted =
        shearwater::DiveConverter::convert(diveNumber, model::ShearwaterModel::petrel3, 0xB89641E4, parsed);
    ui::ProfileDive dive;
    // Moves the samples out, so converted.samples must not be read afterwards. The fields of
    // converted.dive are not affected.
    dive.samples = std::make_shared<const model::SampleSet>(std::move(converted.samples));
    dive.tanks = converted.dive.tanks;
    dive.gasMixes = converted.dive.gasMixes;
    const auto mode = converted.dive.diveMode;
    // True for cc, sc and cc2 and false for any other mode.
    dive.useLoopPpo2 = mode == model::DiveMode::cc || mode == model::DiveMode::sc || mode == model::DiveMode::cc2;
    // Has to follow the assignments above, since it reads the samples and gases from the dive.
    dive.replay = replayOf(*dive.samples, dive.gasMixes);
    return dive;
}

ui::ProfileDive syntheticProfileDive(const SyntheticCcrDive& synthetic)
{
    ui::ProfileDive dive;
    dive.samples = std::make_shared<const model::SampleSet>(synthetic.samples);
    dive.tanks = synthetic.tanks;
    dive.gasMixes = synthetic.gasMixes;
    dive.useLoopPpo2 = true;
    dive.replay = replayOf(*dive.samples, dive.gasMixes);
    return dive;
}

bool pixelNear(const QImage& image, int x, int y, QColor colour, int tolerance)
{
    // Screenshots may hold several pixels for one logical pixel: at a ratio of 2, (10, 5) is read
    // at (20, 10). A point outside the image counts as no match.
    const qreal ratio = image.devicePixelRatio();
    const QPoint at(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    if (!image.rect().contains(at))
        return false;
    const QColor c = image.pixelColor(at);
    return std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
        std::abs(c.blue() - colour.blue()) <= tolerance;
}

bool columnHas(const QImage& image, int x, int y0, int y1, QColor colour, int tolerance)
{
    // Both ends are included; if y1 is less than y0, nothing is read and the result is false.
    for (int y = y0; y <= y1; ++y)
        if (pixelNear(image, x, y, colour, tolerance))
            return true;
    return false;
}

} // namespace kb::test
