// The dive detail pager and screen over the eight imported dives: opened from
// the dive list, paged, edited and left with each answer, and every tab of
// every dive saved as a picture.
#include "ui/dive_detail/dive_detail_pager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <thread>

#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/dao/dive_merge_dao.h"
#include "data/db/merged_dive.h"
#include "data/db/sync/sync_watch.h"
#include "dive_detail_test_support.h"
#include "support/debug_lines.h"
#include "support/qt/run_task.h"
#include "ui/charts/crosshair_tooltip.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/components/painted_label.h"
#include "ui/planner/bailout_section.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_annotations_section.h"
#include "ui/dive_detail/dive_bailout_carry_section.h"
#include "ui/components/page_key.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_notifier.h"
#include "ui/dive_detail/dive_detail_routes.h"
#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/dive_detail/dive_details_tab.h"
#include "ui/dive_detail/mode_badge.h"
#include "ui/dive_detail/star_rating.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/dives/dive_list_view.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"

namespace kb::ui {
namespace {

using test::spinUntil;

/// Answers the next leave question: presses the button with this object
/// name ("leave-stay", …), or closes the dialog for an empty one. The title
/// and text it showed are kept.
class DialogAnswer {
public:
    // The test builds this before the call that asks, because that call returns its yes or no only
    // once the dialog is answered. The timer starts here and fires from the event loop that runs
    // while the dialog is open, so no line of the test has to run in between.
    explicit DialogAnswer(QString button)
        : m_button(std::move(button))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    [[nodiscard]] bool asked() const { return m_asked; }
    QString title;
    QString text;

private:
    void poll()
    {
        // The test holds no pointer to the dialog, so it is looked for by object name among the
        // application's windows. One that exists but is hidden is passed over, so a tick that
        // comes before it is shown changes nothing.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QLatin1String("leave-dialog") || !w->isVisible())
                continue;
            // Stopped before the answer is given, so a later tick cannot answer a second question:
            // one object serves one dialog.
            m_timer.stop();
            m_asked = true;
            // Title and text are copied before the button is pressed, as the dialog may be gone
            // afterwards; the test compares them once the asking call has returned.
            title = w->findChild<QLabel*>(QStringLiteral("leave-dialog-title"))->text();
            text = w->findChild<QLabel*>(QStringLiteral("leave-dialog-text"))->text();
            test::saveScreenshot(*w, QStringLiteral("dive_detail_leave_dialog"));
            if (m_button.isEmpty())
                static_cast<QDialog*>(w)->reject();
            else
                w->findChild<QPushButton*>(m_button)->click();
            // The answer may have closed or destroyed windows that are still in the list being
            // walked, so the walk ends here.
            return;
        }
    }

    // Object name of the button to press; empty means closing the dialog without choosing a
    // button.
    QString m_button;
    QTimer m_timer;
    bool m_asked = false;
};

// Adds the attachments DAO and the store bundles to the shared fixture. The bundles are built from
// the fixture's own DAOs, so what a page saves can be read back in the same test through
// `annotations`. Pages are loaded from the event loop, so tests wait on a condition with spinUntil
// or waitIdle before they touch a page's widgets.
class DiveDetailScreenTest : public test::DiveDetailSectionTest {
protected:
    // The theme is set on the application before a test body builds its first page, so the
    // pictures are all drawn with the same one.
    DiveDetailScreenTest() { AppTheme::apply(*qApp, AppTheme::dataFor(AppThemes::byId("wreck"))); }

    // The pager is given the attachments too. A screen opened with screenStores() has none, and
    // its media tab then shows the "detail-media-unavailable" label that the merged dive test
    // looks for.
    DiveDetailPagerStores stores() { return {log.diveDao(), annotations, equipment, attachments, settings}; }
    DiveDetailStores screenStores() { return {log.diveDao(), annotations, equipment, settings}; }

    /// The eight dives, earliest first.
    std::vector<db::Dive> allDives()
    {
        std::vector<db::Dive> dives;
        // Position i holds dive 711 + i, so dives[2] is 713 and the last index is 7. The tests
        // below count on these positions.
        for (int n = 711; n <= 718; ++n)
            dives.push_back(diveRow(n));
        return dives;
    }

    // A page counts as loaded once it has its details tab. A null page is accepted and counts as
    // not loaded, so this can be polled at a moment when the pager has no current page.
    static bool loaded(DiveDetailScreen* page) { return page && page->detailsTab(); }

    // Waits for the slide to end and for the page it ends on to load; with one of the two alone,
    // the next check could meet the page being left or an empty one. The ASSERT leaves just this
    // helper: after a timeout the test is marked failed but its body runs on.
    void waitIdle(DiveDetailPager& pager)
    {
        ASSERT_TRUE(spinUntil([&] { return !pager.animating() && loaded(pager.currentPage()); }));
    }

    static void shot(QWidget& w, const QString& name)
    {
        // Pending layout and paint events are handled first, so the picture shows the state after
        // the last change.
        QCoreApplication::processEvents();
        test::saveScreenshot(w, name);
    }

    // Built from `log`, a member of the base class, which is therefore complete by the time this
    // initialiser runs.
    db::DiveAttachmentsDao attachments{log.syncDatabase(), log.session()};
};

// Goes the whole way from a mouse click on a list row to the loaded page and back, with the list,
// its model and the navigation stack wired by connectDiveDetail instead of calling the pager
// directly.
TEST_F(DiveDetailScreenTest, TheDiveListOpensThePagerOnTheTappedDiveAndBackReloadsIt)
{
    db::DiveMergeDao merges(log.syncDatabase(), log.session());
    DiveListNotifier list(log.diveDao(), annotations, merges);
    auto* listScreen = new DiveListScreen(list);
    auto* nav = host.hold(new NavStack(listScreen));
    connectDiveDetail(*listScreen, *nav, stores());
    host.showAt(QSize(520, 900));
    // "Not loading" alone does not show that a list has been published, so at least one publish is
    // asked for as well.
    ASSERT_TRUE(spinUntil([&] { return !list.loading() && list.publishCount() > 0; }));
    // The row is looked up in the view's model, which is what the click below needs; waiting for
    // it also makes the dereference that follows valid.
    ASSERT_TRUE(spinUntil([&] { return listScreen->model().rowOfDive(idOf(715)).has_value(); }));

    const int row = *listScreen->model().rowOfDive(idOf(715));
    DiveListView& view = listScreen->view();
    // The row has to be scrolled into view first: visualRect gives viewport coordinates, and for a
    // row outside the viewport its centre would be no place to click.
    view.scrollTo(listScreen->model().index(row));
    QCoreApplication::processEvents();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(listScreen->model().index(row)).center());
    auto* pager = qobject_cast<DiveDetailPager*>(nav->top());
    ASSERT_NE(pager, nullptr);
    waitIdle(*pager);
    // Compared by dive id and not by row, so the check does not depend on how the list is ordered.
    EXPECT_EQ(pager->dives()[static_cast<std::size_t>(pager->currentIndex())].id, idOf(715));
    // The title carries the list's running number for the dive, taken from the notifier's map, not
    // the number the dive computer gave it.
    EXPECT_EQ(pager->appBar()->title(), QStringLiteral("Dive #%1").arg(list.sequenceByDiveId().at(idOf(715))));
    shot(host, QStringLiteral("dive_detail_from_list"));

