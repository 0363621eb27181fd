#include "sync/subsurface_git/repo/git_network_wait.h"

#include "util/byte_size_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kb::subsurface {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

/// The running form of a status text without its ellipsis, for a failure.
QString finished(QString text)
{
    if (text.endsWith(QChar(0x2026)))
        text.chop(1);
    return text;
}

} // namespace

QString noAnswerText(milliseconds silence)
{
    const auto whole = duration_cast<seconds>(silence).count();
    return QStringLiteral("No answer from the Subsurface server for %1 s\u2026").arg(whole);
}

QString byteCountText(std::int64_t bytes) { return QString::fromStdString(util::byteSizeText(bytes)); }

QString transferText(bool sending, std::int64_t received, std::int64_t sent, milliseconds elapsed,
                     std::int64_t floorBytesPerSecond)
{
    const std::int64_t moved = received + sent;
    const bool slow = moved * 1000 < floorBytesPerSecond * elapsed.count();
    return QStringLiteral("%1%2: %3 in %4 s\u2026")
        .arg(sending ? QStringLiteral("Sending") : QStringLiteral("Receiving"),
             slow ? QStringLiteral(" slowly") : QString(), byteCountText(sending ? sent : received))
        .arg(duration_cast<seconds>(elapsed).count());
}

GitNetworkWait::GitNetworkWait(GitWaitLimits limits, Now now)
    : m_limits(limits)
    , m_now(std::move(now))
    , m_started(m_now().time_since_epoch().count())
    , m_lastActivity(m_started.load())
    , m_windowFrom(Clock::duration(m_started.load()))
    , m_underFloorSince{Clock::time_point(Clock::duration(m_started.load())), 0}
{
    m_samples.push_back({m_windowFrom, 0});
}

void GitNetworkWait::noteActivity() { m_lastActivity.store(m_now().time_since_epoch().count()); }

void GitNetworkWait::noteTransfer(std::int64_t received, std::int64_t sent)
{
    m_received.fetch_add(received);
    m_sent.fetch_add(sent);
    noteActivity();
}

void GitNetworkWait::noteLocalWork()
{
    m_localWork.store(true);
    noteActivity();
}

void GitNetworkWait::noteServerProgress(std::string_view report)
{
    if (progressRises(report))
        m_serverWork.store(true);
    noteActivity();
}

bool GitNetworkWait::progressRises(std::string_view report)
{
    // Enough for every stage a git server reports (enumerating, counting,
    // compressing, resolving, …); a server naming ever new ones gains nothing.
    constexpr std::size_t kMaxStages = 16;
    bool rises = false;
    while (!report.empty()) {
        const std::size_t lineEnd = std::min(report.find_first_of("\r\n"), report.size());
        const std::string_view line = report.substr(0, lineEnd);
        report.remove_prefix(std::min(lineEnd + 1, report.size()));
        const std::size_t firstDigit = line.find_first_of("0123456789");
        if (firstDigit == std::string_view::npos)
            continue;
        std::string_view stage = line.substr(0, firstDigit);
        while (!stage.empty() && stage.back() == ' ')
            stage.remove_suffix(1);
        while (!stage.empty() && stage.front() == ' ')
            stage.remove_prefix(1);
        // "Counting objects:  45% (450/1000)": the objects counted, finer
        // than the percentage; else the first number ("Enumerating objects: 12").
        std::string_view number = line.substr(firstDigit);
        const std::size_t open = line.find('(', firstDigit);
        if (open != std::string_view::npos && open + 1 < line.size() &&
            line.find('/', open) != std::string_view::npos && std::isdigit(static_cast<unsigned char>(line[open + 1])))
            number = line.substr(open + 1);
        std::uint64_t count = 0;
        if (std::from_chars(number.data(), number.data() + number.size(), count).ec != std::errc())
            continue;
        const auto known = std::find_if(m_progressCounts.begin(), m_progressCounts.end(),
                                        [&](const auto& entry) { return entry.first == stage; });
        if (known == m_progressCounts.end()) {
            if (m_progressCounts.size() < kMaxStages) {
                m_progressCounts.emplace_back(std::string(stage), count);
                rises = true;
            }
        } else if (count > known->second) {
            known->second = count;
            rises = true;
        }
    }
    return rises;
}

