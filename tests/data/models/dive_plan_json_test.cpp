/*
 * Checks the compact JSON text in which a dive plan stores its gases, segments and bailout
 * bottles, and the decoders that read it back. Encoding is compared character by character, so key
 * order and number form are part of the contract, and most texts are then decoded to show that
 * nothing is lost. Decoders are strict about shape and kind but do not judge whether a value makes
 * sense. The remaining tests cover equality and hashing of the three records and the names of the
 * plan modes.
 */
#include "data/models/dive_plan_json.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/models/dive.h"
#include "data/models/dive_plan_mode.h"

using namespace kb::model;
using kb::util::JsonShapeError;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Used both for encoding, where it is refused, and for equality, where it differs from itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DivePlanJsonTest, SegmentWithoutSetpointHasNoSpKeyAndReadsBack)
{
    // The depths are given as integers but are held as floating point, hence 45.0 in the text,
    // while time and gas index stay whole. The first segment has no setpoint and so must write no
    // "sp" key at all, not a null.
    const std::vector<DivePlanSegment> segments{{45, 20, 0, std::nullopt}, {21, 3, 1, 1.3}};
    const std::string text = encodeSegments(segments);
    EXPECT_EQ(text, R"([{"d":45.0,"t":20,"g":0},{"d":21.0,"t":3,"g":1,"sp":1.3}])");
    EXPECT_EQ(decodeSegments(text), segments);
}

TEST(DivePlanJsonTest, FloatFieldsAcceptIntegersWhileIntegerFieldsRefuseFractions)
{
    const auto segments = decodeSegments(R"([{"d":45,"t":20,"g":0,"sp":1}])");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].depthMeters, 45.0);
    EXPECT_EQ(segments[0].setpoint, 1.0);

    // The way the number is written decides, not its value: 20.0 is whole and is still refused for
    // an integer key, whereas 45 was accepted above for a floating-point one.
    EXPECT_THAT([] { (void)decodeSegments(R"([{"d":45,"t":20.0,"g":0}])"); },
                ThrowsMessage<JsonShapeError>(StrEq(R"(Key "t" must be an integer, got number)")));
    EXPECT_THAT([] { (void)decodeBailout(R"([{"g":0,"wc":11.1,"fp":200.5}])"); },
                ThrowsMessage<JsonShapeError>(StrEq(R"(Key "fp" must be an integer, got number)")));
}

TEST(DivePlanJsonTest, GasesAndBottlesWriteEveryKeyInOrder)
{
    const std::vector<DivePlanGas> gases{{21, 35, true}, {50, 0, false}};
    const std::string gasText = encodeGases(gases);
    EXPECT_EQ(gasText, R"([{"o2":21,"he":35,"dil":true},{"o2":50,"he":0,"dil":false}])");
    EXPECT_EQ(decodeGases(gasText), gases);
    // A plan gas writes the object of a dive gas mix with the same numbers.
    EXPECT_EQ(gases[0].toJson(), makeGasMix(21, 35, true)->toJson());

    const std::vector<DivePlanBailoutBottle> bottles{{1, 11.1, 200}, {0, 7, 232}};
    const std::string bottleText = encodeBailout(bottles);
    EXPECT_EQ(bottleText, R"([{"g":1,"wc":11.1,"fp":200},{"g":0,"wc":7.0,"fp":232}])");
    EXPECT_EQ(decodeBailout(bottleText), bottles);
}

TEST(DivePlanJsonTest, EmptyListsAreEmptyArrays)
{
    EXPECT_EQ(encodeGases({}), "[]");
    EXPECT_EQ(encodeSegments({}), "[]");
    EXPECT_EQ(encodeBailout({}), "[]");
    EXPECT_TRUE(decodeGases("[]").empty());
    // White space inside the array is accepted on reading, although the encoders write none.
    EXPECT_TRUE(decodeSegments(" [ ] ").empty());
    EXPECT_TRUE(decodeBailout("[]").empty());
}

TEST(DivePlanJsonTest, ValuesAreNotValidated)
{
    // A negative depth, a duration of zero and a gas index of 9 with no gas list to check it
    // against all pass. Code that uses decoded segments must therefore do its own range checks.
    const auto segments = decodeSegments(R"([{"d":-3.5,"t":0,"g":9,"sp":0}])");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0], (DivePlanSegment{-3.5, 0, 9, 0.0}));
}

// One text that all three list decoders must refuse. The name labels a failing case in the test
// output, and a null message means that only the exception type is checked.
struct DecodeFailure {
    const char* name;
    const char* text;
    const char* message;
};

// The object in the element_not_object case carries the keys of all three record kinds. Each
// decoder can thus read the first element and has to fail on the second, the bare 3.
const DecodeFailure kListFailures[] = {
    {"not_json", "[{", nullptr},
    {"object_not_array", R"({"d":1})", "Expected a JSON array, got object"},
    {"element_not_object", R"([{"o2":21,"he":0,"dil":false,"d":1,"t":1,"g":0,"wc":1,"fp":1},3])", nullptr},
    {"missing_key", "[{}]", nullptr},
    {"text_for_number", R"([{"o2":"21","he":"0","dil":"no","d":"1","t":"1","g":"0","wc":"1","fp":"1"}])", nullptr},
};

