// The planner's page keeps the focused control in sight as rows move it,
// and survives its own scroll area going away with the focus inside.
#include "ui/shell/focus_in_sight.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/qt/run_task.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

// A page of `rows` fields in a scroll area that FocusInSight watches.
QWidget* pageOfFields(QScrollArea& area, int rows)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (int i = 0; i < rows; ++i) {
        auto* field = new QLineEdit;
        field->setObjectName(QStringLiteral("field-%1").arg(i));
        column->addWidget(field);
    }
    area.setWidgetResizable(true);
    area.setWidget(content);
    return content;
}

class FocusInSightTest : public testing::Test {
protected:
    void SetUp() override
    {
        column = new QVBoxLayout(host.hold(new QWidget));
        outside = new QLineEdit;
        outside->setObjectName(QStringLiteral("outside"));
        column->addWidget(outside);
        area = new QScrollArea;
        column->addWidget(area, 1);
    }

    void show()
    {
        host.showAt(QSize(360, 240));
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }

    test::ThemedHost host;
    QVBoxLayout* column = nullptr;
    QLineEdit* outside = nullptr;
    QPointer<QScrollArea> area;
};

// Destroying the area with the focus inside hands the focus on (to the
// field beside it, or to nothing) while the area is half gone: nothing of
// the area is read then, and nothing is left watching.
TEST_F(FocusInSightTest, TheAreaDestroyedWithTheFocusInsideIsLeftAlone)
{
    for (const bool focusBeside : {false, true}) {
        SCOPED_TRACE(focusBeside ? "with a field beside" : "alone");
        if (!area) {
            area = new QScrollArea;
            column->addWidget(area, 1);
        }
        outside->setVisible(focusBeside);
        QWidget* content = pageOfFields(*area, 12);
        new FocusInSight(*area);
        show();
        QWidget* last = content->findChild<QLineEdit*>(QStringLiteral("field-11"));
        last->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), last);

        delete area.data();
        QApplication::processEvents();
        EXPECT_TRUE(area.isNull());
        EXPECT_NE(QApplication::focusWidget(), last);
        // Later focus changes reach no watcher of the gone area.
        outside->setVisible(true);
        outside->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), outside);
    }
}

// A content put in after the watcher started is followed as the first was:
// a field pushed below the view by a row added above it is scrolled back.
TEST_F(FocusInSightTest, AContentPutInLaterIsFollowed)
{
    pageOfFields(*area, 2);
    new FocusInSight(*area);
    QWidget* content = pageOfFields(*area, 3);
    show();
    auto* field = content->findChild<QLineEdit*>(QStringLiteral("field-2"));
    field->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(area->verticalScrollBar()->value(), 0);

    auto* rows = static_cast<QVBoxLayout*>(content->layout());
    for (int i = 0; i < 12; ++i)
        rows->insertWidget(0, new QLineEdit);
    ASSERT_TRUE(test::spinUntil([&] {
        const QRect shown(field->mapTo(area->viewport(), QPoint(0, 0)), field->size());
        return area->viewport()->rect().contains(shown);
    })) << "the field was left below the view";
}

} // namespace
} // namespace kb::ui
