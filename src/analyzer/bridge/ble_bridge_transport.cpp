/*
 * Runs an analyzer connection over a bridge link and turns the link's text lines into live lines,
 * bridge messages and status changes. A link that comes up is not enough: the transport sends its
 * opening messages and counts as connected only once a hello with the right protocol version
 * arrives. If the link drops, the status goes back to connecting and the handshake is repeated
 * when it returns. The coroutines hold the link by shared pointer and watch the transport through
 * a QPointer, because the transport may be destroyed while they wait.
 */
#include "analyzer/bridge/ble_bridge_transport.h"

#include <QPointer>

#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::analyzer {

namespace {

constexpr const char* kNoAnswer = "The bridge did not answer.";
constexpr const char* kCouldNotConnect = "Could not connect to the bridge.";

void logBridge(std::string_view step, const std::exception_ptr& error)
{
    util::debugLog("Bridge: " + std::string(step) + " failed: " + util::errorText(error) + "\n");
}

/// The link is let go without waiting; its own failures only matter to the
/// debug log.
QCoro::Task<void> disconnectDetached(std::shared_ptr<BridgeLink> link)
{
    // The link parameter is a shared pointer held in the coroutine frame, so the link outlives a
    // transport destroyed in the meantime. Nobody awaits this task, so exceptions have to end
    // here.
    try {
        auto closing = link->disconnect();
        co_await std::move(closing);
    } catch (...) {
        logBridge("disconnect", std::current_exception());
    }
}

} // namespace

BleBridgeTransport::BleBridgeTransport(std::shared_ptr<BridgeLink> link, Flag recOn, Flag vbusOn,
                                       BleBridgeTransportOptions options, QObject* parent)
    : AnalyzerTransport(parent)
    , m_link(std::move(link))
    , m_recOn(std::move(recOn))
    , m_vbusOn(std::move(vbusOn))
    , m_options(std::move(options))
{
    // Later code uses the clock without a null test, so it must be set here.
    if (!m_options.clock)
        m_options.clock = platform::FlowClock::system();
}

BleBridgeTransport::~BleBridgeTransport()
{
    // The link is shared and may live on, so the timer and both signal connections are dropped
    // before the members they use go away.
    m_helloTimer.reset();
    unsubscribe();
}

// An empty callback reads as off; configLine treats m_recOn the same way.
bool BleBridgeTransport::vbusOn() const { return m_vbusOn && m_vbusOn(); }

std::string BleBridgeTransport::configLine() const { return formatConfig(m_recOn && m_recOn(), vbusOn()); }

void BleBridgeTransport::changeStatus(AnalyzerConnectionStatus status)
{
    if (status == this->status())
        return;
    setStatus(status);
    // Any status other than connecting ends the attempt and releases a connect() that waits on
    // this event. A drop back to connecting must not.
    if (status != AnalyzerConnectionStatus::connecting && m_settled)
        m_settled->set();
}

void BleBridgeTransport::unsubscribe()
{
    QObject::disconnect(m_linesSubscription);
    QObject::disconnect(m_stateSubscription);
}

QCoro::Task<void> BleBridgeTransport::connect()
{
    if (m_disposed || status() != AnalyzerConnectionStatus::disconnected)
        co_return;
    setErrorMessage(std::nullopt);
    // Each attempt has its own event and keeps a local reference, so a later connect() that
    // replaces m_settled cannot take away the one this call waits on.
    auto settled = std::make_shared<OneShotEvent>();
    m_settled = settled;
    const int attempt = ++m_attempt;
    changeStatus(AnalyzerConnectionStatus::connecting);
    unsubscribe();
    // Subscribed before the link is asked to connect, so that lines and states arriving during the
    // attempt are not missed.
    m_linesSubscription = QObject::connect(m_link.get(), &BridgeLink::lines, this, &BleBridgeTransport::onLine);
    m_stateSubscription =
        QObject::connect(m_link.get(), &BridgeLink::states, this, &BleBridgeTransport::onLinkState);

    QPointer<BleBridgeTransport> self(this);
    std::shared_ptr<BridgeLink> link = m_link;
    std::optional<QString> failure;
    try {
        auto connecting = link->connect();
        co_await std::move(connecting);
    } catch (const BridgeLinkException& e) {
        failure = QString::fromStdString(e.message());
    } catch (...) {
        logBridge("connect", std::current_exception());
        failure = QString::fromLatin1(kCouldNotConnect);
    }
    // From here on members are used, which is only possible if the transport survived the wait.
    if (!self)
        co_return;
    // A disconnect while the link was still trying is the user's choice, not
    // a failure to show.
    if (failure) {
        // The attempt number matters when a disconnect was followed by a new connect: the status
        // is connecting again, but this failure belongs to the older attempt and must not end the
        // new one.
        if (attempt == m_attempt && status() == AnalyzerConnectionStatus::connecting)
            fail(*failure, false);
        co_return;
    }
    // Covers a link that is already up without relying on a state signal. If onLinkState got there
    // first, m_handshakeStarted makes this call do nothing.
    if (m_link->state() == BridgeLinkState::connected)
        startHandshake();
    // An open link is only half the way; the wait lasts until a hello, an error or a disconnect
    // moves the status off connecting.
    auto waiting = settled->wait(std::chrono::milliseconds(-1));
    (void)co_await std::move(waiting);
}

