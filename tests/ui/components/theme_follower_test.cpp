#include "ui/components/theme_follower.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <map>

#include "support/qt/screenshot.h"
#include "ui/components/component_style.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

/// The colour most fully opaque pixels of `image` have: an icon's ink.
QColor inkOf(const QImage& image)
{
    std::map<QRgb, int> counts;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) == 255)
                ++counts[argb.pixel(x, y)];
    QRgb best = 0;
    int most = 0;
    for (const auto& [rgb, count] : counts)
        if (count > most) {
            best = rgb;
            most = count;
        }
    return QColor::fromRgba(best);
}

QColor iconInk(const QAbstractButton& button) { return inkOf(button.icon().pixmap(button.iconSize()).toImage()); }

QColor accentOf(const char* theme) { return toQColor(AppThemes::byId(theme).palette.accentPrimary); }

// A link and its icon made before they were placed take the theme of the
// window they are placed in, and follow it when it changes; setting the icon
// again (as a refresh does) replaces what is followed rather than adding to it.
TEST(ThemeFollowerTest, AnIconAndALinkTakeTheThemeOfTheirWindowAndFollowItsChanges)
{
    ASSERT_NE(accentOf("wreck"), accentOf("miasma"));
    test::ThemedHost host("wreck");
    auto* link = new QPushButton(QStringLiteral("Set up label printer"));
    link->setObjectName(QStringLiteral("link"));
    link->setFlat(true);
    link->setIconSize(QSize(16, 16));
    setThemedIcon(link, AppIcon::print, &ThemePalette::accentPrimary, 16);
    setThemedStyleSheet(link, [](const ThemePalette& theme) {
        return QStringLiteral("QPushButton { border: none; color: %1; }").arg(toQColor(theme.accentPrimary).name());
    });
    auto* pixmap = new QLabel;
    setThemedPixmap(pixmap, AppIcon::info, &ThemePalette::textMuted, 20);
    host.setTheme("miasma");
    host.hold(link);
    host.hold(pixmap);
    host.showAt(QSize(260, 90));
    QApplication::processEvents();
    EXPECT_EQ(iconInk(*link), accentOf("miasma")) << "placed in a Miasma window";
    EXPECT_TRUE(link->styleSheet().contains(accentOf("miasma").name()));
    test::saveScreenshot(host, QStringLiteral("theme_follower_miasma"));

    host.setTheme("wreck");
    QApplication::processEvents();
    EXPECT_EQ(iconInk(*link), accentOf("wreck"));
    EXPECT_TRUE(link->styleSheet().contains(accentOf("wreck").name()));
    EXPECT_EQ(inkOf(pixmap->pixmap().toImage()), toQColor(AppThemes::byId("wreck").palette.textMuted));
    test::saveScreenshot(host, QStringLiteral("theme_follower_wreck"));

    // Set again in another colour: the theme change keeps the later one.
    setThemedIcon(link, AppIcon::print, &ThemePalette::textPrimary, 16);
    host.setTheme("miasma");
    QApplication::processEvents();
    EXPECT_EQ(iconInk(*link), toQColor(AppThemes::byId("miasma").palette.textPrimary));
    EXPECT_EQ(link->findChildren<QObject*>(QStringLiteral("kb-theme-follower")).size(), 1);
}

} // namespace
} // namespace kb::ui
