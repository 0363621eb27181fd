/*
 * Works the lists of dive sites and buddies through their menus and dialogs, and checks the rows,
 * the message bar and the database after each change. The rows are not stored anywhere: they are
 * summed up from the dives' annotations, so a rename or a removal rewrites annotations and the
 * list is read again. Changes reach a list through the event loop, so a test settles or polls
 * before it looks at the rows. The last test goes below the screens and counts how often the
 * holders behind them read.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <thread>

#include "data/db/sync/sync_watch.h"
#include "sites_test_support.h"
#include "ui/buddies/buddies_notifier.h"
#include "ui/sites/sites_notifier.h"
#include "support/qt/run_task.h"
#include "ui/buddies/buddies_list_screen.h"
#include "ui/components/painted_label.h"
#include "ui/shell/message_bar.h"
#include "ui/sites/sites_list_view.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

using Rows = std::vector<std::pair<std::string, QString>>;

/// Name and statistics line of every row, as the list shows them.
Rows shown(NameStatsList& list)
{
    // Rows are kept in the model's order, so comparing the result also checks the sorting: more
    // dives first, and equal counts by name.
    Rows rows;
    auto& model = list.model();
    for (int i = 0; i < model.rowCount(); ++i)
        rows.emplace_back(model.data(model.index(i), Qt::DisplayRole).toString().toStdString(),
                          model.data(model.index(i), NameStatsModel::SubtitleRole).toString());
    return rows;
}

// Matches the exact name, so "ann" and "Ann" are different rows. Gives -1 for a name that is not
// listed; the callers pass the result straight on, so they ask for names they know to be there.
int rowOf(NameStatsList& list, const std::string& name)
{
    const auto& rows = list.model().rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == name)
            return static_cast<int>(i);
    return -1;
}

/// Answers the open rename dialog with `text`.
void answerRename(NameStatsList& list, const QString& prefix, const QString& text)
{
    // A failed ASSERT here leaves only this helper and the calling test goes on. The prefix,
    // "sites" or "buddies", picks the object names of the right dialog.
    QDialog* dialog = list.openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(prefix + QStringLiteral("-rename-field"))->setText(text);
    dialog->findChild<QPushButton*>(prefix + QStringLiteral("-rename-confirm"))->click();
}

// Empty when no bar is shown, so comparing with "" means that nothing was said.
QString messageShown(QWidget& host)
{
    MessageBar* bar = MessageBar::current(&host);
    return bar ? bar->text() : QString();
}

class SitesListTest : public test::SitesTestBase {
protected:
    void SetUp() override
    {
        // Reef: three dives, first and last on local dates that differ from
        // their UTC dates.
        dive("d1", local("2024-01-02 00:30"), "Reef", 12.5, 45.25, {"Ann", "Bo"});
        dive("d2", local("2024-02-10 10:00"), "Reef", 12.5, 45.25, {"Ann"});
        // The spaces around the name and the slightly different latitude must not make a second
        // site: this dive counts as the third of "Reef". Its buddy "ann" is meant to differ from
        // "Ann".
        dive("d3", local("2024-03-09 23:45"), " Reef ", 12.50001, 45.25, {"ann"});
        // Wreck: two dives on one local day.
        dive("d4", local("2024-05-01 01:00"), "Wreck", -8.27, 115.59, {"Bo", "Cy"});
        // Has no position, yet the row for Wreck does not say so, because d4 has one.
        dive("d5", local("2024-05-01 23:00"), "Wreck", std::nullopt, std::nullopt, {"Cy"});
        // A dive without a site or buddies appears in neither list, but it counts among the six
        // dives that must outlive a removal.
        dive("d6", local("2024-06-01 12:00"), std::nullopt);
    }
};

TEST_F(SitesListTest, RowsShowCountsAndLocalDateRanges)
{
    auto* view = host.hold(new SitesListView(annotations));
    host.showAt(QSize(420, 360));
    settle();
    // Wreck's two dives fall on one local day, so a single date is shown instead of a range.
    EXPECT_EQ(shown(view->list()), (Rows{{"Reef", "3 dives · 2024-01-02 → 2024-03-09"},
                                         {"Wreck", "2 dives · 2024-05-01"}}));
    test::saveScreenshot(host, QStringLiteral("sites_list"));

    // The list follows edits made elsewhere.
    dive("d7", local("2024-07-04 09:00"), "Blue Hole");
    // The new dive is noticed through the database watch some time after the write, so the test
    // polls for the third row.
    ASSERT_TRUE(test::spinUntil([&] { return view->list().model().rowCount() == 3; }));
    // A site without a position has no pin on the map, and says so here.
    EXPECT_EQ(shown(view->list()).back(),
              (std::pair<std::string, QString>{"Blue Hole", "1 dive · 2024-07-04 · No position"}));
}

TEST_F(SitesListTest, RenameOntoAnotherSiteMergesAndSaysSo)
{
    auto* view = host.hold(new SitesListView(annotations));
    host.showAt(QSize(420, 360));
    settle();
    NameStatsList& list = view->list();

    // Through the row's menu, as a user would.
    QMenu* menu = list.menuFor(rowOf(list, "Wreck"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Rename");
    EXPECT_EQ(menu->actions()[0]->data().toString(), "rename");
    EXPECT_EQ(menu->actions()[1]->text(), "Delete");
    EXPECT_EQ(menu->actions()[1]->data().toString(), "delete");
    // Returns while the dialog is open. A dialog with an event loop of its own would hold the test
    // here, with nobody to answer it.
    menu->actions()[0]->trigger();
    ASSERT_NE(list.openDialog(), nullptr);
    EXPECT_EQ(list.openDialog()->findChild<QLineEdit*>("sites-rename-field")->text(), "Wreck");
    test::saveScreenshot(*list.openDialog(), QStringLiteral("sites_rename_dialog"));
    // The spaces are trimmed before the name is compared, so this meets the existing "Reef". The
    // merged row has 3 + 2 = 5 dives and runs from d1's date to d5's.
    answerRename(list, QStringLiteral("sites"), QStringLiteral("  Reef "));
    settle();
    EXPECT_EQ(shown(list), (Rows{{"Reef", "5 dives · 2024-01-02 → 2024-05-01"}}));
    EXPECT_EQ(messageShown(host), "Merged into Reef");
    test::saveScreenshot(host, QStringLiteral("sites_list_merged"));
}

TEST_F(SitesListTest, SameOrBlankNamesChangeNothingAndAPlainRenameSaysNothing)
{
    auto* view = host.hold(new SitesListView(annotations));
    host.showAt(QSize(420, 360));
    settle();
    NameStatsList& list = view->list();
    const Rows before = shown(list);
    // The unchanged name matches an existing site, its own, and must not be reported as a merge.
    // Blank answers must not leave the dives with an empty site name.
    for (const char* answer : {"Reef", "   ", ""}) {
        list.promptRename("Reef");
        answerRename(list, QStringLiteral("sites"), QString::fromLatin1(answer));
        settle();
        EXPECT_EQ(shown(list), before) << answer;
    }
    // Cancel leaves it too.
    list.promptRename("Reef");
    list.openDialog()->findChild<QPushButton*>("sites-rename-cancel")->click();
    settle();
    EXPECT_EQ(shown(list), before);
    EXPECT_EQ(messageShown(host), "");

    list.promptRename("Wreck");
    answerRename(list, QStringLiteral("sites"), QStringLiteral("Tulamben"));
    settle();
    // Still the last row, as its two dives come after Reef's three. No site had this name before,
    // so nothing is merged and the bar stays silent.
    EXPECT_EQ(shown(list).back().first, "Tulamben");
    EXPECT_EQ(messageShown(host), "");
}

TEST_F(SitesListTest, RemoveKeepsTheDivesAndClearsTheirSite)
{
    auto* view = host.hold(new SitesListView(annotations));
    host.showAt(QSize(420, 360));
    settle();
    NameStatsList& list = view->list();
    list.menuFor(rowOf(list, "Reef"))->actions()[1]->trigger();
    QDialog* dialog = list.openDialog();
    ASSERT_NE(dialog, nullptr);
    // The number in the question comes from the row the menu was opened on; promptDelete() below
    // is given it by the caller.
    EXPECT_EQ(dialog->findChild<QLabel*>("sites-remove-text")->text(),
              "Remove site Reef from all 3 dives? This doesn't delete the dives.");
    test::saveScreenshot(*dialog, QStringLiteral("sites_remove_dialog"));
    dialog->findChild<QPushButton*>("sites-remove-cancel")->click();
    settle();
    EXPECT_EQ(list.model().rowCount(), 2);

    list.promptDelete("Reef", 3);
    list.openDialog()->findChild<QPushButton*>("sites-remove-confirm")->click();
    settle();
    EXPECT_EQ(shown(list), (Rows{{"Wreck", "2 dives · 2024-05-01"}}));
    // Only the link to the site goes. All six dives stay, and d1 loses its site name and both
    // coordinates but keeps its buddies.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dives"), 6);
    const auto d1 = annotations.get("d1");
    ASSERT_TRUE(d1);
    EXPECT_FALSE(d1->siteName);
    EXPECT_FALSE(d1->siteLatitude);
    EXPECT_FALSE(d1->siteLongitude);
    EXPECT_EQ(d1->buddies, (std::vector<std::string>{"Ann", "Bo"}));
}

TEST_F(SitesListTest, AFailingRenameLeavesOnlyADebugLine)
{
    auto* view = host.hold(new SitesListView(annotations));
    host.showAt(QSize(420, 360));
    settle();
    std::vector<std::string> lines;
    // The sink writes into a local vector, so the previous one has to be put back before this test
    // returns.
    const auto previous = util::setDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
    // Makes SQLite abort any update of an annotation, which is what a rename needs. A temporary
    // trigger belongs to the connection and is not stored in the database file.
    sync->execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON dive_annotations "
                  "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    view->list().promptRename("Wreck");
    answerRename(view->list(), QStringLiteral("sites"), QStringLiteral("Reef"));
    settle();
    // Restored before the first ASSERT in this test's own body: a failing one would return early
    // and leave the sink pointing at a vector that is gone.
    util::setDebugLogSink(previous);
    EXPECT_EQ(view->list().model().rowCount(), 2);
    EXPECT_EQ(messageShown(host), "");
    ASSERT_FALSE(lines.empty());
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the reason after it open.
    EXPECT_EQ(lines.front().rfind("Rename failed: ", 0), 0u) << lines.front();
}

TEST_F(SitesListTest, BuddiesMergeByExactNameAndCountEachDiveOnce)
{
    auto* screen = host.hold(new BuddiesListScreen(annotations));
    host.showAt(QSize(420, 420));
    settle();
    NameStatsList& list = screen->list();
    // "ann" differs from "Ann" by case only: another buddy.
    EXPECT_EQ(shown(list), (Rows{{"Ann", "2 dives · 2024-01-02 → 2024-02-10"},
                                 {"Bo", "2 dives · 2024-01-02 → 2024-05-01"},
                                 {"Cy", "2 dives · 2024-05-01"},
                                 {"ann", "1 dive · 2024-03-09"}}));
    test::saveScreenshot(host, QStringLiteral("buddies_list"));

    // d1 lists Ann and Bo: merged, Ann counts d1 once (2 + 2 dives give 3).
    list.promptRename("Bo");
    // d1 goes from Ann and Bo to Ann alone, and d4 from Bo and Cy to Ann and Cy. Ann then has d1,
    // d2 and d4.
    answerRename(list, QStringLiteral("buddies"), QStringLiteral("Ann"));
    settle();
    EXPECT_EQ(shown(list).front(), (std::pair<std::string, QString>{"Ann", "3 dives · 2024-01-02 → 2024-05-01"}));
    EXPECT_EQ(messageShown(host), "Merged into Ann");
    EXPECT_EQ(annotations.get("d1")->buddies, (std::vector<std::string>{"Ann"}));

    list.promptRename("ann");
    answerRename(list, QStringLiteral("buddies"), QStringLiteral("Ann"));
    settle();
    // d3 joins as the fourth dive. Its date lies inside the range, so the range stays as it was.
    EXPECT_EQ(shown(list).front().second, "4 dives · 2024-01-02 → 2024-05-01");

    // Every count agrees with its noun: one dive is no "all 1 dive".
    list.promptDelete("ann", 1);
    // No row "ann" is left after the merge. The dialog can still be opened because it builds its
    // text from the name and count it is given.
    EXPECT_EQ(list.openDialog()->findChild<QLabel*>("buddies-remove-text")->text(),
              "Remove ann from 1 dive? This doesn't delete the dives.");
    list.openDialog()->findChild<QPushButton*>("buddies-remove-cancel")->click();
    settle();

    list.promptDelete("Cy", 2);
    EXPECT_EQ(list.openDialog()->findChild<QLabel*>("buddies-remove-text")->text(),
              "Remove Cy from all 2 dives? This doesn't delete the dives.");
    list.openDialog()->findChild<QPushButton*>("buddies-remove-confirm")->click();
    settle();
    EXPECT_EQ(shown(list).size(), 1u);
    // Removing Cy takes one name out of d4's list and leaves the other buddy and the site alone.
    EXPECT_EQ(annotations.get("d4")->buddies, (std::vector<std::string>{"Ann"}));
    EXPECT_EQ(annotations.get("d4")->siteName, "Wreck");
}

TEST_F(SitesListTest, ABuddyCannotBeRenamedToANameWithAComma)
{
    auto* screen = host.hold(new BuddiesListScreen(annotations));
    host.showAt(QSize(420, 420));
    settle();
    NameStatsList& list = screen->list();
    list.promptRename("Cy");
    answerRename(list, QStringLiteral("buddies"), QStringLiteral("Cy, Dee"));
    settle();
    // The dialog stays open and says why; nothing is renamed.
    QDialog* dialog = list.openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto* why = dialog->findChild<PaintedLabel*>(QStringLiteral("buddies-rename-field-message"));
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->text(), "A buddy's name cannot hold a comma: Subsurface would read it as two buddies.");
    EXPECT_TRUE(why->isVisible());
    (void)test::saveScreenshot(*dialog, QStringLiteral("buddies_rename_comma"));
    EXPECT_EQ(annotations.get("d5")->buddies, (std::vector<std::string>{"Cy"}));

    // Goes into the dialog that is still open, without another promptRename(): a refused name can
    // be corrected in place.
    answerRename(list, QStringLiteral("buddies"), QStringLiteral("Cyril"));
    settle();
    EXPECT_EQ(annotations.get("d5")->buddies, (std::vector<std::string>{"Cyril"}));
}

// Adds no dives, so both lists start empty.
class EmptyListsTest : public test::SitesTestBase {};

TEST_F(EmptyListsTest, EmptyStatesSayHowToFillThem)
{
    auto* sites = host.hold(new SitesListView(annotations));
    host.showAt(QSize(420, 300));
    settle();
    auto* text = sites->findChild<QLabel*>("sites-empty-text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), "No dive sites recorded yet.\nAdd a site to your dives and they'll show up here.");
    test::saveScreenshot(host, QStringLiteral("sites_list_empty"));
    // The first view is deleted before the second is held, so the host shows one list at a time.
    delete sites;

    auto* buddies = host.hold(new BuddiesListScreen(annotations));
    settle();
    EXPECT_EQ(buddies->findChild<QLabel*>("buddies-empty-text")->text(),
              "No buddies recorded yet.\nAdd buddies to your dives and they'll show up here.");
    test::saveScreenshot(host, QStringLiteral("buddies_list_empty"));
}

// A rename or delete through the sites' or buddies' holder reads the list
// once, and its commit's echo reads nothing more. Another writer's change,
// committed on another thread just before the write or after it, still shows.
TEST_F(EmptyListsTest, AnOwnRenameOrDeleteReadsOnceAndAnotherWritersChangeStillShows)
{
    // One way to run the same steps on either holder through their common base. The casts inside
    // are unchecked, so make, write and names in a row must all belong to the same holder class.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ListHolderBase>(db::DiveAnnotationsDao&)> make;
        std::function<void(ListHolderBase&)> write;
        std::function<std::vector<std::string>(ListHolderBase&)> names;
    };
    const auto siteNames = [](ListHolderBase& h) {
        std::vector<std::string> out;
        for (const db::SiteStat& s : static_cast<SitesNotifier&>(h).sites())
            out.push_back(s.name);
        return out;
    };
    const auto buddyNames = [](ListHolderBase& h) {
        std::vector<std::string> out;
        for (const db::BuddyStat& b : static_cast<BuddiesNotifier&>(h).buddies())
            out.push_back(b.name);
        return out;
    };
    const auto sites = [](db::DiveAnnotationsDao& dao) { return std::make_unique<SitesNotifier>(dao); };
    const auto buddies = [](db::DiveAnnotationsDao& dao) { return std::make_unique<BuddiesNotifier>(dao); };
    const std::vector<Case> cases = {
        {"RenameSite", sites, [](ListHolderBase& h) { (void)static_cast<SitesNotifier&>(h).rename("Mine", "Renamed"); },
         siteNames},
        {"DeleteSite", sites, [](ListHolderBase& h) { static_cast<SitesNotifier&>(h).remove("Mine"); }, siteNames},
        {"RenameBuddy", buddies,
         [](ListHolderBase& h) { (void)static_cast<BuddiesNotifier&>(h).rename("Mine", "Renamed"); }, buddyNames},
        {"DeleteBuddy", buddies, [](ListHolderBase& h) { static_cast<BuddiesNotifier&>(h).remove("Mine"); },
         buddyNames},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one database, so it is emptied to keep the names of the previous round
        // out of the list. The tag keeps the dive ids apart as well.
        sync->execute("DELETE FROM dive_annotations");
        sync->execute("DELETE FROM dives");
        const std::string tag = std::to_string(++round);
        // "Mine" is both the site and the buddy of this dive, so one dive serves all four cases.
        dive("mine-" + tag, local("2024-01-02 09:00"), std::string("Mine"), std::nullopt, std::nullopt, {"Mine"});
        const std::unique_ptr<ListHolderBase> holder = c.make(annotations);
        holder->reload();
        // Lets the notices of the writes above run out before the spy starts counting, or a late
        // one would be taken for a second reading.
        QTest::qWait(3 * db::SyncWatch::kThrottleMs);

        QSignalSpy changes(holder.get(), &ListHolderBase::changed);
        c.write(*holder);
        const auto mineShown = [&] {
            const auto names = c.names(*holder);
            return std::find(names.begin(), names.end(), "Mine") != names.end();
        };
        // Asked without running the event loop in between, so the write must have read the list
        // again before it returned. That is the one change counted next.
        EXPECT_FALSE(mineShown());
        EXPECT_EQ(changes.size(), 1);
        // Three throttle periods give the watch time to report the own commit. The count must
        // still be one afterwards.
        QTest::qWait(3 * db::SyncWatch::kThrottleMs);
        EXPECT_EQ(changes.size(), 1) << "the own commit read the list again";

        const auto elsewhere = [&](const std::string& name) {
            model::DiveAnnotation theirs(name + "-" + tag, model::EpochMillis{}, model::EpochMillis{});
            theirs.siteName = name;
            theirs.buddies = {name};
            ++nowMs;
            const std::int64_t start = local("2024-01-03 09:00");
            // The join makes sure both rows are written before the test goes on. This thread has
            // not run its event loop since, so the holder's own write can come before it hears of
            // them.
            std::thread([&] {
                sync->execute("INSERT INTO dives (id, start_time) VALUES (?, ?)", {theirs.diveId, start});
                annotations.upsert(theirs);
            }).join();
        };
        const auto shows = [&](const std::string& name) {
            return test::spinUntil(
                [&] {
                    const auto names = c.names(*holder);
                    return std::find(names.begin(), names.end(), name) != names.end();
                },
                2000);
        };
        elsewhere("Theirs before");
        // "Mine" is already gone, so this second write finds nothing to change. Ignoring its own
        // echo must still not hide the other writer's dive, committed just before.
        c.write(*holder);
        EXPECT_TRUE(shows("Theirs before"));
        elsewhere("Theirs after");
        EXPECT_TRUE(shows("Theirs after"));
        EXPECT_FALSE(mineShown());
        holder->dispose();
    }
}

} // namespace
} // namespace kb::ui
