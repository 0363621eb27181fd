/*
 * Checks how a map of dive sites positions its camera, draws and labels its pins, opens site
 * cards, switches tile layers and changes to a list. Tests write dives through the base fixture,
 * then call open(), which builds a fresh screen over the same annotations and settings and stores
 * it in the shared screen pointer. Map tiles come from a test server that records the requested
 * paths, so a test can judge tile choice by path. Tile loading is asynchronous, so waitForTiles()
 * has to run before request paths are read or map images are judged.
 */
#include "ui/sites/sites_map_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QToolTip>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <map>

#include "fake_location_service.h"
#include "sites_test_support.h"
#include "support/qt/run_task.h"
#include "ui/sites/name_stats_list.h"
#include "platform/theme/theme_color.h"
#include "ui/components/focus_ring.h"
#include "ui/components/painted_label.h"
#include "ui/maps/tile_map_view.h"
#include "ui/maps/tile_test_server.h"
#include "ui/maps/tile_urls.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/sites/map_layer_toggle.h"
#include "ui/sites/map_picker_screen.h"
#include "ui/sites/site_map_view.h"
#include "ui/sites/site_mini_map.h"
#include "ui/sites/sites_list_view.h"

namespace kb::ui {
namespace {

constexpr double kTol = 1e-9;

class SitesMapScreenTest : public test::SitesTestBase {
protected:
    void SetUp() override
    {
        // The cache is reached through a static call rather than through one view, so tiles kept
        // from an earlier test would be served without a request and the checks on tiles.paths
        // would miss them.
        TileMapView::clearTileCache();
        tiles.useForBothLayers();
    }

    SitesMapScreen& open(std::optional<double> lat = std::nullopt, std::optional<double> lon = std::nullopt)
    {
        // On the first call screen is null and the delete does nothing. On later calls it destroys
        // the previous screen, so any map, coords or card reference taken before a second open()
        // dangles and must be fetched again.
        delete screen;
        screen = host.hold(new SitesMapScreen(annotations, lat, lon, settings));
        host.showAt(QSize(520, 440));
        settle();
        return *screen;
    }

    void waitForTiles(TileMapView& map)
    {
        // Polls for up to five seconds until no request is pending. A timeout fails the test but
        // only returns from this helper, so the caller carries on with its next line. The settle()
        // that follows lets the arrived tiles be painted.
        ASSERT_TRUE(QTest::qWaitFor([&] { return map.requestsInFlight() == 0; }, 5000));
        settle();
    }

