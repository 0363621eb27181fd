// The import bookmark of each dive computer: the fingerprint of the newest
// dive already imported, so the next download asks only for newer ones. App
// database only: never synced.
#pragma once

#include <optional>
#include <string>

#include "data/db/dao/synced_row_rules.h"
#include "data/db/row_schema.h"

namespace kb::db {

class AppDatabase;

class ImportStateDao {
public:
    explicit ImportStateDao(AppDatabase& app, EpochMsClock nowMs = {});

    /// The stored fingerprint of the computer with this serial (as text), or
    /// none for an unknown serial or a NULL fingerprint.
    [[nodiscard]] std::optional<Bytes> getLastFingerprint(const std::string& dcSerial);

    /// Writes the serial's one row: the fingerprint and now in epoch seconds,
    /// over any stored row.
    void saveLastFingerprint(const std::string& dcSerial, const Bytes& fingerprint);

private:
    AppDatabase& m_app;
    EpochMsClock m_nowMs;
};

} // namespace kb::db
