/*
 * Sends usage events to a sink in the name of the signed-in user. Failures thrown on the way and
 * failures reported later through the callback end in the same debug log line.
 */
#include "platform/usage/usage_tracker.h"

#include "data/db/sync/session_source.h"
#include "util/debug_log.h"

#include <exception>

namespace kb::platform {

UsageTracker::UsageTracker(std::shared_ptr<const db::SessionSource> session, std::shared_ptr<UsageEventSink> sink,
                           QObject* parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_sink(std::move(sink))
{
}

void UsageTracker::track(const QString& eventName, const QJsonObject& properties)
{
    // Holds its own copy of the name and no pointer to the tracker, so it still works when the
    // sink reports after track() has returned.
    const auto drop = [eventName](const QString& error) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the event name
        // stays as it is.
        util::debugLog(QStringLiteral("UsageTracker drop %1: %2").arg(eventName, error).toStdString());
    };
    try {
        if (!m_session || !m_sink) {
            return;
        }
        // Asked anew for each event, so the owner is whoever the session reports at this moment.
        const std::optional<std::string> userId = m_session->currentUserId();
        if (!userId) {
            return;
        }
        UsageEvent event{QString::fromStdString(*userId), eventName, properties};
        m_sink->insert(event, [drop](std::optional<QString> error) {
            if (error) {
                drop(*error);
            }
        });
    } catch (const std::exception& e) {
        // A usage event must never fail the flow that records it.
        drop(QString::fromUtf8(e.what()));
    }
}

QString UsageTracker::platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

} // namespace kb::platform
