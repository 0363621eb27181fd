/*
 * Serves HTTP clients from the test's own event loop: the bytes of each connection gather in a
 * buffer until a whole request is there, which is then parsed, recorded, answered and announced by
 * requestReceived. No thread is started here, so requests move only while events are processed;
 * waitForRequests does that for plain test code.
 */
#include "support/qt/loopback_http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace kb::test {

QByteArray RecordedHttpRequest::header(const QByteArray& name) const
{
    // The first match wins, and an absent header gives the same empty array as one with no value.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

LoopbackHttpServer::LoopbackHttpServer(int status, QObject* parent)
    : QObject(parent)
    , m_status(status)
{
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

void LoopbackHttpServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            RecordedHttpRequest request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray key = lines[i].left(colon).trimmed();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                request.headers.append({key, value});
                if (key.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            // A body may come in later reads than its headers, so the request waits for all of it:
            // with the blank line found at 60 and a Content-Length of 10, nothing is recorded
            // before 74 bytes are in.
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            m_requests.append(request);
            // Starts filled with defaults, so only a responder can empty it; a responder's answer
            // replaces the fixed status too.
            std::optional<HttpAnswer> answer{std::in_place};
            answer->status = m_status;
            if (m_responder)
                answer = m_responder(request);
            if (answer) {
                socket->write("HTTP/1.1 " + QByteArray::number(answer->status) + " X\r\nContent-Type: " +
                              answer->contentType + "\r\nContent-Length: " + QByteArray::number(answer->body.size()) +
                              "\r\nConnection: close\r\n\r\n" + answer->body);
                // Closes only after the pending bytes are written.
                socket->disconnectFromHost();
            }
            emit requestReceived();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

bool LoopbackHttpServer::waitForRequests(int count, int ms)
{
    QDeadlineTimer deadline(ms);
    while (m_requests.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_requests.size() >= count;
}

} // namespace kb::test
