/*
 * Checks the names given to mixes from their oxygen and helium percentages, in whole numbers and
 * with one decimal. Two tables hold inputs and expected names, and a test runs each function over
 * its own table. A last test feeds in NaN and infinity.
 */
#include "analysis/gas/gas_naming.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

using kb::analysis::gasMixName;
using kb::analysis::gasMixNameDecimal;

namespace {

struct NameCase {
    const char* name;
    double o2;
    double he;
    const char* expected;
};

constexpr NameCase kWholeCases[] = {
    {"air", 21, 0, "Air"},
    {"air_after_rounding", 20.6, 0, "Air"},
    {"oxygen_from_99_6", 99.6, 0, "O2"},
    {"oxygen_at_99_5", 99.5, 0, "O2"},
    {"nitrox", 22, 0, "EAN22"},
    {"hypoxic", 20, 0, "Hypoxic 20"},
    {"heliox", 10, 90, "Hx10/90"},
    {"heliox_sum_99", 21, 78, "Hx21/78"},
    {"trimix", 18, 45, "Tx18/45"},
    {"he_below_one_before_rounding", 30, 0.8, "EAN30"},
    {"he_rounds_up_from_0_6", 30, 0.6, "EAN30"},
    {"he_exactly_one", 30, 1, "Tx30/1"},
    {"halves_away_from_zero", 32.5, 0, "EAN33"},
    {"rounded_sum_decides_heliox", 20.6, 78.4, "Hx21/78"},
    {"negatives_count_as_zero", -5, -3, "Hypoxic 0"},
    {"negative_he_is_nitrox", 32, -2, "EAN32"},
};

// The class follows the unrounded values: 20.9 + 78.0 = 98.9 stays trimix while 21.0 + 78.0 = 99
// is heliox, and 0.96 helium is ignored though it rounds to 1.0.
constexpr NameCase kDecimalCases[] = {
    {"air", 20.9, 0.4, "Air"},
    {"nitrox_one_decimal", 31.84, 0, "EAN31.8"},
    {"nitrox_just_above_air", 21.6, 0, "EAN21.6"},
    {"air_upper_bound", 21.5, 0, "Air"},
    {"trimix", 20.9, 35.2, "Tx20.9/35.2"},
    {"unrounded_sum_below_99", 20.9, 78.0, "Tx20.9/78.0"},
    {"heliox", 21.0, 78.0, "Hx21.0/78.0"},
    {"hypoxic", 18.04, 0, "Hypoxic 18.0"},
    {"oxygen", 99.5, 0, "O2"},
    {"unrounded_he_below_one", 30, 0.96, "EAN30.0"},
    {"negatives_count_as_zero", -1, 0, "Hypoxic 0.0"},
};

} // namespace

TEST(GasMixNameTest, WholeNumberNames)
{
    for (const auto& c : kWholeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gasMixName(c.o2, c.he), c.expected);
    }
}

TEST(GasMixNameTest, DecimalNames)
{
    for (const auto& c : kDecimalCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gasMixNameDecimal(c.o2, c.he), c.expected);
    }
}

TEST(GasMixNameTest, NonFiniteInputsNeverFail)
{
    EXPECT_EQ(gasMixName(std::nan(""), 0), "Hypoxic 0");
    EXPECT_EQ(gasMixName(HUGE_VAL, 0), "O2");
    // Only the lack of an exception is required; the name for infinite helium is left open.
    EXPECT_NO_THROW((void)gasMixName(21, HUGE_VAL));
    EXPECT_EQ(gasMixNameDecimal(std::nan(""), std::nan("")), "Hypoxic 0.0");
}
