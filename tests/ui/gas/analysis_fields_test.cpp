// The shared pieces of the analysis forms: the field box, the verdict line,
// the wanted-mix picker and the mix-mismatch dialog.
#include <gtest/gtest.h>

#include <QApplication>

#include <cmath>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "ui/components/component_button.h"
#include "ui/components/painted_label.h"
#include "ui/gas/analysis_field_box.h"
#include "ui/gas/desired_mix_picker.h"
#include "ui/gas/mix_mismatch_dialog.h"
#include "ui/gas/other_mix_dialog.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using analysis::MixMatchLevel;
using analysis::MixPickSource;
using model::DesiredMix;

// Finds a dialog by object name among the application's windows. Hidden ones are skipped, so a
// dialog that was closed but not yet destroyed is not picked up. The result is null if the name
// fits but the type does not.
template <typename W = QWidget>
W* visibleTopLevel(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == name)
            return qobject_cast<W*>(top);
    return nullptr;
}

// Walks one field box through idle, focused, error with focus, and error without focus. The frame
// takes the theme's border or accent colour in the first two, and the same red in both error
// states.
TEST(AnalysisFieldBoxTest, TheErrorFrameOutranksFocusAndALabelClickFocusesTheField)
{
    test::ThemedHost host;
    auto* field = new QLineEdit;
    analysisBareDecoration(field, QStringLiteral("Who the gas is for"));
    // The line edit is passed twice, as the content and as the widget that gets the focus when the
    // box is clicked. The second box below passes null for the latter.
    auto* box = host.hold(new AnalysisFieldBox(QStringLiteral("Fill pressure (bar)"), field, field, false));
    auto* other = host.hold(new QLineEdit);
    auto* combo = new QLineEdit; // stands in for a drop-down: no focus target
    auto* bare = host.hold(new AnalysisFieldBox(QStringLiteral("Cylinder (optional)"), combo, nullptr, false));
    host.showAt(QSize(360, 220));
    const ThemePalette palette = PaletteContext::palette(box);
    other->setFocus();
    QApplication::processEvents();
    // Another widget was given the focus first, since the box would not show its idle colour if
    // its own field held it.
    EXPECT_EQ(box->borderColor(), toQColor(palette.border));
    test::saveScreenshot(host, QStringLiteral("gas-field-box-idle"));

    // A click on the label, not on the field, puts the cursor in the field.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->label()->geometry().center());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(box->focused());
    EXPECT_EQ(box->borderColor(), toQColor(palette.accentPrimary));
    test::saveScreenshot(host, QStringLiteral("gas-field-box-focused"));

    box->setError(true);
    // Setting the error changes only the frame; the cursor stays in the field, so the diver can go
    // on typing.
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(box->borderColor(), QColor(0xE7, 0x4C, 0x3C));
    test::saveScreenshot(host, QStringLiteral("gas-field-box-error-focused"));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(box->focused());
    EXPECT_EQ(box->borderColor(), QColor(0xE7, 0x4C, 0x3C));

    // Without a focus target a click on the margin does nothing.
    QTest::mouseClick(bare, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(other->hasFocus());
    EXPECT_FALSE(combo->hasFocus());
    // The hint is a label inside the line edit. It is visible while the field is empty and
    // disappears as soon as there is text.
    auto* hint = field->findChild<QLabel*>(QStringLiteral("analysis-field-hint"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "Who the gas is for");
    EXPECT_TRUE(hint->isVisible());
    test::saveScreenshot(host, QStringLiteral("gas-field-box-hint"));
    field->setText(QStringLiteral("Sam"));
    EXPECT_FALSE(hint->isVisible());
}

// Feeds one verdict widget four grades in turn, so it also checks that setVerdict replaces both
// the text and the colour of the grade before.
TEST(AnalysisVerdictTest, TextAndColourFollowTheGradeAndThePickSource)
{
    struct Case {
        analysis::MixMatch grade;
        DesiredMix wanted;
        std::optional<MixPickSource> source;
        const char* text;
        QRgb colour;
    };
    // Differences are shown with one decimal, and helium is named only in the case where it is
    // off: 3.0 and 4.1 give "O2 3.0, He 4.1 off Tx18/45". A pick source adds a closing phrase,
    // none adds nothing, and red and hard share one colour.
    const Case cases[] = {
        {{MixMatchLevel::match, 0.4, 0}, {32, 0}, std::nullopt, "Matches EAN32", 0xFF4ADE80},
        {{MixMatchLevel::orange, 1.6, 0}, {32, 0}, MixPickSource::standard, "O2 1.6 off EAN32, the nearest standard mix",
         0xFFF39C12},
        {{MixMatchLevel::red, 3.0, 4.1}, {18, 45}, MixPickSource::blendTarget, "O2 3.0, He 4.1 off Tx18/45, the Blend target",
         0xFFE74C3C},
        {{MixMatchLevel::hard, 6.0, 0}, {21, 0}, std::nullopt, "O2 6.0 off Air", 0xFFE74C3C},
    };
    test::ThemedHost host;
    auto* verdict = host.hold(new AnalysisVerdict(cases[0].grade, cases[0].wanted, cases[0].source));
    host.showAt(QSize(360, 80));
    for (const Case& c : cases) {
        verdict->setVerdict(c.grade, c.wanted, c.source);
        auto* text = host.findChild<QLabel*>(QStringLiteral("analysis-verdict"));
        EXPECT_EQ(text->text(), c.text);
        EXPECT_EQ(verdict->color(), QColor::fromRgba(c.colour)) << c.text;
    }
    test::saveScreenshot(host, QStringLiteral("gas-verdict-hard"));
}

// Stands in for a form that owns a picker: it records every mix the picker reports and then sets
// it as the selection. Tests can therefore check both the reports and the chips that result.
class PickerHarness {
public:
    PickerHarness(std::vector<DesiredMix> options, std::optional<DesiredMix> selected)
    {
        // The owner keeps the choice and hands it back, as the forms do.
        picker = host.hold(new DesiredMixPicker(
            std::move(options), selected,
            [this](const std::optional<DesiredMix>& mix) {
                // Runs on a later tap, when the picker member has been assigned. It would still be
                // null if a report came during construction. The callback also holds this, so the
                // harness must stay where it was built.
                reported.push_back(mix);
                picker->setSelected(mix);
            },
            false));
        host.showAt(QSize(420, 120));
    }
    QPushButton* chip(const QString& key)
    {
        // Only a visible chip counts, so one the picker has taken off the screen is reported as
        // absent.
        for (QPushButton* b : host.findChildren<QPushButton*>(key))
            if (b->isVisible())
                return b;
        return nullptr;
    }
    test::ThemedHost host;
    DesiredMixPicker* picker = nullptr;
    std::vector<std::optional<DesiredMix>> reported;
};

TEST(DesiredMixPickerTest, AnUnofferedMixIsAnExtraChipUntilItIsTappedAway)
{
    PickerHarness h({{21, 0}, {32, 0}, {21, 35}}, DesiredMix{28, 0});
    // The selected 28/0 is not among the three options, so it is appended after them as a fourth
    // chip.
    EXPECT_EQ(h.picker->chipMixes(), (std::vector<DesiredMix>{{21, 0}, {32, 0}, {21, 35}, {28, 0}}));
    ASSERT_TRUE(h.chip(QStringLiteral("desired-mix-28-0")));
    EXPECT_TRUE(h.chip(QStringLiteral("desired-mix-28-0"))->isChecked());
    EXPECT_FALSE(h.chip(QStringLiteral("desired-mix-21-35"))->isChecked());
    EXPECT_EQ(h.chip(QStringLiteral("desired-mix-21-35"))->text(), "Tx21/35");
    EXPECT_EQ(h.chip(QStringLiteral("desired-mix-other"))->text(), "Other…");
    test::saveScreenshot(h.host, QStringLiteral("gas-picker-extra-chip"));

    QTest::mouseClick(h.chip(QStringLiteral("desired-mix-28-0")), Qt::LeftButton);
    QApplication::processEvents();
    // Tapping the selected chip reports an empty choice. Once the harness hands that back, nothing
    // calls for the extra chip any more and it goes.
    EXPECT_EQ(h.reported, (std::vector<std::optional<DesiredMix>>{std::nullopt}));
    EXPECT_FALSE(h.chip(QStringLiteral("desired-mix-28-0")));

    QTest::mouseClick(h.chip(QStringLiteral("desired-mix-21-35")), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(h.reported.back(), (DesiredMix{21, 35}));
    EXPECT_TRUE(h.chip(QStringLiteral("desired-mix-21-35"))->isChecked());
    test::saveScreenshot(h.host, QStringLiteral("gas-picker-selected"));
}

TEST(DesiredMixPickerTest, AnOtherMixEqualToAnOptionSelectsThatChip)
{
    PickerHarness h({{21, 0}, {32, 0}}, std::nullopt);
    QTest::mouseClick(h.chip(QStringLiteral("desired-mix-other")), Qt::LeftButton);
    OtherMixDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (dialog = visibleTopLevel<OtherMixDialog>("desired-mix-other-dialog")); }));
    // Only the oxygen field is filled in, and the mix still comes out as 32/0.
    dialog->findChild<QLineEdit*>(QStringLiteral("desired-mix-other-o2"))->setText(QStringLiteral("32"));
    dialog->submit();
    ASSERT_TRUE(test::spinUntil([&] { return !h.reported.empty(); }));
    EXPECT_EQ(h.reported.back(), (DesiredMix{32, 0}));
    QApplication::processEvents();
    // Still two chips: the entered mix equals an existing option, so that chip is checked and no
    // duplicate is added.
    EXPECT_EQ(h.picker->chipMixes().size(), 2u);
    EXPECT_TRUE(h.chip(QStringLiteral("desired-mix-32-0"))->isChecked());

    // A cancelled dialog changes nothing.
    QTest::mouseClick(h.chip(QStringLiteral("desired-mix-other")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return (dialog = visibleTopLevel<OtherMixDialog>("desired-mix-other-dialog")); }));
    dialog->reject();
    // There is no change to wait for after a cancel, so the queued work is run to its end first.
    // Only then does an unchanged count of one show that nothing was reported.
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(h.reported.size(), 1u);
}

