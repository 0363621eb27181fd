/*
 * Checks the text form of the lists kept with a dive: names, tags and weights. A single weight is
 * read strictly and throws on a bad shape, while the list decoders are lenient and return an empty
 * list when the text cannot be used. Encoding an empty list gives no text, and decoding no text
 * gives an empty list, so the two directions agree.
 */
#include "data/models/annotation_lists.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kb::model;
using kb::util::JsonShapeError;
using kb::util::parseJson;
using kb::util::toCompactJson;

TEST(WeightTest, EqualityAndText)
{
    EXPECT_EQ((Weight{2.0, "belt"}), (Weight{2.0, "belt"}));
    EXPECT_NE((Weight{2.0, "belt"}), (Weight{2.0, "Belt"}));
    EXPECT_NE((Weight{2.0, "belt"}), (Weight{2.5, "belt"}));
    // Comparison follows floating-point rules, so a weight holding NaN is not even equal to one
    // built the same way.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE((Weight{nan, ""}), (Weight{nan, ""}));

    EXPECT_EQ((Weight{2.0, "belt"}).toString(), R"(Weight(2.0kg, "belt"))");
    EXPECT_EQ((Weight{2.5, ""}).toString(), R"(Weight(2.5kg, ""))");
    EXPECT_EQ((Weight{0.1, "v"}).toString(), R"(Weight(0.1kg, "v"))");
}

TEST(WeightTest, JsonForm)
{
    EXPECT_EQ(toCompactJson((Weight{2.0, "belt"}).toJson()), R"({"weight_kg":2.0,"description":"belt"})");
    // A whole number is accepted for the mass, and a description that is missing or null reads as
    // empty text.
    EXPECT_EQ(Weight::fromJson(parseJson(R"({"weight_kg":2,"description":"belt"})")), (Weight{2.0, "belt"}));
    EXPECT_EQ(Weight::fromJson(parseJson(R"({"weight_kg":1.5})")), (Weight{1.5, ""}));
    EXPECT_EQ(Weight::fromJson(parseJson(R"({"weight_kg":1.5,"description":null})")), (Weight{1.5, ""}));

    // The mass must be present and a number, and a description must be text if it is given at all.
    // Text such as "2" is not converted.
    const char* refused[] = {
        R"({"description":"belt"})",
        R"({"weight_kg":"2"})",
        R"({"weight_kg":null})",
        R"({"weight_kg":2,"description":3})",
        R"({"weight_kg":2,"description":["a"]})",
        R"([2])",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)Weight::fromJson(parseJson(text)), JsonShapeError);
    }
    // JSON has no way to write infinity, so encoding refuses it.
    EXPECT_THROW((void)(Weight{std::numeric_limits<double>::infinity(), ""}).toJson(), std::invalid_argument);
}

TEST(AnnotationListsTest, TextListsRoundTripAndEmptyIsNoText)
{
    EXPECT_EQ(encodeTextList({}), std::nullopt);
    // Covers quotes, which must be escaped, and letters outside ASCII, which are written
    // unescaped.
    const std::vector<std::string> buddies{"Ana", "Bo \"B\"", "Čeněk"};
    const auto text = encodeTextList(buddies);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"(["Ana","Bo \"B\"","Čeněk"])");
    EXPECT_EQ(decodeTextList(*text), buddies);
}

TEST(AnnotationListsTest, LenientTextListReading)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::optional<std::string_view> text;
        V expected;
    };
    // Reading is all or nothing: one member that is not text empties the list, so ["a",1] does not
    // give "a". An array that was encoded a second time as a JSON string is unwrapped, but just
    // once; a string inside a string gives an empty list.
    const Case cases[] = {
        {"no_text", std::nullopt, {}},
        {"empty_text", "", {}},
        {"array", R"(["a","b"])", {"a", "b"}},
        {"array_in_a_string", R"("[\"a\",\"b\"]")", {"a", "b"}},
        {"string_unwrapped_once_only", R"("\"[\\\"a\\\"]\"")", {}},
        {"member_not_text", R"(["a",1])", {}},
        {"null_member", R"(["a",null])", {}},
        {"object", R"({"a":"b"})", {}},
        {"not_json", "a, b", {}},
        {"string_holding_garbage", R"("a, b")", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeTextList(c.text), c.expected);
    }
}

TEST(AnnotationListsTest, WeightsRoundTripAndEmptyIsNoText)
{
    EXPECT_EQ(encodeWeights({}), std::nullopt);
    const std::vector<Weight> weights{{2.0, "belt"}, {1.5, ""}};
    const auto text = encodeWeights(weights);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"weight_kg":2.0,"description":"belt"},{"weight_kg":1.5,"description":""}])");
    EXPECT_EQ(decodeWeights(*text), weights);
}

TEST(AnnotationListsTest, LenientWeightReading)
{
    using V = std::vector<Weight>;
    struct Case {
        const char* name;
        std::optional<std::string_view> text;
        V expected;
    };
    // Two kinds of bad member are treated differently. Members that are not objects are skipped,
    // so [1,{"weight_kg":2}] still gives one weight, but an object that cannot be read as a weight
    // empties the whole list, including good weights before it. The number 1e999 is beyond the
    // range of a double and also ends in an empty list.
    const Case cases[] = {
        {"non_objects_skipped", R"([1,{"weight_kg":2}])", {{2.0, ""}}},
        {"null_and_strings_skipped", R"([null,"x",{"weight_kg":3,"description":"v"},[1]])", {{3.0, "v"}}},
        {"one_unreadable_object_empties", R"([{"weight_kg":2},{"description":"belt"}])", {}},
        {"only_object_without_kg", R"([{"description":"belt"}])", {}},
        {"bad_description_empties", R"([{"weight_kg":2},{"weight_kg":1,"description":5}])", {}},
        {"array_in_a_string", R"("[{\"weight_kg\":2.5,\"description\":\"belt\"}]")", {{2.5, "belt"}}},
        {"object", R"({"weight_kg":2})", {}},
        {"not_json", "[{", {}},
        {"overflowing_number", R"([{"weight_kg":1e999}])", {}},
        {"no_text", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeWeights(c.text), c.expected);
    }
}
