// Statements inside one write transaction of the sync database, and what one
// write statement did. Apart from the database's facade so that the core and
// the watch code need not include it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "data/db/sql_row.h"

namespace kb::db {

namespace detail {
class SyncCore;
}

/// What one write statement did.
struct SyncExecuteResult {
    std::int64_t rowsAffected = 0;
    std::int64_t lastInsertRowId = 0;
};

/// Statements inside a write transaction; valid only while its body runs.
/// Throws SqlStatementError for a refused statement.
class SyncWriteContext {
public:
    SyncExecuteResult execute(std::string_view sql, const SqlArgs& args = {});
    [[nodiscard]] SqlRows getAll(std::string_view sql, const SqlArgs& args = {});
    /// Exactly one row: throws SqlStatementError when the query gives none.
    [[nodiscard]] SqlRow get(std::string_view sql, const SqlArgs& args = {});
    [[nodiscard]] std::optional<SqlRow> getOptional(std::string_view sql, const SqlArgs& args = {});

private:
    friend class detail::SyncCore;
    explicit SyncWriteContext(detail::SyncCore& core)
        : m_core(core)
    {
    }
    detail::SyncCore& m_core;
};

/// Reads inside one read transaction: every statement sees the database as
/// it stood at the first one, whatever another connection or process
/// commits meanwhile. Valid only while its body runs.
class SyncReadContext {
public:
    [[nodiscard]] SqlRows getAll(std::string_view sql, const SqlArgs& args = {});
    [[nodiscard]] std::optional<SqlRow> getOptional(std::string_view sql, const SqlArgs& args = {});

private:
    friend class detail::SyncCore;
    explicit SyncReadContext(detail::SyncCore& core)
        : m_core(core)
    {
    }
    detail::SyncCore& m_core;
};

} // namespace kb::db
