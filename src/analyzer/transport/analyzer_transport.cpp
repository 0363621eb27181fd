/*
 * Stores and publishes for the transports: a status is still stored once the streams are closed,
 * but no longer signalled, which is why dispose disconnects first.
 */
#include "analyzer/transport/analyzer_transport.h"

namespace kb::analyzer {

QCoro::Task<void> AnalyzerTransport::dispose()
{
    co_await disconnect();
    closeStreams();
}

void AnalyzerTransport::setStatus(AnalyzerConnectionStatus status)
{
    m_status = status;
    if (!m_closed)
        Q_EMIT statusChanges(status);
}

void AnalyzerTransport::publishLine(const QString& line)
{
    if (!m_closed)
        Q_EMIT lines(line);
}

} // namespace kb::analyzer
