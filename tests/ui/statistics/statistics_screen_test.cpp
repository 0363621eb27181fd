/*
 * Drives the statistics screen, built over the fixture's dive stores in a themed window, and
 * checks what a diver would read there: records, period chips, chart headings, mode bars and
 * progress text. A case stores its dives first, opens the screen, waits for the background load to
 * give a result and then clicks by object name. The screen is mostly inspected through those
 * names, so a widget that is not built counts as absent. The last cases need no stores and check
 * rounding, chart scaling and mode rows directly.
 */
#include "ui/statistics/statistics_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QStackedWidget>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>

#include <limits>

#include "stats_test_dives.h"
#include "support/qt/screenshot.h"
#include "ui/components/painted_label.h"
#include "ui/components/section_header.h"
#include "ui/components/stat_tile.h"
#include "ui/statistics/stats_bar_chart.h"
#include "ui/statistics/stats_mode_breakdown.h"
#include "ui/themed_host.h"
#include "ui/util/formatting.h"

namespace kb::ui {
namespace {

using test::StatsDiveSpec;

// Dive-computer wall-clock starts, read as UTC.
constexpr std::int64_t kMar2024 = 1710320400; // 2024-03-13 09:00
constexpr std::int64_t kJun2024 = 1718269200; // 2024-06-13 09:00
constexpr std::int64_t kMay2023 = 1684054800; // 2023-05-14 09:00
constexpr std::int64_t kAug2005 = 1123923600; // 2005-08-13 09:00

// Holds the stores, the window and the screen of one case. The screen pointer is null until open()
// or openWhileLoading() has run, and find() and waitLoaded() use it unchecked, so one of the two
// must come first.
class StatisticsScreenTest : public testing::Test {
protected:
    // A load's worker may still read the stores of a case that ended mid-load.
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

    StatisticsScreen& open()
    {
        screen = host.hold(new StatisticsScreen(stores.dives, stores.annotations, stores.derived));
        host.showAt(QSize(520, 1100));
        return *screen;
    }

    // Opens the screen in a window already shown, without turning the event
    // loop, so the load has not gone past its first step yet.
    StatisticsScreen& openWhileLoading()
    {
        host.showAt(QSize(520, 1100));
        screen = host.hold(new StatisticsScreen(stores.dives, stores.annotations, stores.derived));
        screen->show();
        host.layout()->activate();
        return *screen;
    }

    void waitLoaded()
    {
        // A load that gives no result would end here as a timeout after 5 seconds. ASSERT leaves
        // just this helper, so the case itself carries on with a screen that is not loaded.
        ASSERT_TRUE(QTest::qWaitFor([this] { return screen->notifier().result().has_value(); }, 5000));
        QCoreApplication::processEvents();
    }

    template <typename W = QWidget>
    W* find(const QString& name)
    {
        return screen->findChild<W*>(name);
    }

    // A missing widget and a hidden one both count as not shown; cases that must tell them apart
    // compare find() with null.
    [[nodiscard]] bool shown(const QString& name) { return find(name) != nullptr && find(name)->isVisible(); }

    void click(const QString& name)
    {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        QCoreApplication::processEvents();
    }

    // A record without a value gets no card, and then this is null; value() and sub() turn that
    // into an empty string.
    [[nodiscard]] StatTile* tile(const QString& key)
    {
        QWidget* card = find(QStringLiteral("statistics-record-") + key);
        return card ? card->findChild<StatTile*>() : nullptr;
    }

    [[nodiscard]] QString value(const QString& key)
    {
        StatTile* t = tile(key);
        return t ? t->valueView()->text() : QString();
    }

    [[nodiscard]] QString sub(const QString& key)
    {
        StatTile* t = tile(key);
        return t && t->subView() ? t->subView()->text() : QString();
    }

    // Texts in the order of the widget tree, with a star on the checked chip, as in "2024*". One
    // comparison thus covers the labels, their order and the choice.
    [[nodiscard]] QStringList chips()
    {
        QStringList names;
        for (auto* chip : find(QStringLiteral("statistics-content"))->findChildren<QAbstractButton*>())
            if (chip->objectName().startsWith(QStringLiteral("statistics-chip-")))
                names << chip->text() + (chip->isChecked() ? QStringLiteral("*") : QString());
        return names;
    }

