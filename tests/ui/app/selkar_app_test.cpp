/*
 * Checks how a window built over the settings applies its theme, cross-fades to a new one and
 * takes its shell, and how the first-paint reporter announces a frame. The fixture loads settings
 * kept in a temporary folder, then builds a shell and a window with a callback that records the
 * theme id whenever a theme is applied. The tests change a setting and compare that record with
 * the window's children. The reporter test stands apart, with a plain widget and an environment
 * variable.
 */
#include "ui/app/selkar_app.h"

#include "ui/app/first_paint_report.h"

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "platform/theme/app_themes.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/nav_stack.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTest>

#include <gtest/gtest.h>

namespace kb::ui {
namespace {

class SelkarAppTest : public testing::Test {
protected:
    SelkarAppTest()
        : store(QString::fromStdString(dir.file("preferences.json").string()))
        , settings(store)
    {
        registerBundledFonts();
        settings.load();
        shell = new AppShell(settings, nullptr, nullptr);
        // The constructor already runs this callback once, before the pointer `app` is assigned,
        // so the callback must not use `app`.
        app = std::make_unique<SelkarApp>(settings, shell, [this](const AppThemeData& theme) {
            applied.push_back(settings.themeId().toStdString());
            AppTheme::apply(*qApp, theme);
        });
        app->resize(480, 800);
    }

    // Looks the fade picture up by object name; null means no fade is running.
    QLabel* fade() const { return app->findChild<QLabel*>(QStringLiteral("theme-cross-fade")); }

    // Order matters: the store's path comes from `dir`, the settings read the store, and `app`
    // comes last so that it is destroyed first, while the `applied` and `settings` its callback
    // uses still exist.
    test::TempDir dir;
    PreferencesStore store;
    SettingsNotifier settings;
    AppShell* shell = nullptr;
    std::vector<std::string> applied;
    std::unique_ptr<SelkarApp> app;
};

TEST_F(SelkarAppTest, TitleAndFirstThemeWithoutFade)
{
    EXPECT_EQ(app->windowTitle(), QStringLiteral("Keelbright"));
    EXPECT_EQ(app->centralWidget(), shell);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(app->appliedThemeId(), applied.front());
    EXPECT_EQ(fade(), nullptr);
}

TEST_F(SelkarAppTest, ThemeChangeCrossFadesAndKeepsTheShellsState)
{
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    shell->setTabIndex(AppShell::Plan);
    const int pagesBefore = shell->rootNavigator()->depth();

    std::string other;
    // There is no break, so the last theme with a different id wins; any theme but the applied one
    // would do.
    for (const AppThemeDef& def : AppThemes::all())
        if (def.id != *app->appliedThemeId())
            other = def.id;
    ASSERT_FALSE(other.empty());
    ASSERT_FALSE(settings.setThemeId(QString::fromStdString(other)));

    // No events are processed since the setter returned, so the theme must be applied within that
    // call. Only the fade takes time.
    EXPECT_EQ(app->appliedThemeId(), other);
    EXPECT_EQ(app->centralWidget(), shell);
    EXPECT_EQ(shell->tabIndex(), AppShell::Plan);
    EXPECT_EQ(shell->rootNavigator()->depth(), pagesBefore);
    QLabel* picture = fade();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->geometry(), app->rect());
    // The animation is searched for under the picture, so it has to be the picture's child and
    // goes when the picture goes.
    auto* animation = picture->findChild<QPropertyAnimation*>(QStringLiteral("theme-cross-fade-animation"));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 200);
    EXPECT_DOUBLE_EQ(animation->endValue().toDouble(), 0.0);
    test::saveScreenshot(*app, QStringLiteral("selkar_theme_fade_start"));

    // The picture goes once the fade is over; the deadline is generous so a
    // loaded machine does not fail it.
    QDeadlineTimer deadline(10'000);
    // The picture is looked up afresh on each turn because it may be deleted during the wait;
    // `picture` and `animation` must not be used from here on.
    while (fade() && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_EQ(fade(), nullptr);
    test::saveScreenshot(*app, QStringLiteral("selkar_theme_after_fade"));
}

TEST_F(SelkarAppTest, OtherSettingsDoNotRestyleTheWindow)
{
    app->show();
    ASSERT_FALSE(settings.setWatermarkOpacity(0.12));
    ASSERT_FALSE(settings.setThemeId(settings.themeId()));
    // The one entry is from the constructor: setting the id already in use applies nothing again.
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_EQ(fade(), nullptr);
}

// The composed window is themed before its shell exists, so the shell's
// widgets are styled once as they are made; the shell given later is its
// content, and a second one is refused.
TEST_F(SelkarAppTest, AWindowMadeWithoutItsShellIsThemedFirstAndTakesTheShellLater)
{
    // A record of its own, since `applied` belongs to the fixture's window, which listens to the
    // same settings.
    std::vector<std::string> themed;
    SelkarApp early(settings, nullptr, [&](const AppThemeData&) { themed.push_back(settings.themeId().toStdString()); });
    EXPECT_EQ(themed.size(), 1u);
    EXPECT_EQ(early.shell(), nullptr);
    auto* later = new AppShell(settings, nullptr, nullptr);
    early.setShell(later);
    EXPECT_EQ(early.shell(), later);
    EXPECT_EQ(early.centralWidget(), later);
    auto* another = new AppShell(settings, nullptr, nullptr);
    early.setShell(another);
    EXPECT_EQ(early.centralWidget(), later);
    // A refused shell stays with the caller, who has to delete it.
    delete another;
    EXPECT_EQ(themed.size(), 1u) << "taking the shell restyles nothing";
}

// The start-up measurement's line: written once, after the first frame, and
// only when the environment asks for it.
TEST(FirstPaintReportTest, OneLineAfterTheFirstFrameOnlyWhenAsked)
{
    QWidget window;
    window.resize(200, 120);
    qunsetenv("KEELBRIGHT_REPORT_FIRST_PAINT");
    EXPECT_EQ(FirstPaintReport::watchFromEnvironment(window), nullptr);

    qputenv("KEELBRIGHT_REPORT_FIRST_PAINT", "1");
    FirstPaintReport* report = FirstPaintReport::watchFromEnvironment(window);
    // Cleared straight after the call, so the report must not depend on the variable still being
    // set when the frame comes.
    qunsetenv("KEELBRIGHT_REPORT_FIRST_PAINT");
    ASSERT_NE(report, nullptr);
    int reported = 0;
    QObject::connect(report, &FirstPaintReport::reported, [&] { ++reported; });
    QApplication::processEvents();
    EXPECT_EQ(reported, 0) << "nothing before the window is shown";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QDeadlineTimer deadline(5'000);
    while (reported == 0 && !deadline.hasExpired())
        QTest::qWait(10);
    EXPECT_EQ(reported, 1);
    window.update();
    ASSERT_TRUE(test::runQueuedWork()); // the repaint is a posted update request
    EXPECT_EQ(reported, 1) << "later frames say nothing";
}

} // namespace
} // namespace kb::ui
