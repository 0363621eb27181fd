/*
 * Checks the wording helpers for cells and dive computers, then the screens themselves over a test
 * equipment database. Screens are pushed on a navigation stack, worked through their methods or
 * child widgets, and judged by their labels and by what the DAO reads back. Time is a number the
 * tests move by hand between writes, which settles ages and the order of updates. A screen that is
 * popped goes away only in settle(), and refusals are read from the message bar.
 */
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "data/db/dao/equipment_test_support.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/scoped_time_zone.h"
#include "ui/charts/cell_health_strip.h"
#include "ui/charts/cell_mv_chart.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/equipment/cell_screens.h"
#include "ui/equipment/dive_computer_screens.h"
#include "ui/equipment/equipment_landing_screen.h"
#include "ui/equipment/equipment_text.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using test::cellSamples;
using test::ScopedTimeZone;

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// Covers the fallbacks of the texts: a missing or empty label, no surface readings, a short
// serial, an unknown model and an empty nickname.
TEST(EquipmentTextTest, CellAndComputerTexts)
{
    EXPECT_EQ(slotInUseText(1, std::string("Left")), "Slot 1 is already in use by 'Left'. Retire that cell first.");
    EXPECT_EQ(slotInUseText(2, std::nullopt), "Slot 2 is already in use by 'unlabeled cell'. Retire that cell first.");
    EXPECT_EQ(slotInUseText(2, std::string()), "Slot 2 is already in use by 'unlabeled cell'. Retire that cell first.");
    EXPECT_EQ(mvDataCountText(0, 0), "Dives with mV data: 0");
    EXPECT_EQ(mvDataCountText(7, 5), "Dives with mV data: 7 (5 with surface readings)");

    db::DiveComputer computer;
    computer.serial = 0x1A2B3C;
    computer.model = 0x0C0D; // a Perdix AI identifier
    // The name ends in the last four hex digits of the serial in lower case, so 0x1A2B3C gives
    // 2b3c. A shorter serial is padded with zeros, as 003c below shows.
    EXPECT_EQ(diveComputerDisplayName(computer), "Perdix AI · …2b3c");
    computer.serial = 0x3C;
    EXPECT_EQ(diveComputerDisplayName(computer), "Perdix AI · …003c");
    computer.model = 0x12345; // beyond 16 bits: no model has it
    EXPECT_EQ(diveComputerDisplayName(computer), "Unknown · …003c");
    computer.model = 1;
    EXPECT_EQ(diveComputerModelName(computer.model), "Unknown");
    // An empty nickname counts as none and falls back to model and serial.
    computer.nickname = "";
    EXPECT_EQ(diveComputerDisplayName(computer), "Unknown · …003c");
    computer.nickname = "Left wrist";
    EXPECT_EQ(diveComputerDisplayName(computer), "Left wrist");

    const std::int64_t now = 1710000000000;
    // Ages at or near the limits between units. A time in the future reads as just now, 29 days
    // are four whole weeks, 30 days start the months, and 365 days give 12 of them.
    const struct {
        std::int64_t ago;
        const char* text;
    } ages[] = {
        {-kHourMs, "just now"},     {59000, "just now"},         {59 * kMinuteMs, "59 min ago"},
        {23 * kHourMs, "23h ago"},  {6 * kDayMs, "6d ago"},      {29 * kDayMs, "4w ago"},
        {30 * kDayMs, "1mo ago"},   {365 * kDayMs, "12mo ago"},
    };
    for (const auto& age : ages)
        EXPECT_EQ(relativeAgoText(now - age.ago, now), QString::fromUtf8(age.text)) << age.ago;

    // The lowest unused index is taken, so a gap is filled first: {0, 2} gives 1. The order of the
    // input does not matter: {1, 0, 2} gives 3.
    EXPECT_EQ(nextFreeChannel({}), 0);
    EXPECT_EQ(nextFreeChannel({0, 2}), 1);
    EXPECT_EQ(nextFreeChannel({1, 0, 2}), 3);
}

// Adds a themed window and a navigation stack to the equipment database fixture, whose dao, dives,
// sync and nowMs the tests use directly.
class CellAndComputerScreensTest : public test::EquipmentDaoTest {
protected:
    CellAndComputerScreensTest()
    {
        // The root is a plain widget, so once every pushed screen is popped, top() gives null for
        // any screen type.
        navigator = host.hold(new NavStack(new QWidget));
        host.showAt(QSize(420, 760));
    }

