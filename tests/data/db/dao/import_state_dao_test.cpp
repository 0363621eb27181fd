/*
 * Checks that saving import state keeps one row per serial, with the newest fingerprint and time,
 * and that a stored null fingerprint reads as none.
 */
#include "data/db/dao/import_state_dao.h"

#include <gtest/gtest.h>

#include "data/db/app_database.h"
#include "data/db/table_ops.h"
#include "support/temp_dir.h"

namespace kb::db {
namespace {

class ImportStateDaoTest : public testing::Test {
protected:
    // Declared before app because members are destroyed in reverse order: the database closes
    // before its directory goes away.
    test::TempDir dir;
    AppDatabase app{dir.file("brinemoor.sqlite")};
    std::int64_t nowMs = 1718000000999;
    ImportStateDao dao{app, [this] { return nowMs; }};
};

TEST_F(ImportStateDaoTest, SavingTwiceKeepsOneRowWithTheSecondFingerprintAndTime)
{
    EXPECT_FALSE(dao.getLastFingerprint("B89641E4").has_value());
    dao.saveLastFingerprint("B89641E4", {0x01, 0x02});
    nowMs = 1718000600500;
    dao.saveLastFingerprint("B89641E4", {0x03});
    dao.saveLastFingerprint("0000AAAA", {0x09});

    EXPECT_EQ(dao.getLastFingerprint("B89641E4"), Bytes{0x03});
    const std::vector<ImportState> rows = selectAll(app.connection(), AppDatabase::importStates());
    ASSERT_EQ(rows.size(), 2u);
    // The select promises no order, so the serial picks the right row.
    const auto& b = rows[0].dcSerial == "B89641E4" ? rows[0] : rows[1];
    EXPECT_EQ(b.lastFingerprint, Bytes{0x03});
    // Stored in whole seconds: 1718000600500 ms becomes 1718000600.
    EXPECT_EQ(b.lastImportAt, 1718000600);
}

TEST_F(ImportStateDaoTest, NullFingerprintReadsAsNone)
{
    app.connection().execute("INSERT INTO import_states (dc_serial, last_fingerprint, last_import_at) "
                             "VALUES ('ABCD', NULL, 5)");
    EXPECT_FALSE(dao.getLastFingerprint("ABCD").has_value());
}

} // namespace
} // namespace kb::db
