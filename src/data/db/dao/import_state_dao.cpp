/*
 * Reads and writes each dive computer's import bookmark through the app database, adding only the
 * time of the write.
 */
#include "data/db/dao/import_state_dao.h"

#include <utility>

#include "data/db/app_database.h"

namespace kb::db {

ImportStateDao::ImportStateDao(AppDatabase& app, EpochMsClock nowMs)
    : m_app(app)
    , m_nowMs(orSystemClock(std::move(nowMs)))
{
}

std::optional<Bytes> ImportStateDao::getLastFingerprint(const std::string& dcSerial)
{
    std::optional<ImportState> state = m_app.importState(dcSerial);
    if (!state) {
        return std::nullopt;
    }
    return std::move(state->lastFingerprint);
}

void ImportStateDao::saveLastFingerprint(const std::string& dcSerial, const Bytes& fingerprint)
{
    // The clock counts milliseconds and the bookmark seconds, so the time is converted first.
    m_app.writeImportBookmark(dcSerial, fingerprint, epochSecondsOf(m_nowMs()));
}

} // namespace kb::db