    // Back with nothing unsaved closes at once.
    pager->appBar()->findChild<QToolButton*>(QStringLiteral("pager-back"))->click();
    EXPECT_EQ(nav->top(), listScreen);
    // The stack goes before `list`, `merges` and the end of the test, because the list screen in
    // it was built on the notifier, a local object that would otherwise be gone first.
    delete nav;
    list.dispose();
}

// Follows one unsaved edit through page turns by key, button and drag. The edit must outlive the
// turns, and the warning must come when the dirty dive is left and not when a clean one is.
TEST_F(DiveDetailScreenTest, PagingKeepsOnlyNeighboursAndEditsAndWarnsOnLeavingADirtyDive)
{
    const std::vector<db::Dive> dives = allDives();
    // Opens on index 2. The map gives running numbers for two dives, so the title reads #12 here
    // and the warning can name #12 later.
    auto* pager = host.hold(new DiveDetailPager(dives, 2, stores(), {{dives[2].id, 12}, {dives[3].id, 15}}));
    host.showAt(QSize(700, 900));
    waitIdle(*pager);
    // The current page and one on either side are built: 1, 2, 3 around index 2, and after one
    // step 2, 3, 4 around index 3.
    EXPECT_EQ(pager->builtPages(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pager->appBar()->title(), QStringLiteral("Dive #12"));
    QToolButton* save = pager->appBar()->saveButton();
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), QStringLiteral("Save"));

    // The edit is made on the dive's holder and not through a widget, which shows that the save
    // button follows the holder's state.
    DiveAnnotationsNotifier& holder = pager->annotationsFor(dives[2]);
    holder.setRating(4);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), QStringLiteral("Save (unsaved changes)"));
    shot(host, QStringLiteral("dive_detail_pager_dirty"));

    // Alt+Right pages; the message names the dive left behind.
    host.activateWindow();
    // Shortcuts fire only in an active window, so without this wait the key press could go
    // unheard.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    pager->setFocus();
    QTest::keyClick(pager, Qt::Key_Right, Qt::AltModifier);
    waitIdle(*pager);
    EXPECT_EQ(pager->currentIndex(), 3);
    EXPECT_EQ(pager->builtPages(), (std::vector<int>{2, 3, 4}));
    ASSERT_TRUE(MessageBar::current(pager));
    EXPECT_EQ(MessageBar::current(pager)->text(), QStringLiteral("Unsaved annotations on dive #12"));
    shot(host, QStringLiteral("dive_detail_pager_unsaved_bar"));
    // Removed by hand so that the null check after the next turn proves that no new message came,
    // instead of finding this one.
    delete MessageBar::current(pager);

    // Leaving a clean dive says nothing; the edits are still held on return.
    pager->findChild<QToolButton*>(QStringLiteral("pager-prev"))->click();
    waitIdle(*pager);
    EXPECT_EQ(MessageBar::current(pager), nullptr);
    // The same address as before: the pager hands out the holder it already has for this dive and
    // does not load a fresh one over the edit.
    EXPECT_EQ(&pager->annotationsFor(dives[2]), &holder);
    EXPECT_EQ(holder.annotation()->rating, 4);
    // The rating widget on the page agrees with the holder, so the edit is shown as well as kept.
    EXPECT_EQ(pager->currentPage()->detailsTab()->findChild<StarRating*>(QStringLiteral("detail-rating"))->value(), 4);

    // A sideways drag over the page turns it.
    QWidget* viewport = pager->findChild<QWidget*>(QStringLiteral("pager-viewport"));
    const QPoint start(500, 300);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // Ten moves of 40 pixels, from 40 to 400, each with the left button held. The pointer goes
    // from x = 500 to x = 100 in a window 700 wide, more than half its width.
    for (int dx = 40; dx <= 400; dx += 40) {
        QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(dx, 0)),
                         viewport->mapToGlobal(QPointF(start - QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start - QPoint(400, 0));
    waitIdle(*pager);
    // A drag to the left turns forward, from index 2 to 3. It leaves the dirty dive again, so the
    // warning is expected as it was after the key.
    EXPECT_EQ(pager->currentIndex(), 3);
    ASSERT_TRUE(MessageBar::current(pager));
    delete MessageBar::current(pager);
}

