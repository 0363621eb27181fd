/*
 * Tests the millivolt chart first as plain calculations and then as a widget. CellMvChartLayout
 * turns a size, points and an optional baseline into a scale and positions, and the static
 * functions of CellMvChartPainter derive labels and reference lines from it. Tests of dates set TZ
 * for a scope, because month labels are made in local time. The widget tests give a CellMvChart
 * its data, drive it by taps, clicks and keys, and follow the selection to the card and on to the
 * openDiveRequested signal.
 */
#include "ui/charts/cell_mv_chart.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/qt/screenshot.h"
#include "ui/themed_host.h"

using namespace kb;
using namespace kb::ui;

namespace {

/// Points a week apart from 2024-03-04 12:00 UTC, one per value.
std::vector<CellMvChartPoint> series(std::vector<double> values, const QString& prefix = "dive")
{
    // Ids count from 0, so with the prefix "p" the third point is "p2"; the tests use this to tell
    // which dive was opened.
    std::vector<CellMvChartPoint> out;
    const QDateTime start(QDate(2024, 3, 4), QTime(12, 0), Qt::UTC);
    for (std::size_t i = 0; i < values.size(); ++i)
        out.push_back({start.addDays(static_cast<qint64>(7 * i)), prefix + QString::number(i), values[i]});
    return out;
}

// Drops the number paired with each label, so that the cases can compare plain lists of texts.
QStringList texts(const std::vector<std::pair<double, QString>>& labels)
{
    QStringList out;
    for (const auto& l : labels)
        out << l.second;
    return out;
}

/// Sets TZ for the life of the object.
class ScopedTimeZone {
public:
    // The old value is saved before it is overwritten. Whether TZ was set is kept apart from it,
    // since qgetenv returns an empty array for an unset variable and for an empty one alike.
    explicit ScopedTimeZone(const char* zone)
        : m_old(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // Changing the environment is not enough by itself: tzset makes the C library read the
        // zone again.
        tzset();
    }
    // Runs on leaving the scope, also when a fatal assertion returns early, so the zone does not
    // carry over into later tests. The setting applies to the whole process.
    ~ScopedTimeZone()
    {
        // A variable that was unset has to be removed again, because an empty TZ does not mean the
        // same as none.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

const QSizeF kMvChartSize(600, 220);

} // namespace

TEST(CellMvChartTest, ScalesOfFlatAndSpreadSeries)
{
    struct Case {
        const char* what;
        std::vector<double> values;
        std::optional<double> baseline;
        double min;
        double max;
        double step;
        QStringList labels;
    };
    // For a flat series the step is also the distance from the value to both ends: 48 runs from
    // 43.2 to 52.8 in steps of 4.8. Even a flat 0 gets a range, from -1 to 1. Labels have one
    // decimal where the step is 0.5 and are rounded to whole numbers otherwise, so 43.2 reads
    // "43". The scale with a baseline starts at 30, which leaves room for the replace line at 0.7
    // * 49 = 34.3.
    const std::vector<Case> cases = {
        {"flat 10", {10}, std::nullopt, 9, 11, 1, {"9", "10", "11"}},
        {"flat 3", {3}, std::nullopt, 2.5, 3.5, 0.5, {"2.5", "3.0", "3.5"}},
        {"flat 48", {48}, std::nullopt, 43.2, 52.8, 4.8, {"43", "48", "53"}},
        {"flat 0", {0}, std::nullopt, -1, 1, 1, {"-1", "0", "1"}},
        {"peaks with baseline", {42, 45, 50, 47}, 49, 30, 50, 5, {"30", "35", "40", "45", "50"}},
        {"surface", {9.5, 10.4, 11.2}, std::nullopt, 9.5, 11.5, 0.5, {"9.5", "10.0", "10.5", "11.0", "11.5"}},
    };
    for (const Case& c : cases) {
        const auto points = series(c.values);
        const CellMvChartLayout layout(kMvChartSize, points, c.baseline);
        EXPECT_NEAR(layout.niceMinMv(), c.min, 1e-9) << c.what;
        EXPECT_NEAR(layout.niceMaxMv(), c.max, 1e-9) << c.what;
        EXPECT_NEAR(layout.mvStep(), c.step, 1e-9) << c.what;
        EXPECT_EQ(texts(CellMvChartPainter::scaleLabels(layout)), c.labels) << c.what;
    }
    // A single point: a time range of 1 ms and the point on the left axis.
    const auto single = series({10});
    const CellMvChartLayout layout(kMvChartSize, single, std::nullopt);
    // One point spans no time, and a range of 0 could not be used to scale times to positions.
    EXPECT_DOUBLE_EQ(layout.timeRange(), 1);
    EXPECT_DOUBLE_EQ(layout.pointAt(0).x(), 56);
    // The top margin of 16 plus half the plot height of 220 - 44 = 176 gives 104: a flat series
    // lies in the middle of its scale.
    EXPECT_DOUBLE_EQ(layout.pointAt(0).y(), 16 + (220 - 44) / 2.0);
}

TEST(CellMvChartTest, ReferenceLinesAndLabelStacking)
{
    const auto points = series({42, 45, 50, 47});
    // Same values and baseline as the "peaks with baseline" case above, so the scale runs from 30
    // to 50.
    const CellMvChartLayout layout(kMvChartSize, points, 49);
    const QColor grey(Qt::gray);
    struct Case {
        double recent;
        QColor colour;
    };
    // The recent line takes its colour from the limits: 44 lies above watch, 41 between watch and
    // replace, and 34 below replace. The last one is red because the limit is 34.3; the label
    // merely rounds it to 34.
    for (const Case& c :
         {Case{44, QColor(0x4A, 0xDE, 0x80)}, Case{41, QColor(0xF3, 0x9C, 0x12)}, Case{34, QColor(0xE7, 0x4C, 0x3C)}}) {
        const auto lines = CellMvChartPainter::referenceLines(layout, 49, c.recent, grey);
        ASSERT_EQ(lines.size(), 4u) << c.recent;
        EXPECT_EQ(lines[0].label, "BASELINE 49");
        EXPECT_EQ(lines[0].color, grey);
        EXPECT_FALSE(lines[0].dashed);
        EXPECT_EQ(lines[1].label, "RECENT " + QString::number(c.recent));
        EXPECT_EQ(lines[1].color, c.colour) << c.recent;
        EXPECT_EQ(lines[2].label, "WATCH 42");
        EXPECT_TRUE(lines[2].dashed);
        EXPECT_EQ(lines[3].label, "REPLACE 34");
        EXPECT_DOUBLE_EQ(lines[3].mv, 0.7 * 49);
    }
    // A recent value off the scale is left out; no baseline, no lines.
    EXPECT_EQ(CellMvChartPainter::referenceLines(layout, 49, 80, grey).size(), 3u);
    EXPECT_TRUE(CellMvChartPainter::referenceLines(layout, std::nullopt, 44, grey).empty());
    // A baseline of 0 counts as none; the replace limit taken from it would be 0 too.
    EXPECT_TRUE(CellMvChartPainter::referenceLines(layout, 0, 44, grey).empty());

    // Close labels are pushed down to 3 px below the one above; the order
    // follows the natural tops.
    std::vector<std::size_t> order;
    // With heights of 11, the label at 20 stays, 45 is clear of 20 + 11 + 3 = 34, 50 is pushed to
    // 45 + 11 + 3 = 59, and 100 is clear of 73. The tops come back in this sorted order, and the
    // order list maps them to the input, so 59 belongs to label 0.
    const auto tops = CellMvChartPainter::stackLabels({50, 20, 45, 100}, {11, 11, 11, 11}, &order);
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 0, 3}));
    EXPECT_EQ(tops, (std::vector<double>{20, 45, 59, 100}));
}

