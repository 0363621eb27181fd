/*
 * Builds the component gallery inside a themed host and checks its section titles, two buttons and
 * the colour swatches. The palette test keeps one gallery alive across a theme switch, so its
 * second round of checks shows that existing swatches are updated. Swatch text is looked up by
 * object name in the live widget tree, while the screenshots supply a pixel of the painted
 * background.
 */
#include "ui/gallery/component_gallery_screen.h"

#include <QAbstractButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/components/numeric_readout.h"
#include "ui/components/section_header.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

namespace {

QImage shootWholeGallery(ThemedHost& host, ComponentGalleryScreen* gallery, const QString& name)
{
    // Tall enough that nothing scrolls: the screenshot shows every section.
    const int width = 480;
    const int height = gallery->content()->heightForWidth(width) + 56;
    host.resize(width, height);
    QCoreApplication::processEvents();
    return kb::test::saveScreenshot(host, name);
}

} // namespace

TEST(ComponentGalleryScreenTest, ShowsTheSevenSectionsInOrder)
{
    ThemedHost host(std::string("wreck"), 0);
    auto* gallery = host.hold(new ComponentGalleryScreen);
    host.showAt(QSize(480, 900));
    QStringList titles;
    // Direct children only, so a header nested inside a section would not count as a section
    // title.
    for (auto* header : gallery->content()->findChildren<SectionHeader*>(Qt::FindDirectChildrenOnly))
        titles << header->text();
    EXPECT_EQ(
        titles,
        (QStringList{"PALETTE", "CARDS", "NUMERIC READOUTS", "STAT TILES", "DATA ROWS", "BUTTONS", "CHIPS + STATUS"}));
    auto* disabled = gallery->findChild<QAbstractButton*>("gallery-button-disabled");
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(disabled->isEnabled());
    EXPECT_TRUE(gallery->findChild<QAbstractButton*>("gallery-button-push")->isEnabled());
}

TEST(ComponentGalleryScreenTest, SwatchesReadTheCurrentPaletteAndFollowATheme)
{
    // The top byte is dropped and the rest padded to six digits: 0xFF0A1518 gives #0A1518, and 1
    // gives #000001.
    EXPECT_EQ(swatchHexText(0xFF0A1518), "#0A1518");
    EXPECT_EQ(swatchHexText(0x00000001), "#000001");

    ThemedHost host(std::string("wreck"), 0);
    auto* gallery = host.hold(new ComponentGalleryScreen);
    host.showAt(QSize(480, 900));
    const auto hex = [&](const char* label) {
        auto* readout = gallery->findChild<NumericReadout*>(QStringLiteral("gallery-swatch-hex-") + label);
        // A swatch that is not found fails as a text mismatch instead of crashing on a null
        // pointer.
        return readout != nullptr ? readout->text() : QStringLiteral("missing");
    };
    EXPECT_EQ(hex("surface.bg"), "#0A1518");
    EXPECT_EQ(hex("accent.primary"), "#C97B3A");
    EXPECT_EQ(hex("status.warning"), "#F39C12");
    EXPECT_EQ(hex("cell.3"), "#F472B6");
    QImage image = shootWholeGallery(host, gallery, QStringLiteral("component_gallery_wreck"));
    // Measured from the image's own corner, this point is expected to show bare background.
    EXPECT_EQ(image.pixelColor(image.width() - 4, image.height() - 4), QColor(0x0A1518));

    host.setTheme("catppuccin");
    EXPECT_EQ(hex("surface.bg"), "#1E1E2E");
    EXPECT_EQ(hex("accent.primary"), "#89B4FA");
    EXPECT_EQ(hex("cell.1"), "#A6E3A1");
    EXPECT_EQ(hex("status.warning"), "#F39C12");
    image = shootWholeGallery(host, gallery, QStringLiteral("component_gallery_catppuccin"));
    EXPECT_EQ(image.pixelColor(image.width() - 4, image.height() - 4), QColor(0x1E1E2E));
}