// Runs the four answers to the leave question, each on a new pager, and checks two things: whether
// leaving was allowed and whether the store was written.
TEST_F(DiveDetailScreenTest, LeavingWithDirtyDivesAsksAndActsOnEachAnswer)
{
    const std::vector<db::Dive> dives = allDives();
    // Saving comes last on purpose: the store is shared by the four rounds, and the earlier ones
    // check that rating 5 is not in it.
    for (const QString& answer : {QStringLiteral("leave-stay"), QString(), QStringLiteral("leave-discard"),
                                 QStringLiteral("leave-save")}) {
        auto* pager = new DiveDetailPager(dives, 0, stores(), {{dives[0].id, 12}, {dives[1].id, 15}});
        // A plain widget is the root, so the pager sits above something that it can be popped
        // from.
        auto* nav = host.hold(new NavStack(new QWidget));
        nav->push(pager);
        // The guard has to be set by hand here, because this test does not go through
        // connectDiveDetail. The stack calls it to learn whether the page may go.
        nav->setLeaveGuard(pager, [pager] { return pager->mayLeave(); });
        host.showAt(QSize(600, 800));
        waitIdle(*pager);
        // Two dives are edited while just the first is on screen; the question must count both and
        // name them by their running numbers, 12 and 15.
        pager->annotationsFor(dives[0]).setRating(2);
        pager->annotationsFor(dives[1]).setRating(5);

        // Home pops to the root and closing the window asks every page: the
        // same guard answers both, as it answers back.
        DialogAnswer reply(answer);
        // Each of the three calls below returns whether leaving was allowed, and does so after
        // `reply` has answered the dialog.
        bool left = false;
        if (answer == QLatin1String("leave-stay"))
            left = nav->popToRoot();
        else if (answer.isEmpty())
            left = nav->mayLeaveAll();
        else
            left = nav->pop();
        EXPECT_TRUE(reply.asked());
        EXPECT_EQ(reply.title, QStringLiteral("Unsaved changes on 2 dives"));
        EXPECT_EQ(reply.text, QStringLiteral("You have unsaved annotation edits on #12, #15. Save them before leaving?"));
        // Closing the dialog without a button counts as staying, so two of the four answers leave
        // and two do not.
        const bool leaves = answer == QLatin1String("leave-discard") || answer == QLatin1String("leave-save");
        EXPECT_EQ(left, leaves) << answer.toStdString();
        const std::optional<model::DiveAnnotation> stored = annotations.get(dives[1].id);
        if (answer == QLatin1String("leave-save")) {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->rating, 5);
            // The dive on screen and the one beside it are both stored by the one answer.
            EXPECT_EQ(annotations.get(dives[0].id)->rating, 2);
        } else {
            // Written so that it also holds when there is no stored record at all, which is the
            // case as long as no round has saved.
            EXPECT_FALSE(stored && stored->rating == 5) << answer.toStdString();
        }
        delete nav;
        // Deferred deletes still in the queue are carried out here, so that no page of this round
        // is alive when the next one builds its pager on the same stores.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Covers the wording for a single dirty dive and a save that fails in the store: choosing to save
// must not lead out of the pager when nothing could be written.
TEST_F(DiveDetailScreenTest, OneDirtyDiveAsksPlainlyAndAFailedSaveKeepsThePagerOpen)
{
    const std::vector<db::Dive> dives = allDives();
    // The map of running numbers is empty, which makes the title fall back as checked below.
    auto* pager = new DiveDetailPager(dives, 0, stores(), {});
    auto* nav = host.hold(new NavStack(new QWidget));
    nav->push(pager);
    nav->setLeaveGuard(pager, [pager] { return pager->mayLeave(); });
    host.showAt(QSize(600, 800));
    waitIdle(*pager);
    // No running number: the dive computer's.
    EXPECT_EQ(pager->appBar()->title(), QStringLiteral("Dive #%1").arg(dives[0].dcDiveNumber));
    pager->annotationsFor(dives[0]).setAirTempC(std::numeric_limits<double>::infinity()); // storage refuses it

    DialogAnswer reply(QStringLiteral("leave-save"));
    // The answer was to save and leave, yet pop returns false: the way out is open only after the
    // save has succeeded.
    EXPECT_FALSE(nav->pop());
    EXPECT_EQ(reply.title, QStringLiteral("Unsaved changes"));
    EXPECT_EQ(nav->top(), pager);
    ASSERT_TRUE(MessageBar::current(pager));
    EXPECT_TRUE(MessageBar::current(pager)->text().startsWith(QStringLiteral("Could not save: ")));
    // The holder still counts as dirty after the failed write, so the edit can be corrected and
    // saved again.
    EXPECT_TRUE(pager->annotationsFor(dives[0]).isDirty());
    shot(host, QStringLiteral("dive_detail_pager_save_failed"));
}

// Save never turns grey over text it did not store: with half a position
// typed it stays available, says why nothing was stored, and stores the
// position once it is whole.
// Another device's notes land while the diver edits the divemaster, and
// the diver saves before the page has heard of them (the watch's throttle
// holds the news back): the save merges them in, the notes box shows them,
// the notice names the field, and the next edit of the box starts from
// their text instead of writing the old one back.
TEST_F(DiveDetailScreenTest, NotesASaveMergedInFillTheBoxAndTheNextEditKeepsThem)
{
    const std::vector<db::Dive> dives = allDives();
    const std::string id = dives[1].id;
    model::DiveAnnotation first(id, model::EpochMillis{}, model::EpochMillis{});
    first.notes = "old notes";
    annotations.upsert(first);
    auto* pager = host.hold(new DiveDetailPager(dives, 1, stores(), {}));
    host.showAt(QSize(600, 900));
    waitIdle(*pager);
    DiveDetailScreen* page = pager->currentPage();
    QPlainTextEdit* notes = nullptr;
    // The section can appear later than the page itself, so the pointer is fetched again in each
    // poll and kept from the one that finds it.
    ASSERT_TRUE(spinUntil([&] { return (notes = find<QPlainTextEdit>(*page, QStringLiteral("annotations-notes"))) != nullptr; }));
    auto* divemaster = find<QLineEdit>(*page, QStringLiteral("annotations-divemaster"));
    // A second wait, for the content: the box being there does not mean that the stored notes are
    // in it. Without it, "old notes" might not yet be the text the edit starts from.
    ASSERT_TRUE(spinUntil([&] { return notes->toPlainText() == QStringLiteral("old notes"); }));
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    divemaster->setFocus();
    // The form now differs from what it loaded in one field, the divemaster. The notes are left
    // untouched, and this is what lets the save tell their change from ours.
    type(divemaster, QStringLiteral("Kim"));

    // Their write's news reaches this thread only from the event loop,
    // which does not run before Ctrl+S.
    std::thread([&] {
        // The other write starts from the stored record, which has no divemaster yet, and changes
        // the notes. The thread is joined before the key press, so the record is already in the
        // store when the save runs.
        model::DiveAnnotation theirs = *annotations.get(id);
        theirs.notes = "their notes";
        annotations.upsert(theirs);
    }).join();
    // Worked through: the notes were loaded as "old notes", are still that in the form and are
    // "their notes" in the store, so the store's text is kept. The divemaster was changed in the
    // form alone, so "Kim" is written.
    QTest::keyClick(divemaster, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(annotations.get(id)->divemaster, "Kim");
    EXPECT_EQ(annotations.get(id)->notes, "their notes");
    // Checked straight after the key without waiting, so the box must have been filled by the save
    // itself.
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("their notes"));
    ASSERT_TRUE(MessageBar::currentNotice(pager));
    EXPECT_EQ(MessageBar::currentNotice(pager)->text(),
              QStringLiteral("Changed meanwhile on this dive and kept with your save: notes"));
    // Walks up to the nearest scroll area around the box and scrolls it there for the picture,
    // with margins of 50 pixels at the sides and 250 above and below. The same walk is used for
    // other fields further down.
    for (QWidget* w = notes->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(notes, 50, 250);
            break;
        }
    settle();
    shot(host, QStringLiteral("dive_detail_save_took_their_notes"));

    // The cursor is put at the end first, because the box was filled by the program and the new
    // words have to be appended to that text.
    notes->moveCursor(QTextCursor::End);
    notes->setFocus();
    QTest::keyClicks(notes, QStringLiteral(", seen"));
    QTest::keyClick(notes, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(annotations.get(id)->notes, "their notes, seen");
    // The second save changes the notes and leaves the divemaster stored by the first one alone.
    EXPECT_EQ(annotations.get(id)->divemaster, "Kim");
}

// A position is stored whole or not at all. With a good latitude and a refused longitude, the save
// must write neither.
TEST_F(DiveDetailScreenTest, SaveWithABadLongitudeStoresNoHalfPositionAndSaysWhy)
{
    const std::vector<db::Dive> dives = allDives();
    auto* pager = host.hold(new DiveDetailPager(dives, 1, stores(), {}));
    host.showAt(QSize(600, 900));
    waitIdle(*pager);
    DiveDetailScreen* page = pager->currentPage();
    ASSERT_TRUE(spinUntil([&] { return find<QLineEdit>(*page, QStringLiteral("site-latitude")) != nullptr; }));
    auto* latitude = find<QLineEdit>(*page, QStringLiteral("site-latitude"));
    auto* longitude = find<QLineEdit>(*page, QStringLiteral("site-longitude"));
    QToolButton* save = pager->appBar()->saveButton();
    const std::string id = dives[1].id;

    // Two ways to be refused: "abc" is no number, and "200" is a number beyond the 180 degrees a
    // longitude can have.
    for (const char* bad : {"abc", "200"}) {
        SCOPED_TRACE(bad);
        type(latitude, QStringLiteral("12.5"));
        type(longitude, QString::fromLatin1(bad));
        settle();
        // Refused text keeps Save available. The button has to be pressable for the diver to be
        // told what is wrong.
        ASSERT_TRUE(save->isEnabled());
        save->click();
        settle();
        ASSERT_TRUE(MessageBar::current(pager));
        EXPECT_EQ(MessageBar::current(pager)->text(), QStringLiteral("Not saved: correct the marked fields"));
        EXPECT_TRUE(save->isEnabled());
        // The refused text stays in the field, to be corrected instead of typed again.
        EXPECT_EQ(longitude->text(), QString::fromLatin1(bad));
        const auto stored = annotations.get(id);
        // Holds with no stored record as well as with one that lacks the coordinate; the latitude
        // alone, though valid, must not be there either.
        EXPECT_FALSE(stored && stored->siteLatitude);
        EXPECT_FALSE(stored && stored->siteLongitude);
        EXPECT_TRUE(find<QWidget>(*page, QStringLiteral("site-longitude-message"))->isVisible());
        if (std::string(bad) == "abc") {
            for (QWidget* w = longitude->parentWidget(); w; w = w->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    area->ensureWidgetVisible(longitude, 50, 250);
                    break;
                }
            shot(host, QStringLiteral("dive_detail_save_refused_half_position"));
        }
        // Removed so that the next round's check finds a message of its own and not this one.
        delete MessageBar::current(pager);
    }

    // The latitude still reads 12.5 from the last round, so correcting the longitude completes the
    // position.
    type(longitude, QStringLiteral("-70.25"));
    settle();
    save->click();
    settle();
    // With both values stored there is nothing left to save, and the button goes grey now and not
    // earlier.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(annotations.get(id)->siteLatitude, 12.5);
    EXPECT_EQ(annotations.get(id)->siteLongitude, -70.25);
}

// A text a field refuses never reaches the store as "no value": Save and the
// leave dialog's Save store nothing, keep the diver on the form and say why,
// while the stored value stays as it was.
TEST_F(DiveDetailScreenTest, ARefusedValueNeverErasesTheStoredOne)
{
    const std::vector<db::Dive> dives = allDives();
    const std::string id = dives[1].id;
    // The record holds a value for each field tried below, so a refused text that was saved as "no
    // value" would show up as a lost one.
    model::DiveAnnotation stored(id, model::EpochMillis{}, model::EpochMillis{});
    stored.airTempC = 16.0;
    stored.waterTempC = 14.0;
    stored.weights = {{4.0, "belt"}};
    annotations.upsert(stored);

    auto* pager = new DiveDetailPager(dives, 1, stores(), {});
    auto* nav = host.hold(new NavStack(new QWidget));
    nav->push(pager);
    nav->setLeaveGuard(pager, [pager] { return pager->mayLeave(); });
    host.showAt(QSize(600, 900));
    waitIdle(*pager);
    QToolButton* save = pager->appBar()->saveButton();

    // One refused entry: where the field is, what is typed, the message expected beside it and how
    // to see that the stored value was left alone.
    struct Case {
        DetailTab tab;
        const char* field;
        const char* refused;
        const char* message;
        const char* kept; ///< the stored value's text, typed back afterwards
        // Takes a whole annotation, so the same check serves for the record in the store and for
        // the one in the holder.
        std::function<bool(const model::DiveAnnotation&)> unchanged;
    };
    // The three entries fail differently: 95 lies above the limit of 40, "-." is made of
    // characters a number can contain but is no number, and 60 lies above the limit of 50 for a
    // weight.
    const Case cases[] = {
        {DetailTab::information, "info-water-temp", "95", "Must be from -3 to 40 °C", "14",
         [](const model::DiveAnnotation& a) { return a.waterTempC == 14.0; }},
        {DetailTab::information, "info-air-temp", "-.", "Not a number", "16",
         [](const model::DiveAnnotation& a) { return a.airTempC == 16.0; }},
        {DetailTab::equipment, "weights-kg-0", "60", "Must be above 0 and at most 50 kg", "4",
         [](const model::DiveAnnotation& a) { return a.weights == std::vector<model::Weight>{{4.0, "belt"}}; }},
    };
    // The three cases share one pager, so each ends by typing the kept value back; otherwise its
    // refused field would hold up the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        pager->tabBar()->setCurrent(c.tab);
        QLineEdit* field = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            // Looked for until it is there, because a tab past the first is built when it is first
            // shown. Fetched from the current page, since neighbouring pages can have a field of
            // the same name.
            field = find<QLineEdit>(*pager->currentPage(), QString::fromLatin1(c.field));
            return field != nullptr;
        }));
        // Used twice per case, after the Save button and after the dialog's Save. It deletes the
        // message at its end, so the second use has to find a new one.
        const auto expectKeptAndSaid = [&] {
            ASSERT_TRUE(MessageBar::current(pager));
            EXPECT_EQ(MessageBar::current(pager)->text(), QStringLiteral("Not saved: correct the marked fields"));
            EXPECT_TRUE(c.unchanged(*annotations.get(id)));
            EXPECT_EQ(field->text(), QString::fromLatin1(c.refused));
            // The label beside a field is named after it: "info-water-temp" has
            // "info-water-temp-message".
            auto* why = find<PaintedLabel>(*pager->currentPage(), QString::fromLatin1(c.field) + "-message");
            ASSERT_NE(why, nullptr);
            EXPECT_EQ(why->text(), QString::fromUtf8(c.message));
            EXPECT_TRUE(why->isVisible());
            delete MessageBar::current(pager);
        };
        // Typed over the selection, key by key: an emptied weight row would
        // be a weight taken out on purpose.
        const auto retype = [&field](const char* text) {
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(text));
            settle();
        };
        retype(c.refused);
        // While the field shows 95, the holder still says 14. A save from the holder therefore
        // could not write an empty or a refused value.
        EXPECT_TRUE(c.unchanged(*pager->annotationsFor(dives[1]).annotation())) << "the holder keeps the stored value";
        ASSERT_TRUE(save->isEnabled());
        save->click();
        settle();
        expectKeptAndSaid();
        if (c.tab == DetailTab::information) {
            for (QWidget* w = field->parentWidget(); w; w = w->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    area->ensureWidgetVisible(field, 50, 250);
                    break;
                }
        }
        shot(host, QStringLiteral("dive_detail_refused_%1").arg(QLatin1String(c.field)));

        // The question is asked although the holder still has the stored value, so refused text
        // counts as unsaved input. Choosing to save does not leave while it is there.
        DialogAnswer reply(QStringLiteral("leave-save"));
        EXPECT_FALSE(nav->pop());
        EXPECT_TRUE(reply.asked());
        EXPECT_EQ(nav->top(), pager) << "the diver stays on the form";
        expectKeptAndSaid();

        // Typed back, the field is taken again and nothing is held back.
        retype(c.kept);
        EXPECT_FALSE(pager->annotationsFor(dives[1]).holdsInputBack());
    }

    // A value the fields take is saved as before.
    pager->tabBar()->setCurrent(DetailTab::information);
    // A comma is accepted as the decimal sign: "12,5" is stored as 12.5.
    type(find<QLineEdit>(*pager->currentPage(), QStringLiteral("info-water-temp")), QStringLiteral("12,5"));
    save->click();
    settle();
    EXPECT_EQ(MessageBar::current(pager), nullptr);
    EXPECT_EQ(annotations.get(id)->waterTempC, 12.5);
    // The fields that were refused in turn before this save still have their first values, so none
    // of those attempts left a trace.
    EXPECT_EQ(annotations.get(id)->airTempC, 16.0);
    EXPECT_EQ(annotations.get(id)->weights, (std::vector<model::Weight>{{4.0, "belt"}}));
}