TEST(CellMvChartTest, TimeLabelsInLocalTime)
{
    // 2024-02-29 12:00 UTC is already 1 March in a zone 13 hours ahead.
    const QDateTime leap(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC);
    {
        // POSIX zone strings count hours west of Greenwich as positive, so -13 means 13 hours
        // ahead, and 12:00 UTC becomes 01:00 on the next day.
        const ScopedTimeZone zone("KBT-13");
        EXPECT_EQ(CellMvChartPainter::monthLabel(leap.toMSecsSinceEpoch()), "Mar '24");
        const std::vector<CellMvChartPoint> one = {{leap, "d", 40}};
        const auto labels = CellMvChartPainter::timeLabels(CellMvChartLayout(kMvChartSize, one, std::nullopt));
        // The range of a single point is 1 ms, so the four labels fall in the same month.
        EXPECT_EQ(labels, (std::vector<QString>(4, "Mar '24")));
    }
    {
        const ScopedTimeZone zone("UTC0");
        EXPECT_EQ(CellMvChartPainter::monthLabel(leap.toMSecsSinceEpoch()), "Feb '24");
        // A year and a half: four labels along it.
        const std::vector<CellMvChartPoint> span = {{QDateTime(QDate(2023, 1, 10), QTime(9, 0), Qt::UTC), "a", 40},
                                                    {QDateTime(QDate(2024, 7, 10), QTime(9, 0), Qt::UTC), "b", 41}};
        // The span is 547 days, and thirds of it are about 182 days long. The two middle labels
        // thus fall near 11 July 2023 and 10 January 2024.
        const auto labels = CellMvChartPainter::timeLabels(CellMvChartLayout(kMvChartSize, span, std::nullopt));
        EXPECT_EQ(labels, (std::vector<QString>{"Jan '23", "Jul '23", "Jan '24", "Jul '24"}));
    }
}