// Builds an analysis holding just what the mismatch texts need. The two wanted values are the
// target oxygen and helium percentages.
model::GasAnalysis measured(double o2, double he, std::optional<int> wantedO2, std::optional<int> wantedHe)
{
    model::GasAnalysis a;
    a.id = "a1";
    a.o2Percent = o2;
    a.hePercent = he;
    a.targetO2Percent = wantedO2;
    a.targetHePercent = wantedHe;
    return a;
}

TEST(MixMismatchDialogTest, NamesBothMixesAndSaysWhatTheLabelWillShow)
{
    struct Case {
        model::GasAnalysis analysis;
        const char* analysed;
        const char* message;
        const char* print;
    };
    // With Air wanted, a measured helium of 0.3 is left out and the gas is called EAN28, while 1.2
    // is listed and gives Tx28/1. A NaN helium reading is treated as no helium, both in the list
    // and in the name.
    const Case cases[] = {
        {measured(28.4, 0.3, 21, 0), "O2 28.4 %",
         "Desired Air, analysed O2 28.4 % (EAN28). The label will show EAN28.", "Print as EAN28"},
        {measured(28.4, 1.2, 21, 0), "O2 28.4 %, He 1.2 %",
         "Desired Air, analysed O2 28.4 %, He 1.2 % (Tx28/1). The label will show Tx28/1.", "Print as Tx28/1"},
        // A wanted helium mix shows the measured helium even when there is none.
        {measured(21.0, 0.0, 21, 35), "O2 21.0 %, He 0.0 %",
         "Desired Tx21/35, analysed O2 21.0 %, He 0.0 % (Air). The label will show Air.", "Print as Air"},
        {measured(30.2, std::nan(""), 21, 0), "O2 30.2 %",
         "Desired Air, analysed O2 30.2 % (EAN30). The label will show EAN30.", "Print as EAN30"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mismatchAnalysedText(c.analysis), c.analysed);
        EXPECT_EQ(mismatchMessage(c.analysis), c.message);
    }
    test::ThemedHost host;
    host.showAt(QSize(500, 400));
    // Declared after the host, so it is destroyed first. The host is its parent and would
    // otherwise try to delete an object that lives on the stack.
    MixMismatchDialog dialog(cases[1].analysis, &host);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("mix-mismatch-text"))->text(), cases[1].message);
    auto* print = dialog.findChild<ComponentButton*>(QStringLiteral("mix-mismatch-print"));
    EXPECT_EQ(print->label(), cases[1].print);
    QWidget* header = dialog.findChild<QWidget*>(QStringLiteral("mix-mismatch-header"));
    ASSERT_TRUE(header);
    const QImage shot = test::saveScreenshot(dialog, QStringLiteral("gas-mix-mismatch-dialog"));
    // Sampled close to the header's lower edge, to hit its fill colour and not a letter of the
    // title.
    EXPECT_EQ(shot.pixelColor(header->geometry().center().x(), header->geometry().bottom() - 2).rgb(),
              QColor(0xB7, 0x1C, 0x1C).rgb());
}