// One refused weight row holds back only itself. Row 0 takes 6 kg over its
// stored 4, row 1's 60 kg is refused: Save stores nothing and says why; once
// the page is gone (paged two dives away) the leave dialog's Save stores
// the taken edit and the refused row's stored weight, never the stored list
// whole as if row 0 had not been edited.
TEST_F(DiveDetailScreenTest, ARefusedWeightRowHoldsBackOnlyItself)
{
    const std::vector<db::Dive> dives = allDives();
    const std::string id = dives[1].id;
    model::DiveAnnotation stored(id, model::EpochMillis{}, model::EpochMillis{});
    // Two rows, so that the fate of an accepted edit and of a refused one can be told apart in the
    // same list.
    stored.weights = {{4.0, "belt"}, {2.0, "ankle"}};
    annotations.upsert(stored);

    auto* pager = new DiveDetailPager(dives, 1, stores(), {});
    auto* nav = host.hold(new NavStack(new QWidget));
    nav->push(pager);
    nav->setLeaveGuard(pager, [pager] { return pager->mayLeave(); });
    host.showAt(QSize(600, 900));
    waitIdle(*pager);
    pager->tabBar()->setCurrent(DetailTab::equipment);
    QLineEdit* belt = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        belt = find<QLineEdit>(*pager->currentPage(), QStringLiteral("weights-kg-0"));
        return belt != nullptr;
    }));
    QLineEdit* ankle = find<QLineEdit>(*pager->currentPage(), QStringLiteral("weights-kg-1"));
    const auto retype = [](QLineEdit* field, const char* text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(text));
        settle();
    };
    // The order gives a mixed list: row 0 is taken at 6, then row 1 is refused at 60.
    retype(belt, "6");
    retype(ankle, "60");
    DiveAnnotationsNotifier& holder = pager->annotationsFor(dives[1]);
    using Weights = std::vector<model::Weight>;
    // The holder has the new 6 for row 0 and keeps 2 for row 1, where the field shows 60. The
    // refused row is neither dropped nor set to the typed number.
    EXPECT_EQ(holder.annotation()->weights, (Weights{{6.0, "belt"}, {2.0, "ankle"}}));
    EXPECT_TRUE(holder.holdsInputBack());
    // The mark is set per field, so the row that was accepted is not shown as wrong beside the one
    // that was refused.
    EXPECT_TRUE(ankle->property("kbRefused").toBool());
    EXPECT_FALSE(belt->property("kbRefused").toBool());
    for (QWidget* w = ankle->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(ankle, 50, 120);
            break;
        }
    shot(host, QStringLiteral("dive_detail_weight_row_refused"));

    pager->appBar()->saveButton()->click();
    settle();
    ASSERT_TRUE(MessageBar::current(pager));
    EXPECT_EQ(MessageBar::current(pager)->text(), QStringLiteral("Not saved: correct the marked fields"));
    // The Save button writes nothing while a field is refused, not even the accepted 6; the store
    // still has 4 and 2.
    EXPECT_EQ(annotations.get(id)->weights, (Weights{{4.0, "belt"}, {2.0, "ankle"}}));
    delete MessageBar::current(pager);

    // Two steps are needed. At index 2 the pages 1, 2 and 3 are built, so the edited one still
    // exists; at index 3 they are 2, 3 and 4, and page 1 is gone.
    pager->goNext();
    waitIdle(*pager);
    pager->goNext();
    waitIdle(*pager);
    ASSERT_EQ(pager->currentIndex(), 3);
    ASSERT_FALSE(holder.holdsInputBack()) << "the refused text went with its page";
    // Deleting one bar can uncover another, so this repeats until none is found, and the pager
    // starts the leave question without old messages.
    while (MessageBar::current(pager))
        delete MessageBar::current(pager);
    DialogAnswer reply(QStringLiteral("leave-save"));
    EXPECT_TRUE(nav->pop());
    EXPECT_TRUE(reply.asked());
    // Row 0 is stored at 6 from the accepted edit and row 1 at its old 2, which is what the holder
    // kept all along.
    EXPECT_EQ(annotations.get(id)->weights, (Weights{{6.0, "belt"}, {2.0, "ankle"}}));
}

