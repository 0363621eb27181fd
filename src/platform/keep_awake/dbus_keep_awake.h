// Keep-awake through the desktop's org.freedesktop.ScreenSaver service on the
// session bus: Inhibit gives a cookie, UnInhibit hands it back.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/keep_awake/keep_awake.h"

namespace kb::platform {

class DbusKeepAwake final : public KeepAwake {
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

    /// The reason the desktop shows while a dive computer downloads.
    static inline const QString kDownloadReason = QStringLiteral("Downloading dives from the dive computer");
    /// The reason while log-on-OK waits for presses on the gas analyzer.
    static inline const QString kAnalyzerReason = QStringLiteral("Logging gas analyses from the analyzer");

    /// Over the session bus, with `reason` shown by the desktop.
    explicit DbusKeepAwake(QString reason = kDownloadReason);
    /// Over `bus` (tests give a private or a missing one).
    explicit DbusKeepAwake(QDBusConnection bus, std::chrono::milliseconds callLimit = std::chrono::milliseconds(5000),
                           QString reason = kDownloadReason);

    /// Throws KeepAwakeError "no D-Bus session bus" without a bus, and the
    /// service's error text when it refuses or does not answer. While an
    /// Inhibit is on its way a second enable sends nothing more.
    QCoro::Task<void> enable() override;
    /// Releases the request. One that is still on its way is released as soon
    /// as its cookie arrives, so a stop right after a start does not leave the
    /// display awake.
    QCoro::Task<void> disable() override;
    [[nodiscard]] bool isHeld() const override { return m_cookie.has_value(); }
    [[nodiscard]] std::optional<std::uint32_t> cookie() const { return m_cookie; }
    [[nodiscard]] const QString& reason() const { return m_reason; }

private:
    QCoro::Task<void> release(std::uint32_t cookie);

    QDBusConnection m_bus;
    std::chrono::milliseconds m_callLimit;
    QString m_reason;
    std::optional<std::uint32_t> m_cookie;
    /// An Inhibit has been sent and its answer has not come yet.
    bool m_inhibiting = false;
    /// What the last enable or disable asked for.
    bool m_wanted = false;
};

} // namespace kb::platform
