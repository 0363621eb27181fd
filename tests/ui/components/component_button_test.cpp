/*
 * Shows themed buttons, chips and headers in a host window, clicks them, and probes the pixels of
 * the resulting screenshots. For disabled looks the expected colour is computed by blending the
 * widget's own colour over the page, then compared with a small tolerance; icons are judged by the
 * brightest pixel in their box. The host has to be shown before any click or probe, since that is
 * when the widgets get their final geometry.
 */
#include "ui/components/component_button.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/icon_chip.h"
#include "ui/components/section_header.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

TEST(ComponentButtonTest, AccentButtonWithoutCallbackIsDisabledAndIgnoresClicks)
{
    ThemedHost host;
    // Nothing here calls setEnabled: the missing callback alone is what disables the button.
    auto* button = host.hold(new AccentButton(QStringLiteral("Disabled")));
    host.showAt();
    EXPECT_FALSE(button->isEnabled());
    int clicks = 0;
    // With no callback to count in, the clicked signal itself is counted; Qt delivers no mouse
    // press to a disabled widget.
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    const QImage image = kb::test::saveScreenshot(host, QStringLiteral("accent_button_disabled"));
    // Not the accent fill of an enabled button.
    EXPECT_NE(image.pixelColor(button->geometry().topLeft() + QPoint(3, 3)), QColor(0xC97B3A));
}

namespace {

/// `colour` at `opacity` over `ground`, as the screen shows it.
QColor over(const QColor& colour, double opacity, const QColor& ground)
{
    // Blends one channel and rounds to the nearest integer. With the accent's red 201 over the
    // page's red 10 at 0.38: 76.38 + 6.2 = 82.58, so 83. The alpha of both inputs is ignored.
    const auto mix = [&](int c, int g) { return static_cast<int>(std::lround(opacity * c + (1 - opacity) * g)); };
    return {mix(colour.red(), ground.red()), mix(colour.green(), ground.green()), mix(colour.blue(), ground.blue())};
}

// The tolerance covers the three channels together: 2 off in each passes, 7 off in a single one
// fails. Alpha is not compared.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 6;
}

/// The brightest pixel inside `box` of `image`, by the sum of its channels.
QColor brightest(const QImage& image, const QRect& box)
{
    // Black is the lowest possible sum, so any brighter pixel replaces it; an empty box returns
    // black.
    QColor best(Qt::black);
    // QRect's bottom() and right() are the last row and column inside the box, hence the inclusive
    // bounds.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue())
                best = c;
        }
    return best;
}

} // namespace