// These pagers are never shown: the index, the arrows and the set of built pages have to be right
// from the constructor on.
TEST_F(DiveDetailScreenTest, StartIndexIsClampedAndOneDiveDisablesBothArrows)
{
    const std::vector<db::Dive> dives = allDives();
    DiveDetailPager past(dives, 99, stores(), {});
    // Eight dives have the indexes 0 to 7, so 99 becomes 7, and -3 below becomes 0.
    EXPECT_EQ(past.currentIndex(), 7);
    DiveDetailPager before(dives, -3, stores(), {});
    EXPECT_EQ(before.currentIndex(), 0);
    DiveDetailPager one({dives[4]}, 0, stores(), {});
    EXPECT_FALSE(one.appBar()->previousButton()->isEnabled());
    EXPECT_FALSE(one.appBar()->nextButton()->isEnabled());
    // With a single dive there is no neighbour on either side to build.
    EXPECT_EQ(one.builtPages(), std::vector<int>{0});
    // Asking for the next page at the end does nothing and starts no slide.
    one.goNext();
    EXPECT_FALSE(one.animating());
}

TEST_F(DiveDetailScreenTest, TabLabelsShowFrom480PixelsAndTheTabStaysWhilePaging)
{
    const std::vector<db::Dive> dives = allDives();
    // The pager is its own window here, so that resizing it sets the exact width the tab bar gets.
    DiveDetailPager window(dives, 3, stores(), {});
    DiveDetailPager* pager = &window;
    window.resize(479, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    waitIdle(*pager);
    // Confirms that the bar is as wide as the window; without that, the widths 479 and 480 would
    // not test the limit.
    EXPECT_EQ(pager->tabBar()->width(), 479);
    EXPECT_FALSE(pager->tabBar()->showsLabels());
    shot(*pager, QStringLiteral("dive_detail_width_479"));
    window.resize(480, 800);
    QCoreApplication::processEvents();
    // The limit itself counts as wide enough: no labels at 479, labels at 480.
    EXPECT_TRUE(pager->tabBar()->showsLabels());
    shot(*pager, QStringLiteral("dive_detail_width_480"));

    pager->tabBar()->button(DetailTab::information)->click();
    EXPECT_EQ(pager->currentPage()->currentTab(), DetailTab::information);
    pager->goNext();
    waitIdle(*pager);
    // The next page was built as a neighbour before the tab was chosen, so the choice has to reach
    // a page that already exists.
    EXPECT_EQ(pager->currentPage()->currentTab(), DetailTab::information);
}

// Pages through the dives once, checks the details tab of each and saves a picture of its four
// tabs.
TEST_F(DiveDetailScreenTest, EveryTabOfEveryDive)
{
    const std::vector<db::Dive> dives = allDives();
    // Both sections are set to expanded before the pager is built, so that the pages read the
    // setting from the start and the pictures show them open.
    ASSERT_FALSE(settings.setCellDataGraphExpanded(true));
    ASSERT_FALSE(settings.setTissueHeatmapExpanded(true));
    auto* pager = host.hold(new DiveDetailPager(dives, 0, stores(), {}));
    host.showAt(QSize(760, 1400));
    for (int i = 0; i < pager->count(); ++i) {
        waitIdle(*pager);
        DiveDetailScreen* page = pager->currentPage();
        DiveDetailsTab* details = page->detailsTab();
        EXPECT_EQ(details->findChild<ModeBadge*>()->modelName(), QStringLiteral("Shearwater Petrel 3"));
        EXPECT_NE(details->replay(), nullptr) << i;
        // The README's first run: thirteen tiles, fourteen on the dives
        // that logged tank pressures (the list's #2, #4, #6 and #8).
        const bool tanks = !dives[static_cast<std::size_t>(i)].tanksJson.value_or("").empty() &&
                           dives[static_cast<std::size_t>(i)].tanksJson != "[]";
        // A list that is missing, empty or "[]" counts as no tanks. The index starts at 0, so the
        // odd ones, 1, 3, 5 and 7, are the list's #2, #4, #6 and #8.
        EXPECT_EQ(tanks, i % 2 == 1) << i;
        EXPECT_EQ(details->tiles().size(), tanks ? 14U : 13U) << i;
        // The tiles' headers sit at one height: each at its tile's top,
        // with or without a sub-line, the tanks tile's heading too.
        const QWidget* statRow = details->findChild<QWidget*>(QStringLiteral("detail-stat-row"));
        ASSERT_NE(statRow, nullptr);
        // Direct children only: a search through the whole tree would also return the labels
        // inside the tiles, and the count would not match.
        const QList<QWidget*> tileViews = statRow->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        EXPECT_EQ(static_cast<std::size_t>(tileViews.size()), details->tiles().size()) << i;
        for (QWidget* tile : tileViews) {
            // The tanks tile has no caption of the common name but a heading of its own, so that
            // is tried second.
            QWidget* caption = tile->findChild<QWidget*>(QStringLiteral("stat-tile-caption"));
            if (!caption)
                caption = tile->findChild<QWidget*>(QStringLiteral("detail-tanks-heading"));
            ASSERT_NE(caption, nullptr) << i;
            EXPECT_EQ(caption->mapTo(tile, QPoint(0, 0)), QPoint(0, 0)) << i << " " << tile->objectName().toStdString();
        }
        // The bailout plan comes later than the page itself, so being loaded is not enough to read
        // it.
        ASSERT_TRUE(spinUntil([&] { return details->bailoutPlan().has_value(); })) << i;
        // Asked relative to the tab, so the answer does not depend on whether the section is
        // scrolled into view or its window is shown.
        EXPECT_TRUE(details->bailoutView()->isVisibleTo(details));
        EXPECT_FALSE(details->bailoutView()->inputs().result.usage.empty());
        // The names stand in the order of the DetailTab values, since the loop below uses one
        // number for both. A new tab needs its name here at the same position.
        const char* names[] = {"details", "information", "media", "equipment"};
        for (int t = 0; t < kDetailTabCount; ++t) {
            pager->tabBar()->setCurrent(static_cast<DetailTab>(t));
            // Tabs past the first are built on their first showing, in their place.
            const auto* tabs = page->findChild<QStackedWidget*>(QStringLiteral("detail-tabs"));
            EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("detail-%1-tab").arg(QLatin1String(names[t])))
                << i;
            shot(host, QStringLiteral("dive_detail_%1_%2").arg(dives[static_cast<std::size_t>(i)].dcDiveNumber).arg(
                           QLatin1String(names[t])));
        }
        // The chosen tab stays while paging, so the pager is set back to the details before it
        // moves on; the next round starts its checks there.
        pager->tabBar()->setCurrent(DetailTab::details);
        pager->goNext();
    }
}

