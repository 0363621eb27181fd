/*
 * Checks the CSV export of gas analyses down to the single character, together with the UTC time
 * text it uses. Every field is quoted, rows end in a bare line feed, and numbers that are not
 * finite, as well as depths of zero or less, become empty fields. The tests start from a minimal
 * analysis and set only what they are about. Later ones cover the calendar at its extremes and
 * texts that a spreadsheet might take for formulas.
 */
#include "data/models/gas_analysis_csv.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace kb::model;
using namespace std::chrono_literals;

namespace {

// Sixteen columns in a fixed order, without the line feed, which each test adds itself.
constexpr const char* kHeaderLine = R"("time","cylinder","diver","mix","o2","he","mod_1_1","mod_1_4","mod_1_6",)"
                                    R"("pressure_bar","temp_c","stable","desired_mix","gas_role","analysed_for",)"
                                    R"("needs_signoff")";

// 2024-02-29T23:59:58.007Z
constexpr EpochMillis kLeapDay{1'709'251'198'007ms};

// Leaves every optional field unset, so those columns come out empty or with their defaults, such
// as the "bailout" role.
GasAnalysis bare(double o2, double he)
{
    GasAnalysis a;
    a.id = "a";
    a.analysedAt = kLeapDay;
    a.o2Percent = o2;
    a.hePercent = he;
    return a;
}

} // namespace

TEST(GasAnalysesToCsvTest, EmptyListIsHeaderAndLineFeed)
{
    EXPECT_EQ(gasAnalysesToCsv({}), std::string(kHeaderLine) + "\n");
}

TEST(GasAnalysesToCsvTest, BareNitroxAnalysis)
{
    // The depth is worked out from the unrounded percentage: (1.1 / 0.3204 - 1) x 10 = 24.33 gives
    // 24.3, while the displayed 32.0 would have given 24.375 and so 24.4.
    const std::vector<GasAnalysis> list{bare(32.04, 0)};
    EXPECT_EQ(gasAnalysesToCsv(list),
              std::string(kHeaderLine) + "\n" +
                  R"("2024-02-29T23:59:58.007Z","","","EAN32","32.0","0.0","24.3","33.7","39.9","","","false","",)"
                  R"("bailout","","false")" +
                  "\n");
}

TEST(GasAnalysesToCsvTest, FullAnalysisAndQuoting)
{
    GasAnalysis a = bare(18.25, 45.04);
    a.cylinderId = "c1";
    // Quotes inside a text are doubled, and the deleted mark is added to the label within the same
    // field.
    a.cylinderLabel = "Left \"S80\"";
    a.cylinderDeleted = true;
    a.analysedBy = "Jo \"JD\" Diver";
    // Ends on an exact half at one decimal, as does the 18.25 % of oxygen. The expected 200.3 and
    // 18.3 show halves going away from zero, where rounding to even would give 200.2 and 18.2.
    a.fillPressureBar = 200.25;
    a.tempC = -1.05;
    a.stable = true;
    a.notes = "not exported";
    a.targetO2Percent = 18;
    a.targetHePercent = 45;
    a.gasRole = GasRole::diluent;
    a.analysedFor = "Sam, Lee";
    a.needsSignoff = true;
    // Without oxygen the depth limit is infinite, which leaves the three depth fields empty.
    GasAnalysis oxygenFree = bare(0, 0);
    oxygenFree.analysedAt = EpochMillis{-1ms};
    const std::vector<GasAnalysis> list{a, oxygenFree};

    // MODs of 18.25 % O2: (1.1 / 0.1825 - 1) x 10 = 50.27, 66.71, 77.67.
    const std::string expected = std::string(kHeaderLine) + "\n" +
        R"x("2024-02-29T23:59:58.007Z","Left ""S80"" (deleted)","Jo ""JD"" Diver","Tx18/45",)x"
        R"("18.3","45.0","50.3","66.7","77.7","200.3","-1.1","true","Tx18/45","diluent",)"
        R"("Sam, Lee","true")"
        "\n"
        R"("1969-12-31T23:59:59.999Z","","","Hypoxic 0","0.0","0.0","","","","","",)"
        R"("false","","bailout","","false")"
        "\n";
    EXPECT_EQ(gasAnalysesToCsv(list), expected);
}

