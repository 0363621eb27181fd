// The threads git work runs on: a pool of its own, not Qt's global one. The
// application waits for the global pool at exit, and libgit2 1.5 has no
// network time-out, so a git operation against a server that stopped
// answering would hold the quit forever.
#pragma once

#include <chrono>

class QThreadPool;

namespace kb::subsurface {

/// The pool every git worker runs on. It lives until the process ends and is
/// never destroyed (destroying it would wait for a stalled worker).
[[nodiscard]] QThreadPool& gitWorkerPool();

/// At exit: waits at most `limit` for git work still running, so that a
/// commit or a checkout on the local disk finishes; work stalled on the
/// network is left to end with the process. Gives whether none was left.
/// A fetch stalled on the network has written nothing in the clone but a
/// temporary pack file, and a push writes locally only after the server
/// answered, so ending the process there leaves the clone as it was.
bool waitForGitWork(std::chrono::milliseconds limit);

/// At exit, before anything waits for workers: long local git work (a walk
/// of the history) ends at its next step instead of holding the quit.
/// Nothing starts it again: the process is ending.
void stopLongGitWork();
/// True once stopLongGitWork() was called; asked by long work as it runs.
[[nodiscard]] bool longGitWorkStopped();

} // namespace kb::subsurface