// Counts the costly work instead of timing it: moving the crosshair must not replay, recompute
// statistics or repaint the chart's fixed layer, and a new algorithm must replay once for each
// part that needs it.
TEST_F(DiveDetailScreenTest, ACrosshairMoveReplaysNothingAndTheAlgorithmReplaysOnce)
{
    // The carry table's first tick re-plans the bailout: wait for that tick
    // (not for a time, which a loaded machine overruns) and the re-plan it
    // schedules, so that the counts below start from a settled tab.
    bool carryTicked = false;
    // Connected before the screen is built, so that the first tick cannot be missed.
    QObject::connect(&equipment.watchDiveBailoutCarry(), &db::SyncWatch::changed, &host,
                     [&carryTicked] { carryTicked = true; });
    DiveDetailScreen screen(diveRow(716), screenStores());
    host.hold(&screen);
    host.showAt(QSize(700, 900));
    ASSERT_TRUE(spinUntil([&] { return loaded(&screen) && carryTicked; }));
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    DiveDetailsTab* tab = screen.detailsTab();
    // These counts are the starting point; the checks below look at the difference and not at how
    // often loading itself replayed.
    const int replays = tab->replayComputations();
    const int requests = tab->replayRequests();
    const int stats = tab->statisticsComputations();
    EXPECT_EQ(stats, 1);
    const int layers = tab->profile()->chart()->staticLayerPaints();
    // Forty moves in steps of 3, so the last index is 39 * 3 = 117.
    for (std::int64_t i = 0; i < 40; ++i)
        screen.detail().setCrosshairIndex(i * 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->profile()->cursorIndex(), 117);
    EXPECT_TRUE(tab->profile()->tooltip()->hasReadout());
    shot(host, QStringLiteral("dive_detail_crosshair"));
    screen.detail().clearCrosshair();
    EXPECT_FALSE(tab->profile()->tooltip()->hasReadout());
    // Requests are compared and not just computations, so a move that was answered from the cache
    // would be noticed too.
    EXPECT_EQ(tab->replayRequests(), requests);
    EXPECT_EQ(tab->statisticsComputations(), stats);
    EXPECT_EQ(tab->profile()->chart()->staticLayerPaints(), layers);

    // Choosing VPM-B marks the annotation dirty and replays once (profile
    // and bailout), the statistics stay.
    auto* combo = tab->findChild<QComboBox*>(QStringLiteral("detail-algorithm"));
    combo->setCurrentIndex(1);
    // QComboBox sends activated when the user chooses, not on setCurrentIndex, so the signal is
    // sent by hand to act as the diver's choice.
    Q_EMIT combo->activated(1);
    QCoreApplication::processEvents(); // the bailout re-plans after the tab
    EXPECT_TRUE(screen.annotations().isDirty());
    EXPECT_EQ(tab->algorithm(), analysis::DecoAlgorithm::vpmb);
    EXPECT_EQ(tab->replayComputations(), replays + 2);
    EXPECT_EQ(tab->statisticsComputations(), stats);
    EXPECT_EQ(tab->findChild<QToolButton*>(QStringLiteral("detail-tissue-header"))->text(),
              QStringLiteral("Tissue saturation [VPM-B]"));
    // Back to ZHL-16C comes from the screen's cache.
    combo->setCurrentIndex(0);
    Q_EMIT combo->activated(0);
    QCoreApplication::processEvents();
    // Still two more than at the start: the earlier results for the first algorithm are found
    // again and nothing is computed.
    EXPECT_EQ(tab->replayComputations(), replays + 2);
}

