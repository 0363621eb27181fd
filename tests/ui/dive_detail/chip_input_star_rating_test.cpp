#include <gtest/gtest.h>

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

TEST(ChipInputRules, AddingTrimsAndRefusesBlanksAndExactRepeats)
{
    EXPECT_EQ(ChipInput::withAdded({"Bo"}, QStringLiteral(" Ann ")), (Texts{"Bo", "Ann"}));
    EXPECT_FALSE(ChipInput::withAdded({"Ann"}, QStringLiteral("Ann")));
    EXPECT_FALSE(ChipInput::withAdded({}, QStringLiteral("   ")));
    // Letter case makes another name.
    EXPECT_EQ(ChipInput::withAdded({"Ann"}, QStringLiteral("ann")), (Texts{"Ann", "ann"}));
    EXPECT_EQ(ChipInput::without({"Ann", "Bo", "Ann"}, "Ann"), Texts{"Bo"});
}

TEST(ChipInputRules, OffersSuggestionsNotChosenContainingTheTextInAnyCase)
{
    const Texts suggestions{"Joanna", "Ann", "Bo", "HANNAH"};
    EXPECT_EQ(ChipInput::offered({"Ann"}, suggestions, QStringLiteral("an")), (Texts{"Joanna", "HANNAH"}));
    EXPECT_EQ(ChipInput::offered({"Bo"}, suggestions, QString()), (Texts{"Joanna", "Ann", "HANNAH"}));
}

class ChipInputTest : public testing::Test {
protected:
    ChipInput& make(Texts values, Texts suggestions = {})
    {
        chips = host.hold(new ChipInput(
            std::move(values), std::move(suggestions),
            [this](const Texts& v) {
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
    QTest::keyClicks(field, QStringLiteral("Ann"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "");
    QTest::keyClicks(field, QStringLiteral("ann"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports.back(), (Texts{"Ann", "ann"}));
    QCoreApplication::processEvents();
    ASSERT_NE(chips->findChild<QWidget*>(QStringLiteral("chip-1")), nullptr);
    test::saveScreenshot(host, QStringLiteral("chip_input_two_chips"));
}

TEST_F(ChipInputTest, RemovingAChipDropsEveryEqualEntryAndPickingAddsTheSuggestion)
{
    make({"Ann", "Bo", "Ann"}, {"Bo", "Cleo", "Joanna"});
    auto* remove = chips->findChild<QWidget*>(QStringLiteral("chip-0"))->findChild<QToolButton*>();
    remove->click();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0], Texts{"Bo"});

    // The completer's list holds only what is not chosen yet.
    QCompleter* completer = chips->completer();
    completer->setCompletionPrefix(QStringLiteral("O"));
    QStringList offered;
    for (int i = 0; completer->setCurrentRow(i); ++i)
        offered << completer->currentCompletion();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Cleo"), QStringLiteral("Joanna")}));

    chips->pick(QStringLiteral("Cleo"));
    EXPECT_EQ(reports.back(), (Texts{"Bo", "Cleo"}));
    chips->pick(QStringLiteral("Cleo"));
    EXPECT_EQ(reports.size(), 2U);
}

TEST(StarRatingTest, TapsSetOrClearAndReadOnlyStarsAreFaint)
{
    std::vector<std::optional<std::int64_t>> taps;
    StarRating editable(3, [&taps](std::optional<std::int64_t> v) { taps.push_back(v); }, 24, false);
    QTest::mouseClick(editable.findChild<QWidget*>(QStringLiteral("star-3")), Qt::LeftButton);
    editable.setValue(2);
    QTest::mouseClick(editable.findChild<QWidget*>(QStringLiteral("star-3")), Qt::LeftButton);
    EXPECT_EQ(taps, (std::vector<std::optional<std::int64_t>>{std::nullopt, 3}));
    EXPECT_TRUE(editable.look(2).filled);
    EXPECT_FALSE(editable.look(3).filled);

    test::ThemedHost host;
    auto* none = host.hold(new StarRating(std::nullopt, {}, 15, true));
    auto* four = host.hold(new StarRating(4, {}, 15, true));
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
    EXPECT_EQ(none->findChildren<QAbstractButton*>().size(), 0);
    test::saveScreenshot(host, QStringLiteral("star_rating_read_only"));
}

} // namespace
} // namespace kb::ui
