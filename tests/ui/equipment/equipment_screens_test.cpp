/*
 * Drives the equipment pages as a user would, in a shown window over a database, and checks the
 * texts, the stored rows and the page on top. The first tests call the text helpers alone. The
 * others push a screen on the navigator, find its widgets by object name, press or fill them and
 * then read the result back through the data access object. Time is advanced by hand between
 * writes, since ids carry the millisecond, and popped pages are let go by settle(). Screenshots
 * are taken on the way and decide nothing.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "data/db/dao/dao_test_support.h"
#include "data/db/sync/sync_watch.h"
#include "support/qt/screenshot.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/equipment/cylinder_screens.h"
#include "ui/equipment/equipment_landing_screen.h"
#include "ui/equipment/equipment_text.h"
#include "ui/equipment/scrubber_screens.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"
#include "ui/themed_host.h"
#include "support/scoped_time_zone.h"
#include "util/number_text.h"

namespace kb::ui {
namespace {

using namespace std::chrono_literals;

using test::ScopedTimeZone;

// The volume and pressure are the same for each row built here, so its capacity text is 7.0L @ 232
// bar. The row is not stored and has no id set.
db::Cylinder cylinder(std::string role, std::optional<std::int64_t> order, std::string label)
{
    db::Cylinder c;
    c.role = std::move(role);
    c.bailoutOrder = order;
    c.label = std::move(label);
    c.volumeLiters = 7.0;
    c.workingPressureBar = 232;
    return c;
}

TEST(EquipmentTextTest, TitlesCapacitiesAndInput)
{
    // The order is shown only for a bailout: one without an order gets #?, and the order 3 of the
    // diluent is left out.
    EXPECT_EQ(cylinderTitle(cylinder("bailout", 2, "Stage 1")), "#2 · Stage 1");
    EXPECT_EQ(cylinderTitle(cylinder("bailout", std::nullopt, "Spare")), "#? · Spare");
    EXPECT_EQ(cylinderTitle(cylinder("diluent", 3, "Diluent")), "Diluent");
    EXPECT_EQ(cylinderCapacityText(cylinder("bailout", 1, "B")), "7.0L @ 232 bar");
    EXPECT_EQ(volumeText(12.5), "12.5");
    EXPECT_EQ(volumeText(2), "2.0");
    EXPECT_EQ(nextBailoutOrder({}), 1);
    // One more than the highest order among bailouts: 3 + 1 = 4. The bailout without an order and
    // the 9 of a diluent do not count.
    EXPECT_EQ(nextBailoutOrder(
                  {cylinder("bailout", 3, "a"), cylinder("bailout", std::nullopt, "b"), cylinder("diluent", 9, "c")}),
              4);
}

TEST(EquipmentTextTest, PackTexts)
{
    // Titles give the local day, so the zone is fixed. Auckland is 13 hours ahead in March: 07:05
    // UTC is 20:05 on the 9th, and 15:59:59 UTC is 04:59:59 on the 10th.
    ScopedTimeZone zone("Pacific/Auckland");
    db::ScrubberSession pack;
    EXPECT_EQ(packTitle(pack), "Pack started ?");
    EXPECT_EQ(packSubtitle(pack), "0h 0min used");
    pack.startedDate = 1709967900000; // 2024-03-09 07:05 UTC, the evening of the 9th in Auckland
    EXPECT_EQ(packTitle(pack), "Pack started 2024-03-09");
    pack.startedDate = 1709999999000; // 2024-03-09 15:59:59 UTC: already the 10th there
    EXPECT_EQ(packTitle(pack), "Pack started 2024-03-10");
    pack.totalMinutes = 125;
    pack.mediaType = "Sofnolime";
    EXPECT_EQ(packSubtitle(pack), "2h 5min used · Sofnolime");
    // An empty media type counts as none, so the separator goes as well. The 125 minutes read as 2
    // x 60 + 5.
    pack.mediaType = "";
    EXPECT_EQ(packSubtitle(pack), "2h 5min used");
}

class EquipmentScreensTest : public test::DaoTestBase {
protected:
    // The window must be shown, as isVisible() is false for a widget whose window is not, and the
    // tests check visibility. The plain widget is the bottom page of the stack, under those the
    // tests push.
    EquipmentScreensTest()
    {
        navigator = host.hold(new NavStack(new QWidget));
        host.showAt(QSize(420, 720));
    }

    template <typename Screen>
    Screen* top()
    {
        return qobject_cast<Screen*>(navigator->top());
    }

    void shoot(const QString& name)
    {
        // Pending layout and paint work is done first, so that the picture shows the current
        // state. The result of saving is dropped: a missing picture fails no test.
        QCoreApplication::processEvents();
        (void)test::saveScreenshot(host, name);
    }

    /// Popped pages go with the next turn of the event loop.
    static void settle()
    {
        // processEvents() alone does not deliver deferred deletes when called outside a running
        // event loop, so they are sent explicitly first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    /// Ids carry the millisecond: every write gets its own.
    void tick() { ++nowMs; }

    // Declared before host, so it is destroyed after it: the screens in the host are built on this
    // object.
    db::EquipmentDao dao{*sync, session, clock};
    test::ThemedHost host;
    NavStack* navigator = nullptr;
};

TEST_F(EquipmentScreensTest, LandingCountsLiveRowsAndRefreshesWhenAListCloses)
{
    dao.addCell(1);
    tick();
    const std::string closed = dao.addScrubberSession(model::EpochMillis(1718000000000ms));
    dao.closeScrubberSession(closed, model::EpochMillis(1718000600000ms));
    tick();
    const std::string gone = dao.addCylinder("Gone", "oxygen", 2.0, 207);
    // Counts leave out the deleted cylinder but keep the closed pack, so the cell and the pack
    // give the two ones below.
    dao.softDeleteCylinder(gone);

    auto* landing = new EquipmentLandingScreen(dao, *navigator);
    navigator->push(landing);
    EXPECT_EQ(landing->counts(), (std::array<std::int64_t, 4>{0, 1, 1, 0}));
    shoot(QStringLiteral("equipment_landing"));

    landing->open(EquipmentLandingScreen::cylinders);
    auto* list = top<CylindersListScreen>();
    ASSERT_NE(list, nullptr);
    tick();
    list->findChild<QAbstractButton*>(QStringLiteral("cylinders-seed"))->click();
    list->findChild<QToolButton*>(QStringLiteral("cylinders-back"))->click();
    // The back button pops the list page, but its deferred delete is carried out only here; the
    // landing page is looked at after that.
    settle();
    EXPECT_EQ(navigator->top(), landing);
    EXPECT_EQ(landing->counts()[EquipmentLandingScreen::cylinders], 3);
    EXPECT_EQ(landing->findChild<PaintedLabel*>(QStringLiteral("equipment-count-cylinders"))->text(), "3");
}

TEST_F(EquipmentScreensTest, StandardSetUpShowsThreeGroups)
{
    auto* list = new CylindersListScreen(dao, *navigator);
    navigator->push(list);
    EXPECT_TRUE(list->findChild<QWidget*>(QStringLiteral("cylinders-empty"))->isVisible());
    shoot(QStringLiteral("cylinders_empty"));

    list->findChild<QAbstractButton*>(QStringLiteral("cylinders-seed"))->click();
    EXPECT_FALSE(list->findChild<QWidget*>(QStringLiteral("cylinders-empty"))->isVisible());
    EXPECT_FALSE(list->findChild<QWidget*>(QStringLiteral("cylinders-seed"))->isVisible());
    const auto cylinders = list->notifier().cylinders();
    ASSERT_EQ(cylinders.size(), 3u);
    std::vector<std::pair<QString, QString>> rows;
    for (const auto& c : cylinders) {
        auto* row = list->findChild<SettingRow*>(QStringLiteral("cylinder-row-") + QString::fromStdString(c.id));
        ASSERT_NE(row, nullptr);
        rows.emplace_back(row->titleLabel()->text(), row->subtitleLabel()->text());
    }
    EXPECT_EQ(rows,
              (std::vector<std::pair<QString, QString>>{
                  {"O2", "2.0L @ 207 bar"}, {"Diluent", "3.0L @ 232 bar"}, {"#1 · Bailout", "7.0L @ 232 bar"}}));
    for (const char* group : {"oxygen", "diluent", "bailout"})
        EXPECT_NE(list->findChild<QWidget*>(QStringLiteral("cylinders-group-") + group), nullptr) << group;
    // A role without cylinders gets no group widget at all, so the lookup gives null rather than a
    // hidden widget.
    EXPECT_EQ(list->findChild<QWidget*>(QStringLiteral("cylinders-group-offboard")), nullptr);
    shoot(QStringLiteral("cylinders_standard_set_up"));
}

TEST_F(EquipmentScreensTest, NewCylinderDefaultsAndEdits)
{
    dao.addCylinder("Left", "bailout", 7.0, 232, 1);
    tick();
    auto* list = new CylindersListScreen(dao, *navigator);
    navigator->push(list);
    list->addButton()->click();
    auto* detail = top<CylinderDetailScreen>();
    ASSERT_NE(detail, nullptr);
    shoot(QStringLiteral("cylinder_detail_new"));
    // Saved as it stands: bailout, the next free order (1 is taken), 5.0 L,
    // 200 bar. The save goes through the list's holder: the list takes the
    // new cylinder once and its commit reads the register no more.
    QTest::qWait(3 * db::SyncWatch::kThrottleMs);
    // Attached after the wait, so signals caused by the cylinder stored above and by opening the
    // page are not counted.
    QSignalSpy listChanges(&list->notifier(), &ListHolderBase::changed);
    detail->save();
    settle();
    EXPECT_EQ(navigator->top(), list);
    // Gives the echo of the own commit time to arrive; a second read of the register would raise
    // the count above 1.
    QTest::qWait(3 * db::SyncWatch::kThrottleMs);
    EXPECT_EQ(listChanges.size(), 1);
    const auto created = dao.listCylinders();
    ASSERT_EQ(created.size(), 2u);
    const auto fresh =
        std::find_if(created.begin(), created.end(), [](const auto& c) { return c.label == "New cylinder"; });
    ASSERT_NE(fresh, created.end());
    EXPECT_EQ(fresh->bailoutOrder, 2);
    EXPECT_EQ(fresh->volumeLiters, 5.0);
    EXPECT_EQ(fresh->workingPressureBar, 200);
    EXPECT_EQ(list->notifier().size(), 2u);

    // A diluent becoming bailout gets one more than the highest order.
    tick();
    const std::string dil = dao.addCylinder("Dil", "diluent", 3.0, 232);
    auto* edit = new CylinderDetailScreen(dao, *navigator, dil);
    navigator->push(edit);
    // Orders 1 and 2 are taken by now, so the change of role fills in 2 + 1 = 3.
    edit->changeRole(QStringLiteral("bailout"));
    auto* order = edit->findChild<QLineEdit*>(QStringLiteral("cylinder-bailout-order"));
    EXPECT_EQ(order->text(), "3");
    EXPECT_TRUE(order->isVisible());
    // A decimal comma is accepted: 12,5 is stored as 12.5.
    edit->findChild<QLineEdit*>(QStringLiteral("cylinder-volume"))->setText(QStringLiteral("12,5"));
    shoot(QStringLiteral("cylinder_detail_bailout"));
    tick();
    edit->save();
    EXPECT_EQ(dao.getCylinder(dil)->volumeLiters, 12.5);
    EXPECT_EQ(dao.getCylinder(dil)->bailoutOrder, 3);

    // An empty volume keeps the stored one; a typed "nan" stores nothing.
    edit->findChild<QLineEdit*>(QStringLiteral("cylinder-volume"))->clear();
    edit->findChild<QLineEdit*>(QStringLiteral("cylinder-label"))->setText(QStringLiteral("Renamed"));
    tick();
    edit->save();
    EXPECT_EQ(dao.getCylinder(dil)->volumeLiters, 12.5);
    EXPECT_EQ(dao.getCylinder(dil)->label, "Renamed");
    // Number parsers often accept nan, so it is tried here. The form is saved as a whole or not at
    // all, so the new label is refused along with the volume.
    edit->findChild<QLineEdit*>(QStringLiteral("cylinder-volume"))->setText(QStringLiteral("nan"));
    edit->findChild<QLineEdit*>(QStringLiteral("cylinder-label"))->setText(QStringLiteral("Not saved"));
    tick();
    edit->save();
    EXPECT_EQ(dao.getCylinder(dil)->label, "Renamed");
}

TEST_F(EquipmentScreensTest, CylinderFieldsSayWhatIsWrongAndStoreNothingImpossible)
{
    // Holds order 1, which the case "#1 is already used by Left" needs.
    dao.addCylinder("Left", "bailout", 7.0, 232, 1);
    tick();
    const std::string right = dao.addCylinder("Right", "bailout", 11.1, 232, 2);
    auto* detail = new CylinderDetailScreen(dao, *navigator, right);
    navigator->push(detail);
    auto* label = detail->findChild<QLineEdit*>(QStringLiteral("cylinder-label"));

    struct Case {
        const char* field;
        const char* text;
        const char* message; ///< "" when the value is taken
    };
    // The limits are tried from both sides: for the volume, 0 and 50,01 are refused, 0,1 and 50
    // taken. The cases run in this order on one form and one row, and the position counts: the
    // screenshots below are tied to cases 2 and 19, and the last value taken for each field is
    // checked after the loop.
    const Case cases[] = {
        {"cylinder-volume", "abc", "Not a number"},
        {"cylinder-volume", "0", "Must be above 0 and at most 50 L"},
        {"cylinder-volume", "-5", "Must be above 0 and at most 50 L"},
        {"cylinder-volume", "50,01", "Must be above 0 and at most 50 L"},
        {"cylinder-volume", "nan", "Not a number"},
        {"cylinder-volume", "0,1", ""},
        {"cylinder-volume", "50", ""},
        {"cylinder-pressure", "-5", "Must be above 0 and at most 450 bar"},
        {"cylinder-pressure", "0", "Must be above 0 and at most 450 bar"},
        {"cylinder-pressure", "451", "Must be above 0 and at most 450 bar"},
        {"cylinder-pressure", "232.5", "Must be a whole number"},
        {"cylinder-pressure", "bar", "Not a number"},
        {"cylinder-pressure", "1", ""},
        {"cylinder-pressure", "450", ""},
        {"cylinder-bailout-order", "0", "Must be from 1 to 99"},
        {"cylinder-bailout-order", "100", "Must be from 1 to 99"},
        {"cylinder-bailout-order", "1.5", "Must be a whole number"},
        {"cylinder-bailout-order", "first", "Not a number"},
        {"cylinder-bailout-order", "1", "#1 is already used by Left"},
        {"cylinder-bailout-order", "99", ""},
        {"cylinder-bailout-order", "2", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.text);
        const db::Cylinder before = *dao.getCylinder(right);
        auto* field = detail->findChild<QLineEdit*>(QString::fromLatin1(c.field));
        field->setText(QString::fromUtf8(c.text));
        // A label used by no other case, so the stored label tells whether this very save wrote
        // anything.
        const QString marker = QStringLiteral("Case %1").arg(++n);
        label->setText(marker);
        tick();
        detail->save();
        auto* message = detail->findChild<PaintedLabel*>(QString::fromLatin1(c.field) + QStringLiteral("-message"));
        ASSERT_NE(message, nullptr);
        const db::Cylinder after = *dao.getCylinder(right);
        // A refused value stays in its field and would block the saves of the next cases, which
        // may test another field. So this branch ends by putting the stored value back.
        if (*c.message) {
            EXPECT_EQ(message->text(), QString::fromUtf8(c.message));
            EXPECT_TRUE(message->isVisible());
            // Nothing of the form was written, not even the label.
            EXPECT_EQ(after.label, before.label);
            EXPECT_EQ(after.volumeLiters, before.volumeLiters);
            EXPECT_EQ(after.workingPressureBar, before.workingPressureBar);
            EXPECT_EQ(after.bailoutOrder, before.bailoutOrder);
            // The save itself says why it stored nothing.
            ASSERT_TRUE(MessageBar::current(detail));
            EXPECT_EQ(MessageBar::current(detail)->text(), QStringLiteral("Not saved: correct the marked fields"));
            if (n == 2)
                shoot(QStringLiteral("cylinder_detail_volume_message"));
            if (n == 19)
                shoot(QStringLiteral("cylinder_detail_order_taken"));
            // Back to a value that is taken, for the next case.
            field->setText(QString::fromStdString(
                c.field == std::string("cylinder-volume")         ? util::shortestDouble(before.volumeLiters)
                    : c.field == std::string("cylinder-pressure") ? std::to_string(before.workingPressureBar)
                                                                  : std::to_string(before.bailoutOrder.value_or(2))));
            // Deleted at once, so that a later case which expects no bar does not find this one.
            delete MessageBar::current(detail);
        } else {
            EXPECT_TRUE(message->text().isEmpty());
            EXPECT_FALSE(message->isVisible());
            EXPECT_EQ(after.label, marker.toStdString());
            EXPECT_EQ(MessageBar::current(detail), nullptr);
        }
    }
    // Each field holds the last value taken from the table: 50, 450 and, after 99, again 2.
    const db::Cylinder last = *dao.getCylinder(right);
    EXPECT_EQ(last.volumeLiters, 50.0);
    EXPECT_EQ(last.workingPressureBar, 450);
    EXPECT_EQ(last.bailoutOrder, 2);

    // A new cylinder of 0 L at -5 bar is not added; both fields say why.
    auto* fresh = new CylinderDetailScreen(dao, *navigator, std::nullopt);
    navigator->push(fresh);
    fresh->findChild<QLineEdit*>(QStringLiteral("cylinder-volume"))->setText(QStringLiteral("0"));
    QLineEdit* pressure = fresh->findChild<QLineEdit*>(QStringLiteral("cylinder-pressure"));
    // The pressure is typed by key, and its message has to be there before any save. The volume is
    // set from code and its message is checked after the save.
    pressure->setFocus();
    QTest::keyClicks(pressure, QStringLiteral("-5"));
    EXPECT_EQ(fresh->findChild<PaintedLabel*>(QStringLiteral("cylinder-pressure-message"))->text(),
              "Must be above 0 and at most 450 bar");
    fresh->save();
    settle();
    EXPECT_EQ(navigator->top(), fresh);
    EXPECT_EQ(dao.listCylinders().size(), 2u);
    EXPECT_EQ(fresh->findChild<PaintedLabel*>(QStringLiteral("cylinder-volume-message"))->text(),
              "Must be above 0 and at most 50 L");
    shoot(QStringLiteral("cylinder_detail_new_impossible"));
}

TEST_F(EquipmentScreensTest, AMissingCylinderKeepsTheSpinner)
{
    // The id is in no row, so the form has nothing to show. Saving and removing must then do
    // nothing: the page stays on top and no row appears.
    auto* detail = new CylinderDetailScreen(dao, *navigator, std::string("cyl_gone"));
    navigator->push(detail);
    EXPECT_TRUE(detail->findChild<QWidget*>(QStringLiteral("cylinder-progress"))->isVisible());
    detail->save();
    detail->remove();
    EXPECT_EQ(navigator->top(), detail);
    EXPECT_TRUE(dao.listCylinders().empty());
}

// Another device renames the cylinder while its form is open: a notes edit
// keeps the new name; a label edit replaces it and the page says so; a
// cylinder deleted meanwhile is not revived and the form keeps the text.
TEST_F(EquipmentScreensTest, CylinderSaveKeepsAnotherWritersChangeAndNamesTheOneItReplaced)
{
    const std::string id = dao.addCylinder("Stage", "bailout", 7.0, 232, 1, std::string("old"));
    auto* detail = new CylinderDetailScreen(dao, *navigator, id);
    navigator->push(detail);
    auto* label = detail->findChild<QLineEdit*>(QStringLiteral("cylinder-label"));
    auto* notes = detail->findChild<QPlainTextEdit*>(QStringLiteral("cylinder-notes"));

    // Written straight to the table, past the form, which still holds the label Stage it loaded.
    // As the user does not touch the label, the save must not write Stage back.
    sync->execute("UPDATE cylinders SET label = 'Their stage' WHERE id = ?", {id});
    notes->setPlainText(QStringLiteral("hydro 2025"));
    tick();
    detail->save();
    EXPECT_EQ(dao.getCylinder(id)->label, "Their stage");
    EXPECT_EQ(dao.getCylinder(id)->notes, "hydro 2025");
    EXPECT_EQ(label->text(), "Their stage"); // the form shows the store after the save
    EXPECT_EQ(MessageBar::current(detail), nullptr);
    EXPECT_EQ(MessageBar::currentNotice(detail), nullptr);

    // The form took over Their stage with the last save. Now both sides differ from that, the
    // store with Theirs again and the form with My stage, so the save keeps the user's text and
    // names the field it replaced.
    sync->execute("UPDATE cylinders SET label = 'Theirs again' WHERE id = ?", {id});
    label->setText(QStringLiteral("My stage"));
    tick();
    detail->save();
    EXPECT_EQ(dao.getCylinder(id)->label, "My stage");
    ASSERT_NE(MessageBar::currentNotice(detail), nullptr);
    EXPECT_EQ(MessageBar::currentNotice(detail)->text(),
              "The label of this cylinder was changed meanwhile; your label was saved over it");
    shoot(QStringLiteral("cylinder_detail_saved_over"));
    MessageBar::currentNotice(detail)->dismiss(); // read, and closed

    // A soft delete keeps the row, so getCylinder still finds it: the checks below read the old
    // label and the deletion mark from it.
    dao.softDeleteCylinder(id);
    label->setText(QStringLiteral("After delete"));
    tick();
    detail->save();
    EXPECT_EQ(dao.getCylinder(id)->label, "My stage");
    EXPECT_TRUE(dao.getCylinder(id)->deletedAt.has_value());
    EXPECT_EQ(label->text(), "After delete");
    ASSERT_NE(MessageBar::currentNotice(detail), nullptr);
    EXPECT_EQ(MessageBar::currentNotice(detail)->text(),
              "This cylinder was deleted meanwhile; your changes were not saved");
    shoot(QStringLiteral("cylinder_detail_deleted_meanwhile"));
}

TEST_F(EquipmentScreensTest, PacksListAndDetail)
{
    ScopedTimeZone zone("UTC");
    // 1718000000000 is 06:13:20 UTC on 2024-06-10. The screen asks now for the time, and the
    // lambda refers to this variable, so raising it moves the screen's clock; ids still follow
    // nowMs.
    std::int64_t nowEpoch = 1718000000000;
    auto now = [&] { return model::EpochMillis(std::chrono::milliseconds(nowEpoch)); };
    auto* list = new ScrubberSessionsListScreen(dao, *navigator, now);
    navigator->push(list);
    EXPECT_TRUE(list->findChild<QWidget*>(QStringLiteral("scrubbers-empty"))->isVisible());
    shoot(QStringLiteral("scrubbers_empty"));

    list->addPack();
    tick();
    // One day in milliseconds, so the second pack starts on 2024-06-11.
    nowEpoch += 86'400'000;
    list->addPack();
    const auto packs = list->notifier().sessions();
    ASSERT_EQ(packs.size(), 2u);
    // Adding a pack does not close the one before: both are marked active.
    for (const auto& pack : packs)
        EXPECT_NE(list->findChild<QWidget*>(QStringLiteral("scrubber-active-") + QString::fromStdString(pack.id)),
                  nullptr);
    shoot(QStringLiteral("scrubbers_two_active"));

    // Close the older pack after 125 minutes of dives... of none: it reads 0h 0m.
    auto* row = list->findChild<SettingRow*>(QStringLiteral("scrubber-row-") + QString::fromStdString(packs[1].id));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->titleLabel()->text(), "Pack started 2024-06-10");
    QTest::mouseClick(row, Qt::LeftButton);
    auto* detail = top<ScrubberSessionDetailScreen>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->findChild<PaintedLabel*>(QStringLiteral("scrubber-started"))->text(), "Started: 2024-06-10");
    EXPECT_EQ(detail->findChild<PaintedLabel*>(QStringLiteral("scrubber-accumulated"))->text(), "Accumulated: 0h 0min");
    detail->findChild<QLineEdit*>(QStringLiteral("scrubber-media"))->setText(QStringLiteral("  Sofnolime "));
    tick();
    detail->save();
    EXPECT_EQ(dao.getScrubberSession(packs[1].id)->mediaType, "Sofnolime");
    tick();
    detail->closePack();
    EXPECT_FALSE(detail->findChild<QToolButton*>(QStringLiteral("scrubber-close"))->isVisible());
    shoot(QStringLiteral("scrubber_detail_closed"));
    detail->findChild<QToolButton*>(QStringLiteral("scrubber-detail-back"))->click();
    settle();
    EXPECT_EQ(navigator->top(), list);
    // The list, opened before the pack was closed, has to drop the active mark of that row once
    // the detail page is gone.
    EXPECT_EQ(list->findChild<QWidget*>(QStringLiteral("scrubber-active-") + QString::fromStdString(packs[1].id)),
              nullptr);
    shoot(QStringLiteral("scrubbers_one_closed"));
}

} // namespace
} // namespace kb::ui
