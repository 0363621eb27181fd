// Which committed keystrokes a refused text takes back: only those that were
// the start of it.
#include "ui/components/keystroke_trail.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace kb::ui {
namespace {

/// A field over one held number: each step types a text that is either
/// committed (a number) or refused, or lets go of the field.
struct Step {
    const char* text;
    enum Kind { commit, refuse, letGo } kind;
};

struct TrailCase {
    const char* name;
    double start;
    std::initializer_list<Step> steps;
    double held; ///< after the last step
};

double run(const TrailCase& c)
{
    double held = c.start;
    KeystrokeTrail trail;
    for (const Step& s : c.steps) {
        const QString text = QString::fromLatin1(s.text);
        switch (s.kind) {
        case Step::commit: {
            const double before = held;
            trail.committing(text, [&held, before] { held = before; });
            held = text.toDouble();
            break;
        }
        case Step::refuse:
            trail.refused(text);
            break;
        case Step::letGo:
            trail.reset();
            break;
        }
    }
    return held;
}

TEST(KeystrokeTrail, TakesBackOnlyTheKeystrokesThatBeganTheRefusedText)
{
    using S = Step;
    const TrailCase cases[] = {
        {"decimal_past_range", 1.3, {{"1", S::commit}, {"1.", S::commit}, {"1.8", S::refuse}}, 1.3},
        {"digits_past_range", 100, {{"1", S::commit}, {"10", S::commit}, {"100", S::commit}, {"1000", S::refuse}},
         100},
        // Taken back once: a second refused keystroke changes nothing more.
        {"refused_twice", 0, {{"5", S::commit}, {"50", S::commit}, {"500", S::refuse}, {"5000", S::refuse}}, 0},
        // A cleared field or a pasted word is no continuation of the number.
        {"cleared", 85, {{"70", S::commit}, {"", S::refuse}}, 70},
        {"other_text", 50, {{"45", S::commit}, {"nan", S::refuse}}, 45},
        // A backspace starts a new trail from what was held then.
        {"after_backspace", 1.3, {{"1.2", S::commit}, {"1.", S::commit}, {"1.9", S::refuse}}, 1.2},
        // A number the diver finished with stays when they come back to it.
        {"finished_before", 6, {{"1", S::commit}, {"", S::letGo}, {"1.8", S::refuse}}, 1},
        // Refused as it stands (a clash with another field): nothing to undo.
        {"same_text_refused", 30, {{"75", S::commit}, {"75", S::refuse}}, 75},
    };
    for (const TrailCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(run(c), c.held);
    }
}

} // namespace
} // namespace kb::ui
