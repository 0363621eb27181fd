/*
 * Exercises the equipment section and its weights editor through key presses and clicks in a shown
 * window. The checks compare three places: the text in the fields, the edited copy in
 * notifier.annotation(), and the row annotations.get reads back. An edit moves from field to
 * holder at once, while the stored row stays as it was until a save succeeds. Tests store their
 * annotation first, load it into the notifier and then call open(), after which fields are found
 * by object name. Weight rows take extra care, because a change in the number of valid weights
 * replaces their widgets.
 */
#include "ui/dive_detail/dive_equipment_section.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QCompleter>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>

#include "dive_detail_test_support.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/weights_editor.h"

namespace kb::ui {
namespace {

using model::Weight;
using Weights = std::vector<Weight>;

// The comma works as a decimal point and texts are trimmed. Zero and empty kilograms drop the row,
// while an empty type is kept, as {2.0, ""} shows. The 400 nines exceed the largest double, about
// 1.8e308, and must not turn into an infinite weight.
TEST(WeightsEditorRules, RowsReadAsWeightsAboveZeroWithTrimmedTypes)
{
    const std::vector<WeightsEditor::RowTexts> rows{
        {QStringLiteral(" belt "), QStringLiteral("4,5")},   {QStringLiteral("v-weight"), QStringLiteral("0")},
        {QStringLiteral("pocket"), QString()},               {QString(), QStringLiteral(" 2 ")},
        {QStringLiteral("huge"), QString(400, QLatin1Char('9'))},
    };
    EXPECT_EQ(WeightsEditor::weightsFrom(rows), (Weights{{4.5, "belt"}, {2.0, ""}}));
    EXPECT_EQ(WeightsEditor::formatKg(4.0), "4");
    EXPECT_EQ(WeightsEditor::formatKg(4.26), "4.3");
}

class DiveEquipmentSectionTest : public test::DiveDetailSectionTest {
protected:
    // Has to run before field(), kg() or weights(), which dereference the section pointer it sets.
    // The section reads its suggestions and weights from the fixture's stores, so whatever it
    // should start with must be stored beforehand.
    DiveEquipmentSection& open()
    {
        section = host.hold(new DiveEquipmentSection(notifier, annotations));
        host.showAt(QSize(520, 900));
        settle();
        return *section;
    }
    QLineEdit* field(const char* column) { return find<QLineEdit>(*section, QStringLiteral("equipment-") + column); }
    // Looks the field up by row number on each call. After a rebuild the same number belongs to a
    // new widget, so a pointer kept from before is stale.
    QLineEdit* kg(int row) { return find<QLineEdit>(*section, QStringLiteral("weights-kg-%1").arg(row)); }
    WeightsEditor& weights() { return *section->weightsEditor(); }

