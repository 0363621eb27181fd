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

    /// Over the session bus.
    DbusKeepAwake();
    /// Over `bus` (tests give a private or a missing one).
    explicit DbusKeepAwake(QDBusConnection bus, std::chrono::milliseconds callLimit = std::chrono::milliseconds(5000));

    /// Throws KeepAwakeError "no D-Bus session bus" without a bus, and the
    /// service's error text when it refuses or does not answer.
    QCoro::Task<void> enable() override;
    QCoro::Task<void> disable() override;
    [[nodiscard]] bool isHeld() const override { return m_cookie.has_value(); }
    [[nodiscard]] std::optional<std::uint32_t> cookie() const { return m_cookie; }

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_callLimit;
    std::optional<std::uint32_t> m_cookie;
};

} // namespace kb::platform
