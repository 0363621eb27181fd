/*
 * Keeps the display awake by holding the cookie of one Inhibit request, with two coroutines over a
 * shared asynchronous call helper. enable() sends Inhibit and stores the cookie from the answer;
 * disable() takes the stored cookie and sends UnInhibit. Since disable() can run while that answer
 * is still pending, m_wanted records the latest wish and m_inhibiting marks the gap, and enable()
 * looks at the wish again once the answer is in.
 */
#include "platform/keep_awake/dbus_keep_awake.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <memory>

#include "shearwater/ble/signal_wait.h"

namespace kb::platform {
namespace {

QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message, std::chrono::milliseconds limit)
{
    // Fails early, before anything is sent, so the caller gets a plain KeepAwakeError.
    if (!bus.isConnected())
        throw KeepAwakeError("no D-Bus session bus");
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, static_cast<int>(limit.count())));
    // The call itself gets the limit and the wait 500 ms more: with 5000 ms the bus's own timeout
    // error is due before this wait gives up at 5500 ms.
    if (!watcher->isFinished())
        (void)co_await shearwater::SignalWait(watcher.get(), &QDBusPendingCallWatcher::finished,
                                              limit + std::chrono::milliseconds(500));
    if (!watcher->isFinished())
        throw KeepAwakeError("the screen saver service did not answer");
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw KeepAwakeError((reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString());
    co_return reply;
}

} // namespace

DbusKeepAwake::DbusKeepAwake(QString reason)
    : DbusKeepAwake(QDBusConnection::sessionBus(), std::chrono::milliseconds(5000), std::move(reason))
{
}

DbusKeepAwake::DbusKeepAwake(QDBusConnection bus, std::chrono::milliseconds callLimit, QString reason)
    : m_bus(std::move(bus))
    , m_callLimit(callLimit)
    , m_reason(std::move(reason))
{
}

QCoro::Task<void> DbusKeepAwake::enable()
{
    // Set before the early return, so start, stop, start during one pending Inhibit ends with its
    // cookie kept.
    m_wanted = true;
    if (m_cookie || m_inhibiting)
        co_return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Keelbright")
                                                                      : QCoreApplication::applicationName();
    call << app << m_reason;
    m_inhibiting = true;
    QDBusMessage reply;
    try {
        reply = co_await callAsync(m_bus, call, m_callLimit);
    } catch (...) {
        // Without this, a failed request would make later calls return above without sending.
        m_inhibiting = false;
        throw;
    }
    m_inhibiting = false;
    const QList<QVariant> args = reply.arguments();
    bool ok = false;
    // An answer without arguments leaves ok false and is refused; a cookie of 0 that the service
    // did send is accepted.
    const uint cookie = args.isEmpty() ? 0 : args.first().toUInt(&ok);
    if (!ok)
        throw KeepAwakeError("the screen saver service answered Inhibit without a cookie");
    if (!m_wanted) {
        // Released while the request was on its way: hand it straight back.
        co_await release(cookie);
        co_return;
    }
    m_cookie = cookie;
}

QCoro::Task<void> DbusKeepAwake::disable()
{
    m_wanted = false;
    if (!m_cookie)
        co_return; // nothing held, or the pending Inhibit releases on arrival
    const std::uint32_t cookie = *m_cookie;
    // The cookie is handed back once, even when the call fails: a second try
    // could only release somebody else's request.
    m_cookie.reset();
    co_await release(cookie);
}

QCoro::Task<void> DbusKeepAwake::release(std::uint32_t cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << static_cast<uint>(cookie);
    (void)co_await callAsync(m_bus, call, m_callLimit);
}

} // namespace kb::platform