void GitNetworkWait::networkStarts()
{
    const Clock::time_point now = m_now();
    {
        const std::lock_guard lock(m_samplesMutex);
        m_started.store(now.time_since_epoch().count());
        m_windowFrom = now;
        m_underFloorSince = {now, received() + sent()};
        m_keptByReports = false;
        m_samples.clear();
        m_samples.push_back({now, received() + sent()});
    }
    m_lastActivity.store(now.time_since_epoch().count());
    m_awaitingNetwork.store(false);
}

void GitNetworkWait::networkDone() { m_networkDone.store(true); }

milliseconds GitNetworkWait::silence() const
{
    if (m_networkDone.load() || m_awaitingNetwork.load() || ended() != End::none)
        return milliseconds(0);
    const Clock::time_point last{Clock::duration(m_lastActivity.load())};
    return duration_cast<milliseconds>(m_now() - last);
}

milliseconds GitNetworkWait::running() const
{
    if (m_networkDone.load() || m_awaitingNetwork.load() || ended() != End::none)
        return milliseconds(0);
    return duration_cast<milliseconds>(m_now() - Clock::time_point(Clock::duration(m_started.load())));
}

QString GitNetworkWait::statusText() const
{
    if (!m_localWhat.isEmpty())
        return QStringLiteral("%1 for %2 s\u2026").arg(m_localWhat).arg(duration_cast<seconds>(running()).count());
    const milliseconds silent = silence();
    const std::int64_t in = received();
    // Nothing from the server yet: it has not answered for as long as the
    // step has run.
    if (in == 0 || silent >= m_limits.notice)
        return noAnswerText(in == 0 ? running() : silent);
    return transferText(m_sending, in, sent(), running(), m_limits.floorBytesPerSecond);
}

GitNetworkWait::Floor GitNetworkWait::judgeFloor(Clock::time_point now)
{
    const std::lock_guard lock(m_samplesMutex);
    const std::int64_t moved = received() + sent();
    // Enough samples to find the start of the window closely, few enough to
    // keep the check cheap on a busy transfer; one more where the window
    // starts again, so that it starts there exactly.
    const milliseconds step = std::max(m_limits.floorWindow / 64, milliseconds(10));
    bool restarted = false;
    if (m_localWork.exchange(false)) {
        m_serverWork.store(false);
        m_underFloorSince = {now, moved};
        m_keptByReports = false;
        restarted = true;
    } else if (m_serverWork.exchange(false)) {
        m_keptByReports = true;
        restarted = true;
    }
    if (restarted)
        m_windowFrom = now;
    if (restarted || m_samples.empty() || now - m_samples.back().at >= step)
        m_samples.push_back({now, moved});
    const Clock::time_point windowStart = now - m_limits.floorWindow;
    // Keep the last sample at or before the window's start: the bytes since
    // it cover at least a whole window.
    while (m_samples.size() >= 2 && m_samples[1].at <= windowStart)
        m_samples.pop_front();
    const Sample& first = m_samples.front();
    const bool whole = first.at <= windowStart;
    const auto atTheFloorSince = [&](const Sample& since) {
        return (moved - since.bytes) * 1000 >=
            m_limits.floorBytesPerSecond * duration_cast<milliseconds>(now - since.at).count();
    };
    const bool met = atTheFloorSince(first);
    // The bytes of the last whole window, whatever restarted it, tell whether
    // the step is under the floor at all; progress reports keep a step going
    // under it only up to the ceiling, and it ends once its bytes since it
    // went under are under the floor too (as its end text says).
    if (whole && met) {
        m_underFloorSince = {now, moved};
        m_keptByReports = false;
    } else if (m_keptByReports && now - m_underFloorSince.at >= m_limits.progressCeiling &&
               !atTheFloorSince(m_underFloorSince)) {
        m_underFloorSpan.store(duration_cast<milliseconds>(now - m_underFloorSince.at).count());
        return Floor::onlyProgress;
    }
    if (!whole || m_windowFrom > windowStart)
        return Floor::met;
    return met ? Floor::met : Floor::below;
}

