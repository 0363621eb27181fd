// How long the git work of a sync or an import may wait on a Subsurface
// server that says nothing. libgit2 1.5 has no network time-out of its own:
// a server that takes the connection and then stays silent holds a fetch or
// a push for as long as the operating system keeps the connection, which is
// for ever on a quiet line. Every network step therefore goes through a
// loopback relay of our own (git_stall_proxy.h) that sees each byte pass and
// can cut the connection, which makes the library's blocked read return.
//
// GitNetworkWait is one network step's record, shared by the UI thread, the
// git worker and the relay's threads: when it started, how many bytes moved
// each way, when bytes last moved, and whether the step was cancelled or
// given up. GitNetworkWatch (UI thread) keeps the steps that run now, says
// what is known of one that has run for the notice time (silent, or moving
// bytes slowly), and cancels them on request.
//
// A step ends on its own when it has been silent for the notice and the
// further time, and also when it keeps moving bytes but fewer than the
// floor: a server that trickles a byte a second is never silent, yet would
// hold the sync until the application quits. The floor is an average over a
// window (by default under 1 KB/s for two minutes), so a large repository on
// a slow but working line still clones. Work that owes no bytes starts the
// window again: the library's own, and the server's while its progress
// reports show a count that rises (any new text would let a server that
// alternates two lines, or prints a new one now and then, hold the step for
// ever). Reports alone never keep a step under the floor longer than the
// progress ceiling (by default 15 minutes): a server still counting after
// that is given up, saying so.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kb::subsurface {

struct GitWaitLimits {
    /// Run time after which the diver is told what is known and offered Cancel.
    std::chrono::milliseconds notice{std::chrono::seconds(30)};
    /// Further silence after which the step is given up.
    std::chrono::milliseconds giveUp{std::chrono::seconds(60)};
    /// Slowest average transfer, both ways together, that a step may keep
    /// over a whole floor window while it waits on the network.
    std::int64_t floorBytesPerSecond = 1024;
    std::chrono::milliseconds floorWindow{std::chrono::minutes(2)};
    /// Longest time a step may stay under the floor kept going only by the
    /// server's progress reports.
    std::chrono::milliseconds progressCeiling{std::chrono::minutes(15)};
};

/// "No answer from the Subsurface server for " + whole seconds + " s…".
[[nodiscard]] QString noAnswerText(std::chrono::milliseconds silence);
/// A byte count for the diver: "512 B", "12 KB", "1.5 MB" (1024 to the
/// unit, one decimal once a unit is chosen, none when it is zero).
[[nodiscard]] QString byteCountText(std::int64_t bytes);
/// "Receiving slowly: 12 KB in 60 s…" with the bytes received, or "Sending"
/// with the bytes sent; no "slowly" while the average of both ways together
/// is at or above the floor.
[[nodiscard]] QString transferText(bool sending, std::int64_t received, std::int64_t sent,
                                   std::chrono::milliseconds elapsed, std::int64_t floorBytesPerSecond);

class GitNetworkWait {
public:
    enum class End { none, cancelled, gaveUp, tooSlow, onlyProgress };
    using Clock = std::chrono::steady_clock;
    /// Where the time comes from: a test gives its own.
    using Now = std::function<Clock::time_point()>;

    explicit GitNetworkWait(GitWaitLimits limits = {}, Now now = &Clock::now);

    /// The step sends more than it receives (a push): its texts count the
    /// bytes sent. Set before the step starts.
    void setSending(bool sending) { m_sending = sending; }
    /// The step is local work that may run long (reading the history): its
    /// texts say `what` and how long it has run, never the server's silence.
    /// Set before the step starts.
    void setLocalWork(QString what) { m_localWhat = std::move(what); }

    /// The library reported progress, or the relay reached the server.
    void noteActivity();
    /// Bytes the relay passed from the server (`received`) or to it.
    void noteTransfer(std::int64_t received, std::int64_t sent);
    /// The library works locally (resolving deltas, writing files, packing):
    /// no bytes move and none are owed, so the floor's window starts again.
    void noteLocalWork();
    /// The server reported its own progress ("Counting objects: 45%
    /// (450/1000)", "Compressing objects: …"): while it prepares a large
    /// pack it sends nothing else for minutes, and owes no bytes, so a
    /// report whose count rises past the highest of its stage so far (or the
    /// first of a stage) starts the floor's window again. A report repeated,
    /// going back, or without a count shows no work and changes nothing.
    /// Called by the git worker.
    void noteServerProgress(std::string_view report);
    /// The step does local work first (opening the clone, mending it): its
    /// clock stands, and nothing is judged or shown, until networkStarts().
    void awaitNetwork() { m_awaitingNetwork.store(true); }
    /// The network part begins now: its clock, its silence and the floor's
    /// window start here, so local work before it is never counted as the
    /// server's.
    void networkStarts();
    /// The step's network part is over; what follows is local work.
    void networkDone();
    /// Time since the last activity; zero once the network part is over.
    [[nodiscard]] std::chrono::milliseconds silence() const;
    /// Time since the step began; zero once the network part is over.
    [[nodiscard]] std::chrono::milliseconds running() const;
    [[nodiscard]] std::int64_t received() const { return m_received.load(); }
    [[nodiscard]] std::int64_t sent() const { return m_sent.load(); }
    /// What the diver is told of a step that runs: the silence while the
    /// server has sent nothing or has been silent for the notice time, else
    /// the bytes moved so far (transferText).
    [[nodiscard]] QString statusText() const;

