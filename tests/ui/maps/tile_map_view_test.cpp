/*
 * Exercises the map's coordinate arithmetic, its tile URL templates and the TileMapView widget,
 * from the pure functions up to real requests and input events. The widget tests point a view at a
 * loopback TileServer, which logs each path it is asked for, so tile loading is judged by what
 * reached the server. Views share one tile cache, which the fixture empties before each test;
 * without that, an earlier test's tiles would hide requests. Requests and repaints need the Qt
 * event loop, so checks that nothing more happens run it for a fixed time first.
 */
#include "ui/maps/tile_map_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <set>

#include "tile_test_server.h"
#include "support/qt/screenshot.h"
#include "ui/maps/tile_urls.h"
#include "ui/maps/web_mercator.h"

namespace kb::ui {
namespace {

using mercator::LatLon;
using mercator::TileIndex;

TEST(WebMercatorTest, TilesUnderPlacesAndViews)
{
    // TileIndex is zoom, column, row. Zoom 3 has 8 columns: (100 + 180) / 360 * 8 = 6.2 gives
    // column 6, and latitude 10 falls at 3.8 rows from the top, giving row 3.
    EXPECT_EQ(mercator::tileAt({10, 100}, 3), (TileIndex{3, 6, 3}));
    EXPECT_EQ(mercator::tileAt({0, 0}, 0), (TileIndex{0, 0, 0}));
    // A 360 x 220 view at (0, 0), zoom 11, straddles the four middle tiles.
    std::set<std::pair<int, int>> tiles;
    // The centre lies on the corner shared by columns and rows 1023 and 1024. Half the view is 180
    // x 110 pixels, less than one 256 pixel tile, so it reaches just one tile each way. A set is
    // used so that the order of the tiles doesn't matter.
    for (const auto& tile : mercator::visibleTiles({0, 0}, 11, QSizeF(360, 220)))
        tiles.insert({tile.x, tile.y});
    EXPECT_EQ(tiles, (std::set<std::pair<int, int>>{{1023, 1023}, {1023, 1024}, {1024, 1023}, {1024, 1024}}));

    // Round trip and the values a typed or synced coordinate may hold.
    const auto back = mercator::unproject(mercator::project({-45.6789, 170.25}, 14), 14);
    EXPECT_NEAR(back.lat, -45.6789, 1e-9);
    EXPECT_NEAR(back.lon, 170.25, 1e-9);
    // Latitude 123 is held at the northern edge, row 0. Longitude 540 folds to the date line,
    // which counts as the western edge, column 0, and not as a column 32 that doesn't exist.
    EXPECT_EQ(mercator::tileAt({123, 540}, 5), (TileIndex{5, 0, 0})); // 540° is the date line
    // A longitude that is not a number is taken as 0, the middle column 16 of 32; the huge
    // negative latitude stops at the last row, 31.
    EXPECT_EQ(mercator::tileAt({-1e300, std::nan("")}, 5), (TileIndex{5, 16, 31}));
    EXPECT_EQ(mercator::clampZoom(40), 19);
    EXPECT_EQ(mercator::wrapLongitude(190), -170);
}

TEST(WebMercatorTest, FitBounds)
{
    // No places give no camera at all, so callers must test the result before using it.
    EXPECT_FALSE(mercator::fitBounds({}, QSizeF(400, 300), 48));
    // One place repeated has no extent: the closest zoom.
    const auto same = mercator::fitBounds({{12.5, 45}, {12.5, 45}}, QSizeF(400, 300), 48);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->zoom, mercator::kMaxZoom);
    const auto two = mercator::fitBounds({{-10, -20}, {10, 20}}, QSizeF(400, 300), 48);
    ASSERT_TRUE(two);
    EXPECT_NEAR(two->centre.lat, 0, 1e-9);
    EXPECT_NEAR(two->centre.lon, 0, 1e-9);
    // The two corners land inside the padding.
    const QPointF a = mercator::project({10, -20}, two->zoom) - mercator::project(two->centre, two->zoom);
    EXPECT_LE(std::abs(a.x()), 200 - 48 + 1e-6);
    EXPECT_LE(std::abs(a.y()), 150 - 48 + 1e-6);
    // The fit is exact on the tighter axis, so the zoom is fractional. Here width decides: 20
    // degrees of longitude must fill 200 - 48 = 152 pixels, which gives a zoom near 3.42, while
    // the height keeps room to spare.
    EXPECT_NEAR(std::max(std::abs(a.x()) / (200 - 48), std::abs(a.y()) / (150 - 48)), 1.0, 1e-9);
}

TEST(TileUrlsTest, TemplatesAndAllowedServers)
{
    // One base ends in a slash and the other doesn't; both must give URLs with a single slash at
    // the join. The environment is read again at each call, which is why changing it mid-test
    // works.
    qputenv("KEELBRIGHT_TILES_URL", "https://tiles.example/");
    qputenv("KEELBRIGHT_SATELLITE_TILES_URL", "https://imagery.example");
    EXPECT_EQ(tileUrl(*standardTileUrlTemplate(), {3, 6, 3}), "https://tiles.example/3/6/3.png");
    // The imagery path puts the row before the column, so tile 3, 6, 3 ends in 3/3/6 where the
    // standard one ends in 3/6/3.
    EXPECT_EQ(tileUrl(*tileUrlTemplate(model::MapLayerStyle::satellite), {3, 6, 3}),
              "https://imagery.example/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/3/6");
    for (const char* refused : {"http://tiles.example", "file:///etc", "ftp://x.example", "not a url"}) {
        qputenv("KEELBRIGHT_TILES_URL", refused);
        EXPECT_FALSE(standardTileUrlTemplate()) << refused;
    }
    // Plain http is refused for a named host above but accepted for the loopback address, which
    // the test server depends on.
    qputenv("KEELBRIGHT_TILES_URL", "http://127.0.0.1:8080");
    EXPECT_TRUE(standardTileUrlTemplate());
    qunsetenv("KEELBRIGHT_TILES_URL");
    qunsetenv("KEELBRIGHT_SATELLITE_TILES_URL");
    EXPECT_FALSE(standardTileUrlTemplate()); // the build sets none
}

// Each test gets its own server with an empty log, so counts of paths start from zero.
class TileMapViewTest : public testing::Test {
protected:
    void SetUp() override { TileMapView::clearTileCache(); }

