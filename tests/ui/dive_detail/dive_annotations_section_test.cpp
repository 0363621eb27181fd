/*
 * Types, clicks and saves in the real widgets of a dive's annotations section and checks three
 * places against each other: the text in the fields, the annotation the notifier holds, and the
 * stored annotation. An accepted edit reaches the notifier at once, while the store changes with a
 * save. The site block follows its own timing: a typed position waits for a save before the Form /
 * Map tabs appear, and they go away again at a save. Tests settle after a load, edit or save so
 * that pending events are handled before the widgets are judged.
 */
#include "ui/dive_detail/dive_annotations_section.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <map>

#include "dive_detail_test_support.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/chip_input.h"
#include "ui/sites/map_picker_screen.h"
#include "ui/sites/site_form_view.h"
#include "ui/sites/site_map_view.h"
#include "ui/sites/sites_map_screen.h"

namespace kb::ui {
namespace {

using SectionTexts = std::vector<std::string>;

// Adds the section under test and the pages it opens to the shared support. The notifier, the
// annotations and the host window used below are inherited, so a test may load a dive before or
// after it calls open().
class DiveAnnotationsSectionTest : public test::DiveDetailSectionTest {
protected:
    // Shows the section at a fixed size, which keeps screenshots and field positions comparable
    // between steps.
    DiveAnnotationsSection& open()
    {
        section = host.hold(new DiveAnnotationsSection(notifier, annotations, settings));
        // The section hands over a bare pointer and the fixture becomes its owner, so a page stays
        // alive for the checks after the click that opened it.
        section->setPageOpener([this](QWidget* page) { pages.emplace_back(page); });
        host.showAt(QSize(520, 900));
        settle();
        return *section;
    }

    // Stores an annotation for another dive. The dive under test does not show these names as its
    // own values; they turn up among the suggestions.
    void storeOther(int number, SectionTexts buddies, SectionTexts tags)
    {
        model::DiveAnnotation other(idOf(number), model::EpochMillis{}, model::EpochMillis{});
        other.buddies = std::move(buddies);
        other.tags = std::move(tags);
        annotations.upsert(other);
    }

