/*
 * Feeds the dive list tests with dives stored the way an import stores them. A built dive is
 * encoded as a log, parsed, converted and imported; annotations and sync batches then act on it by
 * its id. All of it runs over one database, owned by the imported dives fixture and shared with
 * the annotation and merge stores.
 */
#include "dive_list_test_log.h"

#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/shearwater_dive_parser.h"
#include "support/dive_log_builder.h"

namespace kb::test {

namespace {

ImportedDivesFixture::Options importOptions(bool importDives)
{
    ImportedDivesFixture::Options options;
    options.importNow = importDives;
    return options;
}

} // namespace

// m_log is declared first in the class, so its database and session exist when the two stores are
// built from them.
DiveListTestLog::DiveListTestLog(bool importDives)
    : m_log(importOptions(importDives))
    , m_annotations(m_log.syncDatabase(), m_log.session())
    , m_merges(m_log.syncDatabase(), m_log.session())
{
}

std::string DiveListTestLog::store(const BuiltDiveSpec& spec)
{
    DiveLogBuilder b(DiveLogBuilder::Layout::recordStructured);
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
    // Six samples a minute match the 10000 ms interval set above.
    const int samples = spec.minutes * 6;
    for (int i = 0; i < samples; ++i) {
        LogSample s;
        const int half = std::max(1, (samples - 1) / 2);
        // The profile is a triangle from the surface to depthDm and back. For 30 minutes there are
        // 180 samples and half is 89: samples 0 and 179 lie at 0, samples 89 and 90 at 215.
        s.depth = static_cast<std::uint16_t>(spec.depthDm * std::min(std::min(i, samples - 1 - i), half) / half);
        s.temperature = 14;
        s.ppo2 = 130;
        s.setpoint = 130;
        s.o2 = 21;
        s.he = 35;
        b.sample(s);
    }
    const shearwater::ShearwaterDiveParser parser(model::ShearwaterModel::petrel3);
    const auto parsed = parser.parseOne(b.build()).dive;
    const model::ConvertedDive converted = shearwater::DiveConverter::convert(
        spec.number, model::ShearwaterModel::petrel3, ImportedDivesFixture::kSerialNumber, parsed);
    (void)dives().importDive(converted, 1, {});
    return converted.dive.id;
}

void DiveListTestLog::annotate(const std::string& diveId, std::optional<std::string> site,
                               std::vector<std::string> buddies, std::vector<std::string> tags,
                               std::optional<std::int64_t> userNumber)
{
    // Built anew on each call, so an argument left out goes in as empty or nullopt, not as an
    // earlier call's value.
    model::DiveAnnotation annotation(diveId, model::EpochMillis(std::chrono::milliseconds(1776000000000)),
                                     model::EpochMillis(std::chrono::milliseconds(1776000000000)));
    annotation.siteName = std::move(site);
    annotation.buddies = std::move(buddies);
    annotation.tags = std::move(tags);
    annotation.userDiveNumber = userNumber;
    m_annotations.upsert(annotation);
}

void DiveListTestLog::applySyncBatch(const std::string& moved, const std::string& noted,
                                     const std::optional<std::string>& gone)
{
    syncDatabase().applyDownloaded([&](db::SyncWriteContext& tx) {
        tx.execute("UPDATE dives SET start_time = start_time - 7200 WHERE id = ?", {moved});
        // This updates an existing annotation only; for a dive without one it matches no row and
        // adds no note.
        tx.execute("UPDATE dive_annotations SET notes = 'mar from the sync', version = version + 1 WHERE dive_id = ?",
                   {noted});
        if (gone)
            tx.execute("DELETE FROM dives WHERE id = ?", {*gone});
    });
}

} // namespace kb::test