// One disabled look for every kind of button: the button's own colour at
// 38 % (a fill at 12 %) over the page, never a grey that reads as another,
// enabled kind of button; an icon fades the same way.
TEST(ComponentButtonTest, EveryDisabledButtonShowsItsOwnColourFaded)
{
    ThemedHost host;
    // Written out instead of read from the palette, so a change to these theme colours shows up as
    // a failure here.
    const QColor accent(0xC97B3A);
    const QColor page(0x0A1518);
    const QColor white(0xE0E8EC);
    auto* ghost = host.hold(new GhostButton(QStringLiteral("Print test label"), [] {}));
    // This button has a callback and is switched off explicitly, while the accent button below is
    // disabled for lack of one; both routes must give the faded look.
    ghost->setEnabled(false);
    auto* accentButton = host.hold(new AccentButton(QStringLiteral("Start scan")));
    auto* outlined = host.hold(new QPushButton(QStringLiteral("Push to Subsurface")));
    // Style sheets do not re-evaluate a dynamic property once a widget is polished, so it is set
    // before the host is shown.
    outlined->setProperty("kbVariant", QStringLiteral("outlined"));
    outlined->setEnabled(false);
    auto* filled = host.hold(new QPushButton(QStringLiteral("Save credentials")));
    filled->setEnabled(false);
    auto* icons = new QWidget;
    auto* iconRow = new QHBoxLayout(icons);
    QToolButton* tools[2];
    // The loop variable is a reference to the pointer, so each new button is stored in the array.
    // Both get the same icon, and only the second is disabled, which leaves that state as the only
    // difference between them.
    for (QToolButton*& tool : tools) {
        tool = new QToolButton(icons);
        tool->setAutoRaise(true);
        tool->setIconSize(QSize(22, 22));
        tool->setIcon(QIcon(tintedIcon(AppIcon::share, white, 22)));
        iconRow->addWidget(tool);
    }
    tools[1]->setEnabled(false);
    iconRow->addStretch(1);
    host.hold(icons);
    host.showAt(QSize(360, 300));
    // The arrow shows that a disabled button no longer invites a click, even though it has a
    // callback.
    EXPECT_EQ(ghost->cursor().shape(), Qt::ArrowCursor);

    const QImage image = kb::test::saveScreenshot(host, QStringLiteral("disabled_buttons"));
    // mapTo yields logical coordinates and pixelColor takes image pixels, so the probes rely on a
    // screenshot at device pixel ratio 1.
    const auto at = [&](QWidget* w, QPoint p) { return image.pixelColor(w->mapTo(&host, p)); };
    // Outlines: the top edge, away from the rounded corners.
    EXPECT_TRUE(near(at(ghost, QPoint(ghost->width() / 2, 0)), over(accent, kDisabledOpacity, page)))
        << at(ghost, QPoint(ghost->width() / 2, 0)).name().toStdString();
    EXPECT_TRUE(near(at(outlined, QPoint(outlined->width() / 2, 0)), over(accent, kDisabledOpacity, page)))
        << at(outlined, QPoint(outlined->width() / 2, 0)).name().toStdString();
    // Fills: a corner inside the button, away from its label.
    EXPECT_TRUE(near(at(accentButton, QPoint(3, 3)), over(accent, kDisabledFillOpacity, page)))
        << at(accentButton, QPoint(3, 3)).name().toStdString();
    // At 12 % the accent's red 201 over the page's 10 gives 33, against 83 for an outline at 38 %,
    // so swapping the two opacities would fail the tolerance of 6.
    EXPECT_TRUE(near(at(filled, QPoint(3, 3)), over(accent, kDisabledFillOpacity, page)))
        << at(filled, QPoint(3, 3)).name().toStdString();
    // The icon: its brightest pixel is the faded white, not the white.
    const auto iconBox = [&](QToolButton* t) { return QRect(t->mapTo(&host, QPoint(0, 0)), t->size()); };
    // The enabled button is the control: it proves that the search really finds the icon's full
    // colour, so the faded match below means something.
    EXPECT_TRUE(near(brightest(image, iconBox(tools[0])), white)) << brightest(image, iconBox(tools[0])).name().toStdString();
    EXPECT_TRUE(near(brightest(image, iconBox(tools[1])), over(white, kDisabledOpacity, page)))
        << brightest(image, iconBox(tools[1])).name().toStdString();
}

TEST(ComponentButtonTest, ButtonsAndHeadersShowTheirTextInUpperCase)
{
    ThemedHost host;
    int pressed = 0;
    // Both callbacks share one counter, so the total of 2 is checked only after both clicks.
    auto* accent = host.hold(new AccentButton(
        QStringLiteral("Push to Subsurface"), [&] { ++pressed; }, AppIcon::cloudUpload));
    auto* ghost = host.hold(new GhostButton(QStringLiteral("Cancel"), [&] { ++pressed; }));
    auto* header = host.hold(new SectionHeader(QStringLiteral("Dive computer")));
    host.showAt();
    EXPECT_EQ(accent->text(), "PUSH TO SUBSURFACE");
    EXPECT_EQ(ghost->text(), "CANCEL");
    EXPECT_EQ(header->text(), "DIVE COMPUTER");
    // The header keeps the title as given; only the shown text is in capitals.
    EXPECT_EQ(header->title(), "Dive computer");
    QTest::mouseClick(accent, Qt::LeftButton);
    QTest::mouseClick(ghost, Qt::LeftButton);
    EXPECT_EQ(pressed, 2);
    const QImage image = kb::test::saveScreenshot(host, QStringLiteral("buttons_and_header"));
    // The counterpart of the disabled test: the same probe point must show the plain accent once a
    // callback is given. geometry() is relative to the parent, so this works only while the button
    // sits directly in the host.
    EXPECT_EQ(image.pixelColor(accent->geometry().topLeft() + QPoint(3, 3)), QColor(0xC97B3A));
}

TEST(ComponentButtonTest, ThrowingCallbackStaysInsideTheClickHandler)
{
    ThemedHost host;
    auto* button = host.hold(new GhostButton(QStringLiteral("Boom"), [] { throw std::runtime_error("no"); }));
    host.showAt();
    QTest::mouseClick(button, Qt::LeftButton); // would terminate if it escaped
    // Reaching this line is the real result; SUCCEED() checks nothing itself.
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
    // With this attribute Qt's hit testing passes over the chip, so a click there goes to the
    // widget beneath it.
    EXPECT_TRUE(plain->testAttribute(Qt::WA_TransparentForMouseEvents));
    kb::test::saveScreenshot(host, QStringLiteral("icon_chips"));
}