void GitNetworkWait::check()
{
    if (m_networkDone.load() || m_awaitingNetwork.load() || ended() != End::none)
        return;
    if (silence() >= m_limits.notice + m_limits.giveUp) {
        end(End::gaveUp);
        return;
    }
    switch (judgeFloor(m_now())) {
    case Floor::below:
        end(End::tooSlow);
        break;
    case Floor::onlyProgress:
        end(End::onlyProgress);
        break;
    case Floor::met:
        break;
    }
}

void GitNetworkWait::end(End why)
{
    if (why == End::none)
        return;
    {
        const std::lock_guard lock(m_endTextMutex);
        if (ended() != End::none)
            return;
        // Taken before the end is published: silence and run time read zero
        // once the step has ended.
        switch (why) {
        case End::cancelled:
            m_endText = finished(statusText()) + QStringLiteral("; cancelled.");
            break;
        case End::gaveUp:
            m_endText = finished(noAnswerText(silence())) + QStringLiteral("; the attempt was stopped. Try again later.");
            break;
        case End::tooSlow:
            m_endText = finished(transferText(m_sending, received(), sent(), running(), m_limits.floorBytesPerSecond)) +
                QStringLiteral(", under %1/s for %2 s; the attempt was stopped. Try again later.")
                    .arg(byteCountText(m_limits.floorBytesPerSecond))
                    .arg(duration_cast<seconds>(m_limits.floorWindow).count());
            break;
        case End::onlyProgress:
            m_endText = finished(transferText(m_sending, received(), sent(), running(), m_limits.floorBytesPerSecond)) +
                QStringLiteral(
                    ", under %1/s for %2 s with only the server's progress reports; the attempt was stopped. "
                    "Try again later.")
                    .arg(byteCountText(m_limits.floorBytesPerSecond))
                    .arg(m_underFloorSpan.load() / 1000);
            break;
        case End::none:
            break;
        }
        m_end.store(static_cast<int>(why));
    }
    // Called under the lock: the relay forgets its waker under the same lock
    // before it closes what the waker writes to.
    const std::lock_guard lock(m_wakerMutex);
    if (m_waker)
        m_waker();
}

QString GitNetworkWait::endText() const
{
    const std::lock_guard lock(m_endTextMutex);
    return m_endText;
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
    m_timer.setInterval(std::clamp<milliseconds>(m_limits.notice / 4, milliseconds(20), milliseconds(250)));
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

void GitNetworkWatch::cancel()
{
    for (const std::shared_ptr<GitNetworkWait>& wait : m_waits)
        wait->end(GitNetworkWait::End::cancelled);
    tick();
}

void GitNetworkWatch::tick()
{
    // The notice counts from the step's start, not from its last byte: a
    // step that trickles is offered Cancel as well as a silent one.
    const GitNetworkWait* longest = nullptr;
    milliseconds longestRun{0};
    for (const std::shared_ptr<GitNetworkWait>& wait : m_waits) {
        const milliseconds run = wait->running();
        if (run > longestRun) {
            longestRun = run;
            longest = wait.get();
        }
    }
    if (m_waits.empty())
        m_timer.stop();
    const bool stalled = longest && longestRun >= m_limits.notice;
    const QString text = stalled ? longest->statusText() : QString();
    if (stalled != m_stalled || text != m_text) {
        m_stalled = stalled;
        m_text = text;
        emit changed();
    }
}

} // namespace kb::subsurface
