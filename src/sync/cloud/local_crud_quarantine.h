// The quarantine over the app database's sync_quarantine table: one row per
// refused change, never sent again, only counted for the sync diagnostics.
#pragma once

#include "sync/cloud/crud_quarantine.h"

#include <functional>

namespace kb::db {
class AppDatabase;
}

namespace kb::cloud {

class LocalCrudQuarantine : public CrudQuarantine {
public:
    /// `nowMicros`: epoch microseconds now; the system clock when empty.
    explicit LocalCrudQuarantine(db::AppDatabase& database, std::function<std::int64_t()> nowMicros = {});

    /// One insert: the operation's lower-case name, the change's values as
    /// one JSON object text (NULL when it has none), the error text and the
    /// time in epoch milliseconds (microseconds / 1000, rounded down). A
    /// change already kept (same queue id, operation, table, row and values)
    /// is not kept twice.
    QCoro::Task<void> record(db::CrudEntry change, std::string error) override;
    QCoro::Task<std::int64_t> count() override;

private:
    db::AppDatabase& m_database;
    std::function<std::int64_t()> m_nowMicros;
};

} // namespace kb::cloud
