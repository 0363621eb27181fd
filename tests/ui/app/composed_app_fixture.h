// What a test of the composed window starts from: a home and data folder of
// its own, start-up and composition as main runs them over the simulated
// dive computer, and a shutdown at the end. Each test runs in its own
// process (the data folder is resolved once per process).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/debug_lines.h"
#include "support/qt/composed_app_env.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/temp_dir.h"
#include "ui/app/app_composition.h"
#include "ui/app/app_stores.h"
#include "ui/app/selkar_app.h"

namespace kb::test {

/// Answers the next leave question with the button of that name, pressed
/// from the keyboard (the question runs its own event loop), keeping a
/// picture of it and its text; asked() tells whether one came.
class LeaveQuestionAnswer {
public:
    LeaveQuestionAnswer(QString button, QString screenshot)
        : m_button(std::move(button))
        , m_screenshot(std::move(screenshot))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* dialog = shownTopLevel(QStringLiteral("leave-dialog"));
            if (!dialog)
                return;
            m_timer.stop();
            m_asked = true;
            text = dialog->findChild<QLabel*>(QStringLiteral("leave-dialog-text"))->text();
            saveScreenshot(*dialog, m_screenshot);
            auto* answer = dialog->findChild<QPushButton*>(m_button);
            answer->setFocus(Qt::TabFocusReason);
            QTest::keyClick(answer, Qt::Key_Space);
        });
        m_timer.start();
    }
    [[nodiscard]] bool asked() const { return m_asked; }
    QString text;

private:
    QString m_button;
    QString m_screenshot;
    QTimer m_timer;
    bool m_asked = false;
};

class ComposedAppFixture : public testing::Test {
protected:
    void SetUp() override { useComposedAppEnvironment(home.path(), local.path()); }
    void TearDown() override
    {
        if (app)
            app->shutdown();
    }

    /// The window as the diver gets it; a start-up failure fails the test.
    ui::AppComposition& start()
    {
        ui::StartupOptions startup;
        startup.keyStore = std::make_shared<MemoryKeyStore>();
        app = std::make_unique<ui::KeelbrightApplication>(
            std::move(startup), composedAppOptions(),
            [](const ui::StartupFailure& failure) { ADD_FAILURE() << failure.what(); });
        runTask(app->start());
        if (!app->composition())
            throw std::runtime_error("no window");
        return *app->composition();
    }

    /// The window, active as on a desktop: the keyboard reaches it.
    ui::AppComposition& startActive()
    {
        ui::AppComposition& composition = start();
        QWidget* window = composition.window();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
        return composition;
    }

    /// The active window with the simulated computer's eight dives stored.
    ui::AppComposition& startActiveWithDives()
    {
        ui::AppComposition& composition = startActive();
        if (ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow) != 8)
            throw std::runtime_error("no window with eight dives");
        return composition;
    }

    /// Presses Tab as the diver does, on whatever holds the focus; the
    /// control that holds it then, if any.
    static QWidget* tab()
    {
        QWidget* focus = QApplication::focusWidget();
        QWidget* to = focus ? focus : QApplication::activeWindow();
        if (!to)
            return nullptr;
        QTest::keyClick(to, Qt::Key_Tab);
        QApplication::processEvents();
        return QApplication::focusWidget();
    }

    /// Tabs on until `name` holds the focus, noting each stop passed in
    /// `passed`; false when a whole round of the window passes without it.
    static bool tabTo(const QString& name, QStringList* passed = nullptr)
    {
        for (int i = 0; i < 400; ++i) {
            QWidget* focus = tab();
            if (!focus)
                return false;
            if (passed)
                *passed << focus->objectName() + QStringLiteral("(") + focus->metaObject()->className() +
                        QStringLiteral(")");
            if (focus->objectName() == name)
                return true;
        }
        return false;
    }

    /// Shows the page named `text` of the shown tab bar under `in` (the
    /// Settings screen's "Sync").
    static void showTabPage(QWidget& in, const QString& text)
    {
        for (QTabBar* bar : in.findChildren<QTabBar*>())
            if (bar->isVisible())
                for (int i = 0; i < bar->count(); ++i)
                    if (bar->tabText(i) == text)
                        bar->setCurrentIndex(i);
        QApplication::processEvents();
    }

    /// Types Subsurface credentials into the Sync tab's fields from the
    /// keyboard; the password field holds the focus after.
    static bool typeSubsurfaceCredentials()
    {
        if (!tabTo(QStringLiteral("subsurface-email")))
            return false;
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("diver@example.org"));
        if (!tabTo(QStringLiteral("subsurface-password")))
            return false;
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret"));
        return true;
    }

    /// Gives the simulated computer's dive `number` a site (stored as an
    /// annotation).
    static void site(ui::AppComposition& composition, int number, std::optional<std::string> name,
                     std::optional<double> lat, std::optional<double> lon)
    {
        const std::string id = ImportedDivesFixture::diveIdOf(number);
        model::DiveAnnotation annotation(id, model::EpochMillis{}, model::EpochMillis{});
        annotation.siteName = std::move(name);
        annotation.siteLatitude = lat;
        annotation.siteLongitude = lon;
        composition.stores().annotations.upsert(annotation);
    }

    DebugLines debug; // first in, last out: it outlives the window
    TempDir home;
    TempDir local;
    std::unique_ptr<ui::KeelbrightApplication> app;
};

} // namespace kb::test