    // Empty when there is no heading, which is how the cases tell that no chart is offered.
    [[nodiscard]] QString chartHeading()
    {
        auto* heading = find<SectionHeader>(QStringLiteral("statistics-chart-heading"));
        return heading ? heading->title() : QString();
    }

    void shoot(const QString& name) { (void)test::saveScreenshot(host, name); }

    test::StatsStores stores;
    test::ThemedHost host;
    StatisticsScreen* screen = nullptr;
};

TEST_F(StatisticsScreenTest, ShowsProgressThenTheEmptyTextWithoutPickingAPeriod)
{
    openWhileLoading();
    EXPECT_TRUE(shown(QStringLiteral("statistics-progress")));
    EXPECT_FALSE(shown(QStringLiteral("statistics-empty")));
    auto* title = find<PaintedLabel>(QStringLiteral("statistics-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Statistics"));
    shoot(QStringLiteral("statistics_loading"));

    waitLoaded();
    auto* empty = find<PaintedLabel>(QStringLiteral("statistics-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No dives yet — import some to see your stats"));
    EXPECT_FALSE(shown(QStringLiteral("statistics-progress")));
    EXPECT_FALSE(screen->periodPicked());
    shoot(QStringLiteral("statistics_no_dives"));
}

TEST_F(StatisticsScreenTest, FirstLoadSaysHowManyDivesItHasRead)
{
    constexpr int kDives = 70; // more than one batch of decoding
    for (int i = 1; i <= kDives; ++i)
        stores.store(StatsDiveSpec{.startUtc = kMar2024 + i * 86400, .number = i});
    openWhileLoading();
    auto* text = find<PaintedLabel>(QStringLiteral("statistics-progress-text"));
    ASSERT_NE(text, nullptr);
    // Read right after the screen has taken each notification. The worker
    // may be a batch ahead by the time the test listens, so the first text
    // seen is any count; the last is all of them.
    QStringList seen;
    // The count may already be showing; a later notification need not repeat it, so it is noted
    // before listening.
    if (text->isVisible())
        seen << text->text();
    // Qt calls directly connected slots in the order they were connected, and the screen's own
    // came first, so the text is already up to date here.
    QObject::connect(&screen->notifier(), &StatisticsNotifier::changed, screen, [&] {
        // Notes a text just when it changes. The notification that ends the load hides the text,
        // so it adds nothing and the last entry stays the full count.
        if (text->isVisible() && (seen.isEmpty() || seen.back() != text->text()))
            seen << text->text();
        if (seen.size() == 1)
            shoot(QStringLiteral("statistics_first_load_progress"));
    });
    waitLoaded();
    ASSERT_GE(seen.size(), 1);
    const QRegularExpression counted(QStringLiteral("^Reading samples of (\\d+) of 70 dives$"));
    int last = -1;
    for (const QString& line : seen) {
        const QRegularExpressionMatch match = counted.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        EXPECT_GE(match.captured(1).toInt(), last) << line.toStdString();
        last = match.captured(1).toInt();
    }
    EXPECT_EQ(seen.back(), QStringLiteral("Reading samples of 70 of 70 dives"));
    EXPECT_FALSE(shown(QStringLiteral("statistics-progress")));
    EXPECT_EQ(value(QStringLiteral("total-dives")), QStringLiteral("70"));
}

TEST_F(StatisticsScreenTest, OneYearOpensOnYearlyWithItsMonthsAndTotalHasNoYearChart)
{
    // At 360 samples this is the longest of the four dives, and with 15 deco samples the one with
    // the most deco. It is not the deepest, so the two records must name different dives.
    const std::string reef = stores.store(
        StatsDiveSpec{.startUtc = kMar2024, .samples = 360, .temperatureC = 13, .decoSamples = 15, .number = 1});
    stores.setSite(reef, "Reef");
    stores.store(StatsDiveSpec{
        .startUtc = kJun2024, .samples = 180, .temperatureC = 21, .decoSamples = 9, .diveModeCode = 6, .number = 2});
    stores.store(StatsDiveSpec{.startUtc = kJun2024 + 7200, .samples = 120, .temperatureC = 22, .number = 3});
    // The deepest dive, at a depth the cut to tenths could not show.
    model::ConvertedDive deep =
        test::statsDive(StatsDiveSpec{.startUtc = kMar2024 + 86400, .samples = 240, .number = 4});
    // 18.25 has an exact binary form and lies halfway between two tenths, so the 18.3 expected
    // below shows that the half goes up.
    deep.dive.maxDepth = 18.25;
    stores.store(deep);
    open();
    waitLoaded();

    EXPECT_TRUE(screen->periodPicked());
    EXPECT_EQ(screen->scope(), StatsScope::ofYear(2024));
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("statistics-segment-yearly"))->isChecked());
    EXPECT_EQ(chips(), QStringList{QStringLiteral("2024*")});
    EXPECT_EQ(chartHeading(), QStringLiteral("Dives per month"));
    auto* chart = find<StatsBarChart>(QStringLiteral("stats-bar-chart"));
    ASSERT_NE(chart, nullptr);
    // Just months with dives get a column: March has two dives and June two, and the months
    // between are left out.
    ASSERT_EQ(chart->columns().size(), 2U);
    EXPECT_EQ(chart->columns()[0].label, QStringLiteral("Mar"));
    EXPECT_EQ(chart->columns()[1].label, QStringLiteral("Jun"));

