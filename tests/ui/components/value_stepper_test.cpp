/*
 * Drives a stepper with a minus and a plus button through mouse clicks and compares the values it
 * asks for. The stepper only requests a value through its callback; the one it shows changes when
 * its owner calls setValue. Its parts are found by object names built from the prefix given at
 * construction.
 */
#include "ui/components/value_stepper.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "support/qt/screenshot.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

namespace {

// Holds a shown stepper with step 1 and collects its requests in order. The callback captures
// this, so a fixture must not be copied or moved once built.
struct StepperFixture {
    ThemedHost host;
    std::vector<int> requested;
    ValueStepper* stepper = nullptr;

    StepperFixture(int value, int min, int max)
    {
        stepper =
            host.hold(new ValueStepper(value, {min, max, 1}, QStringLiteral("%"), QStringLiteral("settings-watermark"),
                                       [this](int v) { requested.push_back(v); }));
        host.showAt();
    }
    QAbstractButton* dec() { return host.findChild<QAbstractButton*>("settings-watermark-dec"); }
    QAbstractButton* inc() { return host.findChild<QAbstractButton*>("settings-watermark-inc"); }
    StepperValue* value() { return host.findChild<StepperValue*>("settings-watermark-value"); }
};

} // namespace

TEST(ValueStepperTest, ButtonsEnableOnlyWhileTheValueCanMove)
{
    const struct {
        const char* name;
        int value, min, max;
        bool decEnabled, incEnabled;
    } cases[] = {
        {"at_min", 0, 0, 20, false, true},
        {"between", 6, 0, 20, true, true},
        {"at_max", 20, 0, 20, true, false},
        {"min_equals_max", 5, 5, 5, false, false},
    };
    // A button is on while there is room on its side: at 0 of 0 to 20 only plus works, and with
    // both ends at 5 neither does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepperFixture f(c.value, c.min, c.max);
        ASSERT_NE(f.dec(), nullptr);
        ASSERT_NE(f.inc(), nullptr);
        ASSERT_NE(f.value(), nullptr);
        EXPECT_EQ(f.value()->text(), QString::number(c.value));
        EXPECT_EQ(f.dec()->isEnabled(), c.decEnabled);
        EXPECT_EQ(f.inc()->isEnabled(), c.incEnabled);
        EXPECT_GE(f.dec()->width(), 44);
        EXPECT_GE(f.dec()->height(), 44);
        kb::test::saveScreenshot(f.host, QStringLiteral("value_stepper_") + c.name);
    }
}

TEST(ValueStepperTest, PressReportsTheClampedValueAndLeavesItsOwnValueAlone)
{
    StepperFixture f(6, 0, 20);
    QTest::mouseClick(f.inc(), Qt::LeftButton);
    QTest::mouseClick(f.dec(), Qt::LeftButton);
    // Both presses start from 6, giving 7 and then 5. Had the first press moved the stepper
    // itself, the second would have asked for 6.
    EXPECT_EQ(f.requested, (std::vector<int>{7, 5}));
    EXPECT_EQ(f.stepper->value(), 6);
    EXPECT_EQ(f.value()->text(), "6");

    // The owner stores the value and sets it back; at the top plus turns off.
    f.stepper->setValue(20);
    EXPECT_EQ(f.value()->text(), "20");
    EXPECT_FALSE(f.inc()->isEnabled());
    EXPECT_TRUE(f.dec()->isEnabled());
}

TEST(ValueStepperTest, AStepPastTheEndIsClamped)
{
    ThemedHost host;
    std::vector<int> requested;
    auto* stepper = host.hold(new ValueStepper(18, {0, 20, 5}, QStringLiteral("%"), QStringLiteral("s"),
                                               [&](int v) { requested.push_back(v); }));
    host.showAt();
    QTest::mouseClick(host.findChild<QAbstractButton*>("s-inc"), Qt::LeftButton);
    stepper->setValue(2);
    QTest::mouseClick(host.findChild<QAbstractButton*>("s-dec"), Qt::LeftButton);
    // 18 + 5 = 23 is cut to 20, and 2 - 5 = -3 is raised to 0. The list has just these two
    // entries, so setValue(2) in between made no request.
    EXPECT_EQ(requested, (std::vector<int>{20, 0}));
}