    // Gives null when the top screen is of another type, so it serves both to reach a screen and
    // to check that it is not there.
    template <typename Screen>
    Screen* top()
    {
        return qobject_cast<Screen*>(navigator->top());
    }

    void shoot(const QString& name)
    {
        // Lets pending layout and paint work finish before the picture is taken.
        QCoreApplication::processEvents();
        (void)test::saveScreenshot(host, name);
    }

    static void settle()
    {
        // Called outside an event loop, processEvents() does not carry out deferred deletions, so
        // these are sent first. Call this after a pop, or the old screen may still be alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // An empty string stands for no message bar, which is how the tests check that a save was
    // accepted.
    QString barText()
    {
        MessageBar* bar = MessageBar::current(&host);
        return bar ? bar->text() : QString();
    }

    // Searches the top screen only, so a widget of the same name on a screen further down is not
    // found.
    template <typename W = PaintedLabel>
    W* find(const char* name)
    {
        return navigator->top()->findChild<W*>(QString::fromLatin1(name));
    }

    // Without an id the screen is for a new cell. Dives it asks to open are not shown but noted in
    // `opened`.
    CellDetailScreen* openCell(std::optional<std::string> id)
    {
        navigator->push(new CellDetailScreen(dao, dives, *navigator, std::move(id),
                                             [this](const db::Dive& dive) { opened.push_back(dive.id); }));
        return top<CellDetailScreen>();
    }

    void dismissBar()
    {
        // Deleted at once, not later, so that the next barText() cannot return the old message.
        if (MessageBar* bar = MessageBar::current(&host))
            delete bar;
    }

    // Install dates and import times are shown in local time, so the expected texts hold only in a
    // fixed zone.
    ScopedTimeZone zone{"Europe/Berlin"};
    test::ThemedHost host;
    NavStack* navigator = nullptr;
    std::vector<std::string> opened;
};

TEST_F(CellAndComputerScreensTest, NewCellSavesSlotOneInstalledToday)
{
    CellDetailScreen* detail = openCell(std::nullopt);
    EXPECT_EQ(detail->slot(), 1);
    ASSERT_TRUE(detail->installedDate());
    EXPECT_EQ(*detail->installedDate(), QDate::currentDate());
    EXPECT_EQ(detail->findChild<SettingRow*>(QStringLiteral("cell-installed"))->titleLabel()->text(),
              QStringLiteral("Installed: ") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    // A cell that is not stored yet has no retire button at all, while on a retired cell the
    // button exists but is hidden.
    EXPECT_EQ(detail->findChild<QToolButton*>(QStringLiteral("cell-retire")), nullptr);
    shoot(QStringLiteral("cell_detail_new"));

    detail->save();
    settle();
    // A successful save closes the screen and leaves only the plain root.
    EXPECT_EQ(top<CellDetailScreen>(), nullptr);
    const auto cells = dao.listCells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].slot, 1);
    // Fields left blank are stored as null, not as empty strings.
    EXPECT_EQ(cells[0].label, std::nullopt);
    EXPECT_EQ(cells[0].notes, std::nullopt);
    // The date is stored as the start of the local day in milliseconds, not as the moment of
    // saving.
    EXPECT_EQ(cells[0].installedDate, QDate::currentDate().startOfDay().toMSecsSinceEpoch());
}

