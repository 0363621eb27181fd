#include "ui/components/component_button.h"

#include <QTest>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/components/icon_chip.h"
#include "ui/components/section_header.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

TEST(ComponentButtonTest, AccentButtonWithoutCallbackIsDisabledAndIgnoresClicks)
{
    ThemedHost host;
    auto* button = host.hold(new AccentButton(QStringLiteral("Disabled")));
    host.showAt();
    EXPECT_FALSE(button->isEnabled());
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    const QImage image = kb::test::saveScreenshot(host, QStringLiteral("accent_button_disabled"));
    // Not the accent fill of an enabled button.
    EXPECT_NE(image.pixelColor(button->geometry().topLeft() + QPoint(3, 3)), QColor(0xC97B3A));
}

TEST(ComponentButtonTest, ButtonsAndHeadersShowTheirTextInUpperCase)
{
    ThemedHost host;
    int pressed = 0;
    auto* accent = host.hold(new AccentButton(
        QStringLiteral("Push to Subsurface"), [&] { ++pressed; }, AppIcon::cloudUpload));
    auto* ghost = host.hold(new GhostButton(QStringLiteral("Cancel"), [&] { ++pressed; }));
    auto* header = host.hold(new SectionHeader(QStringLiteral("Dive computer")));
    host.showAt();
    EXPECT_EQ(accent->text(), "PUSH TO SUBSURFACE");
    EXPECT_EQ(ghost->text(), "CANCEL");
    EXPECT_EQ(header->text(), "DIVE COMPUTER");
    EXPECT_EQ(header->title(), "Dive computer");
    QTest::mouseClick(accent, Qt::LeftButton);
    QTest::mouseClick(ghost, Qt::LeftButton);
    EXPECT_EQ(pressed, 2);
    const QImage image = kb::test::saveScreenshot(host, QStringLiteral("buttons_and_header"));
    EXPECT_EQ(image.pixelColor(accent->geometry().topLeft() + QPoint(3, 3)), QColor(0xC97B3A));
}

TEST(ComponentButtonTest, ThrowingCallbackStaysInsideTheClickHandler)
{
    ThemedHost host;
    auto* button = host.hold(new GhostButton(QStringLiteral("Boom"), [] { throw std::runtime_error("no"); }));
    host.showAt();
    QTest::mouseClick(button, Qt::LeftButton); // would terminate if it escaped
    SUCCEED();
}

TEST(IconChipTest, ChipWithoutActionTakesNoClicks)
{
    ThemedHost host;
    int taps = 0;
    auto* tappable = host.hold(new IconChip(QStringLiteral("CCR"), AppIcon::air, [&] { ++taps; }));
    auto* plain = host.hold(new IconChip(QStringLiteral("WIP")));
    host.showAt();
    QTest::mouseClick(tappable, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(plain->isTappable());
    EXPECT_TRUE(plain->testAttribute(Qt::WA_TransparentForMouseEvents));
    kb::test::saveScreenshot(host, QStringLiteral("icon_chips"));
}
