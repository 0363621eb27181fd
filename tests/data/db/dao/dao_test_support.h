// What the data access object tests share: fresh databases in a temporary
// folder, a fixed clock, a session the test signs in and out, and readers of
// the upload queue.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/db/app_database.h"
#include "data/db/dao/synced_row_rules.h"
#include "data/db/sync/powersync_database.h"
#include "data/models/dive.h"
#include "support/fake_session_source.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace kb::test {

/// One queued change: operation, table and row id.
struct QueuedChange {
    std::string op;
    std::string table;
    std::string id;

    bool operator==(const QueuedChange&) const = default;
};

inline void PrintTo(const QueuedChange& change, std::ostream* out)
{
    *out << change.op << ' ' << change.table << ' ' << change.id;
}

class DaoTestBase : public testing::Test {
protected:
    static constexpr std::int64_t kStartMs = 1718000000123; // 2024-06-10, an odd millisecond on purpose

    [[nodiscard]] std::vector<QueuedChange> queue()
    {
        std::vector<QueuedChange> out;
        for (const db::SqlRow& row : sync->getAll("SELECT data FROM ps_crud ORDER BY id")) {
            const util::Json entry = util::parseJson(row.text("data"));
            out.push_back({entry.at("op").get<std::string>(), entry.at("type").get<std::string>(),
                           entry.at("id").get<std::string>()});
        }
        return out;
    }

    void clearQueue() { sync->execute("DELETE FROM ps_crud"); }

    [[nodiscard]] std::int64_t count(const std::string& sql, const db::SqlArgs& args = {})
    {
        return sync->get(sql, args).integer("n");
    }

    TempDir dir;
    db::AppDatabase app{dir.file("brinemoor.sqlite")};
    std::shared_ptr<db::PowerSyncDatabase> sync = db::openPowerSyncDatabase(dir.file("powersync.db"));
    FakeSessionSource session{"user-1"};
    std::int64_t nowMs = kStartMs;
    db::EpochMsClock clock = [this] { return nowMs; };
};

} // namespace kb::test
