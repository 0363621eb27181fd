// Every text on every sheet and list row reads at 4.5:1 or more in every
// theme, as the composed window shows it: the pen each text is drawn with
// against the ground the window's picture shows under it.
// Each test runs in its own process, as the once-per-process data folder
// needs.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "composed_app_fixture.h"
#include "platform/theme/app_themes.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/qt/text_contrast.h"
#include "ui/app/app_stores.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/dive_detail/dive_detail_tab.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/nav_stack.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

constexpr double kLeastRatio = 4.5;

class ComposedContrastTest : public test::ComposedAppFixture {
protected:
    /// The window with eight dives, a register holding a bailout cylinder,
    /// a cell and a pack, and a saved plan.
    AppComposition& startFilled()
    {
        AppComposition& composition = startActiveWithDives();
        shell = composition.shell();
        db::EquipmentDao& equipment = composition.stores().equipment;
        equipment.addCylinder("Bailout AL80", "bailout", 11.1, 207, 1);
        equipment.addCell(1, std::nullopt, std::string("Cell A"));
        equipment.addScrubberSession(model::EpochMillis{std::chrono::milliseconds{1'700'000'000'000}});
        DivePlanNotifier& planner = *shell->planner();
        planner.setPlanName(std::string("Reef wall"));
        planner.save();
        planner.newPlan();
        shell->onViewDives();
        if (!test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }))
            throw std::runtime_error("no dives listed");
        return composition;
    }

    /// Chooses `theme` on the General tab, as the diver does, and waits
    /// until the window wears it.
    void wear(const AppThemeDef& theme)
    {
        QWidget& window = *shell->window();
        shell->setTabIndex(AppShell::Settings);
        shell->findChild<SettingsScreen*>()->setCurrentTab(SettingsScreen::General);
        QApplication::processEvents();
        auto* tile =
            test::shownChild<QAbstractButton>(window, QStringLiteral("theme-") + QString::fromStdString(theme.id));
        ASSERT_TRUE(tile);
        tile->click();
        ASSERT_TRUE(test::spinUntil([&] {
            return PaletteContext::palette(&window).surfaceBg == theme.palette.surfaceBg &&
                !test::shownChild<QWidget>(window, QStringLiteral("theme-cross-fade"));
        }));
    }

    /// Every text under `root` reads at the least ratio; a picture of the
    /// window is kept as `name` in `theme`.
    static void expectReadable(QWidget& root, const AppThemeDef& theme, const QString& name)
    {
        QApplication::processEvents();
        const std::vector<test::TextContrast> texts = test::textContrasts(root);
        EXPECT_FALSE(texts.empty()) << name.toStdString() << " shows no text";
        EXPECT_EQ(test::textsBelow(texts, kLeastRatio).toStdString(), "") << name.toStdString() << " in " << theme.id;
        test::saveScreenshot(*root.window(),
                             QStringLiteral("contrast_%1_%2").arg(QString::fromStdString(theme.id), name));
    }

    /// Presses `opener` and checks the sheet `sheetName` it opens while it
    /// is shown (a sheet may run its own event loop), then closes it.
    static void expectSheetReadable(QWidget& opener, const QString& sheetName, const AppThemeDef& theme)
    {
        SCOPED_TRACE(sheetName.toStdString());
        bool checked = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* sheet = test::shownTopLevel(sheetName);
            if (!sheet)
                return;
            poll.stop();
            expectReadable(*sheet->window(), theme, sheetName);
            checked = true;
            QTest::keyClick(sheet->window(), Qt::Key_Escape);
        });
        poll.start();
        QTest::mouseClick(&opener, Qt::LeftButton, {}, opener.rect().center());
        EXPECT_TRUE(test::spinUntil([&] { return checked && !test::shownTopLevel(sheetName); }))
            << "the sheet never showed, or stayed";
        shellWindowActive(opener);
    }

    static void shellWindowActive(QWidget& inside)
    {
        inside.window()->activateWindow();
        (void)QTest::qWaitForWindowActive(inside.window());
    }

    /// The Equipment tab's list `card`, open on its own page.
    QWidget* openEquipmentList(const char* card)
    {
        for (NavStack* stack : shell->findChildren<NavStack*>())
            stack->popToRoot();
        shell->setTabIndex(AppShell::Equipment);
        QApplication::processEvents();
        auto* opener = test::shownChild<QWidget>(*shell, QStringLiteral("equipment-card-") + QLatin1String(card));
        if (!opener)
            return nullptr;
        QTest::mouseClick(opener, Qt::LeftButton, {}, opener->rect().center());
        NavStack* root = shell->rootNavigator();
        QWidget* page = nullptr;
        (void)test::spinUntil([&] {
            page = root->depth() > 1 ? root->top() : nullptr;
            return page && page->isVisible() && !test::shownChild<QWidget>(*page, QStringLiteral("equipment-progress"));
        });
        return page;
    }

    AppShell* shell = nullptr;
};