    // tiles.paths grows with each request and is shared by all the maps in a test, so a test
    // clears it before checking what one step alone asks for.
    test::TileServer tiles;
    // Null until open() runs, and replaced by each further call.
    SitesMapScreen* screen = nullptr;
};

TEST_F(SitesMapScreenTest, CameraFollowsWhatIsStored)
{
    // Nothing stored: (0, 0) at zoom 2, a focus notwithstanding.
    open(12.5, 45.25);
    // Checked apart from emptiness: coords() must hold a loaded list before it may be
    // dereferenced, and with no dives that list is empty.
    ASSERT_TRUE(screen->coords());
    EXPECT_TRUE(screen->coords()->empty());
    EXPECT_NEAR(screen->map()->camera().centre.lat, 0, kTol);
    EXPECT_NEAR(screen->map()->camera().centre.lon, 0, kTol);
    EXPECT_EQ(screen->map()->camera().zoom, 2);
    waitForTiles(*screen->map());
    test::saveScreenshot(host, QStringLiteral("sites_map_empty"));

    // A single place without a focus is centred at zoom 11.
    dive("d1", local("2024-01-02 09:00"), "Reef", 12.5, 45.25);
    open();
    EXPECT_NEAR(screen->map()->camera().centre.lat, 12.5, kTol);
    EXPECT_NEAR(screen->map()->camera().centre.lon, 45.25, kTol);
    EXPECT_EQ(screen->map()->camera().zoom, 11);

    // With two places stored, the focus decides: the camera sits on it at zoom 14 and does not try
    // to fit both.
    dive("d2", local("2024-02-02 09:00"), "Wreck", -8.27, 115.59);
    open(-8.27, 115.59);
    EXPECT_NEAR(screen->map()->camera().centre.lat, -8.27, kTol);
    EXPECT_EQ(screen->map()->camera().zoom, 14);

    // Several without a focus: all of them inside 48 px of padding.
    open();
    TileMapView& map = *screen->map();
    double fullest = 0;
    for (const auto& coord : *screen->coords()) {
        const QPointF at = map.pointOf({coord.lat, coord.lon});
        EXPECT_GE(at.x(), 48 - 1e-6);
        EXPECT_LE(at.x(), map.width() - 48 + 1e-6);
        EXPECT_GE(at.y(), 48 - 1e-6);
        EXPECT_LE(at.y(), map.height() - 48 + 1e-6);
        // Measures how far the outermost pin reaches from the centre towards the padding, per
        // axis. On a map 520 wide the room is 260 - 48 = 212, so a pin at x = 48 gives 212 / 212 =
        // 1. The bounds above would also pass for a camera zoomed out too far; requiring a maximum
        // of 1 rules that out.
        fullest = std::max({fullest, std::abs(at.x() - map.width() / 2.0) / (map.width() / 2.0 - 48),
                            std::abs(at.y() - map.height() / 2.0) / (map.height() / 2.0 - 48)});
    }
    EXPECT_NEAR(fullest, 1.0, 1e-6); // as close as the padding allows
    waitForTiles(map);
    test::saveScreenshot(host, QStringLiteral("sites_map_fit"));
}

TEST_F(SitesMapScreenTest, PositionsOffTheMapStillGiveTilesOfTheGrid)
{
    // Stored as typed, unchecked.
    dive("d1", local("2024-01-02 09:00"), "Typo", 123, 540);
    open();
    const auto& camera = screen->map()->camera();
    // Latitude 123 is clamped to the limit of the Web Mercator square, and longitude 540 is 180
    // plus a full turn. The sign is ignored because -180 and 180 are the same meridian.
    EXPECT_NEAR(camera.centre.lat, 85.0511287798, 1e-6);
    EXPECT_NEAR(std::abs(camera.centre.lon), 180, 1e-9);
    EXPECT_EQ(camera.zoom, 11);
    waitForTiles(*screen->map());
    ASSERT_FALSE(tiles.paths.empty());
    for (const QString& path : tiles.paths) {
        // Dropping the four characters of ".png" leaves "/z/x/y", whose leading slash yields the
        // empty first part.
        const QStringList parts = path.chopped(4).split(QLatin1Char('/')); // "", z, x, y
        ASSERT_EQ(parts.size(), 4) << path.toStdString();
        // The grid has 2^z tiles per side, 2048 at zoom 11. Longitude 180 works out as column
        // 2048, one past the last column 2047, so columns have to wrap at this edge to stay valid.
        const int count = 1 << parts[1].toInt();
        EXPECT_TRUE(parts[2].toInt() >= 0 && parts[2].toInt() < count) << path.toStdString();
        EXPECT_TRUE(parts[3].toInt() >= 0 && parts[3].toInt() < count) << path.toStdString();
    }
    test::saveScreenshot(host, QStringLiteral("sites_map_clamped"));
}

TEST_F(SitesMapScreenTest, PinsMarkTheFocusAndOpenCards)
{
    // Five dives make four pins: d2 and d3 share both name and position, while d1 lies 0.00001
    // degrees away and keeps its own.
    dive("d1", local("2024-01-02 09:00"), "Reef", 12.5, 45.25);
    dive("d2", local("2024-03-09 09:00"), "Reef", 12.50001, 45.25);
    dive("d3", local("2024-03-09 10:00"), "Reef", 12.50001, 45.25);
    dive("d4", local("2024-04-01 09:00"), " Reef ", 12.6, 45.3);
    dive("d5", local("2024-04-02 09:00"), std::nullopt, 12.4, 45.2);
    // The focus rounds to the first place at five decimals only.
    open(12.500004, 45.250003);
    const auto& coords = *screen->coords();
    ASSERT_EQ(coords.size(), 4u);
    const auto& markers = screen->map()->markers();
    // Markers and coords run in parallel, so index i means the same place in both and in
    // showSiteCard().
    ASSERT_EQ(markers.size(), coords.size());
    int current = 0;
    for (std::size_t i = 0; i < coords.size(); ++i) {
        // The tolerance separates 12.5 from its neighbour at 12.50001, so exactly one pin may
        // carry the larger focus style.
        const bool focus = std::abs(coords[i].lat - 12.5) < 1e-9;
        current += focus ? 1 : 0;
        EXPECT_EQ(markers[i].size, focus ? 44 : 28);
        EXPECT_EQ(markers[i].box, focus ? 44 : 36);
        EXPECT_EQ(markers[i].colour.rgba(), focus ? 0xFFC97B3Au : 0xFF8B3A3Au);
        EXPECT_NEAR(markers[i].position.lat, coords[i].lat, kTol);
    }
    EXPECT_EQ(current, 1);
    // A focus needs both coordinates. With the longitude left out, not even a place on the given
    // latitude is current.
    EXPECT_FALSE(SitesMapScreen(annotations, 12.5, std::nullopt, settings).isCurrent(12.5, 45.25));

    // Tap each pin: the card's name, five-decimal position and, on an exact
    // name match only, the statistics.
    struct Card {
        QString name;
        QString coords;
        QString stats;
    };
    std::vector<Card> cards;
    for (std::size_t i = 0; i < coords.size(); ++i) {
        screen->showSiteCard(i);
        BottomSheet* sheet = screen->siteCard();
        ASSERT_NE(sheet, nullptr) << i;
        // The statistics label is looked up without an assertion because a card may lack it. The
        // null result is recorded as an empty string, which the expected rows use for "no
        // statistics".
        auto* stats = sheet->findChild<PaintedLabel*>("sites-card-stats");
        cards.push_back({sheet->findChild<PaintedLabel*>("sites-card-name")->text(),
                         sheet->findChild<PaintedLabel*>("sites-card-coords")->text(),
                         stats ? stats->text() : QString()});
        if (i == 0) {
            waitForTiles(*screen->map());
            test::saveScreenshot(host, QStringLiteral("sites_map_focus"));
            test::saveScreenshot(*sheet, QStringLiteral("sites_map_card"));
        }
        // The texts were copied into cards above, so the sheet can be closed before the next one
        // is opened.
        sheet->reject();
        settle();
    }
    // A tap on a pin opens its card.
    const auto lone = std::find_if(coords.begin(), coords.end(), [](const auto& c) { return c.lat > 12.55; });
    ASSERT_NE(lone, coords.end());
    QTest::mouseClick(screen->map(), Qt::LeftButton, {}, screen->map()->pointOf({lone->lat, lone->lon}).toPoint());
    ASSERT_NE(screen->siteCard(), nullptr);
    EXPECT_EQ(screen->siteCard()->findChild<PaintedLabel*>("sites-card-name")->text(), " Reef ");
    screen->siteCard()->reject();

    // Sorting by position makes the comparison independent of the order in which coords() lists
    // the places. Comparing as text is enough because all the latitudes have the same number of
    // digits.
    std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) { return a.coords < b.coords; });
    // The statistics go by trimmed name, so d1 to d4 add up to 4 dives for Reef. The card looks
    // them up by the untrimmed name, so " Reef " finds nothing and shows none.
    const std::vector<std::array<QString, 3>> expected = {
        {"Unnamed site, dive #5", "12.40000, 45.20000", "1 dive · 2024-04-02"},
        // " Reef " counts with Reef in the statistics (names are trimmed there).
        {"Reef", "12.50000, 45.25000", "4 dives · 2024-01-02 → 2024-04-01"},
        {"Reef", "12.50001, 45.25000", "4 dives · 2024-01-02 → 2024-04-01"},
        {" Reef ", "12.60000, 45.30000", ""},
    };
    ASSERT_EQ(cards.size(), expected.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].name, expected[i][0]) << i;
        EXPECT_EQ(cards[i].coords, expected[i][1]) << i;
        EXPECT_EQ(cards[i].stats, expected[i][2]) << i;
    }
}