    DiveEquipmentSection* section = nullptr;
};

TEST_F(DiveEquipmentSectionTest, EmptyFieldsForANewAnnotationAndEditsStayInTheHolder)
{
    // Nothing is stored for this dive, yet loading provides an empty annotation that can be
    // edited.
    notifier.load(idOf(716));
    open();
    EXPECT_TRUE(section->hydrated());
    EXPECT_EQ(field("suit")->text(), "");
    EXPECT_EQ(field("camera")->placeholderText(), "e.g. GoPro Hero 12, Insta360 X4");
    EXPECT_TRUE(find(*section, QStringLiteral("weights-empty"))->isVisible());
    test::saveScreenshot(host, QStringLiteral("dive_equipment_empty"));

    // The holder gets the trimmed text, not the spaces as typed.
    type(field("suit"), QStringLiteral(" Trilam "));
    EXPECT_TRUE(notifier.isDirty());
    EXPECT_EQ(notifier.annotation()->suit, "Trilam");
    // Typing an empty text selects the content and deletes it. The suit then becomes an absent
    // value, not an empty string.
    type(field("suit"), QString());
    EXPECT_FALSE(notifier.annotation()->suit);
    EXPECT_FALSE(annotations.get(idOf(716)));
}

TEST_F(DiveEquipmentSectionTest, SuggestionsArePerFieldAndAPickStoresTheSuggestionItself)
{
    // The suggestions come from this other dive's stored annotation, so it must be in the database
    // before the section opens.
    model::DiveAnnotation earlier(idOf(711), model::EpochMillis{}, model::EpochMillis{});
    earlier.suit = "Santi BZ400";
    earlier.camera = "GoPro Hero 12";
    annotations.upsert(earlier);
    model::DiveAnnotation current(idOf(712), model::EpochMillis{}, model::EpochMillis{});
    current.dpv = "Suex XK1";
    current.weights = {{4.0, "belt"}, {1.5, "trim"}};
    annotations.upsert(current);
    notifier.load(idOf(712));
    open();

    const auto& fields = section->fields();
    ASSERT_EQ(fields.size(), 4U);
    EXPECT_EQ(fields[0].suggestions, std::vector<std::string>{"Santi BZ400"});
    EXPECT_EQ(fields[3].suggestions, std::vector<std::string>{"GoPro Hero 12"});
    // The completer keeps its own model, so the list has to arrive there as well as in the field's
    // suggestions. The cast relies on that model being a QStringListModel.
    EXPECT_EQ(static_cast<QStringListModel*>(fields[3].completer->model())->stringList(),
              QStringList{QStringLiteral("GoPro Hero 12")});
    EXPECT_EQ(field("dpv")->text(), "Suex XK1");
    EXPECT_EQ(kg(0)->text(), "4");
    EXPECT_EQ(kg(1)->text(), "1.5");

    // Index 3 is the camera field. A pick has to update the visible text and the holder together,
    // as no key press follows to carry it over.
    section->pickSuggestion(3, QStringLiteral("GoPro Hero 12"));
    EXPECT_EQ(field("camera")->text(), "GoPro Hero 12");
    EXPECT_EQ(notifier.annotation()->camera, "GoPro Hero 12");
    test::saveScreenshot(host, QStringLiteral("dive_equipment_stored"));

    // Filled once: loading again keeps what the fields show.
    type(field("dpv"), QStringLiteral("Bonex"));
    notifier.load(idOf(712));
    EXPECT_EQ(field("dpv")->text(), "Bonex");
}

TEST_F(DiveEquipmentSectionTest, WeightRowsAreRebuiltOnlyWhenTheNumberOfWeightsChanges)
{
    model::DiveAnnotation current(idOf(713), model::EpochMillis{}, model::EpochMillis{});
    current.weights = {{4.0, "belt"}, {2.0, "trim"}};
    annotations.upsert(current);
    notifier.load(idOf(713));
    open();
    // The first fill has already built rows, so the checks count from this number instead of from
    // zero.
    const int builds = weights().rowBuilds();
    QLineEdit* first = kg(0);

    // Same count: the rows and the text being typed stay.
    first->selectAll();
    QTest::keyClicks(first, QStringLiteral("4,5"));
    EXPECT_EQ(notifier.annotation()->weights, (Weights{{4.5, "belt"}, {2.0, "trim"}}));
    EXPECT_EQ(weights().rowBuilds(), builds);
    // The same pointer proves that the widget survived. A rebuild while typing would take away the
    // focus and rewrite 4,5 as 4.5.
    EXPECT_EQ(kg(0), first);
    EXPECT_EQ(first->text(), "4,5");

    // A row whose kilograms are emptied drops out: one weight, rows rebuilt.
    type(kg(1), QString());
    EXPECT_EQ(notifier.annotation()->weights, (Weights{{4.5, "belt"}}));
    EXPECT_EQ(weights().rowBuilds(), builds + 1);
    EXPECT_EQ(weights().rowCount(), 1);

    // Removing the only valid row stores an empty list.
    find<QToolButton>(*section, QStringLiteral("weights-remove-0"))->click();
    settle();
    EXPECT_TRUE(notifier.annotation()->weights.empty());
    EXPECT_EQ(weights().rowCount(), 0);
    EXPECT_TRUE(find(*section, QStringLiteral("weights-empty"))->isVisible());
    // The stored row still has both weights, since no save took place.
    EXPECT_EQ(annotations.get(idOf(713))->weights.size(), 2U);
}

TEST_F(DiveEquipmentSectionTest, TwoNewRowsAndKilogramsInTheFirstLeaveOneWeightAndOneRow)
{
    notifier.load(idOf(714));
    open();
    auto* add = find<QPushButton>(*section, QStringLiteral("weights-add"));
    add->click();
    add->click();
    EXPECT_EQ(weights().rowCount(), 2);
    // A new row without kilograms is no weight yet. The list in the holder is unchanged, so adding
    // rows must not mark the dive as edited.
    EXPECT_FALSE(notifier.isDirty());
    test::saveScreenshot(host, QStringLiteral("dive_equipment_two_empty_rows"));

    type(find<QLineEdit>(*section, QStringLiteral("weights-type-0")), QStringLiteral(" belt "));
    EXPECT_TRUE(notifier.annotation()->weights.empty());
    EXPECT_EQ(weights().rowCount(), 2);
    // The valid weights go from none to one, which rebuilds the rows from the holder's list. That
    // removes the second, empty row and replaces the typed " belt " by the trimmed belt.
    type(kg(0), QStringLiteral("6"));
    settle();
    EXPECT_EQ(notifier.annotation()->weights, (Weights{{6.0, "belt"}}));
    EXPECT_EQ(weights().rowCount(), 1);
    EXPECT_EQ(find<QLineEdit>(*section, QStringLiteral("weights-type-0"))->text(), "belt");
    test::saveScreenshot(host, QStringLiteral("dive_equipment_one_weight"));
}

// A weight a diver cannot wear is never stored, and never drops a stored
// weight either: the holder keeps the stored list and holds Save back until
// the row is corrected or removed.
TEST_F(DiveEquipmentSectionTest, AWeightThatCannotBeSaysWhyAndKeepsTheStoredOnes)
{
    model::DiveAnnotation current(idOf(713), model::EpochMillis{}, model::EpochMillis{});
    current.weights = {{4.0, "belt"}};
    annotations.upsert(current);
    notifier.load(idOf(713));
    open();
    find<QPushButton>(*section, QStringLiteral("weights-add"))->click();
    settle();
    // Each value in one edit: typed key by key, "60" would be 6 kg first.
    const auto enter = [this](const char* text) {
        QLineEdit* field = kg(1);
        field->selectAll();
        // Replaces the selected text in a single change, so the editor sees no value in between.
        field->insert(QString::fromUtf8(text));
    };
    // 0 fails the lower bound and 60 the upper one. In 1,2.5 the comma counts as a decimal point,
    // which leaves two of them and no number.
    for (const auto& [typed, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {"0", "Must be above 0 and at most 50 kg"},
             {"60", "Must be above 0 and at most 50 kg"},
             {"1,2.5", "Not a number"},
         }) {
        enter(typed);
        auto* why = find<PaintedLabel>(*section, QStringLiteral("weights-kg-1-message"));
        ASSERT_NE(why, nullptr) << typed;
        EXPECT_EQ(why->text(), message) << typed;
        EXPECT_TRUE(why->isVisibleTo(section)) << typed;
        EXPECT_EQ(notifier.annotation()->weights, (Weights{{4.0, "belt"}})) << typed;
        EXPECT_TRUE(notifier.holdsInputBack()) << typed;
        if (std::string(typed) == "60")
            test::saveScreenshot(host, QStringLiteral("dive_equipment_weight_refused"));
    }
    // 50 itself is allowed. Correcting the row also removes the hold on saving.
    enter("50");
    EXPECT_EQ(notifier.annotation()->weights, (Weights{{4.0, "belt"}, {50.0, ""}}));
    EXPECT_FALSE(notifier.holdsInputBack());

    // Over a stored weight, key by key: the "6" of "60" is taken, then that
    // row alone goes back to its stored weight; the other row's edit stays.
    settle();
    QLineEdit* stored = kg(0);
    stored->selectAll();
    QTest::keyClicks(stored, QStringLiteral("60"));
    // After the 6 the holder had 6 kg for this row. Refusing 60 must bring back the stored 4, not
    // leave the half-typed value, and must not touch the 50 kg edited in the other row.
    EXPECT_EQ(notifier.annotation()->weights, (Weights{{4.0, "belt"}, {50.0, ""}}));
    EXPECT_EQ(weights().rowCount(), 2);
    EXPECT_EQ(kg(0), stored);
    // The refused field is framed in red and its message sits under it,
    // ending where it ends, not under the type.
    EXPECT_TRUE(stored->property("kbRefused").toBool());
    EXPECT_FALSE(kg(1)->property("kbRefused").toBool());
    auto* why = find<PaintedLabel>(*section, QStringLiteral("weights-kg-0-message"));
    ASSERT_TRUE(why->isVisible());
    // Both rectangles are mapped to the section, because positions relative to different parents
    // can't be compared.
    const QRect field(stored->mapTo(section, QPoint(0, 0)), stored->size());
    const QRect line(why->mapTo(section, QPoint(0, 0)), why->size());
    // The label may be wider than its text. Measuring the text and counting back from the right
    // edge finds where the words are really drawn.
    const int textWidth = static_cast<int>(std::ceil(QFontMetricsF(why->labelFont()).horizontalAdvance(why->text())));
    EXPECT_GE(line.top(), field.bottom());
    EXPECT_EQ(line.right(), field.right());
    EXPECT_GE(line.right() - textWidth / 2, field.left()) << "the message's middle is under the kg field";
    EXPECT_EQ(kg(1)->text(), "50");
    EXPECT_EQ(notifier.trySaveMessage(), QStringLiteral("Not saved: correct the marked fields"));
    EXPECT_EQ(annotations.get(idOf(713))->weights, (Weights{{4.0, "belt"}}));
    settle();
    test::saveScreenshot(host, QStringLiteral("dive_equipment_stored_weight_refused"));

    // Removing the refused row is a choice the diver makes: the rest is taken.
    find<QToolButton>(*section, QStringLiteral("weights-remove-0"))->click();
    settle();
    EXPECT_FALSE(notifier.holdsInputBack());
    // The belt weight goes with its row: removal drops the stored weight from the holder, unlike a
    // refusal, which keeps it.
    EXPECT_EQ(notifier.annotation()->weights, (Weights{{50.0, ""}}));
}

} // namespace
} // namespace kb::ui
