/*
 * Checks how the optional overrides of a dive plan are stored as a JSON object and how changed
 * copies are made. An override that is not set leaves its key out, so an empty object means
 * settings without overrides, while a null pointer stands for no settings at all and encodes to no
 * value. Two helpers carry the tests: one builds settings with every override present, the other
 * compares two objects field by field.
 */
#include "data/models/dive_plan_settings.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/models/dive_plan_json.h"

using namespace kb::model;
using kb::util::JsonShapeError;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The twelve values all differ from each other, so two fields swapped in the encoder, the decoder
// or the copy would show up in a comparison.
DivePlanSettings everyOverride()
{
    // Set out of key order on purpose: the text follows the fixed key order.
    DivePlanSettings s;
    s.decoSwitchDepthMeters = 21;
    s.ocSac = 18;
    s.lastStopDepthMeters = 3;
    s.decoSetpoint = 1.4;
    s.ascentSetpoint = 0.7;
    s.bottomSetpoint = 1.3;
    s.descentRate = 20;
    s.ascentRate = 10;
    s.useVpmb = true;
    s.vpmbConservatism = 2;
    s.gfHigh = 80;
    s.gfLow = 35;
    return s;
}

// Number form follows the field type: the depths "last" and "spSwM" are written as 3.0 and 21.0,
// whereas whole-number fields such as "ocSac" stay 18. Changing a field's type would change this
// stored text.
const char* const kEveryOverrideText =
    R"({"gfLo":35,"gfHi":80,"vpmb":2,"useVpmb":true,"asc":10,"des":20,"spBot":1.3,"spAsc":0.7,"spDec":1.4,"last":3.0,"ocSac":18,"spSwM":21.0})";

// Compares the optionals themselves, so absent against present fails too. A newly added override
// needs a line here, or the tests that rely on this helper will not notice it being dropped.
void expectSameOverrides(const DivePlanSettings& a, const DivePlanSettings& b)
{
    EXPECT_EQ(a.gfLow, b.gfLow);
    EXPECT_EQ(a.gfHigh, b.gfHigh);
    EXPECT_EQ(a.vpmbConservatism, b.vpmbConservatism);
    EXPECT_EQ(a.useVpmb, b.useVpmb);
    EXPECT_EQ(a.ascentRate, b.ascentRate);
    EXPECT_EQ(a.descentRate, b.descentRate);
    EXPECT_EQ(a.bottomSetpoint, b.bottomSetpoint);
    EXPECT_EQ(a.ascentSetpoint, b.ascentSetpoint);
    EXPECT_EQ(a.decoSetpoint, b.decoSetpoint);
    EXPECT_EQ(a.lastStopDepthMeters, b.lastStopDepthMeters);
    EXPECT_EQ(a.ocSac, b.ocSac);
    EXPECT_EQ(a.decoSwitchDepthMeters, b.decoSwitchDepthMeters);
}

TEST(DivePlanSettingsTest, WritesOnlyPresentOverridesInKeyOrder)
{
    const auto all = std::make_shared<const DivePlanSettings>(everyOverride());
    EXPECT_EQ(encodeSettings(all), kEveryOverrideText);
    const DivePlanSettingsPtr back = decodeSettings(std::string_view(kEveryOverrideText));
    ASSERT_NE(back, nullptr);
    expectSameOverrides(*back, *all);

    DivePlanSettings some;
    // Assigned before gfHigh, yet written after it, so the order of assignment has no influence.
    some.lastStopDepthMeters = 6;
    some.gfHigh = 85;
    EXPECT_EQ(encodeSettings(std::make_shared<const DivePlanSettings>(some)), R"({"gfHi":85,"last":6.0})");
}

TEST(DivePlanSettingsTest, NoOverridesIsAnEmptyObjectAndAbsentSettingsNoValue)
{
    EXPECT_EQ(encodeSettings(std::make_shared<const DivePlanSettings>()), "{}");
    EXPECT_EQ(encodeSettings(nullptr), std::nullopt);

    // An empty object must come back as a real object with nothing set; only a missing text gives
    // a null pointer. Merging the two cases would lose the difference between plain settings and
    // none.
    const DivePlanSettingsPtr empty = decodeSettings(std::string_view("{}"));
    ASSERT_NE(empty, nullptr);
    expectSameOverrides(*empty, DivePlanSettings{});
    EXPECT_EQ(decodeSettings(std::nullopt), nullptr);
}