// The map and the list tell the same story: a pin without a site name is
// called after every dive that put it there, numbered as the dive list
// numbers them, on the map, on its card (with their count and dates) and in
// the sites list, which lists it; a named site without a position says in
// the list why it has no pin.
TEST_F(SitesMapScreenTest, UnnamedPinsAreNamedByTheirDivesAndSitesWithoutAPositionSaySo)
{
    dive("d1", local("2024-01-02 09:00"), "Reef", 12.5, 45.25);
    dive("d2", local("2024-01-03 09:00"), "Blue Hole");
    dive("d3", local("2024-01-04 09:00"), std::nullopt, 12.4, 45.2);
    dive("d4", local("2024-01-05 09:00"), std::nullopt, 12.6, 45.3);
    dive("d5", local("2024-01-06 09:00"), "  ", 12.7, 45.4); // a blank name is no name
    dive("d6", local("2024-01-07 09:00"), std::nullopt, 12.4, 45.2); // back at d3's place
    // The diver numbered d4 themselves; the dives after it count on.
    auto numbered = *annotations.get("d4");
    numbered.userDiveNumber = 40;
    annotations.upsert(numbered);
    open();
    waitForTiles(*screen->map());

    std::map<QString, QString> named; // position -> name and statistics on pin and card
    const auto& coords = *screen->coords();
    // Six dives give four pins: d2 has no position, and d3 and d6 share one.
    ASSERT_EQ(coords.size(), 4u);
    for (std::size_t i = 0; i < coords.size(); ++i) {
        screen->showSiteCard(i);
        const QString name = screen->siteCard()->findChild<PaintedLabel*>("sites-card-name")->text();
        // The pin's label must equal the card's title, so the two cannot drift apart in wording.
        EXPECT_EQ(screen->map()->markers()[i].label, name);
        const auto* stats = screen->siteCard()->findChild<PaintedLabel*>("sites-card-stats");
        named[screen->siteCard()->findChild<PaintedLabel*>("sites-card-coords")->text()] =
            name + QStringLiteral(" | ") + (stats ? stats->text() : QString());
        if (coords[i].diveId == "d6")
            test::saveScreenshot(*screen->siteCard(), QStringLiteral("sites_map_unnamed_pin_card"));
        screen->siteCard()->reject();
        settle();
    }
    EXPECT_EQ(named, (std::map<QString, QString>{
                         {"12.40000, 45.20000", "Unnamed site, dives #3 and #42 | 2 dives · 2024-01-04 → 2024-01-07"},
                         {"12.50000, 45.25000", "Reef | 1 dive · 2024-01-02"},
                         {"12.60000, 45.30000", "Unnamed site, dive #40 | 1 dive · 2024-01-05"},
                         {"12.70000, 45.40000", "Unnamed site, dive #41 | 1 dive · 2024-01-06"}}));
    test::saveScreenshot(host, QStringLiteral("sites_map_unnamed_and_unpositioned"));

    // Hovering a pin names it too.
    TileMapView* map = screen->map();
    const QPoint pin = map->pointOf({12.6, 45.3}).toPoint();
    // The tooltip event is sent directly instead of waiting for a real hover. sendEvent() returns
    // after the event has been handled, so the text can be read at once.
    QHelpEvent hover(QEvent::ToolTip, pin, map->mapToGlobal(pin));
    QApplication::sendEvent(map, &hover);
    EXPECT_EQ(QToolTip::text(), "Unnamed site, dive #40");
    QToolTip::hideText();

    screen->findChild<QToolButton*>("sites-map-list-mode")->click();
    settle();
    // The list fills after the click, so the test waits for its five rows: Reef, Blue Hole and the
    // three unnamed places.
    ASSERT_TRUE(test::spinUntil([&] { return screen->listView()->list().model().rowCount() == 5; }));
    auto& model = screen->listView()->list().model();
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i)
        rows << model.data(model.index(i), Qt::DisplayRole).toString() + QStringLiteral(" | ") +
                model.data(model.index(i), NameStatsModel::SubtitleRole).toString();
    // The place with two dives comes first, then those with one dive in name order. Only Blue
    // Hole, which has no position, carries the extra note.
    EXPECT_EQ(rows, (QStringList{"Unnamed site, dives #3 and #42 | 2 dives · 2024-01-04 → 2024-01-07",
                                 "Blue Hole | 1 dive · 2024-01-03 · No position", "Reef | 1 dive · 2024-01-02",
                                 "Unnamed site, dive #40 | 1 dive · 2024-01-05",
                                 "Unnamed site, dive #41 | 1 dive · 2024-01-06"}));
    // A place without a name has no name to rename or remove.
    EXPECT_EQ(screen->listView()->list().menuFor(0), nullptr);
    EXPECT_NE(screen->listView()->list().menuFor(1), nullptr);
    test::saveScreenshot(host, QStringLiteral("sites_list_unpositioned"));
}

