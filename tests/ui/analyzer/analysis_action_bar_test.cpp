// The action bar offscreen over a real save controller: the save buttons
// with and without a printer, their disabled states, the narrow form, the
// log-on-OK strip (logging, held, room air) and its pulse dot. Every state
// is saved as a PNG.
#include "ui/analyzer/analysis_action_bar.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QVariantAnimation>

#include "analysis_save_test_support.h"
#include "support/qt/screenshot.h"
#include "ui/analyzer/pulse_dot.h"
#include "ui/labels/copies_stepper.h"

namespace kb::ui {
namespace {

using analyzer::ReadingStability;

// Each test calls show() first, because find(), enabled(), shot() and token() all go through
// `bar`, which is null until then. The printer, readings and logger are then changed through the
// base class and the controller, and the bar is expected to follow without being rebuilt.
class AnalysisActionBarTest : public test::AnalysisSaveTestBase {
protected:
    // The controller has to exist before the bar, which takes it in its constructor. Events are
    // pumped before returning so that tests can read laid-out widths at once. With 32 px of
    // padding, the default 420 px leaves 388 px for content.
    AnalysisActionBar& show(int width = 420)
    {
        makeController();
        bar = host.hold(new AnalysisActionBar(controller, false, [this] { ++stops; }));
        host.showAt(QSize(width, bar->height()));
        QApplication::processEvents();
        return *bar;
    }
    template <typename W = QWidget>
    W* find(const char* name)
    {
        return bar->findChild<W*>(QString::fromLatin1(name));
    }
    // A name that matches no child reads the same as a hidden widget. isVisible() also needs every
    // ancestor to be visible, so the host must be on screen before a true answer is possible.
    bool shown(const char* name)
    {
        QWidget* w = find(name);
        return w && w->isVisible();
    }
    // There is no null check here, so the named widget must exist even while it is hidden or
    // disabled.
    bool enabled(const char* name) { return find(name)->isEnabled(); }
    void shot(const QString& name) { test::saveScreenshot(*bar, name); }
    // Expected colours come from the palette in effect for the bar rather than from fixed values,
    // so a changed theme colour does not break the tests.
    QColor token(ThemeColor ThemePalette::*member) { return toQColor(PaletteContext::palette(bar).*member); }
    // QColor equality compares alpha as well, so an expected tint must carry the same opacity as
    // the strip's.
    static QColor alpha(QColor c, double a)
    {
        c.setAlphaF(static_cast<float>(a));
        return c;
    }
    /// Resizes the host so the bar's content is `content` px wide.
    void contentWidth(int content)
    {
        // The padding is added back to get the host width: a content width of 339 with 32 px of
        // padding needs a host 371 px wide.
        host.resize(content + AnalysisActionBar::kPadding.left() + AnalysisActionBar::kPadding.right(), host.height());
        QApplication::processEvents();
        QApplication::processEvents(); // the row's new widths settle in a second pass
        // ASSERT_EQ needs a void function and ends only this helper on failure; the calling test
        // carries on.
        ASSERT_EQ(bar->width() - 32, content);
    }