    test::TileServer tiles;
};

TEST_F(TileMapViewTest, AStillMapAsksExactlyTheTilesInView)
{
    TileMapView view;
    view.setStill(true);
    view.resize(360, 220);
    view.setUrlTemplate(tiles.base() + QStringLiteral("/{z}/{x}/{y}.png"));
    view.moveCamera({0, 0}, 11);
    view.show();
    ASSERT_TRUE(tiles.server.waitForRequests(4));
    // The wait above ends at the fourth request; this pause gives a fifth one time to show itself.
    QTest::qWait(50);
    // Requests run side by side and may arrive in any order, so a sorted copy is compared.
    std::vector<QString> paths = tiles.paths;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(
        paths,
        (std::vector<QString>{"/11/1023/1023.png", "/11/1023/1024.png", "/11/1024/1023.png", "/11/1024/1024.png"}));
    // The log of user agents is a set, so size 1 means that all the requests sent the same header.
    EXPECT_EQ(tiles.userAgents.size(), 1u);
    EXPECT_TRUE(tiles.userAgents.begin()->startsWith("Keelbright/"));
    // The answers must be in before the second view opens, or it would find tiles still missing
    // from the cache.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.requestsInFlight() == 0; }, 30000));
    (void)test::saveScreenshot(view, QStringLiteral("tile_map_still"));

    // Cached: a second view asks nothing.
    TileMapView again;
    again.resize(360, 220);
    again.setUrlTemplate(tiles.base() + QStringLiteral("/{z}/{x}/{y}.png"));
    again.moveCamera({0, 0}, 11);
    again.show();
    QTest::qWait(100);
    EXPECT_EQ(tiles.paths.size(), 4u);
}

TEST_F(TileMapViewTest, NoMoreThanSixRequestsAndNoRetryOfAFailedTileUntilTheViewChanges)
{
    // Set before the view is shown, so no request finishes and frees its place. A 1200 x 900 view
    // needs at least 5 x 4 tiles, well over the limit of six.
    tiles.hang = true;
    TileMapView view;
    view.resize(1200, 900);
    view.setUrlTemplate(tiles.base() + QStringLiteral("/{z}/{x}/{y}.png"));
    view.moveCamera({47, 8}, 12);
    view.show();
    ASSERT_TRUE(tiles.server.waitForRequests(6));
    QTest::qWait(100);
    EXPECT_EQ(tiles.paths.size(), 6u);
    EXPECT_EQ(view.requestsInFlight(), TileMapView::kMaxRequests);

    // Panned far away: the old requests are cancelled, new ones take their place.
    tiles.hang = false;
    view.moveCamera({-33, 151}, 12);
    // The server reads hang as each request arrives, so the first six stay unanswered even now.
    // They have to be cancelled for the count to reach zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.requestsInFlight() == 0; }, 30000));
    // The first six entries are the requests from before the pan; those after it belong to the new
    // place.
    for (std::size_t i = 6; i < tiles.paths.size(); ++i)
        EXPECT_TRUE(tiles.paths[i].startsWith("/12/")) << tiles.paths[i].toStdString();

    TileMapView missing;
    missing.resize(256, 256);
    missing.setUrlTemplate(tiles.base() + QStringLiteral("/missing/{z}/{x}/{y}.png"));
    missing.moveCamera({0, 0}, 1);
    missing.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return missing.requestsInFlight() == 0; }, 30000));
    const std::size_t asked = tiles.paths.size();
    // update() only schedules a repaint; the wait below lets it run.
    missing.update();
    QTest::qWait(100);
    EXPECT_EQ(tiles.paths.size(), asked); // a repaint asks nothing again
    (void)test::saveScreenshot(missing, QStringLiteral("tile_map_failed_tiles"));
}