    // Null until open() has run, so each test calls open() before it touches the section.
    DiveAnnotationsSection* section = nullptr;
    // Pages in the order they were opened: pages[0] comes from the first request, pages[1] from
    // the second.
    std::vector<std::unique_ptr<QWidget>> pages;
};

TEST_F(DiveAnnotationsSectionTest, FillsFromTheFirstAnnotationAndSendsTrimmedEditsToTheHolder)
{
    // Bo is a buddy on both dives, so the expected suggestions {"Ann", "Bo"} also show that a
    // repeated name is offered once.
    storeOther(711, {"Ann", "Bo"}, {"wreck", "deep"});
    model::DiveAnnotation stored(idOf(712), model::EpochMillis{}, model::EpochMillis{});
    stored.notes = "Viz poor";
    stored.divemaster = "Kai";
    stored.buddies = {"Bo"};
    annotations.upsert(stored);

    open();
    // No dive has been loaded yet, so the section has to show its loading state instead of empty
    // fields.
    EXPECT_TRUE(find(*section, QStringLiteral("section-loading"))->isVisible());
    test::saveScreenshot(host, QStringLiteral("dive_annotations_loading"));
    notifier.load(idOf(712));
    settle();
    auto* notes = find<QPlainTextEdit>(*section, QStringLiteral("annotations-notes"));
    auto* divemaster = find<QLineEdit>(*section, QStringLiteral("annotations-divemaster"));
    EXPECT_EQ(notes->toPlainText(), "Viz poor");
    EXPECT_EQ(divemaster->text(), "Kai");
    // Filling the fields from the annotation must not count as an edit, or merely opening a dive
    // would mark it as changed.
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(section->buddies()->values(), SectionTexts{"Bo"});
    // Suggestions from every annotation, read once.
    EXPECT_EQ(section->buddies()->suggestions(), (SectionTexts{"Ann", "Bo"}));
    EXPECT_EQ(section->tags()->suggestions(), (SectionTexts{"wreck", "deep"}));
    test::saveScreenshot(host, QStringLiteral("dive_annotations_stored"));

    type(divemaster, QStringLiteral(" Mia "));
    EXPECT_EQ(notifier.annotation()->divemaster, "Mia");
    // Spaces alone trim down to nothing, which is held as no value at all and not as an empty
    // string.
    type(divemaster, QStringLiteral("  "));
    EXPECT_FALSE(notifier.annotation()->divemaster);
    notes->selectAll();
    QTest::keyClick(notes, Qt::Key_Backspace);
    EXPECT_FALSE(notifier.annotation()->notes);
    // Trimming applies to the held value: the notifier gets "Drift" while the field keeps "  Drift
    // ", as checked after the second load. Rewriting the field would move the caret during typing.
    QTest::keyClicks(notes, QStringLiteral("  Drift  "));
    EXPECT_EQ(notifier.annotation()->notes, "Drift");

    QLineEdit* tagField = section->tags()->field();
    QTest::keyClicks(tagField, QStringLiteral("cave"));
    // Return turns the typed text into a chip, and the notifier has the tag before any events are
    // settled.
    QTest::keyClick(tagField, Qt::Key_Return);
    EXPECT_EQ(notifier.annotation()->tags, SectionTexts{"cave"});
    settle();
    EXPECT_EQ(section->tags()->values(), SectionTexts{"cave"});
    test::saveScreenshot(host, QStringLiteral("dive_annotations_edited"));

    // Nothing stored yet; and a later load does not refill the fields.
    EXPECT_EQ(annotations.get(idOf(712))->notes, "Viz poor");
    notifier.load(idOf(712));
    EXPECT_EQ(notes->toPlainText(), "  Drift  ");
    // One build across both loads means the widgets were reused, so the pointers taken above are
    // still good.
    EXPECT_EQ(section->contentBuilds(), 1);
    EXPECT_EQ(section->buddies()->values(), SectionTexts{"Bo"});
}

TEST_F(DiveAnnotationsSectionTest, TheSiteGetsFormAndMapTabsOnlyWithBothCoordinates)
{
    model::DiveAnnotation stored(idOf(713), model::EpochMillis{}, model::EpochMillis{});
    stored.siteName = "Blue Hole";
    stored.siteLatitude = 12.5;
    annotations.upsert(stored);
    notifier.load(idOf(713));
    open();
    // The stored site has latitude 12.5 and no longitude. Half a position cannot be put on a map,
    // so the form stands alone.
    EXPECT_EQ(section->siteTabs(), nullptr);
    EXPECT_TRUE(section->siteForm()->isVisible());
    EXPECT_EQ(find<QLineEdit>(*section, QStringLiteral("site-name"))->text(), "Blue Hole");
    test::saveScreenshot(host, QStringLiteral("dive_annotations_site_form_only"));

    // A decimal comma is accepted: "-70,25" is held as -70.25, which completes the position.
    type(find<QLineEdit>(*section, QStringLiteral("site-longitude")), QStringLiteral("-70,25"));
    EXPECT_EQ(notifier.annotation()->siteLongitude, -70.25);
    // Leaving the form does not turn the page under the diver; the tabs
    // come once the dive is saved.
    find<QLineEdit>(*section, QStringLiteral("annotations-divemaster"))->setFocus();
    settle();
    EXPECT_EQ(section->siteTabs(), nullptr);
    notifier.save();
    settle();
    ASSERT_NE(section->siteTabs(), nullptr);
    EXPECT_EQ(section->siteTabs()->tabText(section->siteTabs()->currentIndex()), "Map");
    auto* map = find<SiteMapView>(*section, QStringLiteral("site-map"));
    ASSERT_NE(map, nullptr);
    // The caption writes four decimals, so 12.5 and -70.25 become 12.5000 and -70.2500.
    EXPECT_EQ(map->caption(), "12.5000, -70.2500");
    test::saveScreenshot(host, QStringLiteral("dive_annotations_site_tabs"));

    // The caption opens the map of every site, focused on this one.
    map->captionButton()->click();
    // Has to stop the test on failure, because the next line reads pages[0].
    ASSERT_EQ(pages.size(), 1U);
    auto* sites = qobject_cast<SitesMapScreen*>(pages[0].get());
    ASSERT_NE(sites, nullptr);
    EXPECT_EQ(sites->focusLatitude(), 12.5);
    EXPECT_EQ(sites->focusLongitude(), -70.25);

    // Clearing a coordinate goes back to the form alone, the same form.
    SiteFormView* form = section->siteForm();
    // Changes the notifier directly, past the form. The tabs still wait for the save, so the rule
    // that delays their arrival also delays their removal.
    notifier.setLatLon(12.5, std::nullopt);
    settle();
    EXPECT_NE(section->siteTabs(), nullptr);
    notifier.save();
    settle();
    EXPECT_EQ(section->siteTabs(), nullptr);
    // The same pointer shows that the form was moved out of the tabs and not built anew, so what
    // it holds survives the change.
    EXPECT_EQ(section->siteForm(), form);
    EXPECT_TRUE(form->isVisible());
}

/// Where each named field of the section stands in the window.
std::map<std::string, std::pair<int, int>> fieldPlaces(QWidget& window, const QWidget& section,
                                                        std::initializer_list<const char*> names)
{
    // Keyed by name, so two snapshots can be compared as a whole. A field that is missing or
    // hidden gets no entry.
    std::map<std::string, std::pair<int, int>> places;
    for (const char* name : names)
        if (auto* w = section.findChild<QWidget*>(QString::fromLatin1(name)); w && w->isVisible()) {
            // Measured from the window's corner and not from the parent, because the form has a
            // different parent once it sits inside a tab.
            const QPoint at = w->mapTo(&window, QPoint(0, 0));
            places[name] = {at.x(), at.y()};
        }
    return places;
}

// The site keeps the room of its Form / Map tabs while it is a form alone:
// when a Save brings the tabs, nothing under the site moves, and the Form
// page shows the form where it stood.
TEST_F(DiveAnnotationsSectionTest, TheTabsThatASaveBringsMoveNoField)
{
    notifier.load(idOf(716)); // a dive without a site
    open();
    // These are initializer lists of C strings, the type fieldPlaces() takes, and the variables
    // keep the names alive for every later call.
    const auto below = {"annotations-divemaster", "annotations-notes"};
    const auto form = {"site-name", "site-latitude", "site-longitude", "site-use-current-location", "site-pick-on-map"};
    // Both coordinates are typed but not saved, so the first snapshots still show the form without
    // tabs.
    type(find<QLineEdit>(*section, QStringLiteral("site-latitude")), QStringLiteral("28.572"));
    type(find<QLineEdit>(*section, QStringLiteral("site-longitude")), QStringLiteral("34.537"));
    settle();
    const auto belowBefore = fieldPlaces(host, *section, below);
    const auto formBefore = fieldPlaces(host, *section, form);
    // Guards the comparisons below: if no field were found, two empty maps would be equal and the
    // test would pass without checking anything.
    ASSERT_EQ(belowBefore.size(), 2U);
    ASSERT_EQ(formBefore.size(), 5U);
    test::saveScreenshot(host, QStringLiteral("dive_annotations_site_before_save"));

    notifier.save();
    settle();
    ASSERT_NE(section->siteTabs(), nullptr);
    EXPECT_EQ(section->siteTabs()->tabText(section->siteTabs()->currentIndex()), "Map");
    test::saveScreenshot(host, QStringLiteral("dive_annotations_site_after_save"));
    // The Map page is in front at this point and hides the form, so just the fields below it can
    // be compared. The form's own fields follow once tab 0 is selected.
    EXPECT_EQ(fieldPlaces(host, *section, below), belowBefore);
    section->siteTabs()->setCurrentIndex(0);
    settle();
    EXPECT_EQ(fieldPlaces(host, *section, form), formBefore);
    test::saveScreenshot(host, QStringLiteral("dive_annotations_site_form_tab_after_save"));

    // And back to the form alone when the position goes.
    notifier.setLatLon(std::nullopt, std::nullopt);
    notifier.save();
    settle();
    EXPECT_EQ(section->siteTabs(), nullptr);
    EXPECT_EQ(fieldPlaces(host, *section, below), belowBefore);
    // The way back is held to the same snapshots, so the room for the tabs must remain reserved
    // after they are gone.
    EXPECT_EQ(fieldPlaces(host, *section, form), formBefore);
}

TEST_F(DiveAnnotationsSectionTest, PickOnMapChangesThePositionOnlyWhenOneComesBack)
{
    notifier.load(idOf(715));
    open();
    find<QPushButton>(*section, QStringLiteral("site-pick-on-map"))->click();
    ASSERT_EQ(pages.size(), 1U);
    auto* picker = qobject_cast<MapPickerScreen*>(pages[0].get());
    ASSERT_NE(picker, nullptr);
    // Finishing with false stands for leaving without a choice: no coordinate is set and the dive
    // does not become dirty.
    picker->finish(false);
    EXPECT_FALSE(notifier.annotation()->siteLatitude);
    EXPECT_FALSE(notifier.isDirty());

    // Opens the picker without the button. Its page is appended behind the first one, hence
    // pages[1] on the next line.
    section->pickOnMap();
    auto* second = qobject_cast<MapPickerScreen*>(pages[1].get());
    second->setPin(-8.27, 115.59); // a tap on the map
    second->finish(true);
    EXPECT_EQ(notifier.annotation()->siteLatitude, -8.27);
    EXPECT_EQ(notifier.annotation()->siteLongitude, 115.59);
    settle();
    // No save was needed here: a position that comes back from the picker brings the tabs at once,
    // unlike one that is typed.
    EXPECT_NE(section->siteTabs(), nullptr);
}

TEST_F(DiveAnnotationsSectionTest, TypingBothCoordinatesKeyByKeyKeepsTheFormAndItsFocus)
{
    notifier.load(idOf(716)); // a dive without a site
    open();
    // Without an active window no widget holds the keyboard focus, and the focusWidget() checks
    // below would have nothing to compare.
    host.activateWindow();
    (void)QTest::qWaitForWindowActive(&host);
    auto* latitude = find<QLineEdit>(*section, QStringLiteral("site-latitude"));
    auto* longitude = find<QLineEdit>(*section, QStringLiteral("site-longitude"));
    auto* divemaster = find<QLineEdit>(*section, QStringLiteral("annotations-divemaster"));
    SiteFormView* form = section->siteForm();

    latitude->setFocus();
    QTest::keyClicks(latitude, QStringLiteral("28.572"));
    longitude->setFocus();
    // Each key by itself, the events of each handled before the next: the
    // first digit sets both coordinates.
    for (const QChar key : QStringLiteral("34.537")) {
        // The key goes to whichever widget has the focus, as on a real keyboard. If the first
        // digit moved the focus, the rest would land elsewhere, which the empty divemaster field
        // checks as well.
        QTest::keyClicks(QApplication::focusWidget(), QString(key));
        settle();
        EXPECT_EQ(QApplication::focusWidget(), longitude) << "after " << QString(key).toStdString();
    }
    EXPECT_EQ(notifier.annotation()->siteLatitude, 28.572);
    EXPECT_EQ(notifier.annotation()->siteLongitude, 34.537);
    EXPECT_FALSE(notifier.annotation()->divemaster);
    EXPECT_TRUE(divemaster->text().isEmpty());
    EXPECT_EQ(longitude->text(), "34.537");
    // "34.537" has six characters, so position 6 is the end of the text: no refill has moved the
    // caret.
    EXPECT_EQ(longitude->cursorPosition(), 6);
    // The form stays where it was while it is typed in.
    EXPECT_EQ(section->siteTabs(), nullptr);
    // The position is complete but the form is still alone, so the new arrangement is owed and
    // waits.
    EXPECT_TRUE(section->siteBlockPending());
    EXPECT_TRUE(form->isVisible());
    test::saveScreenshot(host, QStringLiteral("dive_annotations_coordinates_typed"));

    // Leaving the form keeps it where it is: no jump of the page when a
    // field loses its focus. The key that left it went where the diver sent
    // it.
    divemaster->setFocus();
    settle();
    EXPECT_EQ(section->siteTabs(), nullptr);
    EXPECT_TRUE(section->siteBlockPending());
    EXPECT_EQ(QApplication::focusWidget(), divemaster);
    // Saving brings the Form / Map tabs, opening on the map.
    notifier.save();
    settle();
    ASSERT_NE(section->siteTabs(), nullptr);
    EXPECT_EQ(section->siteTabs()->tabText(section->siteTabs()->currentIndex()), "Map");
    EXPECT_EQ(QApplication::focusWidget(), divemaster);
    EXPECT_EQ(section->siteForm(), form);
    test::saveScreenshot(host, QStringLiteral("dive_annotations_coordinates_tabs"));

    // Editing again in the Form tab: a cleared latitude is half a position,
    // held back with the tabs and the caret kept, and a save refuses it.
    section->siteTabs()->setCurrentIndex(0);
    settle();
    latitude->setFocus();
    latitude->selectAll();
    QTest::keyClick(latitude, Qt::Key_Backspace);
    settle();
    // The cleared latitude does not reach the notifier, which keeps the last complete position of
    // 28.572 and 34.537.
    EXPECT_EQ(notifier.annotation()->siteLatitude, 28.572);
    EXPECT_NE(section->siteTabs(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), latitude);
    // Gives the reason when a save is refused and no value when it goes through, as the second
    // call below shows.
    EXPECT_EQ(notifier.trySaveMessage(), "Not saved: correct the marked fields");
    EXPECT_EQ(annotations.get(idOf(716))->siteLatitude, 28.572);
    test::saveScreenshot(host, QStringLiteral("dive_annotations_form_tab_held_back"));
    // Clearing both removes the position; saving arranges the section at
    // once, the form kept in front and focused.
    longitude->setFocus();
    longitude->selectAll();
    QTest::keyClick(longitude, Qt::Key_Backspace);
    latitude->setFocus();
    // Two empty fields are a valid state, a site without a position, whereas one empty field is an
    // error.
    EXPECT_EQ(notifier.trySaveMessage(), std::nullopt);
    settle();
    EXPECT_EQ(section->siteTabs(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), latitude);
    EXPECT_FALSE(annotations.get(idOf(716))->siteLatitude);
    // These keys are sent to the longitude directly while the focus stays on the latitude, so the
    // save below happens with the caret in the form.
    QTest::keyClicks(longitude, QStringLiteral("34.537"));
    QTest::keyClicks(latitude, QStringLiteral("-8.5"));
    notifier.save();
    settle();
    ASSERT_NE(section->siteTabs(), nullptr);
    // The focus decides which page opens. It was in the divemaster field at the earlier save,
    // which opened Map; now it is inside the form, so Form stays in front.
    EXPECT_EQ(section->siteTabs()->tabText(section->siteTabs()->currentIndex()), "Form");
    EXPECT_EQ(QApplication::focusWidget(), latitude);
    // "-8.5" is four characters long, so the caret is still at its end after the form has moved
    // into the tabs.
    EXPECT_EQ(latitude->cursorPosition(), 4);
    EXPECT_EQ(annotations.get(idOf(716))->siteLatitude, -8.5);
    EXPECT_EQ(annotations.get(idOf(716))->siteLongitude, 34.537);
}

TEST_F(DiveAnnotationsSectionTest, CoordinatesOffTheGlobeAreRefusedBesideTheField)
{
    notifier.load(idOf(716));
    open();
    auto* latitude = find<QLineEdit>(*section, QStringLiteral("site-latitude"));
    auto* longitude = find<QLineEdit>(*section, QStringLiteral("site-longitude"));
    // One typed text with its outcome. An empty message means no complaint is shown, and stored
    // tells whether the position gets through to the notifier.
    struct Case {
        QLineEdit* field;
        const char* text;
        const char* message;
        bool stored;
    };
    // The limits belong to the range: -90 and 180 pass, while 91 and -180.5 are refused. The rows
    // run on one form, so each also shows that the state left by the row before is cleared.
    const Case cases[] = {
        {latitude, "91", "Must be from -90 to 90°", false},
        {latitude, "-90", "", true},
        {latitude, "12,5", "", true},
        {latitude, "north", "Not a number", false},
        {longitude, "180", "", true},
        {longitude, "-180.5", "Must be from -180 to 180°", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The other field gets a valid 10 first, so a refusal can come from nothing but the text
        // under test. For "180" this also replaces the "north" left in the latitude.
        QLineEdit* other = c.field == latitude ? longitude : latitude;
        type(other, QStringLiteral("10"));
        type(c.field, QString::fromUtf8(c.text));
        // The label is found by its field's name, for example "site-latitude-message".
        auto* message = find<PaintedLabel>(*section, c.field->objectName() + QStringLiteral("-message"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QString::fromUtf8(c.message));
        // Asks whether the label is shown within the section, whatever the state of the window
        // around it.
        EXPECT_EQ(message->isVisibleTo(section), *c.message != '\0');
        EXPECT_EQ(section->siteForm()->positionHeldBack(), !c.stored);
        if (c.stored) {
            const auto& a = *notifier.annotation();
            const double typed = QString::fromUtf8(c.text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
            EXPECT_EQ(c.field == latitude ? a.siteLatitude : a.siteLongitude, typed);
            EXPECT_EQ(c.field == latitude ? a.siteLongitude : a.siteLatitude, 10.0);
        }
        // Made into a string because comparing two C strings with == would compare their
        // addresses.
        if (std::string(c.text) == "91")
            test::saveScreenshot(host, QStringLiteral("dive_annotations_latitude_off_the_globe"));
    }
}

TEST_F(DiveAnnotationsSectionTest, ABuddyTypedWithACommaBecomesOneBuddyPerName)
{
    notifier.load(idOf(716));
    open();
    QLineEdit* field = section->buddies()->field();
    // Ann goes in first by herself, so the later text can repeat her name. A single name must not
    // bring up the note about commas.
    QTest::keyClicks(field, QStringLiteral("Ann"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(section->buddies()->note()->isVisibleTo(section));
    // Splits into " Bo ", " Cy", an empty piece and "Ann ". The names are trimmed, the empty piece
    // is dropped and Ann is already there, which leaves Ann, Bo, Cy.
    QTest::keyClicks(field, QStringLiteral(" Bo , Cy,,Ann "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(notifier.annotation()->buddies, (SectionTexts{"Ann", "Bo", "Cy"}));
    settle();
    EXPECT_EQ(section->buddies()->values(), (SectionTexts{"Ann", "Bo", "Cy"}));
    PaintedLabel* note = section->buddies()->note();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(section));
    EXPECT_EQ(note->text(), "A comma separates buddies: each name was added on its own.");
    test::saveScreenshot(host, QStringLiteral("dive_annotations_buddies_split"));

    // Tags have no such rule: a comma stays inside the tag.
    QLineEdit* tagField = section->tags()->field();
    QTest::keyClicks(tagField, QStringLiteral("reef, wall"));
    QTest::keyClick(tagField, Qt::Key_Return);
    EXPECT_EQ(notifier.annotation()->tags, SectionTexts{"reef, wall"});

    // What the diver typed survives the trip through the stored annotation.
    notifier.save();
    EXPECT_EQ(annotations.get(idOf(716))->buddies, (SectionTexts{"Ann", "Bo", "Cy"}));
}

} // namespace
} // namespace kb::ui