// A merged dive has an id of its own, while annotations and carried cylinders are kept under the
// first member's id. The screen must use that id for both.
TEST_F(DiveDetailScreenTest, StandaloneMergedDiveUsesTheFirstMembersIdForAnnotationsAndCarriedCylinders)
{
    const std::string first = idOf(712);
    const std::vector<db::MergeMember> members{{diveRow(712), *log.diveDao().getSamples(first)},
                                               {diveRow(713), *log.diveDao().getSamples(idOf(713))}};
    const db::MergeMember merged = db::buildMergedDive(members, "merge-group-1");
    const std::string bailout = equipment.addCylinder("Stage", "bailout", 11.1, 207, 1);
    // The cylinder is attached to the first member and not to the merged dive, so it turns up in
    // the plan only if the screen looks under the right id.
    const std::string carry = equipment.addBailoutCarry(first, bailout, 1);
    equipment.updateBailoutCarry(carry, std::string("50"), 200);

    DiveDetailOptions options;
    options.sequenceNumber = 7;
    // The merged dive is put together in memory and not stored by this test, so its samples are
    // handed to the screen.
    options.preloadedSamples = std::make_shared<const model::SampleSet>(merged.samples);
    options.annotationDiveId = first;
    auto* screen = new DiveDetailScreen(merged.dive, screenStores(), options);
    auto* nav = host.hold(new NavStack(new QWidget));
    nav->push(screen);
    nav->setLeaveGuard(screen, [screen] { return screen->mayLeave(); });
    host.showAt(QSize(640, 1000));
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));

    EXPECT_TRUE(screen->ownsAnnotations());
    EXPECT_EQ(screen->annotations().diveId(), first);
    // Matches the merged set and not one member's, so the samples handed over are the ones in use.
    EXPECT_EQ(screen->detail().samples()->sampleCount, merged.samples.sampleCount);
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Dive #7"));
    EXPECT_FALSE(screen->appBar()->previousButton()->isEnabled());
    EXPECT_FALSE(screen->appBar()->nextButton()->isEnabled());
    // The plan counts the cylinder the Equipment tab shows.
    ASSERT_TRUE(spinUntil([&] { return screen->detailsTab()->bailoutPlan().has_value(); }));
    const auto& plan = screen->detailsTab()->bailoutPlan();
    // One cylinder was added as carried, so the plan has one gas; the scenario shows that it was
    // worked out from defined tanks.
    ASSERT_EQ(plan->carried.gases.size(), 1U);
    EXPECT_EQ(plan->result.scenario, analysis::BailoutScenario::tanksDefined);
    QScrollBar* scroll = screen->detailsTab()->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    shot(host, QStringLiteral("dive_detail_merged_bailout"));
    screen->setCurrentTab(DetailTab::equipment);
    // The rows arrive after the tab is shown, so the picture has to wait for them.
    ASSERT_TRUE(spinUntil([&] { return !screen->findChild<DiveBailoutCarrySection*>()->rows().empty(); }));
    shot(host, QStringLiteral("dive_detail_merged_equipment"));
    screen->setCurrentTab(DetailTab::media);
    EXPECT_TRUE(screen->findChild<QLabel*>(QStringLiteral("detail-media-unavailable")));
    shot(host, QStringLiteral("dive_detail_merged_media"));

    // Its own holder asks before unsaved edits go: Stay keeps, Discard leaves.
    screen->annotations().setRating(3);
    {
        DialogAnswer stay(QStringLiteral("leave-stay"));
        EXPECT_FALSE(nav->pop());
        EXPECT_EQ(stay.title, QStringLiteral("Unsaved changes"));
        // The standalone screen words its question differently from the pager: it offers to
        // discard and does not mention saving.
        EXPECT_EQ(stay.text, QStringLiteral("You have unsaved annotation edits. Discard them and leave?"));
    }
    DialogAnswer discard(QStringLiteral("leave-discard"));
    EXPECT_TRUE(nav->pop());
    // Leaving by discard writes nothing, so the first member still has no annotation record.
    EXPECT_FALSE(annotations.get(first));
}

