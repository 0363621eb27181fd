// The analyzer plugged in with a USB cable, seen as a serial port. A worker
// thread named "analyzer-serial" alone opens and reads the port, drops the
// stale burst that follows opening, and posts byte chunks to the UI thread,
// where they are cut into lines.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

#include "analyzer/protocol/serial_line_buffer.h"
#include "analyzer/transport/analyzer_transport.h"
#include "analyzer/transport/serial_port.h"

namespace kb::analyzer {

class OneShotEvent;
struct SerialWorkerMessage;
struct SerialMailbox;

struct DesktopSerialTiming {
    /// Bytes read this soon after opening are stale and dropped.
    std::chrono::milliseconds quietPeriod{300};
    /// How long disconnect waits for the worker before abandoning it.
    std::chrono::milliseconds stopWait{2000};
};

class DesktopSerialTransport : public AnalyzerTransport {
    Q_OBJECT

public:
    /// One transport serves one port, fixed here (the name may be empty).
    explicit DesktopSerialTransport(QString portName, SerialPortOpener opener = openDesktopSerialPort,
                                    DesktopSerialTiming timing = {}, QObject* parent = nullptr);
    ~DesktopSerialTransport() override;

    [[nodiscard]] QString name() const override { return QStringLiteral("USB"); }
    [[nodiscard]] const QString& portName() const { return m_portName; }
    /// A worker is running (or was abandoned but not yet forgotten).
    [[nodiscard]] bool hasWorker() const { return m_session != nullptr; }

    QCoro::Task<void> connect() override;
    QCoro::Task<void> disconnect() override;

private:
    struct Session;

    friend struct SerialMailbox;
    void onMessage(const std::shared_ptr<Session>& session, SerialWorkerMessage message);
    void fail(const QString& text);
    void endSession();

    QString m_portName;
    SerialPortOpener m_opener;
    DesktopSerialTiming m_timing;
    SerialLineBuffer m_lineBuffer{4096};
    std::shared_ptr<Session> m_session;
};

} // namespace kb::analyzer
