// The dive log the dive list tests run over: the eight dives of the
// simulated dive computer (711 to 718, 19 to 26 April 2026) stored through
// the real import, the annotation and merge stores over the same database,
// and dives written with the log builder where a case needs its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_merge_dao.h"
#include "support/qt/imported_dives_fixture.h"

namespace kb::test {

/// A closed-circuit dive of the simulated dive computer's serial, written
/// as a log, parsed and stored; `minutes` of ten-second samples to `depthDm`.
struct BuiltDiveSpec {
    std::int64_t number = 900;
    std::int64_t startUtc = 1772359200; ///< 2026-03-01 10:00
    int minutes = 30;
    int depthDm = 215;
    std::uint8_t diveModeCode = 0;
};

class DiveListTestLog {
public:
    /// With `importDives` false the log starts empty.
    explicit DiveListTestLog(bool importDives = true);

    [[nodiscard]] db::DiveDao& dives() { return m_log.diveDao(); }
    [[nodiscard]] db::PowerSyncDatabase& syncDatabase() { return m_log.syncDatabase(); }
    [[nodiscard]] db::DiveAnnotationsDao& annotations() { return m_annotations; }
    [[nodiscard]] db::DiveMergeDao& merges() { return m_merges; }
    [[nodiscard]] ImportedDivesFixture& imported() { return m_log; }

    static std::string idOf(int simulatedNumber) { return ImportedDivesFixture::diveIdOf(simulatedNumber); }

    /// Stores a built dive and gives its id.
    std::string store(const BuiltDiveSpec& spec);
    /// Gives the dive an annotation with these values.
    void annotate(const std::string& diveId, std::optional<std::string> site, std::vector<std::string> buddies = {},
                  std::vector<std::string> tags = {}, std::optional<std::int64_t> userNumber = std::nullopt);
    /// A batch as the sync applies it, in one write: `moved` starts two hours
    /// earlier, `noted` gets a note with "mar" in it, and `gone` is deleted.
    void applySyncBatch(const std::string& moved, const std::string& noted, const std::optional<std::string>& gone);

private:
    ImportedDivesFixture m_log;
    db::DiveAnnotationsDao m_annotations;
    db::DiveMergeDao m_merges;
};

} // namespace kb::test
