/*
 * Drives the site form and the map picker with key presses and clicks, then compares what the
 * fields and labels show with what the notifier holds and what the database stores. Typed text
 * goes from a field through the form into the notifier, and a save asked of the notifier takes it
 * to the database. A test loads its dive into the notifier before opening the form, because the
 * form fills its fields once. Location answers come through one shared service pointer, aimed at a
 * fake or at a service reading an NMEA file, and cleared after each test.
 */
#include "ui/sites/site_form_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QLineEdit>
#include <QNmeaPositionInfoSource>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "data/db/dao/equipment_dao.h"
#include "fake_location_service.h"
#include "sites_test_support.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/maps/tile_map_view.h"
#include "ui/shell/message_bar.h"
#include "ui/sites/map_picker_screen.h"

namespace kb::ui {
namespace {

/// "$GPRMC" with its checksum, for a fix at `lat`, `lon` (degrees).
QByteArray rmcSentence(double lat, double lon, const char* time)
{
    // NMEA writes whole degrees and minutes run together, with the sign as a letter. For
    // -8.2745678 the whole part is 8 and the minutes are 0.2745678 * 60 = 16.474068, giving
    // "0816.474068,S". Six decimals of a minute are about 0.00000002 of a degree, well inside the
    // 1e-7 the location test allows.
    const auto part = [](double degrees, int width, char positive, char negative) {
        const double value = std::abs(degrees);
        const int whole = static_cast<int>(value);
        const double minutes = (value - whole) * 60;
        return QStringLiteral("%1%2,%3")
            .arg(whole, width, 10, QLatin1Char('0'))
            .arg(minutes, 9, 'f', 6, QLatin1Char('0'))
            .arg(QLatin1Char(degrees < 0 ? negative : positive));
    };
    const QByteArray body = QStringLiteral("GPRMC,%1,A,%2,%3,0.0,0.0,150326,,,A")
                                .arg(QString::fromLatin1(time), part(lat, 2, 'N', 'S'), part(lon, 3, 'E', 'W'))
                                .toLatin1();
    // The checksum is the XOR of the characters between "$" and "*", so it is taken over the body
    // before those are added.
    quint8 sum = 0;
    for (char c : body)
        sum ^= static_cast<quint8>(c);
    // The checksum takes two hex digits: a sum of 10 prints as "A" and is padded to "0A".
    return "$" + body + "*" + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

// Fixture with three stored dives, the last of them loaded in a notifier. The destructor also
// serves tests that open no form or delete it themselves, as deleting a null pointer does nothing.
class SiteFormViewTest : public test::SitesTestBase {
protected:
    // The view before the holder it listens to, as the detail screen does:
    // the window of the base class would otherwise outlive the holder, and
    // the view's destructor would disconnect from a destroyed object.
    ~SiteFormViewTest() override { delete form; }

    void SetUp() override
    {
        TileMapView::clearTileCache();
        // d1 alone has a position. d3, the dive loaded by default, has none, so a position held
        // back on it falls back to an empty one.
        dive("d1", local("2024-01-02 09:00"), "Blue Hole", 17.31583, -87.53472);
        dive("d2", local("2024-01-03 09:00"), "Blue Lagoon");
        dive("d3", local("2024-01-04 09:00"), "Reef");
        notifier.load("d3");
    }

    // Builds the form on whichever dive the notifier holds at this moment. A test that wants
    // another dive than d3 calls notifier.load() first.
    SiteFormView& open()
    {
        form = host.hold(new SiteFormView(notifier, annotations, [this] { ++picks; }));
        host.showAt(QSize(440, 260));
        settle();
        return *form;
    }

    QLineEdit* field(const char* name) { return form->findChild<QLineEdit*>(QString::fromLatin1(name)); }

    // Uses key events because setText() would not emit textEdited, and because the form then meets
    // each value on the way: "200" passes through "2" and "20". The Backspace is a step of its own
    // so that an empty text still clears the field.
    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    /// Uses the platform service over an NMEA file holding one fix.
    std::unique_ptr<QtLocationService> nmeaLocation(double lat, double lon)
    {
        // Two sentences carry the same position one second apart. Simulation mode replays them by
        // their time stamps, so the answer is the same whichever of them is used.
        const std::string path = dir.file("fix.nmea").string();
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rmcSentence(lat, lon, "101500.00"));
        file.write(rmcSentence(lat, lon, "101501.00"));
        file.close();
        // The path is captured by value, as the factory outlives this function. The file belongs
        // to the source and the source to the parent it is given, so they are destroyed together.
        auto service = std::make_unique<QtLocationService>([path](QObject* parent) {
            auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
            auto* device = new QFile(QString::fromStdString(path), source);
            (void)device->open(QIODevice::ReadOnly);
            source->setDevice(device);
            return source;
        });
        // The instance is a plain pointer, so the caller has to keep the returned service for as
        // long as the form may ask it.
        LocationService::setInstance(service.get());
        return service;
    }

    // Gives an empty string when no bar is shown, so comparing with "" means that nothing was
    // said. The cast is needed because this method is const and current() takes a widget it may
    // change.
    QString message() const
    {
        MessageBar* bar = MessageBar::current(const_cast<test::ThemedHost*>(&host));
        return bar ? bar->text() : QString();
    }

    // Runs before the fixture's destructor, so the instance is already cleared when the form is
    // deleted.
    void TearDown() override { LocationService::setInstance(nullptr); }

    // The order of these members matters: the notifier is built from equipment, so equipment is
    // declared first and destroyed after it.
    db::EquipmentDao equipment{*sync, session, [] { return std::int64_t{1'700'000'000'000}; }};
    DiveAnnotationsNotifier notifier{annotations, equipment};
    // Null until open(). A test that deletes the form must set this to null again, or the
    // destructor would delete it twice.
    SiteFormView* form = nullptr;
    int picks = 0;
};

// The rows run on one form without a save between them. The second row therefore expects no
// position although the first had just put 12.5 and -70.25 into the notifier: the fallback is what
// d3 has stored, not the last good value.
TEST_F(SiteFormViewTest, TypedValuesReachTheAnnotationTrimmedAndParsed)
{
    open();
    test::saveScreenshot(host, QStringLiteral("site_form_filled"));
    EXPECT_EQ(field("site-name")->text(), "Reef");

    type(field("site-name"), QStringLiteral("  Manta Point "));
    EXPECT_EQ(notifier.annotation()->siteName, "Manta Point");
    type(field("site-name"), QStringLiteral("   "));
    EXPECT_FALSE(notifier.annotation()->siteName);

    // A position is stored whole or not at all: while a field cannot be
    // read, or only one is filled, the holder keeps the dive's saved
    // position (here none), not a value met while typing.
    struct Case {
        const char* lat;
        const char* lon;
        std::optional<double> wantLat;
        std::optional<double> wantLon;
        bool heldBack;
    };
    // "12,5" shows that a decimal comma is read as a point, and -90 with 180 that the limits
    // themselves are allowed. A field holding one space counts as empty, so the last row clears
    // the position instead of holding it back.
    for (const Case& c : {Case{"12,5", "-70.25", 12.5, -70.25, false},
                          Case{"abc", "-70.25", std::nullopt, std::nullopt, true},
                          Case{"", "7", std::nullopt, std::nullopt, true},
                          // Off the globe: kept out, the field says why.
                          Case{"123", "1e300", std::nullopt, std::nullopt, true}, Case{"-90", "180", -90.0, 180.0, false},
                          // Both cleared: the dive has no position.
                          Case{"", " ", std::nullopt, std::nullopt, false}}) {
        type(field("site-longitude"), QString::fromLatin1(c.lon));
        type(field("site-latitude"), QString::fromLatin1(c.lat)); // the longitude is read again
        EXPECT_EQ(notifier.annotation()->siteLatitude, c.wantLat) << c.lat;
        EXPECT_EQ(notifier.annotation()->siteLongitude, c.wantLon) << c.lon;
        // The form's flag and the notifier's have to agree, because a save is asked of the
        // notifier and not of the form.
        EXPECT_EQ(form->positionHeldBack(), c.heldBack) << c.lat << " " << c.lon;
        EXPECT_EQ(notifier.holdsInputBack(), c.heldBack) << c.lat << " " << c.lon;
    }
    form->findChild<QPushButton*>("site-pick-on-map")->click();
    EXPECT_EQ(picks, 1);
}

TEST_F(SiteFormViewTest, AHalfPositionIsNeverStoredAndTheFieldHoldingItBackSaysWhy)
{
    open();
    // Returns an empty string for a hidden label as well as for a missing one, so an expected ""
    // means that the user sees no message.
    auto text = [this](const char* name) {
        auto* label = form->findChild<PaintedLabel*>(QString::fromLatin1(name));
        return label && label->isVisibleTo(form) ? label->text() : QString();
    };
    type(field("site-latitude"), QStringLiteral("12.5"));
    type(field("site-longitude"), QStringLiteral("abc"));
    EXPECT_FALSE(notifier.annotation()->siteLatitude);
    EXPECT_FALSE(notifier.annotation()->siteLongitude);
    EXPECT_EQ(text("site-latitude-message"), "");
    EXPECT_EQ(text("site-longitude-message"), "Not a number");
    EXPECT_EQ(text("site-position-status"), "Position not stored: check the longitude.");
    test::saveScreenshot(host, QStringLiteral("site_form_half_position"));

    // Saving now stores nothing and says so; the typed text stays.
    EXPECT_TRUE(notifier.isDirty());
    // A refused save returns its reason; a save that went through returns nullopt, as at the end
    // of this test. The notifier stays dirty after a refusal, so the edit can still be saved once
    // corrected.
    EXPECT_EQ(notifier.trySaveMessage(), "Not saved: correct the marked fields");
    EXPECT_TRUE(notifier.isDirty());
    // Reads the database, not the notifier, to show that the refused save wrote nothing.
    EXPECT_FALSE(annotations.get("d3")->siteLatitude);
    EXPECT_EQ(field("site-longitude")->text(), "abc");

    struct Case {
        const char* lat;
        const char* lon;
        const char* latMessage;
        const char* lonMessage;
        const char* status;
    };
    // The message stands under the field that needs work. A good latitude alone asks for the
    // longitude, but "north" alone is marked itself and the empty longitude stays quiet: the other
    // half is asked for only once the filled one can be read.
    for (const Case& c : {
             Case{"12.5", "", "", "Enter a longitude too", "Position not stored: check the longitude."},
             Case{"12.5", "200", "", "Must be from -180 to 180°", "Position not stored: check the longitude."},
             Case{"", "-70.25", "Enter a latitude too", "", "Position not stored: check the latitude."},
             Case{"north", "", "Not a number", "", "Position not stored: check the latitude."},
             Case{"95", "x", "Must be from -90 to 90°", "Not a number",
                  "Position not stored: check the latitude and the longitude."},
         }) {
        SCOPED_TRACE(std::string(c.lat) + " / " + c.lon);
        type(field("site-latitude"), QString::fromUtf8(c.lat));
        type(field("site-longitude"), QString::fromUtf8(c.lon));
        // The expected texts hold a degree sign, two bytes in UTF-8, which fromLatin1() would turn
        // into two characters.
        EXPECT_EQ(text("site-latitude-message"), QString::fromUtf8(c.latMessage));
        EXPECT_EQ(text("site-longitude-message"), QString::fromUtf8(c.lonMessage));
        EXPECT_EQ(text("site-position-status"), QString::fromUtf8(c.status));
        EXPECT_FALSE(notifier.annotation()->siteLatitude);
        EXPECT_FALSE(notifier.annotation()->siteLongitude);
    }

    // A whole position is stored and saved; nothing is said any more.
    type(field("site-latitude"), QStringLiteral("12.5"));
    // Until this line the longitude still holds "x" from the last row, so the good latitude typed
    // just before was held back as well.
    type(field("site-longitude"), QStringLiteral("-70.25"));
    EXPECT_EQ(text("site-latitude-message"), "");
    EXPECT_EQ(text("site-longitude-message"), "");
    EXPECT_EQ(text("site-position-status"), "");
    EXPECT_EQ(notifier.trySaveMessage(), std::nullopt);
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(annotations.get("d3")->siteLatitude, 12.5);
    EXPECT_EQ(annotations.get("d3")->siteLongitude, -70.25);
}

// "20" is met on the way to "200": once the form holding "200" is gone (a
// page dropped while paging), a save must not store that passing value.
TEST_F(SiteFormViewTest, AFormGoneWithHeldBackTextLeavesTheSavedPosition)
{
    // The load comes before open() so that the fields start with d1's saved position.
    notifier.load("d1");
    open();
    // "2" and "20" are valid longitudes and "200" is not. With the last key the notifier has to
    // drop the 20 and go back to the saved -87.53472.
    type(field("site-longitude"), QStringLiteral("200"));
    EXPECT_TRUE(notifier.holdsInputBack());
    EXPECT_EQ(notifier.annotation()->siteLongitude, -87.53472);
    delete form;
    form = nullptr;
    // The form's destruction lifts the hold. Otherwise the dive could not be saved any more, as no
    // field would be left to correct.
    EXPECT_FALSE(notifier.holdsInputBack());
    EXPECT_EQ(notifier.trySaveMessage(), std::nullopt);
    EXPECT_EQ(annotations.get("d1")->siteLatitude, 17.31583);
    EXPECT_EQ(annotations.get("d1")->siteLongitude, -87.53472);
}

// A suggestion can itself be incomplete, since a stored dive may have a latitude and no longitude.
// The name is taken at once while the position is held back, just as if the half had been typed.
TEST_F(SiteFormViewTest, ASuggestedSiteWithHalfAPositionAsksForTheOtherHalf)
{
    dive("d4", local("2024-01-05 09:00"), "Half Site", 5.0);
    open();
    form->pickSite(QStringLiteral("Half Site"));
    EXPECT_EQ(field("site-latitude")->text(), "5.000000");
    EXPECT_EQ(field("site-longitude")->text(), "");
    EXPECT_EQ(form->findChild<PaintedLabel*>("site-longitude-message")->text(), "Enter a longitude too");
    EXPECT_TRUE(form->positionHeldBack());
    EXPECT_FALSE(notifier.annotation()->siteLatitude);
    EXPECT_EQ(notifier.annotation()->siteName, "Half Site");
}

TEST_F(SiteFormViewTest, AMessageUnderOneCoordinateMovesNeitherTheOtherFieldNorTheButtons)
{
    open();
    // Maps each widget to the form's coordinates and adds its size, so that a shift and a resize
    // both show up in the comparison.
    const auto where = [this](const char* name) {
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(name));
        return QRect(widget->mapTo(form, QPoint(0, 0)), widget->size());
    };
    const QRect latitude = where("site-latitude");
    const QRect longitude = where("site-longitude");
    const QRect pick = where("site-pick-on-map");
    type(field("site-latitude"), QStringLiteral("abc"));
    settle();
    // The message has to be visible first; without it the unchanged positions below would prove
    // nothing.
    ASSERT_TRUE(form->findChild<QWidget*>("site-latitude-message")->isVisible());
    EXPECT_EQ(where("site-longitude"), longitude);
    EXPECT_EQ(where("site-pick-on-map"), pick);
    test::saveScreenshot(host, QStringLiteral("site_form_latitude_message"));