void BleBridgeTransport::startHandshake()
{
    if (m_disposed || m_handshakeStarted)
        return;
    if (status() != AnalyzerConnectionStatus::connecting && status() != AnalyzerConnectionStatus::connected)
        return;
    // Set before sending, so a repeated connected state does not send the opening twice;
    // onLinkState and disconnect() clear it for the next round.
    m_handshakeStarted = true;
    m_helloTimer.reset();
    if (status() == AnalyzerConnectionStatus::connecting) {
        QPointer<BleBridgeTransport> self(this);
        // The time limit applies only while a first answer is awaited. The callback checks the
        // status again, so it cannot turn a connection that has settled into an error.
        m_helloTimer = m_options.clock->startTimer(m_options.helloLimit, [self] {
            if (self && self->status() == AnalyzerConnectionStatus::connecting)
                self->fail(QString::fromLatin1(kNoAnswer));
        });
    }
    (void)sendOpening();
}

// Sends time, configuration and the switch for live lines strictly one after another. A failure is
// only logged: the status stays as it is, and a hello that never comes is left to the timer.
QCoro::Task<void> BleBridgeTransport::sendOpening()
{
    // The link is held for the whole sequence: the transport may go first.
    std::shared_ptr<BridgeLink> link = m_link;
    QPointer<BleBridgeTransport> self(this);
    try {
        const std::string time = formatTime(m_options.clock->nowMs() * 1000);
        auto first = link->send(QString::fromStdString(time));
        co_await std::move(first);
        // configLine() below reads members, hence the check. After it only the local link is used,
        // so no further check is needed.
        if (!self)
            co_return;
        auto second = link->send(QString::fromStdString(configLine()));
        co_await std::move(second);
        auto third = link->send(QString::fromLatin1(kBridgeLiveOn.data(), qsizetype(kBridgeLiveOn.size())));
        co_await std::move(third);
    } catch (...) {
        logBridge("opening messages", std::current_exception());
    }
}

void BleBridgeTransport::onLinkState(BridgeLinkState state)
{
    if (state == BridgeLinkState::connected) {
        startHandshake();
        return;
    }
    // Every state but connected ends the current handshake, so the next connected state sends the
    // opening again and, while connecting, starts a new hello timer.
    m_handshakeStarted = false;
    m_helloTimer.reset();
    if (status() == AnalyzerConnectionStatus::connected)
        changeStatus(AnalyzerConnectionStatus::connecting);
}

void BleBridgeTransport::onLine(const QString& line)
{
    util::runLogged("Bridge: receive", [&] {
        const std::string text = line.toStdString();
        BridgeMessage message = parseBridgeMessage(text);
        // Live lines go to publishLine alone and are not repeated through the messages signal.
        if (const auto* live = std::get_if<BridgeLiveLine>(&message)) {
            publishLine(QString::fromStdString(live->line));
            return;
        }
        if (const auto* hello = std::get_if<BridgeHello>(&message)) {
            onHello(*hello);
        } else if (const auto* bridgeStatus = std::get_if<BridgeStatus>(&message)) {
            m_lastStatus = *bridgeStatus;
            if (!streamsClosed())
                Q_EMIT bridgeChanges();
        }
        // Also reached by a hello that was refused for its version, so listeners of messages still
        // see it.
        if (!streamsClosed())
            Q_EMIT messages(message);
    });
}