    EXPECT_EQ(value(QStringLiteral("total-dives")), QStringLiteral("4"));
    EXPECT_EQ(value(QStringLiteral("deepest")), QStringLiteral("18.3"));
    EXPECT_EQ(tile(QStringLiteral("deepest"))->captionView()->text(), QStringLiteral("DEEPEST  M"));
    // The longest dive is the one at the reef: site and month.
    EXPECT_EQ(sub(QStringLiteral("longest")), QStringLiteral("Reef · March 2024"));
    // 150 s of deco is 2.5 minutes: halves go up.
    EXPECT_EQ(value(QStringLiteral("longest-deco")), QStringLiteral("3"));
    EXPECT_EQ(tile(QStringLiteral("longest-deco"))->captionView()->text(), QStringLiteral("LONGEST DECO  MIN"));
    // No site: month and year alone.
    EXPECT_EQ(sub(QStringLiteral("deepest")), QStringLiteral("March 2024"));
    EXPECT_EQ(value(QStringLiteral("coldest")), QStringLiteral("13.0"));
    EXPECT_EQ(value(QStringLiteral("warmest")), QStringLiteral("22.0"));
    EXPECT_EQ(sub(QStringLiteral("warmest")), QStringLiteral("June 2024"));
    EXPECT_TRUE(shown(QStringLiteral("statistics-modes-heading")));
    auto* modeText = find<PaintedLabel>(QStringLiteral("stats-mode-text-0"));
    ASSERT_NE(modeText, nullptr);
    EXPECT_EQ(find<PaintedLabel>(QStringLiteral("stats-mode-label-0"))->text(), QStringLiteral("Closed circuit"));
    EXPECT_EQ(find<PaintedLabel>(QStringLiteral("stats-mode-label-1"))->text(), QStringLiteral("Open circuit"));
    EXPECT_EQ(find<StatsModeBar>(QStringLiteral("stats-mode-bar-1"))->colour(), diveModeColor(1));
    // The bar compares numbers of dives with the busiest mode, not time: one open-circuit dive
    // beside three closed-circuit ones gives 1/3, while their samples would give 180 to 720, or
    // 1/4.
    EXPECT_DOUBLE_EQ(find<StatsModeBar>(QStringLiteral("stats-mode-bar-1"))->fraction(), 1.0 / 3.0);
    shoot(QStringLiteral("statistics_one_year_yearly"));

