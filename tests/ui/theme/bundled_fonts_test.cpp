/*
 * Checks that the bundled fonts register from the application's resources and that the text and
 * number fonts really resolve to them. Registration comes first in both tests, as a family that is
 * not registered would be replaced by some other font.
 */
#include "ui/theme/bundled_fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include "ui/components/component_style.h"
#include "ui/components/numeric_readout.h"

using namespace kb::ui;

TEST(BundledFontsTest, RegistersInterAndJetBrainsMonoFromTheResource)
{
    const BundledFontsResult result = registerBundledFonts();
    // On failure the message lists what could not be registered.
    EXPECT_TRUE(result.failures.isEmpty()) << result.failures.join(", ").toStdString();
    EXPECT_TRUE(result.families.contains("Inter"));
    EXPECT_TRUE(result.families.contains("JetBrains Mono"));
    // A second call registers nothing twice.
    EXPECT_EQ(registerBundledFonts().families, result.families);
    // The licences travel with the fonts.
    for (const char* licence : {":/fonts/licences/Inter-COPYRIGHT.txt", ":/fonts/licences/JetBrainsMono-COPYRIGHT.txt",
                                ":/fonts/licences/Apache-2.0.txt"}) {
        SCOPED_TRACE(licence);
        QFile file(QString::fromLatin1(licence));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The size check catches a licence that is in the resources but empty or cut down to a
        // stub.
        EXPECT_GT(file.size(), 100);
    }
}

TEST(BundledFontsTest, TextFontIsInterAndNumberFontIsFixedPitchJetBrainsMono)
{
    (void)registerBundledFonts();
    // QFontInfo reports the font that was matched, while QFont would only repeat the family asked
    // for and hide a fallback.
    const QFontInfo text(textFont(14));
    EXPECT_EQ(text.family(), "Inter");

    // The code names the family "JetBrainsMono"; it must land on the
    // registered "JetBrains Mono", at every read-out weight.
    for (ReadoutSize size : {ReadoutSize::sm, ReadoutSize::md, ReadoutSize::lg}) {
        SCOPED_TRACE(static_cast<int>(size));
        const QFontInfo number(readoutFont(size));
        EXPECT_EQ(number.family(), "JetBrains Mono");
        EXPECT_TRUE(number.fixedPitch());
    }
    // The matched weight has to be 600 itself, not the nearest one at hand.
    EXPECT_EQ(QFontInfo(numberFont(16, 600)).weight(), 600);
}
