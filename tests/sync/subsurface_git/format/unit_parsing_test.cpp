#include "sync/subsurface_git/format/unit_parsing.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kb::subsurface;

TEST(UnitParsingTest, Times)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"90:00", 5400},
        {"1:30:00", 5400},
        {"1:75", 135},
        {"45:30", 2730},
        {"0:00", 0},
        {"-1:30", -30},
        {"90", std::nullopt},
        {"a:10", std::nullopt},
        {"45:30 min", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {":10", std::nullopt},
        {"", std::nullopt},
        // Checked arithmetic: the product or the sum leaving 64 bits is none.
        {"2562047788015216:00:00", std::nullopt},
        {"153722867280912930:00", 9223372036854775800},
        {"153722867280912930:8", std::nullopt},
        {"153722867280912931:00", std::nullopt},
        {"0:9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"0:1:9223372036854775807", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTimeSeconds(c.text), c.seconds);
    }
}

TEST(UnitParsingTest, Lengths)
{
    struct Case {
        const char* text;
        std::optional<double> meters;
    };
    const Case cases[] = {
        {"3.5m", 3.5},          {"12.3m", 12.3},          {"0m", 0.0},
        {"-1.5m", -1.5},        {"12.3ft", std::nullopt}, {"m", std::nullopt},
        {"", std::nullopt},     {"12.3", std::nullopt},   {"nanm", std::nullopt},
        {"infm", std::nullopt}, {"1e999m", std::nullopt}, {"3.5mm", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseLengthMeters(c.text), c.meters);
    }
}

TEST(UnitParsingTest, Pressures)
{
    struct Case {
        const char* text;
        bool parses;
        double bar;
        std::optional<std::int64_t> sensor;
    };
    const Case cases[] = {
        {"200.0bar", true, 200.0, std::nullopt},
        {"180bar:1", true, 180.0, 1},
        {"50.5bar:12", true, 50.5, 12},
        {"bar", false, 0, std::nullopt},
        {"200psi", false, 0, std::nullopt},
        {"200bar:x", false, 0, std::nullopt},
        {"200bar:", false, 0, std::nullopt},
        {"200bar1", false, 0, std::nullopt},
        {"xbar", false, 0, std::nullopt},
        {"nanbar", false, 0, std::nullopt},
        {"", false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = parsePressureBar(c.text);
        ASSERT_EQ(p.has_value(), c.parses);
        if (p) {
            EXPECT_EQ(p->bar, c.bar);
            EXPECT_EQ(p->sensor, c.sensor);
        }
    }
}