    click(QStringLiteral("statistics-segment-total"));
    EXPECT_EQ(screen->scope(), StatsScope::total());
    EXPECT_TRUE(chips().isEmpty());
    // All dives lie in one year, and a chart of a single year is not offered.
    EXPECT_EQ(chartHeading(), QString());
    EXPECT_EQ(value(QStringLiteral("total-dives")), QStringLiteral("4"));
    EXPECT_TRUE(shown(QStringLiteral("statistics-modes-heading")));
    shoot(QStringLiteral("statistics_one_year_total"));
}

TEST_F(StatisticsScreenTest, MonthKeptFromAnotherYearShowsTheEmptyPeriod)
{
    stores.store(StatsDiveSpec{.startUtc = kMar2024, .number = 1});
    stores.store(StatsDiveSpec{.startUtc = kJun2024, .number = 2});
    stores.store(StatsDiveSpec{.startUtc = kMay2023, .number = 3});
    stores.store(StatsDiveSpec{.startUtc = kAug2005, .number = 4});
    open();
    waitLoaded();
    // Opens on the newest year, 2024, though the dives come from three years.
    EXPECT_EQ(screen->scope(), StatsScope::ofYear(2024));
    EXPECT_EQ(chips(), (QStringList{"2024*", "2023", "2005"}));

    click(QStringLiteral("statistics-chip-2023"));
    EXPECT_EQ(screen->scope(), StatsScope::ofYear(2023));
    EXPECT_EQ(value(QStringLiteral("total-dives")), QStringLiteral("1"));

    // June was picked with 2024; 2023 has no June.
    click(QStringLiteral("statistics-segment-monthly"));
    EXPECT_EQ(screen->scope(), StatsScope::ofMonth(2023, 6));
    // No star: the chips list months that have dives, newest first, and June 2023 is not among
    // them.
    EXPECT_EQ(chips(), (QStringList{"Jun 2024", "Mar 2024", "May 2023", "Aug 2005"}));
    EXPECT_EQ(value(QStringLiteral("total-dives")), QStringLiteral("0"));
    EXPECT_EQ(value(QStringLiteral("total-time")), QStringLiteral("0min"));
    // The totals stay and read zero, while records, modes and chart are not built at all rather
    // than shown blank.
    for (const char* record : {"deepest", "longest", "longest-deco", "coldest", "warmest"})
        EXPECT_EQ(find(QStringLiteral("statistics-record-") + QLatin1String(record)), nullptr) << record;
    EXPECT_EQ(find(QStringLiteral("statistics-modes-heading")), nullptr);
    EXPECT_EQ(chartHeading(), QString());
    shoot(QStringLiteral("statistics_monthly_absent_month"));

    // Chip names carry a two-digit month after the year, so the one for March 2024 ends in
    // 2024-03.
    click(QStringLiteral("statistics-chip-2024-03"));
    EXPECT_EQ(screen->scope(), StatsScope::ofMonth(2024, 3));
    EXPECT_EQ(find<QAbstractButton>(QStringLiteral("statistics-chip-2024-03"))->text(), QStringLiteral("Mar 2024"));
    EXPECT_EQ(chips().at(1), QStringLiteral("Mar 2024*"));
    EXPECT_EQ(value(QStringLiteral("total-dives")), QStringLiteral("1"));
    shoot(QStringLiteral("statistics_monthly_march_2024"));

    click(QStringLiteral("statistics-segment-total"));
    EXPECT_EQ(chartHeading(), QStringLiteral("Dives per year"));
    auto* chart = find<StatsBarChart>(QStringLiteral("stats-bar-chart"));
    ASSERT_NE(chart, nullptr);
    QStringList labels;
    for (const auto& column : chart->columns())
        labels << column.label;
    // The chart runs from old to new, the reverse of the chips. Gaps are closed: 2005 stands right
    // beside 2023.
    EXPECT_EQ(labels, (QStringList{"'05", "'23", "'24"}));
    shoot(QStringLiteral("statistics_total_years"));
}

