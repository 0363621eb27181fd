// Usage events ("session_started", "import_completed", "import_failed") go to
// the backend while somebody is signed in. Callers never wait and never fail:
// an event that cannot be delivered is written to the debug log and dropped.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kb::db {
class SessionSource;
}

namespace kb::platform {

/// One row of the backend's usage_events table.
struct UsageEvent {
    QString ownerId;
    QString eventName;
    QJsonObject properties;
};

/// Where usage events go: the backend's REST insert in the application, a
/// recorder in tests. `done` is called once, with an error text on failure.
class UsageEventSink {
public:
    using Done = std::function<void(std::optional<QString> error)>;
    virtual ~UsageEventSink() = default;
    virtual void insert(const UsageEvent& event, Done done) = 0;
};

class UsageTracker : public QObject {
    Q_OBJECT
public:
    /// Without a sink (the backend client is not there yet) every event is
    /// dropped silently, as if signed out.
    UsageTracker(std::shared_ptr<const db::SessionSource> session, std::shared_ptr<UsageEventSink> sink,
                 QObject* parent = nullptr);

    /// Returns at once. Signed out: dropped without a line. Signed in: one
    /// insert is started; a failure writes "UsageTracker drop <name>: <error>".
    void track(const QString& eventName, const QJsonObject& properties);

    /// The platform name the shell reports with "session_started".
    [[nodiscard]] static QString platformName();

private:
    std::shared_ptr<const db::SessionSource> m_session;
    std::shared_ptr<UsageEventSink> m_sink;
};

} // namespace kb::platform