// Opens the dialog once for each way of answering it. Escape must give the same choice as the
// cancel button.
TEST(MixMismatchDialogTest, EachActionAnswersAndDismissalCancels)
{
    test::ThemedHost host;
    host.showAt(QSize(500, 400));
    const model::GasAnalysis analysis = measured(28.4, 0.3, 21, 0);
    struct Case {
        const char* button; // none: dismissed with Escape
        MismatchChoice choice;
    };
    for (const Case c : {Case{"mix-mismatch-cancel", MismatchChoice::cancel},
                         Case{"mix-mismatch-change", MismatchChoice::changeMix},
                         Case{"mix-mismatch-print", MismatchChoice::printAnalysed}, Case{nullptr, MismatchChoice::cancel}}) {
        std::optional<MismatchChoice> result;
        // The coroutine uses this lambda's captures after run() has returned, so the lambda and
        // result must live until the answer arrives. The wait further down, inside the same loop
        // pass, sees to that.
        auto run = [&]() -> QCoro::Task<> {
            auto task = showMixMismatchDialog(&host, analysis);
            result = co_await std::move(task);
        };
        run();
        MixMismatchDialog* dialog = nullptr;
        ASSERT_TRUE(test::spinUntil([&] { return (dialog = host.findChild<MixMismatchDialog*>()) && dialog->isVisible(); }));
        if (c.button)
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); })) << (c.button ? c.button : "escape");
        EXPECT_EQ(*result, c.choice) << (c.button ? c.button : "escape");
        // An answered dialog may stay a child of the host for a moment. Waiting for it to go keeps
        // the next pass from finding the old dialog in place of its own.
        test::spinUntil([&] { return !host.findChild<MixMismatchDialog*>(); }, 500);
    }
}

} // namespace
} // namespace kb::ui
