// An event that happens once and can be awaited with a time limit: the
// open and worker-exit signals of the serial session.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>

namespace kb::analyzer {

class OneShotEvent : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] bool isSet() const { return m_set; }
    /// Sets the event; setting it again does nothing.
    void set();
    /// True once the event is set, false when `limit` passed first; a
    /// negative limit waits without one.
    QCoro::Task<bool> wait(std::chrono::milliseconds limit);

Q_SIGNALS:
    void happened();

private:
    bool m_set = false;
};

} // namespace kb::analyzer
