/*
 * Checks the cache of values derived from dives, kept in the app database and keyed by dive id.
 * Entries go in through upsertAll and come back as maps through getByIds or getAll, with absent
 * temperatures stored as NULL.
 */
#include "data/db/dao/dive_derived_stats_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/db/app_database.h"
#include "support/temp_dir.h"

namespace kb::db {
namespace {

using testing::IsEmpty;

class DiveDerivedStatsDaoTest : public testing::Test {
protected:
    // Declared before app, so the database is closed before its directory goes away.
    test::TempDir dir;
    AppDatabase app{dir.file("brinemoor.sqlite")};
    DiveDerivedStatsDao dao{app};
};

TEST_F(DiveDerivedStatsDaoTest, UpsertReplacesEveryColumnAndAbsentTemperaturesBecomeNull)
{
    const std::vector<DerivedStatsEntry> first{
        {"a", 1, analysis::DerivedStats{12.5, 24.0, 600}},
        {"b", -1, analysis::DerivedStats{std::nullopt, std::nullopt, 0}},
    };
    dao.upsertAll(first);
    // Holds "a" alone, with the temperatures absent. They must overwrite 12.5 and 24.0 rather than
    // leave them standing, and "b" must survive an upsert that does not name it.
    const std::vector<DerivedStatsEntry> second{{"a", 2, analysis::DerivedStats{std::nullopt, std::nullopt, 90}}};
    dao.upsertAll(second);
    dao.upsertAll({});

    const std::vector<std::string> ids{"a", "b", "missing"};
    const auto cached = dao.getByIds(ids);
    // Unknown ids are simply left out of the map.
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached.at("a").parserVersion, 2);
    EXPECT_FALSE(cached.at("a").stats.minWaterTempC.has_value());
    EXPECT_FALSE(cached.at("a").stats.maxWaterTempC.has_value());
    EXPECT_EQ(cached.at("a").stats.timeInDecoSeconds, 90);
    EXPECT_EQ(cached.at("b").parserVersion, -1);
    EXPECT_FALSE(cached.contains("missing"));
    EXPECT_EQ(app.connection().selectOne("SELECT COUNT(*) FROM dive_derived_stats")->values().front(),
              SqlValue(std::int64_t{2}));

    // The way back: NULL temperatures are replaced by real ones.
    const std::vector<DerivedStatsEntry> third{{"b", 1, analysis::DerivedStats{4.0, 9.5, 30}}};
    dao.upsertAll(third);
    const auto b = dao.getByIds(std::vector<std::string>{"b"}).at("b");
    EXPECT_EQ(b.stats.minWaterTempC, 4.0);
    EXPECT_EQ(b.stats.maxWaterTempC, 9.5);

    // The whole cache in one read gives the same rows.
    const auto all = dao.getAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at("a").parserVersion, 2);
    EXPECT_EQ(all.at("a").stats.timeInDecoSeconds, 90);
    EXPECT_FALSE(all.at("a").stats.minWaterTempC.has_value());
    EXPECT_EQ(all.at("b").parserVersion, 1);
    EXPECT_EQ(all.at("b").stats.maxWaterTempC, 9.5);
}

TEST_F(DiveDerivedStatsDaoTest, EmptyListReadsNothingAndLongListsPassTheParameterLimit)
{
    EXPECT_THAT(dao.getByIds({}), IsEmpty());

    std::vector<DerivedStatsEntry> entries;
    std::vector<std::string> ids;
    for (int i = 0; i < 40000; ++i) {
        ids.push_back("dive-" + std::to_string(i));
        // Stores every thousandth id, from 999 to 39999, which makes 40 entries. Those past
        // SQLite's limit of 32,766 bound values show that the whole list is searched, and the last
        // one carries its index as its value.
        if (i % 1000 == 999) {
            entries.push_back({ids.back(), 1, analysis::DerivedStats{std::nullopt, std::nullopt, i}});
        }
    }
    dao.upsertAll(entries);
    const auto cached = dao.getByIds(ids);
    ASSERT_EQ(cached.size(), 40u);
    EXPECT_EQ(cached.at("dive-39999").stats.timeInDecoSeconds, 39999);
}

} // namespace
} // namespace kb::db
