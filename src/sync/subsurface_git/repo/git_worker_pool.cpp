/*
 * Holds one process-wide thread pool for git work and a stop flag. Stopping is cooperative:
 * running work has to ask for the flag, and nothing here clears it again.
 */
#include "sync/subsurface_git/repo/git_worker_pool.h"

#include <QThreadPool>

#include <atomic>

namespace kb::subsurface {

QThreadPool& gitWorkerPool()
{
    // Deliberately leaked: its destructor would wait for every worker.
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

bool waitForGitWork(std::chrono::milliseconds limit)
{
    // A limit of -1 ms would wait without end.
    return gitWorkerPool().waitForDone(static_cast<int>(limit.count()));
}

namespace {

std::atomic<bool>& longWorkStopped()
{
    static std::atomic<bool> stopped{false};
    return stopped;
}

} // namespace

void stopLongGitWork() { longWorkStopped().store(true); }

bool longGitWorkStopped() { return longWorkStopped().load(); }

} // namespace kb::subsurface