TEST(DivePlanJsonTest, ListDecodersRefuseWhatTheyCannotRead)
{
    for (const DecodeFailure& c : kListFailures) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW((void)decodeGases(c.text), JsonShapeError);
        EXPECT_THROW((void)decodeSegments(c.text), JsonShapeError);
        EXPECT_THROW((void)decodeBailout(c.text), JsonShapeError);
        if (c.message) {
            // Only the segment decoder is asked for the exact message; the other two are held to
            // the exception type.
            EXPECT_THAT([&] { (void)decodeSegments(c.text); }, ThrowsMessage<JsonShapeError>(StrEq(c.message)));
        }
    }
    EXPECT_THAT([] { (void)decodeGases(R"([{"o2":21,"he":0,"dil":false},3])"); },
                ThrowsMessage<JsonShapeError>(StrEq("A plan gas must be a JSON object, got number")));
    EXPECT_THAT([] { (void)decodeGases(R"([{"o2":21,"he":0}])"); },
                ThrowsMessage<JsonShapeError>(StrEq(R"(Missing key "dil")")));
    EXPECT_THAT([] { (void)decodeGases(R"([{"o2":21,"he":0,"dil":1}])"); },
                ThrowsMessage<JsonShapeError>(StrEq(R"(Key "dil" must be a boolean, got number)")));
    // 4294967317 is 2^32 + 21, so cutting it down to 32 bits would turn it into a believable 21.
    // The range check has to come before any narrowing.
    EXPECT_THAT([] { (void)decodeGases(R"([{"o2":4294967317,"he":0,"dil":false}])"); },
                ThrowsMessage<JsonShapeError>(StrEq(R"(Key "o2" is out of range)")));
}

TEST(DivePlanJsonTest, NonFiniteFloatsHaveNoJsonForm)
{
    EXPECT_THAT(
        [] {
            (void)encodeSegments({{kNaN, 1, 0, std::nullopt}});
        },
        ThrowsMessage<std::invalid_argument>(StrEq("A non-finite number has no JSON form")));
    // Infinity is refused like NaN, and in the optional setpoint as well as in the depth.
    EXPECT_THROW((void)encodeSegments({{10, 1, 0, std::numeric_limits<double>::infinity()}}), std::invalid_argument);
    EXPECT_THROW((void)encodeBailout({{0, kNaN, 200}}), std::invalid_argument);
}

TEST(DivePlanRecordTest, EqualityAndHashFollowTheFields)
{
    const DivePlanSegment a{30, 10, 1, std::nullopt};
    EXPECT_EQ(a, (DivePlanSegment{30, 10, 1, std::nullopt}));
    // Equal records must hash alike or unordered containers would lose them. Nothing is asserted
    // about the hashes of unequal records, which may collide.
    EXPECT_EQ(std::hash<DivePlanSegment>{}(a), std::hash<DivePlanSegment>{}(DivePlanSegment{30, 10, 1, std::nullopt}));
    // An absent setpoint is a value of its own and differs from a present one.
    EXPECT_NE(a, (DivePlanSegment{30, 10, 1, 1.3}));
    EXPECT_EQ((DivePlanSegment{30, 10, 1, 1.3}), (DivePlanSegment{30, 10, 1, 1.3}));
    EXPECT_NE(a, (DivePlanSegment{30, 11, 1, std::nullopt}));
    // NaN is never equal, not even to the same fields.
    const DivePlanSegment nan{kNaN, 10, 1, std::nullopt};
    EXPECT_NE(nan, nan);
    // A NaN inside the optional setpoint breaks equality just as one in the depth does.
    EXPECT_NE((DivePlanSegment{30, 10, 1, kNaN}), (DivePlanSegment{30, 10, 1, kNaN}));

    EXPECT_EQ((DivePlanGas{32, 0, false}), (DivePlanGas{32, 0, false}));
    EXPECT_NE((DivePlanGas{32, 0, false}), (DivePlanGas{32, 0, true}));
    EXPECT_EQ(std::hash<DivePlanGas>{}({18, 45, true}), std::hash<DivePlanGas>{}({18, 45, true}));

    EXPECT_EQ((DivePlanBailoutBottle{0, 11.1, 200}), (DivePlanBailoutBottle{0, 11.1, 200}));
    EXPECT_NE((DivePlanBailoutBottle{0, kNaN, 200}), (DivePlanBailoutBottle{0, kNaN, 200}));
    EXPECT_EQ(std::hash<DivePlanBailoutBottle>{}({0, 11.1, 200}), std::hash<DivePlanBailoutBottle>{}({0, 11.1, 200}));
}

TEST(DivePlanModeTest, StoredByName)
{
    EXPECT_EQ(divePlanModeName(DivePlanMode::cc), "cc");
    EXPECT_EQ(divePlanModeName(DivePlanMode::oc), "oc");
    EXPECT_EQ(divePlanModeFromName("cc"), DivePlanMode::cc);
    EXPECT_EQ(divePlanModeFromName("oc"), DivePlanMode::oc);
    // Names match exactly in lower case, and an unknown name gives no value instead of an
    // exception, so the caller has to choose what happens then.
    EXPECT_EQ(divePlanModeFromName("CC"), std::nullopt);
    EXPECT_EQ(divePlanModeFromName(""), std::nullopt);
}

} // namespace