TEST_F(TileMapViewTest, PinLabelsAreWrittenWhereTheyCoverNoOtherLabel)
{
    TileMapView view;
    view.resize(400, 300);
    view.moveCamera({0, 0}, 2);
    const QColor pin(0xFF8B3A3A);
    // At zoom 2 the world is 1024 pixels wide, so half a degree is about 1.4 pixels and the second
    // label would cover the first. The earlier marker in the list keeps its label.
    view.setMarkers({MapMarker{{0, 0}, 28, pin, 36, QStringLiteral("Unnamed site, dive #4")},
                     MapMarker{{0.5, 0.5}, 28, pin, 36, QStringLiteral("Next door")}, // on top of the first
                     MapMarker{{40, 60}, 28, pin, 36, QString()},
                     MapMarker{{-40, -60}, 28, pin, 36, QStringLiteral("Reef")}});
    EXPECT_TRUE(view.labelBoxes().empty()) << "labels are asked for";
    view.setShowLabels(true);
    view.show();
    std::vector<std::pair<int, QString>> written;
    for (const auto& label : view.labelBoxes()) {
        written.emplace_back(label.marker, label.text);
        // Under its own pin.
        const QPointF at = view.pointOf(view.markers()[static_cast<std::size_t>(label.marker)].position);
        EXPECT_GT(label.box.top(), at.y());
        EXPECT_NEAR(label.box.center().x(), at.x(), 1);
    }
    // Marker 1 loses its label to marker 0, and marker 2 has no text to write. The numbers are
    // indexes into markers(), so gaps are normal.
    EXPECT_EQ(written, (std::vector<std::pair<int, QString>>{{0, "Unnamed site, dive #4"}, {3, "Reef"}}));
    (void)test::saveScreenshot(view, QStringLiteral("tile_map_pin_labels"));
}

TEST_F(TileMapViewTest, TapsOnPinsAndOnTheMap)
{
    TileMapView view;
    view.resize(400, 300);
    view.moveCamera({0, 0}, 2);
    view.setMarkers({MapMarker{{0, 0}, 44, QColor(0xFFC97B3A), 44}, MapMarker{{40, 60}, 28, QColor(0xFF8B3A3A), 36}});
    view.show();
    QSignalSpy markers(&view, &TileMapView::markerTapped);
    QSignalSpy taps(&view, &TileMapView::mapTapped);
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.pointOf({40, 60}).toPoint());
    // Stops the test if no signal came, since at(0) on an empty spy is out of range.
    ASSERT_EQ(markers.size(), 1);
    EXPECT_EQ(markers.at(0).at(0).toInt(), 1);
    const QPoint empty(30, 270);
    QTest::mouseClick(&view, Qt::LeftButton, {}, empty);
    ASSERT_EQ(taps.size(), 1);
    // The tap reports latitude, then longitude, of the clicked pixel, exactly as positionAt gives
    // them.
    const auto expected = view.positionAt(empty);
    EXPECT_DOUBLE_EQ(taps.at(0).at(0).toDouble(), expected.lat);
    EXPECT_DOUBLE_EQ(taps.at(0).at(1).toDouble(), expected.lon);
    (void)test::saveScreenshot(view, QStringLiteral("tile_map_pins_without_tiles"));

    // A still map takes no drag.
    view.setStill(true);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(&view, QPoint(260, 150));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(260, 150));
    // A drag of 60 pixels at zoom 2 would have moved the centre by about 21 degrees.
    EXPECT_NEAR(view.camera().centre.lon, 0, 1e-9);
}