TEST_F(CellAndComputerScreensTest, TakenSlotsAreNamedAndRetiringFreesThem)
{
    const std::string left = dao.addCell(1, ms(kStartMs), std::string("Left"));
    // Moves the test's clock on so that the next write gets a later time than this one.
    ++nowMs;
    const std::string unnamed = dao.addCell(2, ms(kStartMs));
    ++nowMs;

    CellDetailScreen* fresh = openCell(std::nullopt);
    // The new cell starts on slot 1, which Left holds. A refused save shows the reason, keeps the
    // screen open and adds no row; the checks after the second attempt confirm both.
    fresh->save();
    EXPECT_EQ(barText(), "Slot 1 is already in use by 'Left'. Retire that cell first.");
    fresh->setSlot(2);
    fresh->save();
    EXPECT_EQ(barText(), "Slot 2 is already in use by 'unlabeled cell'. Retire that cell first.");
    EXPECT_EQ(navigator->top(), fresh);
    EXPECT_EQ(dao.listCells().size(), 2u);
    shoot(QStringLiteral("cell_detail_slot_taken"));
    // The bar has to go, as the save further down is checked by there being no message.
    dismissBar();

    // A stored cell keeps its own slot without a check, even beside another
    // cell in service there.
    sync->execute("INSERT INTO oxygen_cells (id, slot, created_at, updated_at, version, sync_status) "
                  "VALUES ('twin', 1, 1, 1, 1, 0)");
    navigator->pop();
    settle();
    CellDetailScreen* stored = openCell(left);
    ASSERT_TRUE(stored->cell());
    // The blanks around the label are dropped on saving.
    stored->findChild<QLineEdit*>(QStringLiteral("cell-label"))->setText(QStringLiteral("  Left A  "));
    stored->save();
    EXPECT_EQ(barText(), QString());
    EXPECT_EQ(dao.getCell(left)->label, "Left A");

    ++nowMs;
    // Retiring is written at once and leaves the screen open, with the retired mark in place of
    // the button.
    stored->retire();
    EXPECT_TRUE(stored->cell()->retiredDate);
    EXPECT_FALSE(stored->findChild<QToolButton*>(QStringLiteral("cell-retire"))->isVisible());
    EXPECT_TRUE(stored->findChild<PaintedLabel*>(QStringLiteral("cell-retired"))->isVisible());
    shoot(QStringLiteral("cell_detail_retired"));
    navigator->pop();
    settle();

    // The twin is still in service in slot 1 and would block the new cell. With it gone and Left
    // retired, the slot is free.
    sync->execute("DELETE FROM oxygen_cells WHERE id = 'twin'");
    ++nowMs;
    CellDetailScreen* again = openCell(std::nullopt);
    again->save();
    EXPECT_EQ(barText(), QString());
    // Left, the unnamed cell and the new one: a retired cell stays in the list.
    EXPECT_EQ(dao.listCells().size(), 3u);
    (void)unnamed;
}

TEST_F(CellAndComputerScreensTest, HistoryCountsChartAndDelete)
{
    // Installed a day before the dives; two dives read the cell in slot 2,
    // one of them never near the surface.
    const std::int64_t start = kStartMs / 1000;
    // Dive starts are in seconds and cell dates in milliseconds, hence the division above and the
    // kStartMs used here.
    const std::string cell = dao.addCell(2, ms(kStartMs - kDayMs), std::string("Right"));
    // Only this dive has samples near the surface, at 0.5 and 0.6. The one below stays at 15 and
    // deeper, which makes two dives with data but one with surface readings.
    addDive("surfaced", start, 600, cellSamples({0.5f, 20.0f, 0.6f}, {40.0f, 60.0f, 42.0f}, 1));
    addDive("deep", start + 3600, 600, cellSamples({15.0f, 20.0f}, {50.0f, 52.0f}, 1));
    ++nowMs;
    // Installed after both dives: none is attributed to it, so it may go.
    const std::string spare = dao.addCell(4, ms(kStartMs + 2 * kDayMs), std::string("Spare"));

    CellDetailScreen* detail = openCell(cell);
    EXPECT_EQ(find("cell-mv-count")->text(), "Dives with mV data: 2 (1 with surface readings)");
    EXPECT_TRUE(detail->findChild<CellHealthStrip*>(QStringLiteral("cell-health"))->isVisible());
    // One series for each dive, including the one without a surface reading.
    EXPECT_EQ(detail->chart()->series().size(), 2u);
    shoot(QStringLiteral("cell_detail_history"));

    // Dives are attributed to this cell, so it is refused: the message appears and the row stays.
    detail->deleteIfUnused();
    EXPECT_EQ(barText(), QString::fromUtf8("Cell has attributable dives — cannot delete."));
    EXPECT_TRUE(dao.getCell(cell));
    dismissBar();

    // The chart's dive opens; one removed since opens nothing.
    detail->openDive(QStringLiteral("surfaced"));
    EXPECT_EQ(opened, std::vector<std::string>{"surfaced"});
    // Deleted behind the open screen, whose chart was built with this dive. Opening it must look
    // the dive up again, so `opened` keeps its single entry.
    sync->execute("DELETE FROM dives WHERE id = 'deep'");
    detail->openDive(QStringLiteral("deep"));
    EXPECT_EQ(opened.size(), 1u);
    navigator->pop();
    settle();

    CellDetailScreen* slot4 = openCell(spare);
    EXPECT_EQ(find("cell-mv-count")->text(), "Dives with mV data: 0");
    EXPECT_TRUE(slot4->chart()->series().empty());
    // With no dives to go by, the strip has to say that the data is insufficient rather than give
    // a verdict.
    EXPECT_EQ(slot4->findChild<CellHealthStrip*>(QStringLiteral("cell-health"))->pillText().contains(
                  CellHealthStrip::statusLabel(analysis::CellMvStatus::insufficientData)),
              true);
    shoot(QStringLiteral("cell_detail_slot4"));
    // No dive falls in this cell's time, so the same call that was refused above now removes the
    // row.
    slot4->deleteIfUnused();
    settle();
    EXPECT_FALSE(dao.getCell(spare));
}

