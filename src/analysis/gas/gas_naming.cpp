#include "analysis/gas/gas_naming.h"

#include <algorithm>
#include <cmath>

#include "util/number_text.h"

namespace kb::analysis {
namespace {

// Far above any real percentage, and low enough that rounding to an integer
// can never leave the int64 range.
constexpr double kLargestPercent = 1e12;

double sanitizePercent(double value)
{
    if (!(value > 0)) // negative and NaN
        return 0;
    return std::min(value, kLargestPercent);
}

// The naming table, tried top to bottom. `o2` and `he` are the numbers the
// tests use; `heBelowOne` is decided by the caller because the whole-number
// name looks at He before rounding.
std::string nameFromTable(double o2, double he, bool heBelowOne, const std::string& o2Text, const std::string& heText)
{
    if (o2 >= 99.5)
        return "O2";
    if (heBelowOne) {
        if (o2 >= 20.5 && o2 <= 21.5)
            return "Air";
        if (o2 > 21.5)
            return "EAN" + o2Text;
        return "Hypoxic " + o2Text;
    }
    const std::string numbers = o2Text + "/" + heText;
    return (o2 + he >= 99 ? "Hx" : "Tx") + numbers;
}

} // namespace

std::string gasMixName(double o2Percent, double hePercent)
{
    const double o2 = sanitizePercent(o2Percent);
    const double he = sanitizePercent(hePercent);
    const auto o2Whole = util::roundHalfAway(o2);
    const auto heWhole = util::roundHalfAway(he);
    return nameFromTable(static_cast<double>(o2Whole), static_cast<double>(heWhole), he < 1, std::to_string(o2Whole),
                         std::to_string(heWhole));
}

std::string gasMixNameDecimal(double o2Percent, double hePercent)
{
    const double o2 = sanitizePercent(o2Percent);
    const double he = sanitizePercent(hePercent);
    return nameFromTable(o2, he, he < 1, util::fixedDecimals(o2, 1), util::fixedDecimals(he, 1));
}

} // namespace kb::analysis
