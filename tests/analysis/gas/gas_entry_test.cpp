/*
 * Pins how a gas gets its role and how typed fill pressure text becomes a number. A role comes
 * from the first source present: the explicit choice, then the cylinder's text, then the oxygen
 * percentage. Pressure parsing returns an optional value beside a validity flag, so blank input
 * and rejected input stay distinct.
 */
#include "analysis/gas/gas_entry.h"

#include <gtest/gtest.h>

using namespace kb::analysis;
using kb::model::GasRole;

TEST(ResolveGasRoleTest, ChosenThenCylinderThenOxygen)
{
    EXPECT_EQ(resolveGasRole("diluent", GasRole::bailout, 10), GasRole::bailout);
    EXPECT_EQ(resolveGasRole("diluent", std::nullopt, 80), GasRole::diluent);
    // Text that is present but not exactly "diluent" gives bailout. By the oxygen rule 10 would
    // give diluent, so neither "Diluent" nor "" falls through to it.
    EXPECT_EQ(resolveGasRole("Diluent", std::nullopt, 10), GasRole::bailout);
    EXPECT_EQ(resolveGasRole("", std::nullopt, 10), GasRole::bailout);
    EXPECT_EQ(resolveGasRole(std::nullopt, std::nullopt, 30), GasRole::diluent);
    EXPECT_EQ(resolveGasRole(std::nullopt, std::nullopt, 30.1), GasRole::bailout);
    EXPECT_EQ(resolveGasRole(std::nullopt, std::nullopt, 0), GasRole::diluent);
}

TEST(ParseFillPressureTest, ValidAndInvalidTexts)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<double> bar;
        bool valid;
    };
    const Case cases[] = {
        {"comma_with_blanks", " 200,5 ", 200.5, true},
        {"empty", "", std::nullopt, true},
        {"only_blanks", " \t ", std::nullopt, true},
        {"point", "232.0", 232.0, true},
        {"exponent", "2.3e2", 230.0, true},
        {"zero", "0", 0.0, true},
        {"negative", "-3", std::nullopt, false},
        {"letters", "abc", std::nullopt, false},
        {"several_commas", "1,2,3", std::nullopt, false},
        {"trailing_unit", "200 bar", std::nullopt, false},
        {"infinite", "inf", std::nullopt, false},
        {"nan", "nan", std::nullopt, false},
        {"overflow", "1e999", std::nullopt, false},
        // Too small for a double: still a number, zero.
        {"underflow", "1e-400", 0.0, true},
        {"negative_underflow", "-1e-400", 0.0, true},
        {"underflow_with_comma", " 1,5e-400 ", 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FillPressureInput r = parseFillPressure(c.text);
        // -0.0 equals 0.0 here, so the negative_underflow case holds whichever sign the zero has.
        EXPECT_EQ(r.bar, c.bar);
        EXPECT_EQ(r.valid, c.valid);
    }
}