    QPointer<AnalysisActionBar> bar;
    // Raised by the callback given to the bar in show(), so it counts presses of the strip's stop
    // button.
    int stops = 0;
};

TEST_F(AnalysisActionBarTest, SaveAloneWithoutAPrinterThenSavePrintAndCopies)
{
    show();
    feed(32.4);
    ASSERT_TRUE(shown("analysis-save"));
    EXPECT_FALSE(shown("analysis-save-print"));
    EXPECT_FALSE(shown("copies-stepper"));
    EXPECT_FALSE(shown("analyzer-ok-strip"));
    EXPECT_EQ(find<BarButton>("analysis-save")->variant(), BarButton::Variant::filled);
    // Of the 388 px available, more than 300 means Save stretches; once a printer is there it
    // shrinks to a fixed 84 px.
    EXPECT_GT(find("analysis-save")->width(), 300); // fills the bar
    shot(QStringLiteral("analysis-bar-save-only"));

    // The printer arrives while the bar is already on screen, so the change of layout and button
    // style has to happen live.
    usePrinter();
    QApplication::processEvents();
    ASSERT_TRUE(shown("analysis-save-print"));
    EXPECT_TRUE(shown("copies-stepper"));
    EXPECT_EQ(find<BarButton>("analysis-save")->variant(), BarButton::Variant::outlined);
    EXPECT_EQ(find("analysis-save")->width(), 84);
    EXPECT_EQ(find<BarButton>("analysis-save-print")->leadingIcon(), AppIcon::print);
    shot(QStringLiteral("analysis-bar-with-printer"));

    QTest::mouseClick(find<QAbstractButton>("copies-inc"), Qt::LeftButton);
    // The controller and the stepper are read separately, to prove that the click reaches the
    // controller and that the stepper shows the controller's count.
    EXPECT_EQ(controller->copies(), 2);
    EXPECT_EQ(find<CopiesStepper>("copies-stepper")->copies(), 2);

    // Save stores from the screen.
    QTest::mouseClick(find<QAbstractButton>("analysis-save"), Qt::LeftButton);
    // The click only starts the save, so the event loop must run until the record reaches the
    // store.
    ASSERT_TRUE(test::spinUntil([&] { return dao.list().size() == 1u; }));
    EXPECT_EQ(find<CopiesStepper>("copies-stepper")->copies(), 1); // reset for the next cylinder
}

TEST_F(AnalysisActionBarTest, EverySaveButtonIsDisabledWhileSavingOrWithoutSomethingToSave)
{
    // Here the printer is set up before the bar is built, the reverse of the test above, so the
    // bar has to start in its two-button form.
    usePrinter();
    show();
    // No reading, then an invalid fill pressure.
    EXPECT_FALSE(enabled("analysis-save"));
    EXPECT_FALSE(enabled("analysis-save-print"));
    shot(QStringLiteral("analysis-bar-disabled"));
    feed(32.4);
    EXPECT_TRUE(enabled("analysis-save"));
    EXPECT_TRUE(enabled("analysis-save-print"));
    // The reading stays valid while only the pressure text is bad, which shows that the text alone
    // switches both buttons off. It is set back to 230 below so that the next steps start from
    // something that can be saved.
    controller->setFillText(QStringLiteral("-3"));
    EXPECT_FALSE(enabled("analysis-save"));
    EXPECT_FALSE(enabled("analysis-save-print"));
    controller->setFillText(QStringLiteral("230"));

    // Saving: the unsettled question is open.
    feed(32.4, 0, ReadingStability::settling);
    // A settling reading makes the save stop and ask first. saving() is already true when the
    // click returns and stays true while the question is open, so a second save can't be started
    // behind the dialog.
    QTest::mouseClick(find<QAbstractButton>("analysis-save"), Qt::LeftButton);
    EXPECT_TRUE(controller->saving());
    EXPECT_FALSE(enabled("analysis-save"));
    EXPECT_FALSE(enabled("analysis-save-print"));
    QWidget* dialog = nullptr;
    // The assignment inside the condition is intended: it keeps the dialog pointer for the click
    // below and ends the wait as soon as the pointer is not null.
    ASSERT_TRUE(test::spinUntil([&] { return (dialog = test::shownWidget(QStringLiteral("analysis-unstable-dialog"))); }));
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("analysis-save-anyway")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !controller->saving(); }));
    EXPECT_TRUE(enabled("analysis-save"));

    // Printing: Save & print of a matching mix runs the print.
    feed(32.4);
    QTest::mouseClick(find<QAbstractButton>("analysis-save-print"), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return controller->printing(); }));
    EXPECT_FALSE(enabled("analysis-save"));
    EXPECT_FALSE(enabled("analysis-save-print"));
    // The print gets its own limit of 15000 ms.
    ASSERT_TRUE(test::spinUntil([&] { return !controller->printing(); }, 15000));
    EXPECT_EQ(device->printed().size(), 1u);
    EXPECT_TRUE(enabled("analysis-save"));
}

