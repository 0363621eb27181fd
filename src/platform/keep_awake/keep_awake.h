// Keeps the display (and with it the machine) awake while a dive computer is
// connected: a long download must not be cut by the screen saver or suspend.
#pragma once

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace kb::platform {

class KeepAwakeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    /// Asks the platform to keep the display awake; asking again while held
    /// keeps the one request. Throws KeepAwakeError when the platform refuses.
    virtual QCoro::Task<void> enable() = 0;
    /// Releases the request; does nothing when none is held. Throws
    /// KeepAwakeError when the platform refuses.
    virtual QCoro::Task<void> disable() = 0;
    [[nodiscard]] virtual bool isHeld() const = 0;
};

} // namespace kb::platform
