// The sites map and list of the composed application after an import from
// the simulated dive computer: pins of places without a site name carry
// the number the Dives tab gives their dive and are listed under that name,
// and a named site without a position says so in the list, so map and list
// tell the same story.
#include "ui/app/app_composition.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "composed_app_fixture.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/app/app_stores.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/maps/tile_map_view.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/nav_stack.h"
#include "ui/sites/name_stats_list.h"
#include "ui/sites/sites_list_view.h"
#include "ui/sites/sites_map_screen.h"

namespace kb::ui {
namespace {

// Runs one scenario through the composed application: imported dives get hand-set site data, then
// the Dives tab, the sites map and the sites list are read in turn. The number the Dives tab gives
// one unnamed dive becomes the expected label, which both map and list must show. Marker labels
// collected in map mode are kept and compared with the list rows, so the map has to be read before
// list mode is switched on.
class ComposedSitesTest : public test::ComposedAppFixture {};

TEST_F(ComposedSitesTest, UnnamedPinsCarryTheDiveListsNumberAndTheListSaysWhichSiteHasNoPin)
{
    AppComposition& composition = start();
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    // Dive 712 gets a name but no coordinates, 714 and 716 coordinates but no name, which yields
    // two markers and three list rows.
    site(composition, 712, "Blue Hole", std::nullopt, std::nullopt);
    site(composition, 714, std::nullopt, -8.27, 115.59);
    site(composition, 716, std::nullopt, -8.34, 115.51);

    AppShell* shell = composition.shell();
    shell->setTabIndex(AppShell::Dives);
    DiveListNotifier* list = shell->diveList();
    const std::string unnamed = test::ImportedDivesFixture::diveIdOf(714);
    // Waiting for the sequence number too matters because the optional is dereferenced right
    // after.
    ASSERT_TRUE(test::spinUntil([&] { return list->dives().size() == 8 && list->sequenceOf(unnamed); }));
    const QString expected = QStringLiteral("Unnamed site, dive #%1").arg(*list->sequenceOf(unnamed));

    auto* mapButton = test::shownChild<QToolButton>(*shell, QStringLiteral("shell-sites-map"));
    ASSERT_TRUE(mapButton);
    mapButton->click();
    SitesMapScreen* map = nullptr;
    // The lambda stores the screen in the outer pointer, null until the screen exists, so later
    // steps can use it.
    ASSERT_TRUE(test::spinUntil([&] {
        map = shell->findChild<SitesMapScreen*>();
        return map && map->coords() && map->map()->markers().size() == 2;
    }));
    QStringList labels;
    for (const MapMarker& marker : map->map()->markers())
        labels << marker.label;
    EXPECT_TRUE(labels.contains(expected)) << labels.join(QStringLiteral(" | ")).toStdString();
    // QStringList::contains compares whole entries, so a numbered label does not match this bare
    // text.
    EXPECT_FALSE(labels.contains(QStringLiteral("Unnamed site")));
    QApplication::processEvents();
    test::saveScreenshot(*composition.window(), QStringLiteral("app_sites_map_unnamed_pins"));

    map->setListMode(true);
    ASSERT_TRUE(test::spinUntil([&] { return map->listView()->list().model().rowCount() == 3; }));
    NameStatsModel& rows = map->listView()->list().model();
    EXPECT_EQ(rows.data(rows.index(0), Qt::DisplayRole).toString(), QStringLiteral("Blue Hole"));
    EXPECT_TRUE(rows.data(rows.index(0), NameStatsModel::SubtitleRole).toString().endsWith(QStringLiteral(" · No position")));
    QStringList listed;
    // Row 0 is the named site, so the unnamed places start at 1.
    for (int i = 1; i < rows.rowCount(); ++i)
        listed << rows.data(rows.index(i), Qt::DisplayRole).toString();
    EXPECT_TRUE(listed.contains(expected)) << listed.join(QStringLiteral(" | ")).toStdString();
    // Sorting both makes the comparison independent of marker and row order, while a missing or
    // duplicate label still fails.
    listed.sort();
    labels.sort();
    EXPECT_EQ(listed, labels) << "the list names the unnamed places as their pins do";
    QApplication::processEvents();
    test::saveScreenshot(*composition.window(), QStringLiteral("app_sites_list_no_position"));
    shell->rootNavigator()->pop();
    QTest::qWait(20);
}

} // namespace
} // namespace kb::ui
