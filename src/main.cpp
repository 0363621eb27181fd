// Entry point: start-up, then the composed window; a failure of either says
// which step and why instead of showing nothing.
#include <QApplication>
#include <QThreadPool>

#include "sync/subsurface_git/repo/git_worker_pool.h"
#include "ui/app/app_composition.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    kb::ui::prepareApplication();
    kb::ui::KeelbrightApplication keelbright;
    QCoro::Task<> startup = keelbright.start();
    const int code = QApplication::exec();
    // A walk of a long history ends now rather than hold the quit.
    kb::subsurface::stopLongGitWork();
    // A statistics load may still be reading on a worker; the window goes
    // before the stores, and they before the databases they read and write.
    QThreadPool::globalInstance()->waitForDone();
    // Git runs on its own pool: a sync stalled on a silent server must not
    // hold the quit.
    (void)kb::subsurface::waitForGitWork(std::chrono::seconds(3));
    keelbright.shutdown();
    return code;
}
