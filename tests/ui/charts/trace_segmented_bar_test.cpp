/*
 * Drives a bar of checkable trace toggles as real widgets, first with nothing selected, then bound
 * to a settings notifier, then squeezed into a narrow window. In the bound test a click travels
 * from the segment to the notifier, whose changed signal hands the new set to a chart view, and a
 * second store then reads the same preferences file. Segments are looked up by object name, so the
 * names used here must match those the bar gives its children.
 */
#include "ui/charts/trace_segmented_bar.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "ui/charts/chart_test_support.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;
using model::TraceType;

namespace {

// findChild searches the whole subtree, however deep the bar nests its segments, and returns null
// for an unknown name. Most callers dereference the result at once, so a misspelt name crashes
// instead of failing a check.
TraceSegment* segmentNamed(QWidget& root, const char* name)
{
    return root.findChild<TraceSegment*>(QString::fromLatin1("trace-toggle-") + QString::fromLatin1(name));
}

} // namespace

TEST(TraceSegmentedBarTest, ElevenSegmentsInBarOrder)
{
    test::ThemedHost host;
    auto* bar = host.hold(new TraceSegmentedBar);
    host.showAt(QSize(1100, 80));
    // Paired by index with labels: the key names the object, the label is what is shown, as in
    // "gasChanges" and "Gas".
    const char* names[] = {"ppo2",    "setpoint", "cells", "deco",    "tanks",    "gasChanges",
                           "density", "end",      "gf99",  "ceiling", "waterTemp"};
    const char* labels[] = {"PPO2",    "Setpoint", "Cells", "Deco",    "Tanks", "Gas",
                            "Density", "END",      "GF99",  "Ceiling", "Temp"};
    // Starts below zero so that a first segment at x = 0 still passes the strict comparison.
    int lastX = -1;
    for (std::size_t k = 0; k < std::size(names); ++k) {
        SCOPED_TRACE(names[k]);
        TraceSegment* seg = segmentNamed(*bar, names[k]);
        ASSERT_NE(seg, nullptr);
        EXPECT_TRUE(seg->isCheckable());
        EXPECT_EQ(seg->text(), labels[k]);
        EXPECT_GT(seg->x(), lastX);
        lastX = seg->x();
        // An empty set: nothing selected, dots dimmed, labels muted.
        EXPECT_FALSE(seg->isChecked());
        // 102 is 40 % of 255.
        EXPECT_EQ(seg->dotColor().alpha(), 102);
        EXPECT_EQ(seg->labelColor(), toQColor(AppThemes::wreckPalette().textMuted));
    }
    const QColor primary = toQColor(AppThemes::wreckPalette().textPrimary);
    // rgb() leaves the alpha out, so the dimmed dots can still be compared with the opaque text
    // colour.
    EXPECT_EQ(segmentNamed(*bar, "density")->dotColor().rgb(), primary.rgb());
    EXPECT_EQ(segmentNamed(*bar, "end")->dotColor().rgb(), primary.rgb());
    test::saveScreenshot(host, QStringLiteral("trace_bar_empty"));
}

TEST(TraceSegmentedBarTest, ATapTogglesTheStoredSetAndTheChart)
{
    // Locals are destroyed in reverse order, so the host goes before the settings its widgets use,
    // and the directory goes last.
    test::TempDir dir;
    PreferencesStore store(QString::fromStdString(dir.file("preferences.json").string()));
    SettingsNotifier settings(store);
    ASSERT_EQ(settings.load(), std::nullopt);

    test::ThemedHost host;
    auto* view = host.hold(new ProfileChartView);
    view->setMinimumSize(700, 250);
    view->setDive(test::syntheticProfileDive(test::syntheticCcrDive(1500)));
    // Set once by hand, because the connection below only reports later changes.
    view->setVisibleTraces(TraceSet(settings.visibleTraces()));
    QObject::connect(&settings, &SettingsNotifier::changed, view,
                     [&] { view->setVisibleTraces(TraceSet(settings.visibleTraces())); });
    auto* bar = host.hold(new TraceSegmentedBar);
    bar->bindTo(settings);
    host.showAt(QSize(760, 360));
    // Nothing has been toggled yet, so these states are the defaults.
    EXPECT_TRUE(segmentNamed(*bar, "ppo2")->isChecked());
    EXPECT_TRUE(segmentNamed(*bar, "gasChanges")->isChecked());
    EXPECT_FALSE(segmentNamed(*bar, "gf99")->isChecked());
    test::saveScreenshot(host, QStringLiteral("trace_bar_defaults"));

    QTest::mouseClick(segmentNamed(*bar, "ppo2"), Qt::LeftButton);
    EXPECT_FALSE(settings.isTraceVisible(TraceType::ppo2));
    EXPECT_FALSE(segmentNamed(*bar, "ppo2")->isChecked());
    EXPECT_FALSE(view->chart()->visibleTraces().contains(TraceType::ppo2));
    QTest::mouseClick(segmentNamed(*bar, "gf99"), Qt::LeftButton);
    EXPECT_TRUE(view->chart()->visibleTraces().contains(TraceType::gf99));
    EXPECT_TRUE(segmentNamed(*bar, "gf99")->isChecked());
    // Comparing whole colours includes the alpha, so this also proves that a selected dot is no
    // longer dimmed.
    EXPECT_EQ(segmentNamed(*bar, "gf99")->dotColor(), QColor(0x93, 0x33, 0xEA));
    EXPECT_EQ(segmentNamed(*bar, "gf99")->labelColor(), toQColor(AppThemes::wreckPalette().textPrimary));
    test::saveScreenshot(host, QStringLiteral("trace_bar_toggled"));

    // The stored list, read back by a fresh store.
    PreferencesStore reread(QString::fromStdString(dir.file("preferences.json").string()));
    // The comparison is ordered: ppo2 has gone, gf99 has joined, and the three untouched defaults
    // remain.
    EXPECT_EQ(reread.getStringList(QStringLiteral("visible_traces")),
              (QStringList{"setpoint", "deco", "gasChanges", "gf99"}));
}

TEST(TraceSegmentedBarTest, ANarrowBarScrollsInsteadOfWrapping)
{
    test::ThemedHost host;
    auto* bar = host.hold(new TraceSegmentedBar);
    bar->setVisibleTraces(TraceSet::all());
    host.showAt(QSize(320, 80));
    // A maximum above zero means the content is wider than the viewport.
    EXPECT_GT(bar->horizontalScrollBar()->maximum(), 0);
    const int y = segmentNamed(*bar, "ppo2")->y();
    for (TraceType t : TraceSegmentedBar::barOrder())
        EXPECT_EQ(bar->segment(t)->y(), y);
    test::saveScreenshot(host, QStringLiteral("trace_bar_narrow_all_on"));
}
