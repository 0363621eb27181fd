/*
 * Checks the replacement of one fixed cut-out colour by a background colour, both on single
 * colours and in the text of an SVG mark. It also checks that equal mappers share one decoded
 * renderer.
 */
#include "ui/brand/hull_cutout_mapper.h"

#include <QFile>

#include <gtest/gtest.h>

#include "ui/brand/keelbright_logo.h"

using namespace kb::ui;

TEST(HullCutoutMapperTest, SubstitutesExactlyTheCutoutColour)
{
    const HullCutoutMapper mapper(QColor(0x1E1E2E));
    // fromRgba keeps the alpha byte, whereas QColor built from a plain number is opaque; that is
    // why the 0x80 case below counts as a different colour.
    EXPECT_EQ(mapper.substitute(QColor::fromRgba(0xFF0A1419)), QColor(0x1E1E2E));
    // One bit off, or translucent, is another colour and stays.
    EXPECT_EQ(mapper.substitute(QColor::fromRgba(0xFF0A141A)), QColor::fromRgba(0xFF0A141A));
    EXPECT_EQ(mapper.substitute(QColor::fromRgba(0x800A1419)), QColor::fromRgba(0x800A1419));
    EXPECT_EQ(mapper.substitute(QColor(0xC97B3A)), QColor(0xC97B3A));
}

TEST(HullCutoutMapperTest, EqualColoursAreEqualMappersAndHashAlike)
{
    const HullCutoutMapper a(QColor(0x0A1518));
    const HullCutoutMapper b(QColor::fromRgb(0x0A, 0x15, 0x18));
    const HullCutoutMapper c(QColor(0x1E1E2E));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_FALSE(a == c);
    EXPECT_NE(qHash(a), qHash(c));
    // The renderer decoded for one is reused for the other; a new colour decodes anew.
    EXPECT_EQ(KeelbrightLogo::renderer(KeelbrightMark::wordmarkDark, a),
              KeelbrightLogo::renderer(KeelbrightMark::wordmarkDark, b));
    EXPECT_NE(KeelbrightLogo::renderer(KeelbrightMark::wordmarkDark, a),
              KeelbrightLogo::renderer(KeelbrightMark::wordmarkDark, c));
}

TEST(HullCutoutMapperTest, RewritesOnlyTheCutoutFillsOfTheDarkWordmark)
{
    QFile file(markResourcePath(KeelbrightMark::wordmarkDark));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    // Exactly one occurrence to start with, so the counts after mapping prove that it was
    // replaced.
    ASSERT_EQ(svg.count("#0A1419"), 1);

    const QByteArray mapped = HullCutoutMapper(QColor(0x1E1E2E)).apply(svg);
    EXPECT_EQ(mapped.count("#0A1419"), 0);
    EXPECT_EQ(mapped.count("#1E1E2E"), 1);
    // Nothing else in the text moved.
    QByteArray back = mapped;
    // The way back is exact only because the new colour occurs once, as just counted; a second
    // occurrence would be rewritten too.
    back.replace("#1E1E2E", "#0A1419");
    EXPECT_EQ(back, svg);
}