// When the holder is passed in, its owner decides about unsaved edits. The screen neither asks
// about them nor deletes the holder.
TEST_F(DiveDetailScreenTest, ABorrowedHolderOutlivesTheScreenAndIsNeverAsked)
{
    DiveAnnotationsNotifier lent(annotations, equipment);
    lent.load(idOf(711));
    lent.setRating(1);
    {
        DiveDetailOptions options;
        options.annotations = &lent;
        DiveDetailScreen screen(diveRow(711), screenStores(), options);
        EXPECT_FALSE(screen.ownsAnnotations());
        // True although the holder is dirty, as its rating was set before the screen was built.
        EXPECT_TRUE(screen.mayLeave());
        ASSERT_TRUE(spinUntil([&] { return loaded(&screen); }));
    }
    // The screen has been destroyed by now; changing the holder shows that it is still alive and
    // usable, with its edits kept.
    lent.setRating(2);
    EXPECT_EQ(lent.annotation()->rating, 2);
    EXPECT_TRUE(lent.isDirty());
}

// Separates two cases that could look alike: samples that could not be read leave the page
// waiting, while a dive that has none is a finished page that says so.
TEST_F(DiveDetailScreenTest, AFailedSampleReadKeepsTheProgressAndADiveWithoutSamplesShowsItsHeader)
{
    // Overwrites the stored depth data with text that cannot be read as such, so the read of this
    // dive fails.
    log.syncDatabase().execute("UPDATE dive_samples SET depth_blob = '***' WHERE id = ?", {idOf(714)});
    DiveDetailScreen failing(diveRow(714), screenStores());
    ASSERT_TRUE(test::runQueuedWork()); // the read, started from the event loop, has failed
    // A failed read does not end the loading state, so the page goes on showing progress and does
    // not claim that the dive has no samples.
    EXPECT_TRUE(failing.detail().loading());
    EXPECT_TRUE(failing.showsProgress());

    db::Dive bare = diveRow(715);
    // The copy keeps the summary values of a real dive, but no samples are stored under this id;
    // the header therefore has something to show.
    bare.id = "dive-without-samples";
    DiveDetailScreen empty(bare, screenStores());
    host.hold(&empty);
    host.showAt(QSize(600, 700));
    ASSERT_TRUE(spinUntil([&] { return loaded(&empty); }));
    EXPECT_FALSE(empty.showsProgress());
    DiveDetailsTab* tab = empty.detailsTab();
    // The tab itself exists, so the page counts as loaded, but no profile is built for it.
    EXPECT_EQ(tab->profile(), nullptr);
    // The page says what is missing and why there is no profile, under the
    // dive's summary, with its notes below.
    auto* title = tab->findChild<PaintedLabel*>(QStringLiteral("detail-no-samples-title"));
    auto* why = tab->findChild<PaintedLabel*>(QStringLiteral("detail-no-samples-text"));
    ASSERT_TRUE(title && why);
    EXPECT_TRUE(title->isVisible() && why->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("No samples for this dive"));
    EXPECT_TRUE(why->text().startsWith(QStringLiteral("The profile, its replay and the tiles are drawn from the samples")))
        << why->text().toStdString();
    // Taller than one line of its font means that the text was wrapped and not cut off at the
    // edge.
    EXPECT_GT(why->height(), QFontMetrics(why->labelFont()).height()) << "wrapped, whole";
    EXPECT_TRUE(tab->findChild<QWidget*>(QStringLiteral("detail-hero")));
    EXPECT_FALSE(tab->findChild<PaintedLabel*>(QStringLiteral("detail-date"))->text().isEmpty());
    EXPECT_NE(tab->findChild<DiveAnnotationsSection*>(), nullptr);
    shot(host, QStringLiteral("dive_detail_without_samples"));

    // A dive whose samples were stored without one sample says the same.
    log.syncDatabase().execute("UPDATE dive_samples SET sample_count = 0 WHERE id = ?", {idOf(716)});
    DiveDetailScreen none(diveRow(716), screenStores());
    ASSERT_TRUE(spinUntil([&] { return loaded(&none); }));
    EXPECT_EQ(none.detailsTab()->profile(), nullptr);
    EXPECT_NE(none.detailsTab()->findChild<QWidget*>(QStringLiteral("detail-no-samples")), nullptr);
}

// A page key whose work fails writes the failure under its name and keeps
// answering; the key never leaves the event loop with an exception.
TEST(DivePageKeyTest, AFailingSlotIsLoggedAndTheKeyKeepsAnswering)
{
    // Collects the debug lines from here on, so the failures written by the key can be counted at
    // the end.
    test::DebugLines debug;
    QWidget page;
    int runs = 0;
    QShortcut* key = addPageKey(&page, QKeySequence(Qt::ALT | Qt::Key_Right), QStringLiteral("test-next-key"), [&] {
        ++runs;
        throw std::runtime_error("no next dive");
    });
    // The name given to addPageKey becomes the shortcut's object name and, as the last check
    // shows, the start of the line written on failure.
    EXPECT_EQ(page.findChild<QShortcut*>(QStringLiteral("test-next-key")), key);
    // With this context the key works wherever the focus is inside the window, as long as the
    // window is the active one.
    EXPECT_EQ(key->context(), Qt::WindowShortcut);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    QTest::keyClick(&page, Qt::Key_Right, Qt::AltModifier);
    // The second press is the point of the test: the key must still be connected after the first
    // one ended in an exception.
    QTest::keyClick(&page, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(debug.countStartingWith("test-next-key failed: no next dive"), 2);
}

} // namespace
} // namespace kb::ui