// Follows a date through three places: the picker, the screen and the stored row. Accepting the
// picker changes only the screen, and saving changes the row.
TEST_F(CellAndComputerScreensTest, InstalledDatePickedClearedAndSaved)
{
    const std::string cell = dao.addCell(3, ms(kStartMs), std::string("Mid"));
    CellDetailScreen* detail = openCell(cell);
    ASSERT_TRUE(detail->installedDate());

    QDialog* picker = detail->pickInstalledDate();
    auto* calendar = picker->findChild<QCalendarWidget*>(QStringLiteral("cell-date-calendar"));
    EXPECT_EQ(calendar->minimumDate(), QDate(2000, 1, 1));
    // The latest date is 1 January of next year, so the limit moves with the current date.
    EXPECT_EQ(calendar->maximumDate(), QDate(QDate::currentDate().year() + 1, 1, 1));
    EXPECT_EQ(calendar->selectedDate(), *detail->installedDate());
    shoot(QStringLiteral("cell_detail_date_picker"));
    calendar->setSelectedDate(QDate(2023, 5, 7));
    // Rejecting must drop the day just picked, so the screen keeps the stored date.
    picker->reject();
    EXPECT_NE(*detail->installedDate(), QDate(2023, 5, 7));
    picker = detail->pickInstalledDate();
    picker->findChild<QCalendarWidget*>()->setSelectedDate(QDate(2023, 5, 7));
    picker->accept();
    EXPECT_EQ(*detail->installedDate(), QDate(2023, 5, 7));
    settle();

    // The trailing button clears the date; only Save writes it.
    auto* clear = detail->findChild<QToolButton*>(QStringLiteral("cell-installed-action"));
    EXPECT_EQ(clear->toolTip(), "Clear");
    // Clears the date on the screen only; the stored row still has one until save() below.
    clear->click();
    EXPECT_FALSE(detail->installedDate());
    EXPECT_EQ(detail->findChild<SettingRow*>(QStringLiteral("cell-installed"))->titleLabel()->text(),
              QString::fromUtf8("Installed: —"));
    EXPECT_TRUE(dao.getCell(cell)->installedDate);
    shoot(QStringLiteral("cell_detail_no_date"));
    detail->save();
    // A cleared date is stored as null and not as the old value or today.
    EXPECT_EQ(dao.getCell(cell)->installedDate, std::nullopt);
}

TEST_F(CellAndComputerScreensTest, CellsListRowsAndEmptyText)
{
    // Opened while the table is empty, so the rows checked later can only come from the list
    // reloading itself.
    navigator->push(new CellsListScreen(dao, dives, *navigator));
    auto* list = top<CellsListScreen>();
    EXPECT_EQ(list->findChild<QStackedWidget*>()->currentWidget()->objectName(), "cells-empty");
    shoot(QStringLiteral("cells_list_empty"));

    const std::string left = dao.addCell(1, ms(kStartMs), std::string("Left"));
    ++nowMs;
    const std::string bare = dao.addCell(2);
    ++nowMs;
    // Retiring is the last of the three writes. Once its mark shows, the reload has also taken in
    // both cells, and the rows can be looked up.
    dao.retireCell(left, ms(kStartMs + 1));
    // The table's change reloads the open list.
    ASSERT_TRUE(test::spinUntil([&] {
        return list->findChild<QWidget*>(QStringLiteral("cell-retired-") + QString::fromStdString(left)) != nullptr;
    }));
    auto* leftRow = list->findChild<SettingRow*>(QStringLiteral("cell-row-") + QString::fromStdString(left));
    auto* bareRow = list->findChild<SettingRow*>(QStringLiteral("cell-row-") + QString::fromStdString(bare));
    ASSERT_TRUE(leftRow && bareRow);
    // Without a label the slot serves as the title, and the missing date is spelled out in the
    // subtitle.
    EXPECT_EQ(bareRow->titleLabel()->text(), "Slot 2");
    EXPECT_EQ(bareRow->subtitleLabel()->text(), "Slot 2 · install date unset");
    EXPECT_EQ(leftRow->subtitleLabel()->text(), "Slot 1 · installed 2024-06-10");
    EXPECT_TRUE(list->findChild<QWidget*>(QStringLiteral("cell-retired-") + QString::fromStdString(left)));
    EXPECT_FALSE(list->findChild<QWidget*>(QStringLiteral("cell-retired-") + QString::fromStdString(bare)));
    shoot(QStringLiteral("cells_list"));
}