    // The latitude is emptied first, so that the message that appears next belongs to the
    // longitude alone.
    type(field("site-latitude"), QString());
    type(field("site-longitude"), QStringLiteral("-200"));
    settle();
    ASSERT_TRUE(form->findChild<QWidget*>("site-longitude-message")->isVisible());
    EXPECT_EQ(where("site-latitude"), latitude);
    EXPECT_EQ(where("site-pick-on-map"), pick);
}

// A refused coordinate is framed in the red of its message, as a refused
// field of the planner or the blender is, while the field with nothing
// wrong keeps its own frame; a corrected one loses the red.
TEST_F(SiteFormViewTest, ARefusedCoordinateIsFramedInRed)
{
    open();
    const QColor red(0xE74C3C);
    // Reads one pixel from the middle of the top edge of the painted field, so it sees the frame
    // as drawn and not a property that may have no effect.
    const auto frame = [this](const char* name) {
        QLineEdit* f = field(name);
        return f->grab().toImage().pixelColor(f->width() / 2, 0);
    };
    const QColor plain = frame("site-longitude");
    ASSERT_NE(plain, red);

    type(field("site-longitude"), QStringLiteral("12"));
    // Typed last so that the focus stays here: the red has to win over the look of a focused
    // field. 91 is just past the limit of 90.
    type(field("site-latitude"), QStringLiteral("91"));
    settle();
    EXPECT_EQ(frame("site-latitude"), red) << "red while it has the focus too";
    EXPECT_EQ(frame("site-longitude"), plain);
    test::saveScreenshot(host, QStringLiteral("site_form_refused_coordinate"));

    type(field("site-latitude"), QStringLiteral("9"));
    settle();
    // Compared with red and not with the plain colour, because the field still has the focus and
    // may be framed differently for that.
    EXPECT_NE(frame("site-latitude"), red);
}

TEST_F(SiteFormViewTest, FillsOnceWithTheShortestTextAndLaterChangesStayOut)
{
    notifier.load("d1");
    open();
    EXPECT_EQ(field("site-name")->text(), "Blue Hole");
    EXPECT_EQ(field("site-latitude")->text(), "17.31583");
    EXPECT_EQ(field("site-longitude")->text(), "-87.53472");
    // A change made in the notifier behind the form's back must not replace text the user may be
    // editing.
    notifier.setLatLon(1.0, 2.0);
    settle();
    EXPECT_EQ(field("site-latitude")->text(), "17.31583");
}

TEST_F(SiteFormViewTest, SuggestionsFilterAndFillAPositionOnlyIntoEmptyFields)
{
    open();
    type(field("site-name"), QString());
    EXPECT_EQ(form->suggestions(), (QStringList{"Blue Hole", "Blue Lagoon", "Reef"}));
    // Case does not matter, and the text has to match as a whole: "blue h" is found in "Blue Hole"
    // but not in "Blue Lagoon".
    type(field("site-name"), QStringLiteral("bLUE h"));
    EXPECT_EQ(form->suggestions(), (QStringList{"Blue Hole"}));
    EXPECT_TRUE(form->completer()->popup()->isVisible());
    EXPECT_LE(form->completer()->popup()->width(), 320);
    test::saveScreenshot(host, QStringLiteral("site_form_suggestions"));
    form->completer()->popup()->hide();

    form->pickSite(QStringLiteral("Blue Hole"));
    EXPECT_EQ(field("site-name")->text(), "Blue Hole");
    // A picked site is written with six decimals, "17.315830", while the first fill gives the
    // shortest text, "17.31583". Both read back as the same number.
    EXPECT_EQ(field("site-latitude")->text(), "17.315830");
    EXPECT_EQ(field("site-longitude")->text(), "-87.534720");
    EXPECT_EQ(notifier.annotation()->siteName, "Blue Hole");
    EXPECT_EQ(notifier.annotation()->siteLatitude, 17.31583);

    // Any text in a coordinate field keeps the coordinates.
    type(field("site-latitude"), QString());
    // One filled coordinate is enough to stop the filling of both. Taking just the latitude from
    // Blue Hole would pair it with a longitude of 5, a place nobody chose.
    type(field("site-longitude"), QStringLiteral(" 5"));
    form->pickSite(QStringLiteral("Blue Hole"));
    EXPECT_EQ(field("site-latitude")->text(), "");
    EXPECT_EQ(field("site-longitude")->text(), " 5");
    // Half a position is not taken: the dive keeps the one it was saved
    // with (none).
    EXPECT_TRUE(form->positionHeldBack());
    EXPECT_FALSE(notifier.annotation()->siteLatitude);
    EXPECT_FALSE(notifier.annotation()->siteLongitude);
}

TEST_F(SiteFormViewTest, CurrentLocationFromAnNmeaFix)
{
    const auto service = nmeaLocation(-8.2745678, 115.5923456);
    open();
    form->findChild<QPushButton*>("site-use-current-location")->click();
    // The position arrives through the event loop at the pace of the replayed file, so the test
    // waits for the text instead of reading it after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field("site-longitude")->text() == "115.592346"; }, 5000))
        << field("site-longitude")->text().toStdString();
    EXPECT_EQ(field("site-latitude")->text(), "-8.274568");
    // The notifier keeps more digits than the field shows. Reading "115.592346" back would be
    // 0.0000004 away from 115.5923456 and miss this tolerance.
    EXPECT_NEAR(*notifier.annotation()->siteLatitude, -8.2745678, 1e-7);
    EXPECT_NEAR(*notifier.annotation()->siteLongitude, 115.5923456, 1e-7);
    EXPECT_EQ(message(), "");
    test::saveScreenshot(host, QStringLiteral("site_form_current_location"));

    // The picker opens there when the dive has no position, and says it
    // with five decimals.
    MapPickerScreen picker(std::nullopt, std::nullopt);
    picker.resize(400, 500);
    picker.show();
    // Without a position of its own the picker asks the location service first, so it is ready
    // only after the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.isReady(); }, 5000));
    EXPECT_NEAR(picker.pin().first, -8.2745678, 1e-7);
    EXPECT_EQ(picker.useButton()->text(), "Use -8.27457, 115.59235");
    EXPECT_EQ(picker.map()->camera().zoom, 13);
}

TEST_F(SiteFormViewTest, LocationRefusedOrFailingSaysWhy)
{
    test::FakeLocationService location;
    open();
    auto* button = form->findChild<QPushButton*>("site-use-current-location");

    // Even a permission denied for good is asked for once more; the fake then answers with a plain
    // refusal. No position may be asked for after that.
    location.permission = LocationPermission::deniedForever;
    location.answer = LocationPermission::denied;
    button->click();
    settle();
    EXPECT_EQ(message(), "Location permission denied");
    EXPECT_EQ(location.requests, 1);
    EXPECT_EQ(location.positionQuestions, 0);
    test::saveScreenshot(host, QStringLiteral("site_form_location_denied"));

    // The fake overwrote its permission with the last answer, so both values are set again. Now
    // the permission is granted and the position itself fails, which gives the message with the
    // reason in it.
    location.permission = LocationPermission::denied;
    location.answer = LocationPermission::whileInUse;
    location.result = {std::nullopt, QStringLiteral("no position in time")};
    button->click();
    settle();
    EXPECT_EQ(message(), "Could not get current location: no position in time");
    EXPECT_EQ(field("site-latitude")->text(), "");

    // No position source on the machine counts as refused.
    LocationService::setInstance(nullptr);
    QtLocationService none([](QObject*) { return nullptr; });
    LocationService::setInstance(&none);
    EXPECT_EQ(none.checkPermission(), LocationPermission::denied);
}

TEST_F(SiteFormViewTest, PickerStartsAtZeroWithoutALocationAndBackChangesNothing)
{
    test::FakeLocationService location;
    // The fake grants permission unless told otherwise, so both the state before asking and the
    // answer are set to denied.
    location.permission = LocationPermission::denied;
    location.answer = LocationPermission::denied;
    auto* picker = host.hold(new MapPickerScreen(std::nullopt, std::nullopt));
    QSignalSpy finished(picker, &MapPickerScreen::finished);
    host.showAt(QSize(420, 520));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isReady(); }, 2000));
    EXPECT_EQ(picker->pin(), (LatLon{0, 0}));
    EXPECT_EQ(picker->useButton()->text(), "Use 0.00000, 0.00000");
    test::saveScreenshot(host, QStringLiteral("map_picker_zero"));

    // A tap moves the pin, not the camera; the my-location action without
    // a location does nothing.
    const auto camera = picker->map()->camera();
    QTest::mouseClick(picker->map(), Qt::LeftButton, {}, QPoint(300, 100));
    // Asking the map after the click gives the tapped place only because the camera stood still,
    // which is why the camera's centre is compared as well.
    const auto tapped = picker->map()->positionAt(QPointF(300, 100));
    EXPECT_DOUBLE_EQ(picker->pin().first, tapped.lat);
    EXPECT_DOUBLE_EQ(picker->pin().second, tapped.lon);
    EXPECT_DOUBLE_EQ(picker->map()->camera().centre.lat, camera.centre.lat);
    ASSERT_EQ(picker->map()->markers().size(), 1u);
    EXPECT_EQ(picker->map()->markers()[0].colour.rgba(), 0xFFF44336u);
    picker->useCurrent();
    settle();
    EXPECT_DOUBLE_EQ(picker->pin().first, tapped.lat);
    test::saveScreenshot(host, QStringLiteral("map_picker_moved"));

    picker->findChild<QToolButton*>("map-picker-back")->click();
    ASSERT_EQ(finished.size(), 1);
    // Going back finishes with an empty value, which the receiver can tell apart from a chosen
    // position of 0, 0.
    EXPECT_FALSE(finished[0][0].value<std::optional<LatLon>>());
    delete picker;

    // With a position the pin starts there and "Use …" returns it.
    MapPickerScreen placed(-8.27, 115.59);
    QSignalSpy used(&placed, &MapPickerScreen::finished);
    // No waiting here: with a position given, the picker is ready as soon as it is built.
    EXPECT_TRUE(placed.isReady());
    placed.useButton()->click();
    ASSERT_EQ(used.size(), 1);
    EXPECT_EQ(used[0][0].value<std::optional<LatLon>>(), (LatLon{-8.27, 115.59}));
}

} // namespace
} // namespace kb::ui
