/*
 * Builds a synthetic dive log from a few values, parses and converts it, and puts the result in
 * the stores. The spec overload of store goes through statsDive and then the other overload, which
 * gives back the dive's id. That id is what setSite takes to attach a site name.
 */
#include "stats_test_dives.h"

#include "data/models/dive_annotation.h"
#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/shearwater_dive_parser.h"
#include "support/dive_log_builder.h"

namespace kb::test {

model::ConvertedDive statsDive(const StatsDiveSpec& spec)
{
    DiveLogBuilder b(DiveLogBuilder::Layout::recordStructured);
    // The enabled mask is 33, bits 5 and 0, for the two gases added as 5 and 0; change them
    // together.
    b.startTime(static_cast<std::uint32_t>(spec.startUtc))
        .gradientFactors(30, 70)
        .units(0)
        .logVersion(14)
        .diveModeCode(spec.diveModeCode)
        .decoModelCode(0)
        .surfacePressure(1013)
        .waterDensity(1025)
        .sampleInterval(10000)
        .gas(5, 21, 35)
        .gas(0, 21, 35)
        .enabledGases((1U << 5) | 1U);
    for (int i = 0; i < spec.samples; ++i) {
        LogSample s;
        // Down to the deepest point half-way, then back up.
        const int half = std::max(1, (spec.samples - 1) / 2);
        // With 30 samples, half is 14: sample 1 lies at 182 * 1 / 14 = 13, samples 14 and 15 both
        // lie at 182, and the first and last lie at 0. With fewer than three samples the depth
        // stays 0 throughout.
        const int fromEnd = std::min(i, spec.samples - 1 - i);
        s.depth = static_cast<std::uint16_t>(spec.maxDepthDm * std::min(fromEnd, half) / half);
        s.temperature = spec.temperatureC;
        s.ppo2 = 130;
        s.setpoint = 130;
        s.o2 = 21;
        s.he = 35;
        // The stops come at the end of the dive.
        if (i >= spec.samples - spec.decoSamples)
            s.decoStopDepth = 3;
        b.sample(s);
    }
    const shearwater::ShearwaterDiveParser parser(model::ShearwaterModel::petrel3);
    const auto parsed = parser.parseOne(b.build()).dive;
    return shearwater::DiveConverter::convert(spec.number, model::ShearwaterModel::petrel3, 0xB89641E4, parsed);
}

std::string StatsStores::store(const model::ConvertedDive& dive, std::int64_t parserVersion)
{
    (void)dives.importDive(dive, parserVersion, {});
    return dive.dive.id;
}

std::string StatsStores::store(const StatsDiveSpec& spec, std::int64_t parserVersion)
{
    return store(statsDive(spec), parserVersion);
}

void StatsStores::setSite(const std::string& diveId, std::optional<std::string> siteName)
{
    model::DiveAnnotation annotation(diveId, model::EpochMillis(std::chrono::milliseconds(1718000000000)),
                                     model::EpochMillis(std::chrono::milliseconds(1718000000000)));
    annotation.siteName = std::move(siteName);
    annotations.upsert(annotation);
}

std::int64_t StatsStores::cachedRows()
{
    // COUNT gives one row even for an empty table, so there is a row to read and the answer is
    // then 0.
    return app.connection().selectOne("SELECT COUNT(*) AS n FROM dive_derived_stats")->integer("n");
}

} // namespace kb::test