void BleBridgeTransport::onHello(const BridgeHello& hello)
{
    // Tested before anything is stored, so a bridge with another protocol version leaves no hello
    // or status behind. The link is up at this point, which is why this failure also closes it.
    if (hello.protocolVersion != kBridgeProtocolVersion) {
        fail(QString::fromStdString(bridgeProtocolMismatchText(hello.protocolVersion)));
        return;
    }
    m_lastHello = hello;
    // The hello carries the same figures as a status message, so a status is available before the
    // first one arrives.
    m_lastStatus = BridgeStatus{hello.solo, hello.battery, hello.uptimeMs};
    if (!streamsClosed())
        Q_EMIT bridgeChanges();
    m_helloTimer.reset();
    // A further hello while connected refreshes the stored figures but does not change the status.
    if (status() == AnalyzerConnectionStatus::connecting)
        changeStatus(AnalyzerConnectionStatus::connected);
}

void BleBridgeTransport::fail(const QString& message, bool closeLink)
{
    // The first error stays; later ones do not replace its message.
    if (status() == AnalyzerConnectionStatus::error)
        return;
    m_helloTimer.reset();
    // The message is set before the status, so whoever reacts to the error status can already read
    // it.
    setErrorMessage(message);
    changeStatus(AnalyzerConnectionStatus::error);
    if (closeLink)
        (void)disconnectDetached(m_link);
}

QCoro::Task<void> BleBridgeTransport::send(std::string line)
{
    // A line for a link that is not connected is dropped without a word, and a failed send is only
    // logged, so the caller cannot tell whether the line went out.
    if (m_link->state() != BridgeLinkState::connected)
        co_return;
    std::shared_ptr<BridgeLink> link = m_link;
    try {
        auto sending = link->send(QString::fromStdString(line));
        co_await std::move(sending);
    } catch (...) {
        logBridge("send", std::current_exception());
    }
}

QCoro::Task<void> BleBridgeTransport::sendConfig()
{
    std::string line;
    // The line is built inside the try because configLine() calls the flag callbacks, which may
    // throw.
    try {
        line = configLine();
    } catch (...) {
        logBridge("send", std::current_exception());
        co_return;
    }
    auto sending = send(std::move(line));
    co_await std::move(sending);
}

QCoro::Task<void> BleBridgeTransport::disconnect()
{
    if (status() == AnalyzerConnectionStatus::disconnected)
        co_return;
    QPointer<BleBridgeTransport> self(this);
    std::shared_ptr<BridgeLink> link = m_link;
    // Stopped before the first wait, or it could fire during the goodbye or the closing and report
    // an error.
    m_helloTimer.reset();
    if (status() == AnalyzerConnectionStatus::connected) {
        auto goodbye = send(std::string(kBridgeLiveOff));
        co_await std::move(goodbye);
    }
    try {
        auto closing = link->disconnect();
        co_await std::move(closing);
    } catch (...) {
        logBridge("disconnect", std::current_exception());
    }
    if (!self)
        co_return;
    // The subscriptions stay until the link has closed, so state changes during closing still
    // arrive; the status set below has the last word and also releases a connect() that is still
    // waiting.
    unsubscribe();
    m_handshakeStarted = false;
    m_lastHello.reset();
    m_lastStatus.reset();
    if (!streamsClosed())
        Q_EMIT bridgeChanges();
    changeStatus(AnalyzerConnectionStatus::disconnected);
}

QCoro::Task<void> BleBridgeTransport::dispose()
{
    if (m_disposed)
        co_return;
    // Marked first: a second dispose, or a connect, while this one waits
    // does nothing.
    m_disposed = true;
    QPointer<BleBridgeTransport> self(this);
    std::shared_ptr<BridgeLink> link = m_link;
    // The order matters: disconnect() needs a link that still works for its goodbye, and the
    // streams close last so that the final status can still go out.
    auto closing = disconnect();
    co_await std::move(closing);
    try {
        auto ending = link->dispose();
        co_await std::move(ending);
    } catch (...) {
        logBridge("dispose", std::current_exception());
    }
    if (self)
        closeStreams();
}

} // namespace kb::analyzer