// The card closes from its own close control and on a press outside it,
// not only with Esc.
TEST_F(SitesMapScreenTest, TheSiteCardClosesFromItsButtonAndOnAPressOutside)
{
    dive("d1", local("2024-01-02 09:00"), "Reef", 12.5, 45.25);
    dive("d2", local("2024-02-02 09:00"), "Wall", 12.6, 45.3);
    open();
    screen->showSiteCard(0);
    // QPointer turns null when the sheet is deleted, so the checks after closing can accept either
    // a deleted or a merely hidden card without touching freed memory.
    QPointer<BottomSheet> card = screen->siteCard();
    ASSERT_TRUE(card);
    settle();
    auto* close = card->findChild<QToolButton*>(QStringLiteral("sites-card-close"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->toolTip(), "Close");
    EXPECT_TRUE(close->isVisible());
    test::saveScreenshot(*card, QStringLiteral("sites_map_card_close"));
    QTest::mouseClick(close, Qt::LeftButton);
    settle();
    EXPECT_TRUE(!card || !card->isVisible());

    // A press inside the card keeps it; one on the map closes it.
    screen->showSiteCard(1);
    card = screen->siteCard();
    ASSERT_TRUE(card);
    settle();
    QTest::mouseClick(card->findChild<PaintedLabel*>("sites-card-name"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    // The corner 4 px from both edges holds no pin, since the camera keeps pins at least 48 px
    // inside. A press on a pin would open another card and blur the result.
    QTest::mouseClick(screen->map(), Qt::LeftButton, {}, QPoint(4, screen->map()->height() - 4));
    settle();
    EXPECT_TRUE(!card || !card->isVisible());
}

// The layer toggle stands on the map's light ground: its ring is worn in
// the map's dark ink, plain against the ground round it (the theme's light
// text colour would all but vanish there).
TEST_F(SitesMapScreenTest, TheTogglesRingStandsOutFromTheMapUnderIt)
{
    dive("d1", local("2024-01-02 09:00"), "Reef", 12.5, 45.25);
    open();
    waitForTiles(*screen->map());
    FocusRing rule;
    MapLayerToggle* toggle = screen->layerToggle();
    // Focus is given with the Tab reason, as keyboard navigation would give it, and the next
    // assertion makes sure the ring is on the toggle before its pixels are read.
    toggle->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(rule.ringed(), toggle);
    const QImage shot = test::saveScreenshot(host, QStringLiteral("sites_map_toggle_ringed"));
    // The box is mapped into the host's coordinates because the image shows the whole host.
    const QRect box(toggle->mapTo(&host, QPoint(0, 0)), toggle->size());
    // Distance from the toggle's edge to the middle of the ring's stroke: the gap plus half the
    // stroke width. The ground sample is taken 6 px further out, at the same height.
    constexpr int out = FocusRingOverlay::kGap + FocusRingOverlay::kWidth / 2;
    const QColor ring = shot.pixelColor(box.left() - out, box.center().y());
    const QColor ground = shot.pixelColor(box.left() - out - 6, box.center().y());
    const auto colour = [](const QColor& c) { return ThemeColor::fromRgb(c.rgb() & 0xFFFFFF); };
    // A ratio of 3:1 is the usual accessibility minimum for interface parts that are not text.
    EXPECT_GE(contrastRatio(colour(ring), colour(ground)), 3.0)
        << "ring " << ring.name().toStdString() << " on " << ground.name().toStdString();
}

TEST_F(SitesMapScreenTest, TheToggleSwitchesEveryMapAndIsKept)
{
    // At (0, 0) the centre lies on the corner where four tiles meet, which makes the expected tile
    // numbers easy to derive.
    dive("d1", local("2024-01-02 09:00"), "Reef", 0, 0);
    open();
    // This second view has no parent and is deleted at the end of the test. It shares nothing with
    // the screen but settings, so a layer change seen here must have travelled through them.
    auto* siteMap = new SiteMapView(0, 0, settings, std::string("Reef"), [] {});
    siteMap->resize(360, 220);
    siteMap->show();
    waitForTiles(*screen->map());
    waitForTiles(*siteMap->miniMap());
    // The still 360 x 220 map at (0, 0), zoom 11 asks exactly the four
    // middle tiles.
    std::set<QString> standard(tiles.paths.begin(), tiles.paths.end());
    for (const char* path : {"/11/1023/1023.png", "/11/1023/1024.png", "/11/1024/1023.png", "/11/1024/1024.png"})
        EXPECT_TRUE(standard.count(QString::fromLatin1(path))) << path;
    EXPECT_EQ(siteMap->caption(), "0.0000, 0.0000");
    test::saveScreenshot(*siteMap, QStringLiteral("site_map_view_standard"));

    // Forgets the standard requests, so that each path seen after the click must be a satellite
    // one.
    tiles.paths.clear();
    screen->layerToggle()->click();
    EXPECT_EQ(settings.mapLayerStyle(), model::MapLayerStyle::satellite);
    // The choice is written to the store at once, not only held in memory.
    EXPECT_EQ(store.getString(QStringLiteral("map_layer_style")), QStringLiteral("satellite"));
    EXPECT_EQ(siteMap->layerToggle()->layerStyle(), model::MapLayerStyle::satellite);
    EXPECT_EQ(siteMap->miniMap()->urlTemplate(), satelliteTileUrlTemplate());
    EXPECT_EQ(screen->map()->urlTemplate(), satelliteTileUrlTemplate());
    waitForTiles(*screen->map());
    waitForTiles(*siteMap->miniMap());
    ASSERT_FALSE(tiles.paths.empty());
    for (const QString& path : tiles.paths)
        EXPECT_TRUE(path.startsWith("/ArcGIS/rest/services/World_Imagery/MapServer/tile/11/")) << path.toStdString();
    // Row before column: the middle rows and columns are both 1023 and 1024,
    // so one off-centre tile tells them apart.
    TileMapView probe;
    // At zoom 3 there are 8 tiles per side. Longitude 100 gives (100 + 180) / 360 * 8 = 6.2,
    // column 6, and latitude 10 falls in row 3. A 64 px view stays inside that one tile, so the
    // satellite path ends in 3/3/6 and the standard one is /3/6/3.png.
    probe.resize(64, 64);
    probe.setUrlTemplate(satelliteTileUrlTemplate());
    probe.moveCamera({10, 100}, 3);
    probe.show();
    waitForTiles(probe);
    probe.setUrlTemplate(standardTileUrlTemplate());
    waitForTiles(probe);
    EXPECT_NE(std::find(tiles.paths.begin(), tiles.paths.end(),
                        "/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/3/6"),
              tiles.paths.end());
    EXPECT_NE(std::find(tiles.paths.begin(), tiles.paths.end(), "/3/6/3.png"), tiles.paths.end());
    test::saveScreenshot(host, QStringLiteral("sites_map_satellite"));
    test::saveScreenshot(*siteMap, QStringLiteral("site_map_view_satellite"));

    // The picker keeps to the standard tiles.
    tiles.paths.clear();
    // The satellite style is still in force here, and the picker is not handed the settings. Its
    // requests must therefore be standard paths, at its own zoom of 13.
    MapPickerScreen picker(0.5, 0.5);
    picker.resize(400, 500);
    picker.show();
    waitForTiles(*picker.map());
    ASSERT_FALSE(tiles.paths.empty());
    for (const QString& path : tiles.paths)
        EXPECT_TRUE(path.startsWith("/13/") && path.endsWith(".png")) << path.toStdString();

    // Kept for the next start.
    PreferencesStore reopened(QString::fromStdString(dir.file("prefs.json").string()));
    // A second store and notifier read the same file, which shows that the choice survives without
    // the objects that wrote it.
    SettingsNotifier restarted(reopened);
    restarted.load();
    EXPECT_EQ(restarted.mapLayerStyle(), model::MapLayerStyle::satellite);
    delete siteMap;
}

TEST_F(SitesMapScreenTest, ListModeHoldsItsOwnListWhileShown)
{
    dive("d1", local("2024-01-02 09:00"), "Reef", 1, 2);
    open();
    auto* toList = screen->findChild<QToolButton*>("sites-map-list-mode");
    auto* toMap = screen->findChild<QToolButton*>("sites-map-map-mode");
    EXPECT_EQ(toList->toolTip(), "List view");
    EXPECT_EQ(toMap->toolTip(), "Map view");
    // Each mode shows only the button that leads to the other, so the visible button also tells
    // which mode is on.
    toList->click();
    settle();
    ASSERT_NE(screen->listView(), nullptr);
    EXPECT_TRUE(screen->listView()->isVisible());
    EXPECT_TRUE(toMap->isVisible());
    EXPECT_FALSE(toList->isVisible());
    EXPECT_EQ(screen->listView()->list().model().rowCount(), 1);
    test::saveScreenshot(host, QStringLiteral("sites_map_list_mode"));
    toMap->click();
    // Checked without settle(): listView() must be null as soon as the click returns, so a pointer
    // to the list must not be kept across a change of mode.
    EXPECT_EQ(screen->listView(), nullptr);
    EXPECT_TRUE(screen->map()->isVisible());
}

} // namespace
} // namespace kb::ui
