#include "sync/subsurface_git/repo/git_network_wait.h"

#include <algorithm>

namespace kb::subsurface {

QString noAnswerText(std::chrono::milliseconds silence)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silence).count();
    return QStringLiteral("No answer from the Subsurface server for %1 s\u2026").arg(seconds);
}

GitNetworkWait::GitNetworkWait(GitWaitLimits limits)
    : m_limits(limits)
    , m_lastActivity(Clock::now().time_since_epoch().count())
{
}

void GitNetworkWait::noteActivity() { m_lastActivity.store(Clock::now().time_since_epoch().count()); }

void GitNetworkWait::networkDone() { m_networkDone.store(true); }

std::chrono::milliseconds GitNetworkWait::silence() const
{
    if (m_networkDone.load() || ended() != End::none)
        return std::chrono::milliseconds(0);
    const Clock::time_point last{Clock::duration(m_lastActivity.load())};
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last);
}

void GitNetworkWait::end(End why)
{
    const std::chrono::milliseconds silent = silence();
    int expected = static_cast<int>(End::none);
    if (why == End::none || !m_end.compare_exchange_strong(expected, static_cast<int>(why)))
        return;
    m_silenceAtEndMs.store(silent.count());
    // Called under the lock: the relay forgets its waker under the same lock
    // before it closes what the waker writes to.
    const std::lock_guard lock(m_wakerMutex);
    if (m_waker)
        m_waker();
}

QString GitNetworkWait::endText() const
{
    QString text = noAnswerText(std::chrono::milliseconds(m_silenceAtEndMs.load()));
    text.chop(1); // the ellipsis of a wait still running
    return text + (ended() == End::cancelled ? QStringLiteral("; cancelled.")
                                             : QStringLiteral("; the attempt was stopped. Try again later."));
}

void GitNetworkWait::setWaker(std::function<void()> waker)
{
    const std::lock_guard lock(m_wakerMutex);
    m_waker = std::move(waker);
}

GitNetworkWatch::GitNetworkWatch(GitWaitLimits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
{
    // Often enough for the seconds shown to tick, and for a short notice time
    // (a test's) to be met closely.
    m_timer.setInterval(std::clamp<std::chrono::milliseconds>(m_limits.notice / 4, std::chrono::milliseconds(20),
                                                              std::chrono::milliseconds(250)));
    connect(&m_timer, &QTimer::timeout, this, &GitNetworkWatch::tick);
}

std::shared_ptr<GitNetworkWait> GitNetworkWatch::begin()
{
    auto wait = std::make_shared<GitNetworkWait>(m_limits);
    m_waits.push_back(wait);
    if (!m_timer.isActive())
        m_timer.start();
    return wait;
}

void GitNetworkWatch::finish(const std::shared_ptr<GitNetworkWait>& wait)
{
    std::erase(m_waits, wait);
    tick();
}

QString GitNetworkWatch::stallText() const { return noAnswerText(m_silence); }

void GitNetworkWatch::cancel()
{
    for (const std::shared_ptr<GitNetworkWait>& wait : m_waits)
        wait->end(GitNetworkWait::End::cancelled);
    tick();
}

void GitNetworkWatch::tick()
{
    std::chrono::milliseconds longest{0};
    for (const std::shared_ptr<GitNetworkWait>& wait : m_waits)
        longest = std::max(longest, wait->silence());
    if (m_waits.empty())
        m_timer.stop();
    const bool stalled = longest >= m_limits.notice && longest.count() > 0;
    const bool secondsMoved = std::chrono::duration_cast<std::chrono::seconds>(longest) !=
        std::chrono::duration_cast<std::chrono::seconds>(m_silence);
    m_silence = longest;
    if (stalled != m_stalled || (stalled && secondsMoved)) {
        m_stalled = stalled;
        emit changed();
    }
}

} // namespace kb::subsurface