TEST_F(StatisticsScreenTest, WithoutTemperaturesOrDecoThoseRecordsStayAway)
{
    model::ConvertedDive dive = test::statsDive(StatsDiveSpec{.startUtc = kMar2024});
    std::fill(dive.samples.temperature.begin(), dive.samples.temperature.end(),
              std::numeric_limits<float>::quiet_NaN());
    // An empty string, not an unset site: both must lead to a subtitle of month and year alone.
    stores.setSite(stores.store(dive), "");
    open();
    waitLoaded();
    EXPECT_NE(tile(QStringLiteral("deepest")), nullptr);
    EXPECT_EQ(sub(QStringLiteral("deepest")), QStringLiteral("March 2024")); // an empty site name is no site
    for (const char* record : {"coldest", "warmest", "longest-deco"})
        EXPECT_EQ(find(QStringLiteral("statistics-record-") + QLatin1String(record)), nullptr) << record;
    shoot(QStringLiteral("statistics_no_temperatures"));
}

TEST(StatisticsScreenRules, DecoMinutesRoundHalvesAwayFromZero)
{
    // 150 and 30 seconds are the telling cases: 2.5 and 0.5 minutes would become 2 and 0 if halves
    // went to the even number. 89 seconds is just under 1.5 minutes and gives 1.
    const struct {
        std::int64_t seconds;
        std::int64_t minutes;
    } cases[] = {{150, 3}, {90, 2}, {89, 1}, {29, 0}, {30, 1}, {3600, 60}};
    for (const auto& c : cases)
        EXPECT_EQ(StatisticsScreen::decoMinutes(c.seconds), c.minutes) << c.seconds;
}

TEST(StatsBarChartTest, FewDivesBesideManyStillShowASliver)
{
    test::ThemedHost host;
    analysis::PeriodStat busy{2024, 3, 100, {}};
    analysis::PeriodStat quiet{2024, 2, 1, {}};
    // Passed newest first and drawn oldest first, so February, given second, becomes column 0.
    auto* chart = host.hold(new StatsBarChart({busy, quiet}));
    host.showAt(QSize(300, 140));
    ASSERT_EQ(chart->columns().size(), 2U);
    EXPECT_EQ(chart->columns()[0].label, QStringLiteral("Feb"));
    // 1 of 100 dives would be 0.01 of the height; the floor of 0.04 keeps the column visible.
    EXPECT_DOUBLE_EQ(chart->columns()[0].fraction, 0.04);
    EXPECT_DOUBLE_EQ(chart->columns()[1].fraction, 1.0);
    EXPECT_DOUBLE_EQ(chart->barRect(0).height(), 0.04 * StatsBarChart::barAreaHeight());
    EXPECT_DOUBLE_EQ(chart->barRect(1).width(), StatsBarChart::kColumnWidth * 0.62);
    EXPECT_EQ(chart->height(), 104);
    (void)test::saveScreenshot(host, QStringLiteral("stats_bar_chart_sliver"));

    const struct {
        std::int64_t year;
        const char* label;
    } years[] = {{2024, "'24"}, {2005, "'05"}, {2000, "'00"}};
    // A period without a month is a whole year and is labelled with its last two digits, padded
    // with a zero: 2005 gives '05.
    for (const auto& y : years)
        EXPECT_EQ(StatsBarChart::periodLabel(analysis::PeriodStat{y.year, std::nullopt, 1, {}}),
                  QLatin1String(y.label));
    // With nothing to compare against, the answer is the floor and not the result of dividing by
    // zero.
    EXPECT_DOUBLE_EQ(StatsBarChart::barFraction(0, 0), 0.04);
}

TEST(StatsBarChartTest, EmptyListsDrawNothing)
{
    StatsBarChart chart({});
    EXPECT_EQ(chart.sizeHint(), QSize(0, 0));
    EXPECT_TRUE(chart.columns().empty());
    StatsModeBreakdown modes({});
    EXPECT_EQ(modes.size(), QSize(0, 0));
    // The time is 11159 seconds: 3 hours, 5 minutes and 59 seconds. The left-over seconds are cut
    // off, since rounding would give 6 minutes.
    EXPECT_EQ(StatsModeBreakdown::rowText(analysis::ModeTotal{"Closed circuit", 0, 12, 3 * 3600 + 5 * 60 + 59}),
              QStringLiteral("12 · 3h 5min"));
}

} // namespace
} // namespace kb::ui
