/*
 * Drives the chip list editor and the star rating through their static rule functions and through
 * simulated keys and clicks. In the chip widget tests each reported list goes straight back in
 * through setValues, so every step starts from the list the one before it left. The rating tests
 * check clicks on single stars, a table of key results, and focus and key handling in a shown
 * host. Screenshots come last in three tests, after the state they picture has been checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "support/qt/screenshot.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/chip_input.h"
#include "ui/dive_detail/star_rating.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using Texts = std::vector<std::string>;

// The result tests false when nothing is to be added, so a caller can tell a refusal from a new
// list.
TEST(ChipInputRules, AddingTrimsAndRefusesBlanksAndExactRepeats)
{
    EXPECT_EQ(ChipInput::withAdded({"Bo"}, QStringLiteral(" Ann ")), (Texts{"Bo", "Ann"}));
    EXPECT_FALSE(ChipInput::withAdded({"Ann"}, QStringLiteral("Ann")));
    EXPECT_FALSE(ChipInput::withAdded({}, QStringLiteral("   ")));
    // Letter case makes another name.
    EXPECT_EQ(ChipInput::withAdded({"Ann"}, QStringLiteral("ann")), (Texts{"Ann", "ann"}));
    // Removal goes by value, not by position: both "Ann" entries go at once.
    EXPECT_EQ(ChipInput::without({"Ann", "Bo", "Ann"}, "Ann"), Texts{"Bo"});
}

TEST(ChipInputRules, OffersSuggestionsNotChosenContainingTheTextInAnyCase)
{
    const Texts suggestions{"Joanna", "Ann", "Bo", "HANNAH"};
    // "an" occurs in Joanna and HANNAH; Ann matches too but is already chosen, and Bo does not
    // match. The suggestions keep their own order.
    EXPECT_EQ(ChipInput::offered({"Ann"}, suggestions, QStringLiteral("an")), (Texts{"Joanna", "HANNAH"}));
    // An empty text matches everything, so only the chosen Bo is left out.
    EXPECT_EQ(ChipInput::offered({"Bo"}, suggestions, QString()), (Texts{"Joanna", "Ann", "HANNAH"}));
}

// The fixture stands in for the owner of the list: it records each report and hands the list back
// to the widget.
class ChipInputTest : public testing::Test {
protected:
    ChipInput& make(Texts values, Texts suggestions = {})
    {
        // The callback reads chips when it runs, not when it is made, so the pointer must be set
        // before the first key or click causes a report.
        chips = host.hold(new ChipInput(
            std::move(values), std::move(suggestions),
            [this](const Texts& v) {
                // Copied before setValues runs, so the record cannot depend on what the widget
                // then does with its own list.
                reports.push_back(v);
                chips->setValues(v);
            },
            QStringLiteral("Add…"), QColor::fromRgba(0xFF60A5FA)));
        host.showAt(QSize(420, 140));
        return *chips;
    }

    test::ThemedHost host;
    ChipInput* chips = nullptr;
    std::vector<Texts> reports;
};

TEST_F(ChipInputTest, EnterAddsTheTrimmedNameOnceAndAlwaysEmptiesTheField)
{
    make({});
    QLineEdit* field = chips->field();
    QTest::keyClicks(field, QStringLiteral(" Ann "));
    QTest::keyClick(field, Qt::Key_Return);
    // An exact repeat: it must add no report but still empty the field. If "Ann" stayed there, the
    // next typing would give "Annann".
    QTest::keyClicks(field, QStringLiteral("Ann"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "");
    QTest::keyClicks(field, QStringLiteral("ann"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports.back(), (Texts{"Ann", "ann"}));
    // Lets pending work run before the second chip is looked up. Chip names count from zero, so
    // chip-1 is "ann".
    QCoreApplication::processEvents();
    ASSERT_NE(chips->findChild<QWidget*>(QStringLiteral("chip-1")), nullptr);
    test::saveScreenshot(host, QStringLiteral("chip_input_two_chips"));
}

TEST_F(ChipInputTest, RemovingAChipDropsEveryEqualEntryAndPickingAddsTheSuggestion)
{
    make({"Ann", "Bo", "Ann"}, {"Bo", "Cleo", "Joanna"});
    // chip-0 is the first "Ann"; its button must also take away the equal entry at index 2.
    auto* remove = chips->findChild<QWidget*>(QStringLiteral("chip-0"))->findChild<QToolButton*>();
    remove->click();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0], Texts{"Bo"});

    // The completer's list holds only what is not chosen yet.
    QCompleter* completer = chips->completer();
    // Bo, Cleo and Joanna all contain an o, but Bo is still chosen, so two remain. The capital O
    // shows that case does not matter here either.
    completer->setCompletionPrefix(QStringLiteral("O"));
    QStringList offered;
    // setCurrentRow returns false past the last match, which ends the loop.
    for (int i = 0; completer->setCurrentRow(i); ++i)
        offered << completer->currentCompletion();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Cleo"), QStringLiteral("Joanna")}));

    chips->pick(QStringLiteral("Cleo"));
    EXPECT_EQ(reports.back(), (Texts{"Bo", "Cleo"}));
    // Picking follows the same rule as typing: the repeat is refused, so the reports stay at two,
    // one from the removal and one from the first pick.
    chips->pick(QStringLiteral("Cleo"));
    EXPECT_EQ(reports.size(), 2U);
}

TEST(StarRatingTest, TapsSetOrClearAndReadOnlyStarsAreFaint)
{
    std::vector<std::optional<std::int64_t>> taps;
    StarRating editable(3, [&taps](std::optional<std::int64_t> v) { taps.push_back(v); }, 24, false);
    // Star names count from one. Tapping the star equal to the current rating of 3 clears it, so
    // the first report is empty.
    QTest::mouseClick(editable.findChild<QWidget*>(QStringLiteral("star-3")), Qt::LeftButton);
    editable.setValue(2);
    QTest::mouseClick(editable.findChild<QWidget*>(QStringLiteral("star-3")), Qt::LeftButton);
    EXPECT_EQ(taps, (std::vector<std::optional<std::int64_t>>{std::nullopt, 3}));
    // The second tap reported 3, yet the stars still show the 2 from setValue: a tap alone does
    // not change what is shown.
    EXPECT_TRUE(editable.look(2).filled);
    EXPECT_FALSE(editable.look(3).filled);

    test::ThemedHost host;
    auto* none = host.hold(new StarRating(std::nullopt, {}, 15, true));
    auto* four = host.hold(new StarRating(4, {}, 15, true));
    // A rating of zero is drawn as faintly as no rating at all.
    auto* zero = host.hold(new StarRating(0, {}, 15, true));
    host.showAt(QSize(200, 120));
    for (int n = 1; n <= 5; ++n) {
        EXPECT_FALSE(none->look(n).filled);
        EXPECT_DOUBLE_EQ(none->look(n).opacity, 0.3);
        EXPECT_DOUBLE_EQ(zero->look(n).opacity, 0.3);
    }
    EXPECT_TRUE(four->look(4).filled);
    EXPECT_DOUBLE_EQ(four->look(4).opacity, 1.0);
    EXPECT_FALSE(four->look(5).filled);
    // Read-only stars are not buttons, so there is nothing to click or to stop at with Tab.
    EXPECT_EQ(none->findChildren<QAbstractButton*>().size(), 0);
    test::saveScreenshot(host, QStringLiteral("star_rating_read_only"));
}

TEST(StarRatingTest, TheArrowsDigitsAndClearingKeysMoveTheRating)
{
    using Rating = std::optional<std::int64_t>;
    // Two layers of optional: an empty outer one means the key is not handled, while Rating()
    // means it is handled and leaves no rating. Left from 1 gives Rating(), Up gives std::nullopt;
    // swapping them would change what the row tests.
    struct Case {
        Rating from;
        int key;
        std::optional<Rating> to; ///< nothing: not the rating's key
    } const cases[] = {
        {std::nullopt, Qt::Key_Right, Rating(1)}, {Rating(3), Qt::Key_Right, Rating(4)},
        {Rating(5), Qt::Key_Right, Rating(5)}, // no sixth star
        {Rating(3), Qt::Key_Left, Rating(2)},     {Rating(1), Qt::Key_Left, Rating()}, // the last star goes: no rating
        {std::nullopt, Qt::Key_Left, Rating()},   {Rating(2), Qt::Key_4, Rating(4)},
        {Rating(2), Qt::Key_End, Rating(5)},      {Rating(4), Qt::Key_Home, Rating()},
        {Rating(4), Qt::Key_Delete, Rating()},    {Rating(4), Qt::Key_Backspace, Rating()},
        {Rating(4), Qt::Key_0, Rating()},         {Rating(4), Qt::Key_6, std::nullopt},
        {Rating(4), Qt::Key_Up, std::nullopt}, // the page's key
        {Rating(4), Qt::Key_Tab, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StarRating::keyResult(c.from, c.key), c.to) << c.from.value_or(0) << " key " << c.key;
}

// An editable rating is one Tab stop, its stars none; two arrows in a row
// go on from the first one's value, and each change is reported once.
TEST(StarRatingTest, AnEditableRatingIsOneStopMovedByTheArrows)
{
    std::vector<std::optional<std::int64_t>> reports;
    test::ThemedHost host;
    auto* before = host.hold(new QLineEdit);
    auto* stars = host.hold(new StarRating(
        2, [&reports](std::optional<std::int64_t> v) { reports.push_back(v); }, 24, false));
    auto* after = host.hold(new QLineEdit);
    auto* readOnly = host.hold(new StarRating(3, {}, 15, true));
    host.showAt(QSize(240, 160));
    EXPECT_EQ(readOnly->focusPolicy(), Qt::NoFocus);
    for (QWidget* star : stars->findChildren<QAbstractButton*>())
        EXPECT_EQ(star->focusPolicy(), Qt::NoFocus) << star->objectName().toStdString();
    // QTest sends keys to the widget it is given, whatever has the focus, so the focus is set
    // first and then read back to prove that Tab moved it.
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), stars);
    QTest::keyClick(stars, Qt::Key_Right);
    QTest::keyClick(stars, Qt::Key_Right);
    QTest::keyClick(stars, Qt::Key_Right);
    QTest::keyClick(stars, Qt::Key_Right); // five already: nothing to report
    // No setValue is called here: the keys move the widget's own value, from 2 through 3 and 4 to
    // 5.
    EXPECT_EQ(stars->value(), 5);
    QTest::keyClick(stars, Qt::Key_Delete);
    EXPECT_EQ(reports, (std::vector<std::optional<std::int64_t>>{3, 4, 5, std::nullopt}));
    QTest::keyClick(stars, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after) << "Tab stopped on a star";
    test::saveScreenshot(host, QStringLiteral("star_rating_one_stop"));
}

} // namespace
} // namespace kb::ui
