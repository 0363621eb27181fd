/*
 * Renders cylinder labels to one-bit bitmaps and checks them in two ways: by rules on the layout
 * that the renderer reports, and by comparing dots with stored PNG goldens. Small builders make
 * analyses and labels with a fixed time, so repeated runs draw the same content. For a golden, the
 * bitmap is turned into an image and saved, and the stored PNG is turned back into a bitmap, so
 * the comparison is between two values of the same type. The fixture registers the bundled fonts
 * before a test body runs, since text measurements depend on them.
 */
#include "ui/labels/cylinder_label_renderer.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/theme/bundled_fonts.h"

namespace kb::ui {
namespace {

using namespace std::chrono;
using labels::CylinderLabel;
using labels::LabelBitmap;

// Noon UTC keeps the calendar day at 3 December in local zones less than twelve hours from UTC.
model::EpochMillis dec3() { return model::EpochMillis(sys_days(year(2026) / 12 / 3) + hours(12)); }

// The target helium counts only together with a target oxygen: analysis(50.2, 0, 32) gets the
// target 32/0, while analysis(0, 0) has no target at all and drops wantedHe.
model::GasAnalysis analysis(double o2, double he, std::optional<int> wantedO2 = std::nullopt, int wantedHe = 0,
                            model::GasRole role = model::GasRole::bailout)
{
    model::GasAnalysis a;
    a.id = "a";
    a.o2Percent = o2;
    a.hePercent = he;
    a.gasRole = role;
    a.analysedAt = dec3();
    a.targetO2Percent = wantedO2;
    if (wantedO2)
        a.targetHePercent = wantedHe;
    return a;
}

// Measured and target values are equal here (18/45), so this label stands for a mix that came out
// as planned.
CylinderLabel diluent()
{
    return CylinderLabel::fromAnalysis(analysis(18, 45, 18, 45, model::GasRole::diluent), false);
}

// Name and initials are replaced after the label is built, so the band has to deal with a name far
// longer than an analysis of 21/35 needs.
CylinderLabel longName()
{
    CylinderLabel label = CylinderLabel::fromAnalysis(analysis(21, 35, 21, 35), true);
    label.mixName = "Trimix 21/35 for the long cave push to the sump";
    label.initials = "JD";
    return label;
}

// Colour index 1 is black, so a set bit in the bitmap becomes a black dot. The copy goes row by
// row because QImage aligns its scan lines to 32 bits, which may make them longer than
// kBytesPerRow.
QImage toImage(const LabelBitmap& bitmap)
{
    QImage image(LabelBitmap::kWidth, LabelBitmap::kHeight, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < LabelBitmap::kHeight; ++y)
        std::memcpy(image.scanLine(y), bitmap.bytes().data() + static_cast<std::size_t>(y) * LabelBitmap::kBytesPerRow,
                    LabelBitmap::kBytesPerRow);
    return image;
}

// A golden that can't be loaded arrives as a null image of size 0 x 0, fails the size check and
// gives nullopt; a PNG of another size ends the same way. RGBA8888 takes four bytes a pixel, so
// its rows have no padding and the bytes can be handed on as one block.
std::optional<LabelBitmap> fromImage(const QImage& image)
{
    if (image.size() != QSize(LabelBitmap::kWidth, LabelBitmap::kHeight))
        return std::nullopt;
    std::vector<std::uint8_t> rgba;
    const QImage converted = image.convertToFormat(QImage::Format_RGBA8888);
    rgba.assign(converted.constBits(), converted.constBits() + converted.sizeInBytes());
    return labels::bitmapFromRgba(rgba);
}

class CylinderLabelRendererTest : public ::testing::Test {
protected:
    void SetUp() override { registerBundledFonts(); }

