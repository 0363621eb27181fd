// Two numbers a form takes together, such as the O2 and He of one mix or a
// low and a high gradient factor: each field is judged by its own rule and,
// once both hold numbers their rules allow, by the rule between them. A form
// judges the pair again whenever either field changes and takes the two
// together, so a verdict about the pair never outlives the texts it was
// about and no value in force ever breaks the rule between them.
#pragma once

#include <QString>

#include <functional>

#include "ui/components/number_check.h"

namespace kb::ui {

struct PairVerdict {
    NumberVerdict first;
    NumberVerdict second;
    /// What the rule between the two says, worded once for both; empty when
    /// they agree or while either is wrong on its own.
    QString between;

    [[nodiscard]] bool ok() const { return first.ok() && second.ok() && between.isEmpty(); }
    /// Whether the field takes part in what is wrong: its own text, or the
    /// clash between the two, which either field can mend.
    [[nodiscard]] bool firstMarked() const { return !first.ok() || !between.isEmpty(); }
    [[nodiscard]] bool secondMarked() const { return !second.ok() || !between.isEmpty(); }
};

/// Judges two typed texts by their own rules, then hands both numbers to
/// `between`, which answers what is wrong with them together (empty: nothing).
[[nodiscard]] inline PairVerdict checkPair(const QString& firstText, const NumberRule& firstRule,
                                           const QString& secondText, const NumberRule& secondRule,
                                           const std::function<QString(double, double)>& between)
{
    PairVerdict verdict{checkNumber(firstText, firstRule), checkNumber(secondText, secondRule), {}};
    if (verdict.first.value && verdict.second.value)
        verdict.between = between(*verdict.first.value, *verdict.second.value);
    return verdict;
}

} // namespace kb::ui