    /// Ends the step when it has been silent too long, has moved fewer
    /// bytes than the floor over a whole window, or has stayed under the
    /// floor for the progress ceiling kept only by the server's reports. The
    /// relay's watchdog calls it as it runs.
    void check();

    /// Ends the step (the first end counts) and wakes the relay, which cuts
    /// its connections. Any thread.
    void end(End why);
    [[nodiscard]] End ended() const { return static_cast<End>(m_end.load()); }
    /// The failure text of an ended step: what was known at its end, and
    /// whether the diver cancelled it or it was given up (and why).
    [[nodiscard]] QString endText() const;

    /// What end() calls to wake the relay; empty to forget it.
    void setWaker(std::function<void()> waker);
    /// The loopback port of the step's relay, 0 while it has none.
    void setRelayPort(std::uint16_t port) { m_relayPort.store(port); }
    [[nodiscard]] std::uint16_t relayPort() const { return m_relayPort.load(); }

private:
    struct Sample {
        Clock::time_point at;
        std::int64_t bytes;
    };

    /// What the floor finds at a check.
    enum class Floor { met, below, onlyProgress };
    [[nodiscard]] Floor judgeFloor(Clock::time_point now);
    /// Whether the report shows the server's count rising.
    [[nodiscard]] bool progressRises(std::string_view report);

    GitWaitLimits m_limits;
    Now m_now;
    std::atomic<Clock::rep> m_started; ///< when the network part began
    bool m_sending = false;
    QString m_localWhat;
    std::atomic<Clock::rep> m_lastActivity;
    std::atomic<std::int64_t> m_received{0};
    std::atomic<std::int64_t> m_sent{0};
    std::atomic<bool> m_networkDone{false};
    std::atomic<bool> m_awaitingNetwork{false};
    std::atomic<bool> m_localWork{false};
    std::atomic<bool> m_serverWork{false};
    /// The highest count of each stage the server reported (the stage is
    /// the report's text before its first digit); a few stages only.
    std::vector<std::pair<std::string, std::uint64_t>> m_progressCounts; ///< the git worker's alone
    std::atomic<int> m_end{0};
    mutable std::mutex m_endTextMutex;
    QString m_endText;
    std::mutex m_samplesMutex;
    std::deque<Sample> m_samples; ///< bytes moved so far, over the last floor window
    /// Where the floor's window last started again (the step's start, local
    /// work, a rising report).
    Clock::time_point m_windowFrom;
    /// Since when the step has been under the floor (the step's start, the
    /// library's last local work, or the last check whose whole window met
    /// the floor) and the bytes moved by then; and whether the server's
    /// reports started the window again since.
    Sample m_underFloorSince;
    bool m_keptByReports = false;
    std::atomic<std::int64_t> m_underFloorSpan{0}; ///< milliseconds, for the end text
    std::mutex m_wakerMutex;
    std::function<void()> m_waker;
    std::atomic<std::uint16_t> m_relayPort{0};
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

    /// A step has run for the notice time: the diver is told what is known
    /// of it and offered Cancel.
    [[nodiscard]] bool stalled() const { return m_stalled; }
    /// The status text of the step that has run longest.
    [[nodiscard]] QString stallText() const { return m_text; }
    /// Ends every running step as cancelled.
    void cancel();
    /// The steps that run now.
    [[nodiscard]] const std::vector<std::shared_ptr<GitNetworkWait>>& running() const { return m_waits; }

signals:
    /// stalled() or stallText() changed.
    void changed();

private:
    void tick();

    GitWaitLimits m_limits;
    std::vector<std::shared_ptr<GitNetworkWait>> m_waits;
    QTimer m_timer;
    bool m_stalled = false;
    QString m_text;
};

} // namespace kb::subsurface