// The keyboard does what the pointer does, at the middle of the map: arrows
// pan, + and - zoom a wheel notch, Page Down / Page Up bring the pins to the
// middle in reading order, and Enter taps the middle.
TEST_F(TileMapViewTest, TheKeysPanZoomAndTapTheMiddle)
{
    TileMapView view;
    view.resize(400, 300);
    view.moveCamera({0, 0}, 2);
    // The pins are listed out of reading order on purpose, so that stepping by list index would
    // fail the check below.
    view.setMarkers({MapMarker{{-30, 10}, 28, QColor(0xFF8B3A3A), 36, QStringLiteral("South")},
                     MapMarker{{40, 60}, 28, QColor(0xFF8B3A3A), 36, QStringLiteral("North")},
                     MapMarker{{40, -60}, 28, QColor(0xFF8B3A3A), 36, QStringLiteral("North-west")}});
    view.setShowLabels(true);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
    // The window handed it the focus on showing: reach it afresh, as Tab does.
    view.clearFocus();
    EXPECT_FALSE(view.showsKeyboardAim());
    view.setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(view.showsKeyboardAim());
    QSignalSpy markers(&view, &TileMapView::markerTapped);
    QSignalSpy taps(&view, &TileMapView::mapTapped);

    // Arrows pan by a fifth of the side: the middle moves that far.
    const QPointF before = mercator::project(view.camera().centre, 2);
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Down);
    const QPointF moved = mercator::project(view.camera().centre, 2) - before;
    // A fifth of 400 is 80 and a fifth of 300 is 60. Projected y grows southwards, so Down is
    // positive.
    EXPECT_NEAR(moved.x(), 80, 1e-6);
    EXPECT_NEAR(moved.y(), 60, 1e-6);
    QTest::keyClick(&view, Qt::Key_Plus);
    // One press is half a zoom level, and two minus presses from 2.5 lead to 1.5.
    EXPECT_DOUBLE_EQ(view.camera().zoom, 2.5);
    QTest::keyClick(&view, Qt::Key_Minus);
    QTest::keyClick(&view, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(view.camera().zoom, 1.5);

    // Enter on an empty middle taps the place there.
    const auto middle = view.positionAt(QPointF(200, 150));
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(taps.size(), 1);
    EXPECT_DOUBLE_EQ(taps.at(0).at(0).toDouble(), middle.lat);
    EXPECT_DOUBLE_EQ(taps.at(0).at(1).toDouble(), middle.lon);
    EXPECT_TRUE(markers.isEmpty());

    // The pins come to the middle top to bottom, west to east, round again.
    std::vector<int> opened;
    // Four steps over three pins prove the wrap. Odd rounds use Space and even ones the keypad
    // Enter, which Qt reports as a different key from Return.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(&view, Qt::Key_PageDown);
        QTest::keyClick(&view, i % 2 ? Qt::Key_Space : Qt::Key_Enter, i % 2 ? Qt::KeyboardModifiers{} : Qt::KeypadModifier);
        ASSERT_EQ(markers.size(), i + 1);
        opened.push_back(markers.last().at(0).toInt());
    }
    EXPECT_EQ(opened, (std::vector<int>{2, 1, 0, 2}));
    (void)test::saveScreenshot(view, QStringLiteral("tile_map_keyboard_aim_on_pin"));
    QTest::keyClick(&view, Qt::Key_PageUp);
    QTest::keyClick(&view, Qt::Key_Return);
    // The last pin opened was 2, the first in reading order, so stepping back wraps round to 0.
    EXPECT_EQ(markers.last().at(0).toInt(), 0);
    EXPECT_EQ(taps.size(), 1);

    // A click takes the focus without the cross; a key brings it back.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 270));
    EXPECT_FALSE(view.showsKeyboardAim());
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_TRUE(view.showsKeyboardAim());

    // A still preview is no stop and takes no keys.
    view.setStill(true);
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
    const auto still = view.camera().centre;
    // keyClick delivers to the widget itself, focused or not, so this tests that the view ignores
    // the key and not merely that it can't be reached by Tab.
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(view.camera().centre.lon, still.lon);
    EXPECT_EQ(taps.size(), 2); // the click above
}

} // namespace
} // namespace kb::ui
