// One source of analyzer text lines. The reading pipeline and the USB
// log-on-OK logger talk to every source through this interface and never
// know which kind they hold; both may listen to the same transport at once.
#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "analyzer/transport/analyzer_connection_status.h"

namespace kb::analyzer {

class AnalyzerTransport : public QObject {
    Q_OBJECT

public:
    explicit AnalyzerTransport(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~AnalyzerTransport() override = default;

    /// Short name of the kind: "USB", "Demo".
    [[nodiscard]] virtual QString name() const = 0;
    [[nodiscard]] AnalyzerConnectionStatus status() const { return m_status; }
    /// The last failure in words for the user; none when there was none.
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    /// From disconnected or error: connecting, then connected or error; the
    /// task ends once that outcome is known. Does nothing while running.
    virtual QCoro::Task<void> connect() = 0;
    /// Stops the lines, then sets disconnected (unless already disconnected).
    virtual QCoro::Task<void> disconnect() = 0;
    /// Disconnects, then closes both streams for good.
    virtual QCoro::Task<void> dispose();

    /// Once closed, no line and no status is published any more.
    [[nodiscard]] bool streamsClosed() const { return m_closed; }

Q_SIGNALS:
    /// One complete analyzer line, without its terminator.
    void lines(const QString& line);
    /// Every status the transport sets, also an unchanged one.
    void statusChanges(kb::analyzer::AnalyzerConnectionStatus status);

protected:
    /// Stores the status, then publishes it unless the streams are closed.
    void setStatus(AnalyzerConnectionStatus status);
    void publishLine(const QString& line);
    void setErrorMessage(std::optional<QString> message) { m_errorMessage = std::move(message); }
    void closeStreams() { m_closed = true; }

private:
    AnalyzerConnectionStatus m_status = AnalyzerConnectionStatus::disconnected;
    std::optional<QString> m_errorMessage;
    bool m_closed = false;
};

} // namespace kb::analyzer