TEST_F(CellAndComputerScreensTest, ComputersListAndDetail)
{
    const std::string perdix = dao.upsertDiveComputer(0x1A2B3C, 0x0C0D, 92);
    // The steps of the clock make the ages: when the list opens, the first computer was updated 2
    // h 5 min ago and shows 2h, the second 5 minutes ago.
    nowMs += 2 * kHourMs;
    // No firmware is given here, which the list shows as "FW ?".
    const std::string other = dao.upsertDiveComputer(0x77, 1);
    nowMs += 5 * kMinuteMs;
    // The list gets a function instead of a fixed time, so after a reload it reckons ages from the
    // clock as it then stands.
    navigator->push(new DiveComputersListScreen(dao, *navigator, [this] { return nowMs; }));
    auto* list = top<DiveComputersListScreen>();
    auto* perdixRow = list->findChild<SettingRow*>(QStringLiteral("computer-row-") + QString::fromStdString(perdix));
    ASSERT_TRUE(perdixRow);
    EXPECT_EQ(perdixRow->titleLabel()->text(), QString::fromUtf8("Perdix AI · …2b3c"));
    EXPECT_EQ(perdixRow->subtitleLabel()->text(), "FW 92 · 2h ago");
    EXPECT_EQ(list->findChild<SettingRow*>(QStringLiteral("computer-row-") + QString::fromStdString(other))
                  ->subtitleLabel()
                  ->text(),
              "FW ? · 5 min ago");
    EXPECT_EQ(list->addButton(), nullptr);
    shoot(QStringLiteral("computers_list"));

    // 2024-03-09 07:05 UTC is 08:05 in Berlin.
    addDive("d1", 1709967900, 600, model::SampleSet{}, 0x1A2B3C);
    // Sets the number the dive computer gave the dive, which the import row shows in its title.
    sync->execute("UPDATE dives SET dc_dive_number = 57 WHERE id = 'd1'");
    const std::string o2 = dao.addCylinder("O2", "oxygen", 2.0, 207);
    const std::string dil = dao.addCylinder("Dil", "diluent", 3.0, 232);
    // Channels 0 and 2 are mapped and 1 is left out, so that adding a channel later has a gap to
    // fill.
    dao.setPressureMapping(0, perdix, o2);
    dao.setPressureMapping(2, perdix, dil);
    // The mapping of channel 2 remains but points to a deleted cylinder, so its combo box has no
    // entry to select.
    dao.softDeleteCylinder(dil);

    list->openDetail(perdix);
    auto* detail = top<DiveComputerDetailScreen>();
    ASSERT_TRUE(detail->computer());
    EXPECT_EQ(find("computer-serial")->text(), "Serial: 1A2B3C");
    // The model is shown in decimal, 0x0C0D being 12 * 256 + 13 = 3085, while the serial is in
    // hex.
    EXPECT_EQ(find("computer-model")->text(), "Model: 3085");
    EXPECT_EQ(find("computer-firmware")->text(), "Firmware: 92");
    auto* dive = detail->findChild<SettingRow*>(QStringLiteral("computer-import-d1"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->titleLabel()->text(), "Dive #57");
    EXPECT_EQ(dive->subtitleLabel()->text(), "2024-03-09 08:05:00.000");
    auto* channel0 = detail->findChild<QComboBox*>(QStringLiteral("computer-channel-0-cylinder"));
    auto* channel2 = detail->findChild<QComboBox*>(QStringLiteral("computer-channel-2-cylinder"));
    ASSERT_TRUE(channel0 && channel2);
    EXPECT_EQ(channel0->currentText(), "O2 (oxygen)");
    EXPECT_EQ(channel2->currentIndex(), -1); // its cylinder is gone: the hint shows
    EXPECT_EQ(channel2->placeholderText(), "unmapped");
    shoot(QStringLiteral("computer_detail"));

    // The new channel takes the gap at 1 and is sorted in between 0 and 2. It has no cylinder yet.
    detail->addChannel();
    ASSERT_EQ(detail->mappings().size(), 3u);
    EXPECT_EQ(detail->mappings()[1].channelIndex, 1);
    EXPECT_EQ(detail->mappings()[1].cylinderId, std::nullopt);
    // Taking the cylinder away keeps the channel in the list as unmapped.
    detail->setMapping(0, std::nullopt);
    EXPECT_EQ(detail->mappings()[0].cylinderId, std::nullopt);

    // A nickname of blanks only is saved as none.
    detail->findChild<QLineEdit*>(QStringLiteral("computer-nickname"))->setText(QStringLiteral("   "));
    detail->saveNickname();
    // Reads the nickname from the database, not from the screen. The "missing" result keeps a
    // computer that is not there apart from one without a nickname.
    const auto nicknameOf = [this](const std::string& id) {
        for (const auto& computer : dao.listDiveComputers())
            if (computer.id == id)
                return computer.nickname;
        return std::optional<std::string>("missing");
    };
    EXPECT_EQ(nicknameOf(perdix), std::nullopt);
    ++nowMs;
    detail->findChild<QLineEdit*>(QStringLiteral("computer-nickname"))->setText(QStringLiteral(" Left wrist "));
    detail->saveNickname();
    EXPECT_EQ(nicknameOf(perdix), "Left wrist");
    // The nickname was saved after the other computer's last update, so this one moves to the
    // front.
    EXPECT_EQ(dao.listDiveComputers().front().id, perdix);
    navigator->pop();
    settle();
    // The nickname makes it the most recently updated: first, just now.
    auto* first = list->findChild<SettingRow*>(QStringLiteral("computer-row-") + QString::fromStdString(perdix));
    EXPECT_EQ(first->titleLabel()->text(), "Left wrist");
    EXPECT_EQ(first->subtitleLabel()->text(), "FW 92 · just now");
}

// The two bare cases of the detail screen: a computer with nothing attached, and an id that is not
// in the table.
TEST_F(CellAndComputerScreensTest, ComputerWithoutMappingsOrImportsAndAnUnknownId)
{
    const std::string bare = dao.upsertDiveComputer(0x10, 1);
    navigator->push(new DiveComputerDetailScreen(dao, *navigator, bare));
    auto* detail = top<DiveComputerDetailScreen>();
    EXPECT_TRUE(find("computer-no-imports"));
    EXPECT_TRUE(find<QWidget>("computer-no-mappings"));
    shoot(QStringLiteral("computer_detail_empty"));
    detail->addChannel();
    ASSERT_EQ(detail->mappings().size(), 1u);
    // With no channels in use, counting starts at 0.
    EXPECT_EQ(detail->mappings()[0].channelIndex, 0);

    navigator->push(new DiveComputerDetailScreen(dao, *navigator, "dc_missing"));
    auto* missing = top<DiveComputerDetailScreen>();
    EXPECT_FALSE(missing->computer());
    EXPECT_EQ(missing->findChild<QStackedWidget*>()->currentIndex(), 0);
    // Both calls must do nothing without a computer: no channel appears, and the missing text
    // field must not be needed.
    missing->addChannel();
    missing->saveNickname();
    EXPECT_TRUE(missing->mappings().empty());
}

// The cells screen needs the dives for its history, so the landing screen opens it only when given
// the dive store. The computers screen works without.
TEST_F(CellAndComputerScreensTest, LandingOpensCellsOnlyWithTheDiveLog)
{
    auto* withoutLog = new EquipmentLandingScreen(dao, *navigator);
    host.hold(withoutLog);
    withoutLog->open(EquipmentLandingScreen::cells);
    EXPECT_EQ(top<CellsListScreen>(), nullptr);
    withoutLog->open(EquipmentLandingScreen::computers);
    EXPECT_NE(top<DiveComputersListScreen>(), nullptr);
    navigator->pop();
    settle();

    // The same entry now opens, the only difference being the dive store passed in.
    auto* landing = new EquipmentLandingScreen(dao, *navigator, &dives);
    host.hold(landing);
    landing->open(EquipmentLandingScreen::cells);
    EXPECT_NE(top<CellsListScreen>(), nullptr);
}

} // namespace
} // namespace kb::ui
