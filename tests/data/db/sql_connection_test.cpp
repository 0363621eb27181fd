/*
 * Runs SqlConnection against a real SQLite file in a temporary directory. It checks how nested
 * transactions commit and roll back, how SqlValue alternatives map to storage classes, and what
 * errors carry. SetUp gives every test a new table t, which count() measures.
 */
#include "data/db/sql_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kb::db {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

class SqlConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        db.open(dir.file("t.sqlite"));
        db.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
    }
    std::int64_t count() { return std::get<std::int64_t>(db.selectOne("SELECT COUNT(*) FROM t")->values()[0]); }

    // Declared before db so that it is destroyed after it: the connection closes before its
    // directory goes away.
    kb::test::TempDir dir;
    SqlConnection db;
};

TEST_F(SqlConnectionTest, NestedFailureRollsBackOnlyItsOwnLevel)
{
    db.transaction([&] {
        db.execute("INSERT INTO t (k, v) VALUES (1, 'kept')");
        // Key 2 goes in, then the repeated key 1 fails and undoes this level. The exception is
        // caught inside the outer body, so the outer level still commits key 1 and the count is 1.
        EXPECT_THROW(db.transaction([&] {
            db.execute("INSERT INTO t (k, v) VALUES (2, 'undone')");
            db.execute("INSERT INTO t (k, v) VALUES (1, 'duplicate')");
        }),
                     SqlStatementError);
        EXPECT_TRUE(db.inTransaction());
    });
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(count(), 1);

    // An exception that has nothing to do with SQL also rolls back, and it reaches the caller with
    // its own type.
    EXPECT_THROW(db.transaction([&] {
        db.execute("INSERT INTO t (k, v) VALUES (3, 'x')");
        throw std::runtime_error("caller failure");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(), 1);
}

TEST_F(SqlConnectionTest, ValuesRoundTripByStorageClass)
{
    // Columns declared without a type don't convert what is stored, so each value keeps the
    // storage class it was bound with.
    db.execute("CREATE TABLE v (a, b, c, d, e)");
    db.execute("INSERT INTO v VALUES (?, ?, ?, ?, ?)",
               {SqlValue{}, SqlValue(std::int64_t{-5}), SqlValue(2.5), SqlValue(std::string("t\xC2\xB7x")),
                SqlValue(Bytes{})});
    const SqlRow row = *db.selectOne("SELECT a, b, c, d, e, typeof(e) FROM v");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(row.values()[0]));
    EXPECT_EQ(std::get<std::int64_t>(row.values()[1]), -5);
    EXPECT_EQ(std::get<double>(row.values()[2]), 2.5);
    EXPECT_EQ(std::get<std::string>(row.values()[3]), "t\xC2\xB7x");
    EXPECT_EQ(std::get<Bytes>(row.values()[4]), Bytes{});
    EXPECT_EQ(std::get<std::string>(row.values()[5]), "blob");
    EXPECT_EQ(row.nameAt(3), "d");
}

TEST_F(SqlConnectionTest, ErrorsCarryCodeMessageAndStatement)
{
    db.execute("INSERT INTO t (k) VALUES (1)");
    try {
        db.execute("INSERT INTO t (k) VALUES (1)");
        FAIL();
    } catch (const SqlStatementError& e) {
        EXPECT_EQ(e.resultCode(), kSqliteConstraint);
        // The extended code carries the general one in its low byte: 1555 is 6 * 256 + 19.
        EXPECT_EQ(e.extendedResultCode(), kSqliteConstraintPrimaryKey);
        EXPECT_STREQ(e.what(),
                     "SqliteException(1555): UNIQUE constraint failed: t.k, "
                     "Causing statement: INSERT INTO t (k) VALUES (1)");
    }
    // A missing argument is refused rather than left to SQLite, which would read an unbound
    // parameter as NULL.
    EXPECT_THAT([&] { db.execute("SELECT ?", {}); },
                ThrowsMessage<SqlStatementError>(StrEq(
                    "SqliteException(25): the statement takes 1 arguments, 0 given, Causing statement: SELECT ?")));
    EXPECT_THROW(db.execute("SELECT 1; SELECT 2"), SqlStatementError);
    SqlConnection closed;
    EXPECT_THROW((void)closed.select("SELECT 1"), SqlStatementError);
}

} // namespace
} // namespace kb::db