TEST_F(AnalysisActionBarTest, ANarrowBarOrLargeTextDropsTheIconAndNarrowsSave)
{
    usePrinter();
    show();
    feed(32.4);
    // 339 and 340 sit on either side of the limit: 340 px is the first roomy width at normal text
    // size. Below it Save gives up 20 px, from 84 to 64, and the print button loses its icon.
    contentWidth(339);
    EXPECT_FALSE(bar->roomy());
    EXPECT_EQ(find("analysis-save")->width(), 64);
    EXPECT_FALSE(find<BarButton>("analysis-save-print")->leadingIcon());
    shot(QStringLiteral("analysis-bar-narrow"));
    // Going back up by one pixel must restore both the width and the icon, so the narrow form is
    // not a one-way change.
    contentWidth(340);
    EXPECT_TRUE(bar->roomy());
    EXPECT_EQ(find("analysis-save")->width(), 84);
    EXPECT_EQ(find<BarButton>("analysis-save-print")->leadingIcon(), AppIcon::print);

    // The width stays at 340 px, so from here only the text scale decides. 16/14 is about 1.14 and
    // still roomy, while 1.2 is not.
    bar->setTextScale(16.0 / 14.0);
    EXPECT_TRUE(bar->roomy());
    bar->setTextScale(1.2);
    EXPECT_FALSE(bar->roomy());
    // roomy() answers at once, but the button's new width needs a layout pass.
    QApplication::processEvents();
    EXPECT_EQ(find("analysis-save")->width(), 64);
}

TEST_F(AnalysisActionBarTest, TheStripSaysWhatTheAnalyzerWaitsForHeldAndRoomAirIncluded)
{
    usePrinter();
    show();
    feed(32.4);
    test::ScriptedOkLogger logger;
    // Binding a logger is what swaps the save buttons for the strip; the reading fed before it
    // stays in place.
    controller->bindLogger(&logger);
    ASSERT_TRUE(shown("analyzer-ok-strip"));
    EXPECT_FALSE(shown("analysis-save"));
    EXPECT_FALSE(shown("analysis-save-print"));
    auto* texts = find("analyzer-ok-strip-texts");
    EXPECT_EQ(texts->accessibleName(), "Logging on OK. Press OK on the SOLO to save");
    EXPECT_FALSE(shown("analysis-ok-strip-save"));
    EXPECT_EQ(bar->pulseDot()->color(), token(&ThemePalette::accentPrimary));
    EXPECT_TRUE(bar->pulseDot()->active());
    EXPECT_EQ(bar->stripBackground(), alpha(token(&ThemePalette::accentPrimary), 0.12));
    EXPECT_EQ(bar->stripBorder(), alpha(token(&ThemePalette::accentPrimary), 0.55));
    shot(QStringLiteral("analysis-bar-strip-logging"));
    // The callback only counts, so the logger stays bound and the strip is still there for the
    // held state below.
    QTest::mouseClick(find<QAbstractButton>("analyzer-ok-stop"), Qt::LeftButton);
    EXPECT_EQ(stops, 1);

    // Held is set on the bar itself, not through the controller. `texts` is read again without a
    // new lookup, so the same widget must be updated in place.
    bar->setHeld(true);
    EXPECT_EQ(texts->accessibleName(), "Held on the SOLO. Press OK there to measure again");
    EXPECT_EQ(bar->pulseDot()->color(), token(&ThemePalette::textSecondary));
    EXPECT_FALSE(bar->pulseDot()->active());
    // Held removes the glow altogether, unlike a dot at rest, which keeps a glow of 0.25.
    EXPECT_EQ(bar->pulseDot()->glowOpacity(), 0.0);
    EXPECT_EQ(bar->stripBackground(), alpha(token(&ThemePalette::textSecondary), 0.10));
    EXPECT_EQ(bar->stripBorder(), token(&ThemePalette::border));
    shot(QStringLiteral("analysis-bar-strip-held"));

    // Room air wins over held, with a Save of its own.
    feed(20.9);
    // setHeld(true) is never taken back, so both conditions hold here and the text shows which one
    // has priority.
    EXPECT_EQ(texts->accessibleName(), "Air isn't logged on OK. Tap Save to log it");
    EXPECT_TRUE(bar->pulseDot()->active());
    ASSERT_TRUE(shown("analysis-ok-strip-save"));
    auto* save = find<StripButton>("analysis-ok-strip-save");
    EXPECT_EQ(save->labelColor(), token(&ThemePalette::onAccent));
    // Save is a filled button without a border, while Stop next to it keeps an outline.
    EXPECT_FALSE(save->borderColor());
    EXPECT_TRUE(find<StripButton>("analyzer-ok-stop")->borderColor().has_value());
    shot(QStringLiteral("analysis-bar-strip-room-air"));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return dao.list().size() == 1u; }));
    EXPECT_EQ(dao.list()[0].o2Percent, 20.9);
    // A printer is set up in this test, so an empty print list proves that the strip's Save never
    // asks for a label.
    EXPECT_EQ(device->printed().size(), 0u); // without print
}

