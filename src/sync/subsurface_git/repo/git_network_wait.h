// How long the git work of a sync or an import may wait on a Subsurface
// server that says nothing. libgit2 1.5 has no network time-out of its own:
// a server that takes the connection and then stays silent holds a fetch or
// a push for as long as the operating system keeps the connection, which is
// for ever on a quiet line. Every network step therefore goes through a
// loopback relay of our own (git_stall_proxy.h) that sees each byte pass and
// can cut the connection, which makes the library's blocked read return.
//
// GitNetworkWait is one network step's record, shared by the UI thread, the
// git worker and the relay's thread: when bytes last moved, and whether the
// step was cancelled or given up. GitNetworkWatch (UI thread) keeps the steps
// that run now, says when they have had no answer for the notice time, and
// cancels them on request.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kb::subsurface {

struct GitWaitLimits {
    /// Silence after which the diver is told and offered Cancel.
    std::chrono::milliseconds notice{std::chrono::seconds(30)};
    /// Further silence after which the step is given up.
    std::chrono::milliseconds giveUp{std::chrono::seconds(60)};
};

/// "No answer from the Subsurface server for " + whole seconds + " s…".
[[nodiscard]] QString noAnswerText(std::chrono::milliseconds silence);

class GitNetworkWait {
public:
    enum class End { none, cancelled, gaveUp };

    explicit GitNetworkWait(GitWaitLimits limits = {});

    /// Bytes moved to or from the server, or the library reported progress.
    void noteActivity();
    /// The step's network part is over; what follows is local work.
    void networkDone();
    /// Time since the last activity; zero once the network part is over.
    [[nodiscard]] std::chrono::milliseconds silence() const;
    [[nodiscard]] bool overdue() const { return silence() >= m_limits.notice + m_limits.giveUp; }

    /// Ends the step (the first end counts) and wakes the relay, which cuts
    /// its connections. Any thread.
    void end(End why);
    [[nodiscard]] End ended() const { return static_cast<End>(m_end.load()); }
    /// The failure text of an ended step: the silence at its end, and
    /// whether the diver cancelled or it was given up.
    [[nodiscard]] QString endText() const;

    /// What end() calls to wake the relay; empty to forget it.
    void setWaker(std::function<void()> waker);

private:
    using Clock = std::chrono::steady_clock;

    GitWaitLimits m_limits;
    std::atomic<Clock::rep> m_lastActivity;
    std::atomic<bool> m_networkDone{false};
    std::atomic<int> m_end{0};
    std::atomic<std::int64_t> m_silenceAtEndMs{0};
    std::mutex m_wakerMutex;
    std::function<void()> m_waker;
};

/// The network steps of the git work that run now, for the screens: lives on
/// the UI thread, and is shared by the sync and the import.
class GitNetworkWatch : public QObject {
    Q_OBJECT

public:
    explicit GitNetworkWatch(GitWaitLimits limits = {}, QObject* parent = nullptr);

    /// A new step, watched until finish().
    [[nodiscard]] std::shared_ptr<GitNetworkWait> begin();
    void finish(const std::shared_ptr<GitNetworkWait>& wait);

    /// A running step has had no answer for the notice time.
    [[nodiscard]] bool stalled() const { return m_stalled; }
    /// noAnswerText of the longest silence now.
    [[nodiscard]] QString stallText() const;
    /// Ends every running step as cancelled.
    void cancel();

signals:
    /// stalled() or the seconds of stallText() changed.
    void changed();

private:
    void tick();

    GitWaitLimits m_limits;
    std::vector<std::shared_ptr<GitNetworkWait>> m_waits;
    QTimer m_timer;
    bool m_stalled = false;
    std::chrono::milliseconds m_silence{0};
};

} // namespace kb::subsurface
