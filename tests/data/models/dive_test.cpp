/*
 * Covers the identifier derived for a dive and the JSON forms of its tanks and gas mixes. Readers
 * are strict: a missing key, a wrong kind or an unknown usage number throws a shape error instead
 * of being filled in. The last test shows that gas mixes are told apart by object and not by
 * content.
 */
#include "data/models/dive.h"

#include <map>

#include <gtest/gtest.h>

#include "util/digest.h"

using namespace kb::model;
using kb::util::JsonShapeError;
using kb::util::parseJson;
using kb::util::toCompactJson;

TEST(DiveIdTest, IsPrefixOfSha256OfColonText)
{
    // SHA-256 of the five bytes "0:1:0", worked out apart from this code.
    EXPECT_EQ(generateDiveId(0, 1, 0), "1dec49fcb20b2578e4fc86c84847e477");
    EXPECT_EQ(generateDiveId(0, 1, 0), kb::util::sha256Hex(std::string_view("0:1:0")).substr(0, 32));
    // 32 hexadecimal digits are the first 128 bits of the 256-bit digest.
    EXPECT_EQ(generateDiveId(0, 1, 0).size(), 32U);
    // A negative number enters the hashed text with its minus sign.
    EXPECT_EQ(generateDiveId(5, 2, -30), kb::util::sha256Hex(std::string_view("5:2:-30")).substr(0, 32));
}

TEST(DiveTankTest, JsonFormAndStrictReading)
{
    DiveTank t{1, TankUsage::oxygen, "O2", 123456, 200.0, 150.5, 232, 50};
    EXPECT_EQ(
        toCompactJson(t.toJson()),
        R"({"slot":1,"usage":2,"name":"O2","serial":123456,"beginBar":200.0,"endBar":150.5,"maxBar":232,"reserveBar":50})");
    EXPECT_EQ(DiveTank::fromJson(t.toJson()), t);

    const auto read = DiveTank::fromJson(
        parseJson(R"({"slot":0,"usage":0,"name":"","serial":1,"beginBar":200,"endBar":0,"maxBar":0,"reserveBar":0})"));
    // Pressures held as floating point accept a whole number, here 200.
    EXPECT_EQ(read.beginBar, 200.0);

    // Each text breaks one rule: a slot written as 1.0, a usage of 4, a missing name, and a
    // pressure given as text.
    const char* refused[] = {
        R"({"slot":1.0,"usage":0,"name":"","serial":1,"beginBar":200,"endBar":0,"maxBar":0,"reserveBar":0})",
        R"({"slot":0,"usage":4,"name":"","serial":1,"beginBar":200,"endBar":0,"maxBar":0,"reserveBar":0})",
        R"({"slot":0,"usage":0,"serial":1,"beginBar":200,"endBar":0,"maxBar":0,"reserveBar":0})",
        R"({"slot":0,"usage":0,"name":"","serial":1,"beginBar":"200","endBar":0,"maxBar":0,"reserveBar":0})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)DiveTank::fromJson(parseJson(text)), JsonShapeError);
    }
}

TEST(DiveGasMixTest, JsonAndIdentity)
{
    const auto mix = makeGasMix(21, 35, true);
    EXPECT_EQ(toCompactJson(mix->toJson()), R"({"o2":21,"he":35,"dil":true})");
    EXPECT_THROW((void)DiveGasMix::fromJson(parseJson(R"({"o2":21,"he":0})")), JsonShapeError);
    EXPECT_THROW((void)DiveGasMix::fromJson(parseJson(R"({"o2":21.0,"he":0,"dil":false})")), JsonShapeError);

    std::map<DiveGasMixPtr, int> litres;
    litres[makeGasMix(21, 0)] = 1;
    // The same numbers make a second map entry, because the key is the pointer.
    litres[makeGasMix(21, 0)] = 2;
    EXPECT_EQ(litres.size(), 2U);
}
