// Entry point: runs the start-up sequence, then shows the window; a start-up
// that fails says which step and why instead of showing nothing.
#include <QApplication>
#include <QMessageBox>

#include <QCoro/QCoroTask>

#include <memory>

#include "platform/app_info.h"
#include "ui/app/selkar_app.h"
#include "ui/app/startup.h"
#include "ui/shell/app_shell.h"
#include "ui/theme/bundled_fonts.h"
#include "util/debug_log.h"

namespace {

std::unique_ptr<kb::ui::StartupObjects> g_objects;

QCoro::Task<> start()
{
    kb::ui::StartupOutcome outcome = co_await kb::ui::runStartup();
    if (outcome.failure) {
        QMessageBox::critical(nullptr, QStringLiteral("Keelbright could not start"),
                              QStringLiteral("Keelbright could not start.\n\n%1 failed: %2")
                                  .arg(outcome.failure->step(), outcome.failure->error()));
        QApplication::exit(1);
        co_return;
    }
    g_objects = std::move(outcome.objects);
    // No Subsurface push until its sync exists.
    auto* shell = new kb::ui::AppShell(*g_objects->settings, g_objects->usageTracker.get(), nullptr);
    auto* window = new kb::ui::SelkarApp(*g_objects->settings, shell);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(1200, 800);
    window->show();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keelbright"));
    QApplication::setApplicationVersion(kb::platform::appVersionName());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    kb::ui::registerBundledFonts();

    QCoro::Task<> startup = start();
    const int code = QApplication::exec();
    g_objects.reset();
    return code;
}
