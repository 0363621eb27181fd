// Stored JSON nested deeper than any text the program writes: refused by the
// one reader before a value is built, so nothing downstream (copies,
// comparisons, the writer) recurses once per level of foreign input.
#include "util/json.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/deco/replay_inputs.h"

using kb::util::Json;
using kb::util::JsonShapeError;
using kb::util::parseJson;
using kb::util::toCompactJson;
using testing::HasSubstr;
using testing::ThrowsMessage;

namespace {

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

TEST(JsonDepthTest, ReaderRefusesTextsDeeperThanTheBound)
{
    EXPECT_EQ(kb::util::kMaxJsonDepth, 64);
    EXPECT_EQ(toCompactJson(parseJson(nestedArrays(64))), nestedArrays(64));
    const std::string objects64 = [] {
        std::string text;
        for (int i = 0; i < 63; ++i)
            text += R"({"a":)";
        text += "{}";
        for (int i = 0; i < 63; ++i)
            text += '}';
        return text;
    }();
    EXPECT_EQ(toCompactJson(parseJson(objects64)), objects64);

    for (const std::string& deep : {nestedArrays(65), nestedArrays(60000), R"({"a":)" + nestedArrays(64) + "}",
                                    "[" + std::string(60000, '{') + "]"}) {
        SCOPED_TRACE(deep.size());
        EXPECT_THAT([&] { (void)parseJson(deep); },
                    ThrowsMessage<JsonShapeError>(HasSubstr("nested deeper than 64 levels")));
    }

    // Brackets inside strings, escaped quotes included, are no nesting.
    const std::string inStrings = R"(["\"[[[[", ")" + nestedArrays(100) + R"(\\", {"k[":"{{"}])";
    const Json parsed = parseJson(inStrings);
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed.size(), 3U);
    EXPECT_EQ(parsed[1].get<std::string>(), nestedArrays(100) + "\\");
}

TEST(JsonDepthTest, WriterRefusesAValueDeeperThanAnyTextCouldBe)
{
    Json deep = Json::array();
    for (int i = 0; i < 70; ++i)
        deep = Json::array({std::move(deep)});
    EXPECT_THROW((void)toCompactJson(deep), std::invalid_argument);
}

// A stored gas-mix text nested 60,000 deep used to crash the merge; the
// merge reads a stored dive's gases through the one stored-dive conversion,
// which now fails with its shape error and nothing else happens.
TEST(JsonDepthTest, DeepGasMixTextFailsTheMergeWithItsShapeError)
{
    const std::string deepMix = R"([{"o2":)" + nestedArrays(60000) + R"(,"he":0,"dil":false}])";
    EXPECT_THAT([&] { (void)kb::analysis::replayInputsFromStored(deepMix, 1013, 10000); },
                ThrowsMessage<JsonShapeError>(HasSubstr("nested deeper than 64 levels")));

    // The same text is refused by the strict gas-mix reader's parse as well.
    EXPECT_THROW((void)parseJson(deepMix), JsonShapeError);
}