TEST(DivePlanSettingsTest, NullOrMissingKeysAreAbsentAndPresentOnesMustHaveTheirKind)
{
    // Covers four situations at once: an explicit null for an integer and for a boolean, an
    // integer given for a floating-point setpoint, a normal value, and keys left out entirely,
    // such as "gfHi".
    const DivePlanSettingsPtr s =
        decodeSettings(std::string_view(R"({"gfLo":null,"spBot":1,"useVpmb":null,"asc":12})"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->gfLow, std::nullopt);
    EXPECT_EQ(s->useVpmb, std::nullopt);
    EXPECT_EQ(s->bottomSetpoint, 1.0);
    EXPECT_EQ(s->ascentRate, 12);
    EXPECT_EQ(s->gfHigh, std::nullopt);

    EXPECT_THAT([] { (void)decodeSettings(std::string_view(R"({"gfLo":40.0})")); },
                ThrowsMessage<JsonShapeError>(StrEq(R"(Key "gfLo" must be an integer, got number)")));
    EXPECT_THAT([] { (void)decodeSettings(std::string_view(R"({"useVpmb":1})")); },
                ThrowsMessage<JsonShapeError>(StrEq(R"(Key "useVpmb" must be a boolean, got number)")));
    EXPECT_THAT([] { (void)decodeSettings(std::string_view(R"({"spDec":"1.4"})")); },
                ThrowsMessage<JsonShapeError>(StrEq(R"(Key "spDec" must be a number, got string)")));
    EXPECT_THAT([] { (void)decodeSettings(std::string_view("[]")); },
                ThrowsMessage<JsonShapeError>(StrEq("Plan settings must be a JSON object, got array")));
    // Text that is not valid JSON raises the same exception type as a wrong shape, so callers need
    // to catch only one.
    EXPECT_THROW((void)decodeSettings(std::string_view("{")), JsonShapeError);
}

TEST(DivePlanSettingsTest, CopyWithReplacesGivenOverridesAndKeepsTheRest)
{
    DivePlanSettings base;
    base.ascentRate = 10;
    base.descentRate = 22;
    base.gfHigh = 70;
    base.decoSetpoint = 1.5;
    const auto original = std::make_shared<const DivePlanSettings>(base);

    const DivePlanSettingsPtr copy = original->copyWith({.gfLow = 40});
    ASSERT_NE(copy, nullptr);
    // Compares pointers: the copy is a separate object, and the original, which others may share,
    // keeps its absent gfLow.
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->gfLow, 40);
    EXPECT_EQ(copy->ascentRate, 10);
    EXPECT_EQ(copy->descentRate, 22);
    EXPECT_EQ(copy->gfHigh, 70);
    EXPECT_EQ(copy->decoSetpoint, 1.5);
    EXPECT_EQ(original->gfLow, std::nullopt);

    // Every field of the copy list reaches its own override.
    const DivePlanSettingsPtr all = DivePlanSettings{}.copyWith({.gfLow = 35,
                                                                 .gfHigh = 80,
                                                                 .vpmbConservatism = 2,
                                                                 .useVpmb = true,
                                                                 .bottomSetpoint = 1.3,
                                                                 .ascentSetpoint = 0.7,
                                                                 .decoSetpoint = 1.4,
                                                                 .lastStopDepthMeters = 3,
                                                                 .ocSac = 18,
                                                                 .decoSwitchDepthMeters = 21});
    DivePlanSettings expected = everyOverride();
    // The change list above names no rates and was applied to empty settings, so both rates must
    // still be absent in the result.
    expected.ascentRate.reset();
    expected.descentRate.reset();
    expectSameOverrides(*all, expected);

    // An empty change list is a plain copy: nothing can be cleared through it.
    const DivePlanSettingsPtr same = all->copyWith({});
    expectSameOverrides(*same, *all);
}

} // namespace