// The rows of every list: the dives, the register's four lists.
TEST_F(ComposedContrastTest, EveryListRowReadsInEveryTheme)
{
    startFilled();
    for (const AppThemeDef& theme : AppThemes::all()) {
        SCOPED_TRACE(theme.id);
        wear(theme);
        shell->setTabIndex(AppShell::Dives);
        auto* list = test::shownChild<QAbstractItemView>(*shell, QStringLiteral("dive-list-view"));
        ASSERT_TRUE(list);
        expectReadable(*list, theme, QStringLiteral("dive_list_rows"));
        for (const char* card : {"cylinders", "cells", "scrubbers", "computers"}) {
            SCOPED_TRACE(card);
            QWidget* page = openEquipmentList(card);
            ASSERT_TRUE(page);
            expectReadable(*page, theme, QStringLiteral("equipment_") + QLatin1String(card));
        }
        for (NavStack* stack : shell->findChildren<NavStack*>())
            stack->popToRoot();
    }
}

// The sheets: the dive filters, the saved plans and a dive's "Add
// cylinder" sheet of the register's cylinders.
TEST_F(ComposedContrastTest, EverySheetReadsInEveryTheme)
{
    startFilled();
    for (const AppThemeDef& theme : AppThemes::all()) {
        SCOPED_TRACE(theme.id);
        wear(theme);
        shell->setTabIndex(AppShell::Dives);
        QApplication::processEvents();
        auto* filters = test::shownChild<QWidget>(*shell, QStringLiteral("dive-list-filters"));
        ASSERT_TRUE(filters);
        expectSheetReadable(*filters, QStringLiteral("dive-filter-sheet"), theme);

        shell->setTabIndex(AppShell::Plan);
        QApplication::processEvents();
        auto* saved = test::shownChild<QWidget>(*shell, QStringLiteral("saved-plans"));
        ASSERT_TRUE(saved);
        expectSheetReadable(*saved, QStringLiteral("saved-plans-bottom-sheet"), theme);

        shell->setTabIndex(AppShell::Dives);
        auto* list = test::shownChild<QAbstractItemView>(*shell, QStringLiteral("dive-list-view"));
        ASSERT_TRUE(list);
        list->setFocus();
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Return);
        DiveDetailPager* pager = nullptr;
        ASSERT_TRUE(test::spinUntil(
            [&] {
                pager = test::shownChild<DiveDetailPager>(*shell, QStringLiteral("dive-detail-pager"));
                return pager && pager->currentPage();
            },
            15000));
        pager->tabBar()->setCurrent(DetailTab::equipment);
        QWidget* add = nullptr;
        ASSERT_TRUE(
            test::spinUntil([&] { return (add = test::shownChild<QWidget>(*pager, QStringLiteral("carry-add"))); }));
        expectSheetReadable(*add, QStringLiteral("carry-sheet"), theme);
        for (NavStack* stack : shell->findChildren<NavStack*>())
            stack->popToRoot();
        QApplication::processEvents();
    }
}

} // namespace
} // namespace kb::ui
