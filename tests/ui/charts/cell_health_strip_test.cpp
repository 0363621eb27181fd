/*
 * Feeds a CellHealthStrip in a themed host window and compares what its accessors report with what
 * it shows and paints. The health helper builds the input, setHealth passes it to the strip, and
 * the tests then read the age bar, the text beside it and the status pill. Where geometry,
 * visibility or pixels matter, the host is shown or pending events are processed before the check,
 * so that layout and painting have caught up with the data.
 */
#include "ui/charts/cell_health_strip.h"

#include <QLabel>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/charts/chart_test_support.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;
using analysis::CellMvStatus;

namespace {

// An age of nullopt stands for a cell without an installation date. Fields of CellHealth not set
// here keep their defaults.
analysis::CellHealth health(std::optional<double> age, std::int64_t dives, CellMvStatus status)
{
    analysis::CellHealth h;
    h.ageMonths = age;
    h.diveCount = dives;
    h.status = status;
    return h;
}

// The age bar is expected green below 8 months, orange from 8 and red from 12. Orange and red are
// also the expected pill colours for the watch and replace verdicts.
const QColor kGreen(0x4A, 0xDE, 0x80);
const QColor kOrange(0xF3, 0x9C, 0x12);
const QColor kRed(0xE7, 0x4C, 0x3C);

} // namespace

TEST(CellHealthStripTest, AgeBar)
{
    test::ThemedHost host;
    auto* strip = host.hold(new CellHealthStrip);
    host.showAt(QSize(360, 120));
    struct Case {
        double age;
        // Share of the 12-month limit, capped at 1: 3.2 months gives about 0.267, and 15 months
        // gives 1.0, not 1.25.
        double fraction;
        QColor colour;
        const char* shot;
    };
    for (const Case& c :
         {Case{3.2, 3.2 / 12, kGreen, "cellhealth_age_3_2"}, Case{8.0, 8.0 / 12, kOrange, "cellhealth_age_8_0"},
          Case{15, 1.0, kRed, "cellhealth_age_15"}}) {
        strip->setHealth(health(c.age, 31, CellMvStatus::healthy));
        // Lets pending layout and paint work run first; without it the bar could be measured and
        // captured in the state of the previous case.
        QApplication::processEvents();
        // No expected fraction is negative, so -1 turns a missing fraction into an ordinary
        // mismatch, where value() would throw.
        EXPECT_NEAR(strip->ageFraction().value_or(-1), c.fraction, 1e-9) << c.age;
        EXPECT_EQ(strip->ageColour(), c.colour) << c.age;
        const QImage shot = test::saveScreenshot(host, c.shot);
        auto* bar = strip->findChild<QWidget*>("cellhealth-agebar");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->height(), 6);
        // The fill ends where the fraction says (the host adds 16 px).
        const QPoint origin = bar->mapTo(&host, QPoint(0, 3));
        // Cut to a whole pixel, with the probes 3 px to either side to leave room for rounding at
        // the edge. A bar 328 px wide at 8 months fills to 218, so 215 must be orange and 221 must
        // not.
        const int filledEnd = static_cast<int>(bar->width() * c.fraction);
        EXPECT_TRUE(test::pixelNear(shot, origin.x() + filledEnd - 3, origin.y(), c.colour, 30)) << c.age;
        // A full bar has no unfilled part to probe.
        if (c.fraction < 1) {
            EXPECT_FALSE(test::pixelNear(shot, origin.x() + filledEnd + 3, origin.y(), c.colour, 30)) << c.age;
        }
    }
    // The loop ended with 15 months, so the label still shows that case: the text gives the real
    // age although the fill is capped.
    EXPECT_EQ(strip->findChild<QLabel*>("cellhealth-age-text")->text(),
              QString::fromUtf8("15.0 mo / 12 mo  ·  31 dives"));
}

TEST(CellHealthStripTest, TheAgeReadsOnTheSideOfTheBandItsColourShows)
{
    test::ThemedHost host;
    auto* strip = host.hold(new CellHealthStrip);
    host.showAt(QSize(360, 120));
    struct Case {
        double age;
        QColor colour;
        const char* figure;
    };
    // The figure is cut to one decimal, not rounded. Rounding would show 7.96 as 8.0, an age that
    // belongs to orange, beside a green bar.
    for (const Case& c : {Case{7.96, kGreen, "7.9"}, Case{8.0, kOrange, "8.0"}, Case{11.97, kOrange, "11.9"},
                          Case{12.0, kRed, "12.0"}, Case{12.04, kRed, "12.0"}}) {
        strip->setHealth(health(c.age, 2, CellMvStatus::healthy));
        EXPECT_EQ(strip->ageColour(), c.colour) << c.age;
        EXPECT_EQ(strip->ageText(), QString::fromUtf8(c.figure) + QString::fromUtf8(" mo / 12 mo  ·  2 dives"))
            << c.age;
    }
    // One dive is "1 dive".
    strip->setHealth(health(7.0, 1, CellMvStatus::healthy));
    EXPECT_EQ(strip->ageText(), QString::fromUtf8("7.0 mo / 12 mo  ·  1 dive"));
}

