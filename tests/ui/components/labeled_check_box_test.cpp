// A check box and the words beside it are one control to the diver: one Tab
// stop, one ring round both, and a click on the words ticks the box. Both
// ways the application pairs them: the box with its words, and a settings
// row whose tap toggles its switch.
#include "ui/components/labeled_check_box.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/components/focus_ring.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

struct Pair {
    QWidget* whole;
    QCheckBox* box;
    QWidget* words;
};

Pair labeledBox()
{
    auto* row = new LabeledCheckBox(QStringLiteral("Re-import all dives (ignore prior imports)"));
    return {row, row->box(), row->label()};
}

Pair settingRow()
{
    auto* box = new QCheckBox;
    SettingRowOptions options;
    options.subtitle = QStringLiteral("Uses the compressibility of each gas");
    options.trailing = box;
    options.onTap = [box] { box->click(); };
    auto* row = new SettingRow(QStringLiteral("Real-gas maths"), std::move(options));
    return {row, box, row->titleLabel()};
}

TEST(CheckBoxStopTest, ABoxAndItsWordsAreOneTabStopWithOneRing)
{
    for (const auto& [name, make] : {std::pair{"labeled box", &labeledBox}, std::pair{"setting row", &settingRow}}) {
        SCOPED_TRACE(name);
        FocusRing ring;
        test::ThemedHost host;
        auto* before = host.hold(new QPushButton(QStringLiteral("Before")));
        const Pair pair = make();
        host.hold(pair.whole);
        auto* after = host.hold(new QPushButton(QStringLiteral("After")));
        host.showAt(QSize(420, 200));
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));

        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), pair.box);
        ASSERT_TRUE(ring.overlay());
        // The ring goes round box and words together.
        const QRect whole(pair.whole->mapTo(&host, QPoint(0, 0)), pair.whole->size());
        EXPECT_TRUE(ring.overlay()->geometry().contains(whole));
        test::saveScreenshot(host, QStringLiteral("check_box_one_stop_") + QString::fromLatin1(name).replace(' ', '_'));
        QTest::keyClick(pair.box, Qt::Key_Space);
        EXPECT_TRUE(pair.box->isChecked());
        QTest::keyClick(pair.box, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), after) << "the words were a second stop";
        QTest::keyClick(after, Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), pair.box);

        QTest::mouseClick(pair.words, Qt::LeftButton, {}, pair.words->rect().center());
        EXPECT_FALSE(pair.box->isChecked()) << "a click on the words ticks the box";
    }
}

} // namespace
} // namespace kb::ui