    /// Bit-for-bit against tests/fixtures/labels/<name>.png. With
    /// KB_UPDATE_GOLDENS=1 the golden is rewritten instead; a mismatch
    /// leaves the actual image and a diff (red: differing dots) under
    /// screenshots/ (label-<name>.png, label-<name>-diff.png).
    static void expectGolden(const LabelBitmap& actual, const QString& name)
    {
        const QString golden = QStringLiteral(KB_FIXTURES_DIR "/labels/") + name + QStringLiteral(".png");
        const QImage actualImage = toImage(actual);
        // Saved before the comparison, so the actual image is there for a match and for a missing
        // golden too.
        test::saveScreenshot(actualImage, QStringLiteral("label-") + name);
        // In update mode nothing is compared: the test passes if the PNG could be written.
        if (qEnvironmentVariable("KB_UPDATE_GOLDENS") == QStringLiteral("1")) {
            QDir().mkpath(QStringLiteral(KB_FIXTURES_DIR "/labels"));
            ASSERT_TRUE(actualImage.save(golden, "PNG")) << golden.toStdString();
            return;
        }
        const std::optional<LabelBitmap> expected = fromImage(QImage(golden));
        // A fatal assertion leaves just this helper. The calling test goes on to its next golden,
        // so one run reports on them all.
        ASSERT_TRUE(expected) << "no golden " << golden.toStdString() << " (KB_UPDATE_GOLDENS=1 writes it)";
        if (*expected == actual)
            return;
        // Dots that agree keep their black or white in the diff, which leaves the label readable
        // around the red ones.
        QImage diff(LabelBitmap::kWidth, LabelBitmap::kHeight, QImage::Format_RGB32);
        int differing = 0;
        for (int y = 0; y < LabelBitmap::kHeight; ++y)
            for (int x = 0; x < LabelBitmap::kWidth; ++x) {
                const bool a = actual.isBlack(x, y);
                const bool e = expected->isBlack(x, y);
                differing += a != e;
                diff.setPixel(x, y, a != e ? qRgb(230, 0, 0) : (a ? qRgb(0, 0, 0) : qRgb(255, 255, 255)));
            }
        test::saveScreenshot(diff, QStringLiteral("label-") + name + QStringLiteral("-diff"));
        ADD_FAILURE() << name.toStdString() << ": " << differing << " dots differ from the golden";
    }
};

/// Within a text box (cap top to baseline), widened by `margin` for
/// anti-aliasing and with room below the baseline for descenders ("/").
bool inside(const QRectF& box, int x, int y, double margin, double size)
{
    // The half-dot offsets test the centre of the dot. With margin 3 and size 40 the box reaches 3
    // + 9.65 = 12.65 dots below the baseline.
    return box.adjusted(-margin, -margin, margin, margin + 0.2412109375 * size).contains(QPointF(x + 0.5, y + 0.5));
}

// Dots may be black only for x from 12 to 371 and y from 12 to 227. Counting the strays instead of
// stopping at the first shows how far a label overflows.
TEST_F(CylinderLabelRendererTest, NothingIsDrawnOutsideTheSafeArea)
{
    const CylinderLabel labels[] = {CylinderLabel::testLabel(dec3(), true), diluent(), longName(),
                                    CylinderLabel::fromAnalysis(analysis(0, 0), false)};
    for (const CylinderLabel& label : labels) {
        const LabelBitmap bitmap = renderCylinderLabel(label);
        int outside = 0;
        for (int y = 0; y < LabelBitmap::kHeight; ++y)
            for (int x = 0; x < LabelBitmap::kWidth; ++x)
                if ((x < 12 || x >= 372 || y < 12 || y >= 228) && bitmap.isBlack(x, y))
                    ++outside;
        EXPECT_EQ(outside, 0) << label.mixName;
    }
}

TEST_F(CylinderLabelRendererTest, BandIsBlackButForTheWhiteNameAndRowsSitOnTheirBaselines)
{
    const CylinderLabelRender render = renderCylinderLabelWithLayout(CylinderLabel::testLabel(dec3(), false));
    const CylinderLabelLayout& layout = render.layout;
    int whiteInName = 0;
    for (int y = 12; y < 64; ++y)
        for (int x = 12; x < 372; ++x) {
            // Dots near the name may be black or white, so they are counted, not asserted. The
            // count must pass 100, or a band without its name would go through.
            if (inside(layout.mixName, x, y, 3, layout.mixNameSize)) {
                whiteInName += !render.bitmap.isBlack(x, y);
                continue;
            }
            ASSERT_TRUE(render.bitmap.isBlack(x, y)) << "white band dot at " << x << "," << y;
        }
    EXPECT_GT(whiteInName, 100);
    EXPECT_EQ(layout.mixName.left(), 22);
    EXPECT_EQ(layout.mixNameSize, 40);
    EXPECT_EQ(layout.rowSize, 26);
    EXPECT_EQ(layout.rowBaselines, std::vector<int>{221});
    EXPECT_FALSE(layout.tag);
    ASSERT_TRUE(layout.unit);
    // y grows downwards, so this puts the unit wholly above the caption.
    EXPECT_LT(layout.unit->bottom(), layout.caption.top());
    // The headline group is centred in the safe width and fits in it.
    const double groupRight = std::max(layout.caption.right(), layout.unit->right());
    // Compares the gap left of the number with the gap right of the wider of caption and unit. A
    // number starting at 60 needs the group to end near 324.
    EXPECT_NEAR(layout.headlineNumber.left() - 12, 372 - groupRight, 1.5);
    EXPECT_GE(layout.headlineNumber.top(), 76 - 0.5);

    const CylinderLabelLayout dil = renderCylinderLabelWithLayout(diluent()).layout;
    // Baselines are listed from the bottom row up, the second one 29 dots above the first.
    EXPECT_EQ(dil.rowBaselines, (std::vector<int>{221, 192}));
    ASSERT_TRUE(dil.tag);
    // The tag takes the place where an untagged name starts (22), and the name moves to 10 dots
    // after it.
    EXPECT_EQ(dil.tag->left(), 22);
    EXPECT_EQ(dil.mixName.left(), dil.tag->right() + 10);
    EXPECT_LE(dil.headlineSize, 114);
}

// Initials end 10 dots inside the right edge of 372. Long ones must still start 16 dots clear of
// the name, and next to a name that fills the band they are left out.
TEST_F(CylinderLabelRendererTest, InitialsNeedRoomAndAMissingDepthHasNoUnit)
{
    CylinderLabel label = CylinderLabel::testLabel(dec3(), true);
    label.initials = "JD";
    const CylinderLabelLayout shortName = renderCylinderLabelWithLayout(label).layout;
    ASSERT_TRUE(shortName.initials);
    EXPECT_NEAR(shortName.initials->right(), 362, 0.5);

    label.initials = "Jonathan Doe-Smithers the Third";
    const CylinderLabelLayout longInitials = renderCylinderLabelWithLayout(label).layout;
    ASSERT_TRUE(longInitials.initials);
    EXPECT_GE(longInitials.initials->left(), longInitials.mixName.right() + 16 - 0.5);

    const CylinderLabelLayout crowded = renderCylinderLabelWithLayout(longName()).layout;
    // Half the size of the short test label's name, which is drawn at 40.
    EXPECT_EQ(crowded.mixNameSize, 20);
    EXPECT_FALSE(crowded.initials);

    const CylinderLabel empty = CylinderLabel::fromAnalysis(analysis(0, 0), false);
    const CylinderLabelLayout noDepth = renderCylinderLabelWithLayout(empty).layout;
    EXPECT_FALSE(noDepth.unit);
    // The UTF-8 bytes of an en dash, shown in place of a depth.
    EXPECT_EQ(empty.headlineText(), "\xE2\x80\x93");
}

TEST_F(CylinderLabelRendererTest, MatchesTheGoldens)
{
    expectGolden(renderCylinderLabel(CylinderLabel::testLabel(dec3(), true)), QStringLiteral("test-label-14"));
    expectGolden(renderCylinderLabel(CylinderLabel::testLabel(dec3(), false)), QStringLiteral("test-label-16"));
    expectGolden(renderCylinderLabel(diluent()), QStringLiteral("diluent-tx18-45"));
    // Measured 50.2 % against a target of 32 %, far enough apart to bring out the mismatch form of
    // the label.
    model::GasAnalysis mismatch = analysis(50.2, 0, 32);
    mismatch.analysedBy = "KB";
    expectGolden(renderCylinderLabel(CylinderLabel::fromAnalysis(mismatch, true)),
                 QStringLiteral("hard-mismatch-ean50"));
    expectGolden(renderCylinderLabel(CylinderLabel::fromAnalysis(analysis(0, 0), false)),
                 QStringLiteral("no-depth"));
    expectGolden(renderCylinderLabel(longName()), QStringLiteral("long-name"));
}

// The goldens depend on this: a render that carried state over from an earlier one would make them
// change with the test order.
TEST_F(CylinderLabelRendererTest, RenderingIsRepeatable)
{
    const CylinderLabel label = diluent();
    EXPECT_EQ(renderCylinderLabel(label), renderCylinderLabel(label));
}

} // namespace
} // namespace kb::ui
