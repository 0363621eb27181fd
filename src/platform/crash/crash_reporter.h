// Our own small crash-report client: message and exception events posted as
// JSON to the configured crash-report project, a fatal error kept on disk and
// sent at the next start. Reporting is off while the project key is empty.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace kb::platform {

struct CrashReportOptions {
    QString dsn; ///< project key as a URL: scheme://key@host[:port]/[path/]project
    QString applicationId; ///< names the release
    QString environment = QStringLiteral("release");
    double tracesSampleRate = 0.0; ///< no performance transaction is sampled

    [[nodiscard]] QString release() const;

    /// The build's key and application id (-DKB_CRASH_DSN, -DKB_CRASH_APP_ID),
    /// each replaced by KEELBRIGHT_CRASH_DSN / KEELBRIGHT_CRASH_APP_ID when
    /// that is set and not blank. Both empty unless one of them sets them.
    [[nodiscard]] static CrashReportOptions fromBuildAndEnvironment();
    /// The same over given built values and an environment lookup.
    [[nodiscard]] static CrashReportOptions
    resolve(const CrashReportOptions& built, const std::function<std::optional<QString>(const char*)>& environment);
};

/// One event as the filter and the sender see it.
struct CrashEvent {
    QString level = QStringLiteral("error"); ///< "error", "fatal" or "info"
    QString message; ///< a message event's text
    std::optional<QString> thrownText; ///< text form of the thrown object
    std::optional<QString> exceptionType; ///< type name of the first exception entry
    QString stack;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static std::optional<CrashEvent> fromJson(const QJsonObject& json);
};

/// The before-send filter: failed lookups, socket errors and retryable
/// sign-in fetches are noise from the network, never crashes.
[[nodiscard]] bool shouldSendCrashEvent(const CrashEvent& event);

/// The endpoint events go to, or none for a key that is empty, malformed, or
/// plain HTTP to anything but this machine (keys and dumps never travel in
/// the clear).
[[nodiscard]] std::optional<QUrl> crashStoreUrl(const QString& dsn);

class CrashReporter : public QObject {
    Q_OBJECT
public:
    /// `pendingFolder` keeps a fatal event until it has been sent.
    CrashReporter(CrashReportOptions options, QString pendingFolder, QObject* parent = nullptr);
    ~CrashReporter() override;

    [[nodiscard]] bool enabled() const { return m_storeUrl.has_value(); }

    /// Installs the fatal handlers (std::terminate, qFatal) and sends the
    /// fatal event a previous run left behind.
    void start();

    void captureMessage(const QString& text);
    void captureException(const QString& thrownText, const QString& typeName, const QString& stack = {});
    /// Sends an event through the filter; false when it was dropped or
    /// reporting is off.
    bool capture(const CrashEvent& event);

    /// Where std::terminate and qFatal leave their event.
    [[nodiscard]] QString pendingFilePath() const;
    /// Writes the pending fatal event synchronously (used by the handlers).
    static void writePendingFatal(const QString& path, const CrashEvent& event);

signals:
    /// One per event handed to the network: true once the service took it.
    void delivered(bool ok);

private:
    void post(const CrashEvent& event, const QString& pendingToRemove);
    void sendPending();

    CrashReportOptions m_options;
    QString m_pendingFolder;
    std::optional<QUrl> m_storeUrl;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace kb::platform