TEST(CellHealthStripTest, WhatShows)
{
    test::ThemedHost host;
    auto* strip = host.hold(new CellHealthStrip);
    host.showAt(QSize(360, 120));
    auto* bar = strip->findChild<QWidget*>("cellhealth-agebar");
    auto* pill = strip->findChild<QWidget*>("cellhealth-pill");
    ASSERT_TRUE(bar && pill);

    // No installation date and no verdict: nothing at all.
    strip->setHealth(health(std::nullopt, 3, CellMvStatus::insufficientData));
    EXPECT_TRUE(strip->isBlank());
    EXPECT_EQ(strip->size(), QSize(0, 0));

    // A verdict without a date: the pill alone.
    strip->setHealth(health(std::nullopt, 12, CellMvStatus::replace));
    QApplication::processEvents();
    EXPECT_FALSE(strip->isBlank());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(strip->pillColour(), kRed);
    // The sign before the two spaces may be an emoji or missing, depending on the fonts of the
    // machine, so the check covers the ending alone.
    EXPECT_TRUE(strip->pillText().endsWith("  Replace"));
    test::saveScreenshot(host, "cellhealth_pill_only");

    // An age with too few dives: the bar and the muted insufficient-data pill.
    strip->setHealth(health(2.5, 3, CellMvStatus::insufficientData));
    QApplication::processEvents();
    EXPECT_TRUE(bar->isVisible());
    // Looked up in the palette the strip itself resolves, so this expectation follows the theme,
    // unlike the fixed status colours.
    EXPECT_EQ(strip->pillColour(), toQColor(PaletteContext::palette(strip).textMuted));
    EXPECT_TRUE(strip->pillText().endsWith("  Insufficient data"));
    test::saveScreenshot(host, "cellhealth_insufficient");
}

TEST(CellHealthStripTest, PillSignFallsBackToADot)
{
    test::ThemedHost host;
    // The second argument answers whether a character can be drawn. Fixed answers make both forms
    // of the pill appear whatever fonts are installed.
    auto* withEmoji = host.hold(new CellHealthStrip(nullptr, [](char32_t) { return true; }));
    auto* withoutEmoji = host.hold(new CellHealthStrip(nullptr, [](char32_t) { return false; }));
    withEmoji->setHealth(health(5, 20, CellMvStatus::watch));
    withoutEmoji->setHealth(health(5, 20, CellMvStatus::watch));
    host.showAt(QSize(360, 160));
    EXPECT_TRUE(withEmoji->pillUsesEmoji());
    EXPECT_EQ(withEmoji->pillText(), QString::fromUtf8("🟡  Watch"));
    EXPECT_FALSE(withoutEmoji->pillUsesEmoji());
    // The two leading spaces stay when the emoji is dropped; the sign is then painted as a dot,
    // which the pixel check below looks for.
    EXPECT_EQ(withoutEmoji->pillText(), "  Watch");
    EXPECT_EQ(withoutEmoji->pillColour(), kOrange);
    const QImage shot = test::saveScreenshot(host, "cellhealth_pill_emoji_and_dot");
    // The dot is drawn in the status colour inside the pill.
    auto* pill = withoutEmoji->findChild<QWidget*>("cellhealth-pill");
    const QPoint dot = pill->mapTo(&host, QPoint(14, pill->height() / 2));
    // Searches 3 px above and below the expected centre with a wide tolerance, so a small shift or
    // a blended edge still matches.
    EXPECT_TRUE(test::columnHas(shot, dot.x(), dot.y() - 3, dot.y() + 3, kOrange, 40));

    // Joined into one string, so a single comparison covers the signs and which status each
    // belongs to.
    const QStringList signs = {CellHealthStrip::statusSign(CellMvStatus::healthy),
                               CellHealthStrip::statusSign(CellMvStatus::watch),
                               CellHealthStrip::statusSign(CellMvStatus::replace),
                               CellHealthStrip::statusSign(CellMvStatus::insufficientData)};
    EXPECT_EQ(signs.join(""), QString::fromUtf8("🟢🟡🔴⚪"));
}