TEST(GasAnalysesToCsvTest, NonFiniteNumbersAndNonPositiveModsAreEmpty)
{
    // A NaN percentage still gets a mix name, "Hypoxic 0", although its number fields stay empty.
    GasAnalysis a = bare(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
    a.fillPressureBar = std::numeric_limits<double>::infinity();
    a.tempC = std::numeric_limits<double>::quiet_NaN();
    GasAnalysis pure = bare(100, 0); // MOD at 1.1 bar is 1.0 m, at 1.6 bar 6.0 m
    // At 1.1 bar the result is (1.1 / 1.6 - 1) x 10 = -3.1 and at 1.6 bar exactly 0. Zero is
    // treated like a negative depth and left out.
    GasAnalysis rich = bare(160, 0); // MODs negative, and exactly 0 at 1.6 bar
    const std::vector<GasAnalysis> list{a, pure, rich};
    const std::string csv = gasAnalysesToCsv(list);
    const std::string t = R"("2024-02-29T23:59:58.007Z",)";
    EXPECT_NE(csv.find(t + R"("","","Hypoxic 0","","","","","","","","false",)"), std::string::npos) << csv;
    EXPECT_NE(csv.find(t + R"("","","O2","100.0","0.0","1.0","4.0","6.0",)"), std::string::npos) << csv;
    EXPECT_NE(csv.find(t + R"("","","O2","160.0","0.0","","","",)"), std::string::npos) << csv;
    EXPECT_EQ(csv.find('\r'), std::string::npos);
}

TEST(IsoUtcMillisTest, CalendarEdges)
{
    struct Case {
        const char* name;
        std::int64_t ms;
        const char* expected;
    };
    // Years 0 to 9999 take four digits; beyond them a sign and six digits are needed. The 1900
    // case lies 59 days after New Year, so it fails if 1900 is taken for a leap year.
    const Case cases[] = {
        {"epoch", 0, "1970-01-01T00:00:00.000Z"},
        {"leap_day", 1'709'251'198'007, "2024-02-29T23:59:58.007Z"},
        {"before_epoch", -1, "1969-12-31T23:59:59.999Z"},
        {"year_1900_march", -2'203'891'200'000, "1900-03-01T00:00:00.000Z"},
        {"last_four_digit_year", 253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
        {"year_10000", 253'402'300'800'000, "+010000-01-01T00:00:00.000Z"},
        {"year_1", -62'135'596'800'000, "0001-01-01T00:00:00.000Z"},
        {"year_0", -62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
        {"year_minus_1", -62'167'219'200'001, "-000001-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isoUtcMillis(EpochMillis{std::chrono::milliseconds{c.ms}}), c.expected);
    }
    // The ends of the 64-bit range must pass through the calendar arithmetic without an exception;
    // the text itself is not checked.
    EXPECT_NO_THROW(
        (void)isoUtcMillis(EpochMillis{std::chrono::milliseconds{std::numeric_limits<std::int64_t>::min()}}));
    EXPECT_NO_THROW(
        (void)isoUtcMillis(EpochMillis{std::chrono::milliseconds{std::numeric_limits<std::int64_t>::max()}}));
}

// Names that a spreadsheet would run as formulas are written inert, with a
// leading apostrophe; the same characters elsewhere in a text, and negative
// numbers, are left alone.
TEST(GasAnalysesToCsvTest, FormulaLikeTextsGetAnApostropheAndNumbersDoNot)
{
    // Pairs a text as entered with its form inside the surrounding quotes.
    struct FormulaCase {
        std::string typed;
        std::string written;
    };
    // Only the first character decides, and tab and carriage return count as well. A text that
    // already starts with an apostrophe gets no second one, and in the first case the inner quotes
    // are doubled on top of the prefix.
    for (const FormulaCase& c : {
             FormulaCase{R"(=HYPERLINK("http://x.example","open"))", R"('=HYPERLINK(""http://x.example"",""open""))"},
             FormulaCase{"@SUM(A1:A9)", "'@SUM(A1:A9)"},
             FormulaCase{"+1+1", "'+1+1"},
             FormulaCase{"-2+3", "'-2+3"},
             FormulaCase{"\t=1", "'\t=1"},
             FormulaCase{"\r=1", "'\r=1"},
             FormulaCase{"Jo = Diver", "Jo = Diver"},
             FormulaCase{"'quoted", "'quoted"},
             FormulaCase{"", ""},
         }) {
        GasAnalysis a = bare(21, 0);
        a.cylinderId = "c1";
        a.cylinderLabel = c.typed;
        a.analysedBy = c.typed;
        a.analysedFor = c.typed;
        // Starts with a minus sign like one of the texts, but as a number it has to stay "-2.0"
        // without an apostrophe.
        a.tempC = -2.0;
        const std::vector<GasAnalysis> list{a};
        const std::string quoted = "\"" + c.written + "\"";
        const std::string csv = gasAnalysesToCsv(list);
        // Skips the header and its line feed, so the next check is anchored at the start of the
        // data row.
        const std::string line = csv.substr(std::string(kHeaderLine).size() + 1);
        EXPECT_TRUE(line.starts_with(R"("2024-02-29T23:59:58.007Z",)" + quoted + "," + quoted + R"(,"Air",)"))
            << c.typed << ": " << line;
        // The third free text sits near the end of the row, so it is searched for together with
        // its neighbours.
        EXPECT_NE(line.find(R"(,"-2.0","false","","bailout",)" + quoted + R"(,"false")" + "\n"), std::string::npos)
            << c.typed;
    }
}