TEST_F(AnalysisActionBarTest, TheDotPulsesOncePerReadingUnlessAnimationsAreOff)
{
    show();
    feed(32.4);
    test::ScriptedOkLogger logger;
    controller->bindLogger(&logger);
    PulseDot* dot = bar->pulseDot();
    EXPECT_DOUBLE_EQ(dot->glowOpacity(), 0.25); // at rest
    EXPECT_DOUBLE_EQ(dot->glowSpread(), 4.0);

    feed(32.5);
    ASSERT_TRUE(dot->animation());
    EXPECT_EQ(dot->animation()->state(), QAbstractAnimation::Running);
    // Moving the animation's clock by hand gives exact halfway values without waiting: opacity
    // goes from 0.25 to 0.45 and spread from 4 to 7.
    dot->animation()->setCurrentTime(PulseDot::kPulseMs / 2);
    EXPECT_NEAR(dot->glowOpacity(), 0.45, 1e-9);
    EXPECT_NEAR(dot->glowSpread(), 7.0, 1e-9);
    shot(QStringLiteral("analysis-bar-pulse-mid"));
    // A new reading mid-pulse starts it again.
    feed(32.6);
    // The clock was put at the halfway point above and only runs forward, so a smaller time means
    // that the pulse began again.
    EXPECT_LT(dot->animation()->currentTime(), PulseDot::kPulseMs / 2);
    ASSERT_TRUE(test::spinUntil([&] { return dot->animation()->state() == QAbstractAnimation::Stopped; }, 3000));
    EXPECT_DOUBLE_EQ(dot->glowOpacity(), 0.25);

    // The same reading again: no pulse.
    controller->update(std::nullopt, true, test::reading(32.6), serial, ReadingStability::stable, std::nullopt);
    // The update above repeats the value 32.6 with the current `serial`, so a pulse must depend on
    // a new reading and not on each update call.
    EXPECT_EQ(dot->animation()->state(), QAbstractAnimation::Stopped);

    bar->setAnimationsDisabledProvider([] { return true; });
    for (int i = 0; i < 3; ++i) {
        // The values are 32.4, 32.5 and 32.6, and the reading before them was 32.6. Each one
        // differs from its predecessor, so each would start a pulse if animations were on.
        feed(32.4 + i * 0.1);
        EXPECT_EQ(dot->animation()->state(), QAbstractAnimation::Stopped);
        EXPECT_DOUBLE_EQ(dot->glowOpacity(), 0.25);
        EXPECT_DOUBLE_EQ(dot->glowSpread(), 4.0);
    }
}

} // namespace
} // namespace kb::ui