TEST(CellMvChartTest, StoredLocalTimesKeepTheirDate)
{
    const ScopedTimeZone zone("KBT-13");
    db::CellMvPoint stored;
    // 2024-03-01 00:30 on the local wall clock.
    stored.date = db::LocalTimeMs(
        std::chrono::milliseconds(QDateTime(QDate(2024, 3, 1), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch()));
    stored.diveId = "d1";
    stored.mv = 44.5;
    const auto points = cellMvChartPoints({stored});
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].date.toLocalTime().date(), QDate(2024, 3, 1));
    EXPECT_EQ(points[0].diveId, "d1");
    EXPECT_EQ(CellMvChartPainter::monthLabel(points[0].date.toMSecsSinceEpoch()), "Mar '24");
}

TEST(CellMvChartTest, TapSelectionCardAndMetric)
{
    test::ThemedHost host;
    auto* chart = host.hold(new CellMvChart);
    // The arguments are the surface series, the peak series, the baseline and the recent value.
    // The different id prefixes show which series an opened dive came from.
    chart->setData(series({10.2, 10.8, 9.9}, "s"), series({42, 45, 50, 47, 44, 46}, "p"), 49, 44);
    host.showAt(QSize(640, 320));
    auto* canvas = chart->findChild<QWidget*>("cellmv-canvas");
    auto* card = chart->findChild<QWidget*>("cellmv-tooltip");
    auto* peakButton = chart->findChild<QAbstractButton*>("cellmv-metric-peak");
    auto* surfaceButton = chart->findChild<QAbstractButton*>("cellmv-metric-surface");
    ASSERT_TRUE(canvas && card && peakButton && surfaceButton);
    EXPECT_TRUE(peakButton->isChecked());
    EXPECT_EQ(canvas->height(), 220);
    EXPECT_FALSE(card->isVisible());
    test::saveScreenshot(host, "cellmv_peak_with_lines");

    const QSizeF size(canvas->size());
    // Repeats the chart's own layout from the real canvas size and the shown series, to learn
    // where the points lie. It has to come after showAt, which gives the canvas its width.
    const CellMvChartLayout layout(size, chart->series(), chart->shownBaseline());
    const QPointF third = layout.pointAt(2);
    // 32 px away selects; 33 px away clears.
    chart->handleTap(third + QPointF(0, 32), size);
    EXPECT_EQ(chart->selectedIndex(), std::optional<std::size_t>(2));
    // The third point is 50, the top of the scale, at y 16. A tap 33 px higher is at y -17,
    // outside the canvas, which is possible here because handleTap is called directly.
    chart->handleTap(third + QPointF(0, -33), size);
    EXPECT_EQ(chart->selectedIndex(), std::nullopt);

    // A real click on a point shows its card in the top-right corner.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, third.toPoint());
    ASSERT_EQ(chart->selectedIndex(), std::optional<std::size_t>(2));
    ASSERT_TRUE(card->isVisible());
    // QRect::right() is left + width - 1, so width - 9 means a gap of 8 px, the same as at the
    // top.
    EXPECT_EQ(card->geometry().right(), canvas->width() - 9);
    EXPECT_EQ(card->y(), 8);
    EXPECT_EQ(card->findChild<QLabel*>("cellmv-tooltip-value")->text(), "50.0 mV");
    EXPECT_EQ(card->findChild<QLabel*>("cellmv-tooltip-date")->text(),
              chart->series()[2].date.toLocalTime().date().toString("yyyy-MM-dd"));
    EXPECT_EQ(card->findChild<QLabel*>("cellmv-tooltip-open")->text(), QString::fromUtf8("Open dive →"));
    test::saveScreenshot(host, "cellmv_peak_selected");

    QSignalSpy opened(chart, &CellMvChart::openDiveRequested);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "p2");

    // The keyboard picks what a tap picks and opens what the card opens: the
    // chart and its card are Tab stops.
    EXPECT_EQ(canvas->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(card->focusPolicy(), Qt::StrongFocus);
    canvas->setFocus(Qt::TabFocusReason);
    // Clears the selection left by the click, so that the next arrow key starts with nothing
    // selected and picks the first point.
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_EQ(chart->selectedIndex(), std::nullopt);
    EXPECT_FALSE(card->isVisible());
    QTest::keyClick(canvas, Qt::Key_Right);
    EXPECT_EQ(chart->selectedIndex(), std::optional<std::size_t>(0));
    QTest::keyClick(canvas, Qt::Key_End);
    QTest::keyClick(canvas, Qt::Key_Right); // stays at the last
    // Of six points End selects index 5, Right stays there, and Left goes to 4, which is size - 2.
    QTest::keyClick(canvas, Qt::Key_Left);
    EXPECT_EQ(chart->selectedIndex(), std::optional<std::size_t>(chart->series().size() - 2));
    // Home gives index 0 and two steps right give 2, the same point the mouse opened, so the keys
    // have to open the same dive.
    QTest::keyClick(canvas, Qt::Key_Home);
    QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Right);
    ASSERT_EQ(chart->selectedIndex(), std::optional<std::size_t>(2));
    ASSERT_TRUE(card->isVisible());
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        card->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card, key);
    }
    // One signal from the mouse click on the card, one from Return and one from Space.
    ASSERT_EQ(opened.count(), 3);
    EXPECT_EQ(opened.at(2).at(0).toString(), "p2");

    // New data keeps a selection that still exists and drops one that does
    // not (a shorter series would read past its end).
    chart->setData(series({10.2}, "s"), series({42, 45, 50}, "p"), 49, 44);
    EXPECT_EQ(chart->selectedIndex(), std::optional<std::size_t>(2));
    chart->setData(series({10.2}, "s"), series({42, 45}, "p"), 49, 44);
    EXPECT_EQ(chart->selectedIndex(), std::nullopt);
    EXPECT_FALSE(card->isVisible());

    // Switching the metric clears the selection and hides the lines.
    chart->setData(series({10.2, 10.8, 9.9}, "s"), series({42, 45, 50, 47, 44, 46}, "p"), 49, 44);
    // The earlier layout fits again here, because the full peak series has just been restored.
    chart->handleTap(layout.pointAt(0), size);
    ASSERT_TRUE(chart->selectedIndex());
    QTest::mouseClick(surfaceButton, Qt::LeftButton);
    EXPECT_EQ(chart->metric(), CellMvMetric::surface);
    EXPECT_TRUE(surfaceButton->isChecked());
    EXPECT_FALSE(peakButton->isChecked());
    EXPECT_EQ(chart->selectedIndex(), std::nullopt);
    EXPECT_FALSE(card->isVisible());
    // No call has taken the 49 away; shownBaseline reports what the current metric draws, and
    // surface draws no baseline.
    EXPECT_EQ(chart->shownBaseline(), std::nullopt);
    test::saveScreenshot(host, "cellmv_surface");

    // An empty tap on an empty series clears too.
    chart->handleTap(QPointF(100, 100), size);
    EXPECT_EQ(chart->selectedIndex(), std::nullopt);
}

