/*
 * Runs checkNumber over a table of typed texts, each paired with the rule it is judged by, and
 * compares the verdict's value, message and ok() with what the row expects. The rules differ in
 * bounds, whole numbers, required input and unit, so the same kind of text can pass under one and
 * fail under another. Text that can't be read as a finite number is reported as such, even where
 * the rule has bounds.
 */
#include "ui/components/number_check.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kb::ui {
namespace {

TEST(NumberCheck, ReadsWhatAPersonTypesAndSaysWhatIsWrong)
{
    // aboveMin shuts out the lower bound itself while the upper one stays allowed: "0" is refused,
    // "50" passes.
    const NumberRule volume{.min = 0, .max = 50, .aboveMin = true, .unit = QStringLiteral("L")};
    // required turns empty text into an error; under the other rules blank text passes without a
    // value.
    const NumberRule percent{.min = 0, .max = 100, .whole = true, .required = true, .unit = QStringLiteral("%")};
    // With no max set, the refusal names the lower bound alone.
    const NumberRule depth{.min = 0, .unit = QStringLiteral("m")};
    // The degree sign follows the number directly in the message, while L, % and m are set off by
    // a space.
    const NumberRule latitude{.min = -90, .max = 90, .unit = QStringLiteral("°")};
    const NumberRule any{};
    const NumberRule anyWhole{.whole = true};
    struct Case {
        // Points at the rules above, which must outlive the table.
        const NumberRule* rule;
        const char* text;
        std::optional<double> value;
        const char* message;
    };
    const Case cases[] = {
        {&volume, " 12,5 ", 12.5, ""},
        {&volume, "+7", 7.0, ""},
        {&volume, "", std::nullopt, ""},
        {&volume, "0", std::nullopt, "Must be above 0 and at most 50 L"},
        {&volume, "50", 50.0, ""},
        {&volume, "50.000001", std::nullopt, "Must be above 0 and at most 50 L"},
        {&volume, "abc", std::nullopt, "Not a number"},
        {&volume, "nan", std::nullopt, "Not a number"},
        {&volume, "1e999", std::nullopt, "Not a number"},
        {&volume, "1,2,3", std::nullopt, "Not a number"},
        {&percent, "", std::nullopt, "Enter a number"},
        {&percent, "100", 100.0, ""},
        {&percent, "101", std::nullopt, "Must be from 0 to 100 %"},
        {&percent, "2.5", std::nullopt, "Must be a whole number"},
        {&depth, "-0.5", std::nullopt, "Must be at least 0 m"},
        {&latitude, "-90", -90.0, ""},
        {&latitude, "90.1", std::nullopt, "Must be from -90 to 90°"},
        {&any, " -2.5 ", -2.5, ""},
        {&any, "21,5", 21.5, ""},
        {&any, "11.1", 11.1, ""},
        {&any, "  ", std::nullopt, ""},
        {&any, "-", std::nullopt, "Not a number"},
        {&any, ".", std::nullopt, "Not a number"},
        {&any, "1.2.3", std::nullopt, "Not a number"},
        {&any, "12,5,1", std::nullopt, "Not a number"},
        {&any, "inf", std::nullopt, "Not a number"},
        {&any, "-Infinity", std::nullopt, "Not a number"},
        {&any, "12m", std::nullopt, "Not a number"},
        {&anyWhole, " 7 ", 7.0, ""},
        {&anyWhole, "-5", -5.0, ""},
        {&anyWhole, "+3", 3.0, ""},
        {&anyWhole, "1.5", std::nullopt, "Must be a whole number"},
        {&anyWhole, "x", std::nullopt, "Not a number"},
        // A whole number too large for the field is refused by its bound,
        // never wrapped on its way into an int.
        {&percent, "2147483648", std::nullopt, "Must be from 0 to 100 %"},
        {&percent, "-2147483649", std::nullopt, "Must be from 0 to 100 %"},
        {&percent, "99999999999999999999", std::nullopt, "Must be from 0 to 100 %"},
    };
    for (const Case& c : cases) {
        const NumberVerdict verdict = checkNumber(QString::fromUtf8(c.text), *c.rule);
        EXPECT_EQ(verdict.value, c.value) << c.text;
        EXPECT_EQ(verdict.message, QString::fromUtf8(c.message)) << c.text;
        // ok() goes with an empty message, not with having a value: blank text under volume has no
        // value and is still ok.
        EXPECT_EQ(verdict.ok(), *c.message == '\0') << c.text;
    }
    // A run of digits too long for a double would read as infinity.
    EXPECT_EQ(checkNumber(QString(400, QLatin1Char('9')), any).message, "Not a number");
}

} // namespace
} // namespace kb::ui
