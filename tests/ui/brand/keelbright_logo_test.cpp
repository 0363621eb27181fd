/*
 * Draws the brand marks and checks that they load, keep their proportions and let the theme's
 * background show through the cut-out. A helper paints the dark wordmark under a named theme, and
 * one test compares two such images pixel by pixel. The widget test checks sizes and saves
 * screenshots for the eye.
 */
#include "ui/brand/keelbright_logo.h"

#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

namespace {

// The dark wordmark drawn 10× (the porthole then spans about 60 px), under a
// theme's palette, on a transparent image.
QImage wordmarkUnder(const std::string& themeId)
{
    const double height = 400;
    const double width = height * KeelbrightLogo::aspectRatio(KeelbrightMark::wordmarkDark);
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without the fill, untouched areas could differ between
    // two renders and upset the comparison.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    KeelbrightLogo::paintMark(painter, QRectF(0, 0, width, height), KeelbrightMark::wordmarkDark,
                              kb::AppThemes::byId(themeId).palette);
    // Painting has to end before the image is handed back.
    painter.end();
    return image;
}

} // namespace

TEST(KeelbrightLogoTest, EveryMarkIsValidSvgTiny)
{
    // The marks are listed by hand, so a new one is covered only once it is added here.
    for (KeelbrightMark mark : {KeelbrightMark::full, KeelbrightMark::icon, KeelbrightMark::inline_,
                                KeelbrightMark::wordmarkDark, KeelbrightMark::wordmarkLight}) {
        SCOPED_TRACE(markResourcePath(mark).toStdString());
        const auto renderer = KeelbrightLogo::renderer(mark, std::nullopt);
        ASSERT_TRUE(renderer->isValid());
        EXPECT_GT(KeelbrightLogo::aspectRatio(mark), 0.5);
    }
}

TEST(KeelbrightLogoTest, WordmarkCutoutFollowsTheThemeAndNothingElseChanges)
{
    const QImage wreck = wordmarkUnder("wreck");
    const QImage catppuccin = wordmarkUnder("catppuccin");
    kb::test::saveScreenshot(wreck, QStringLiteral("wordmark_dark_cutout_wreck"));
    kb::test::saveScreenshot(catppuccin, QStringLiteral("wordmark_dark_cutout_catppuccin"));

    // The porthole's centre: (32, 43) in the emblem's 64-unit box, which the
    // wordmark draws 40/64 of its height tall from the top left.
    const double unit = wreck.height() / 64.0;
    // At a height of 400 a unit is 6.25 pixels, so the probe lands on (200, 268), the 268.75 being
    // cut down.
    const QPoint porthole(static_cast<int>(32 * unit), static_cast<int>(43 * unit));
    EXPECT_EQ(wreck.pixelColor(porthole), QColor(0x0A1518));
    EXPECT_EQ(catppuccin.pixelColor(porthole), QColor(0x1E1E2E));

    // Every pixel that is not touched by the cut-out is identical: where the
    // two images differ, both must be blends towards the two backgrounds.
    int differing = 0;
    int identical = 0;
    for (int y = 0; y < wreck.height(); ++y) {
        for (int x = 0; x < wreck.width(); ++x) {
            // Exact equality, so even a slight change in an edge pixel's blend counts as differing
            // and has to lie within the bounds below.
            const QRgb a = wreck.pixel(x, y);
            const QRgb b = catppuccin.pixel(x, y);
            if (a == b) {
                ++identical;
                continue;
            }
            ++differing;
            // Inside the emblem's hull, never in the letters or the star.
            ASSERT_LT(x, static_cast<int>(64 * unit)) << x << "," << y;
            // With 6.25 pixels to the unit, a differing pixel must have x below 400 and y above
            // 193. The assertions are fatal, so the first stray pixel ends the test instead of
            // reporting thousands.
            ASSERT_GT(y, static_cast<int>(31 * unit)) << x << "," << y;
        }
    }
    // Without this, two renders that both ignored the theme would pass the loop.
    EXPECT_GT(differing, 0);
    EXPECT_GT(identical, differing * 10);
}

TEST(KeelbrightLogoTest, WidgetKeepsTheAspectRatioAndIsNamedForAccessibility)
{
    ThemedHost host;
    // The number is the height; the width follows from the mark's aspect ratio.
    auto* icon = host.hold(new KeelbrightLogo(KeelbrightMark::icon, 64));
    auto* wordmark = host.hold(new KeelbrightLogo(KeelbrightMark::wordmarkDark, 32));
    auto* full = host.hold(new KeelbrightLogo(KeelbrightMark::full, 120));
    auto* inlineMark = host.hold(new KeelbrightLogo(KeelbrightMark::inline_, 40));
    host.showAt();
    EXPECT_EQ(icon->accessibleName(), "Keelbright");
    EXPECT_EQ(icon->size(), QSize(64, 64));
    EXPECT_EQ(wordmark->height(), 32);
    // One pixel of slack, since a widget's width is a whole number and the ratio is not.
    EXPECT_NEAR(wordmark->width(), 32 * KeelbrightLogo::aspectRatio(KeelbrightMark::wordmarkDark), 1);
    EXPECT_EQ(full->height(), 120);
    EXPECT_EQ(inlineMark->height(), 40);
    kb::test::saveScreenshot(host, QStringLiteral("brand_marks_wreck"));
    host.setTheme("catppuccin");
    kb::test::saveScreenshot(host, QStringLiteral("brand_marks_catppuccin"));

    ThemedHost light;
    QPalette paper = light.palette();
    // palette() gives a palette to edit, so the change takes effect only through setPalette.
    paper.setColor(QPalette::Window, QColor(0xF4F1EA));
    light.setPalette(paper);
    light.hold(new KeelbrightLogo(KeelbrightMark::wordmarkLight, 40));
    light.showAt();
    kb::test::saveScreenshot(light, QStringLiteral("brand_wordmark_light"));
}