TEST(CellMvChartTest, EmptyTextsAndHelp)
{
    test::ThemedHost host;
    auto* chart = host.hold(new CellMvChart);
    host.showAt(QSize(520, 300));
    auto* empty = chart->findChild<QLabel*>("cellmv-empty");
    ASSERT_NE(empty, nullptr);
    // No setData call comes before this, so the message must already show for a chart that was
    // given no data.
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "No peak-mV data yet");
    test::saveScreenshot(host, "cellmv_empty_peak");
    chart->setMetric(CellMvMetric::surface);
    // The metric alone changes the text, with no new data and no event processing in between.
    EXPECT_EQ(empty->text(), "No surface-mV data yet");
    test::saveScreenshot(host, "cellmv_empty_surface");

    auto* help = chart->findChild<QAbstractButton*>("cellmv-help");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->toolTip(), "How to read this");
    // The click has to return with the dialog still open. A dialog run by its own blocking event
    // loop would hold the test here.
    QTest::mouseClick(help, Qt::LeftButton);
    // QPointer becomes null when the dialog is deleted, so the last check can accept a hidden or a
    // deleted dialog without touching a dead object.
    const QPointer<QDialog> dialog = chart->findChild<QDialog*>("cellmv-help-dialog");
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->windowTitle(), "Reading cell health");
    QStringList lines;
    // Gathers the text of every label, so the checks do not depend on how the lines are spread
    // over the dialog.
    for (auto* label : dialog->findChildren<QLabel*>())
        lines << label->text();
    EXPECT_TRUE(lines.contains(QString::fromUtf8("•  BASELINE — best peak of the first 5 dives.")));
    EXPECT_TRUE(lines.contains("Health compares two ceilings:"));
    (void)QTest::qWaitForWindowExposed(dialog);
    test::saveScreenshot(*dialog, "cellmv_help_dialog");
    auto* ok = dialog->findChild<QAbstractButton*>("cellmv-help-ok");
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(!dialog || !dialog->isVisible());
}
