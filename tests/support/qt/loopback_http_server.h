// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: records each request
// and answers with a fixed status, or as a responder says. One request per connection is enough for
// the clients under test, which never pipeline.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace kb::test {

struct RecordedHttpRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray& name) const;
};

/// An answer of a responder.
struct HttpAnswer {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body = "{}";
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackHttpServer(int status = 200, QObject* parent = nullptr);

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] const QList<RecordedHttpRequest>& requests() const { return m_requests; }
    void setStatus(int status) { m_status = status; }
    /// Answers each request by `responder` instead of the fixed status; an
    /// empty answer leaves the request hanging (a server that never replies).
    void setResponder(std::function<std::optional<HttpAnswer>(const RecordedHttpRequest&)> responder)
    {
        m_responder = std::move(responder);
    }

    /// Runs the event loop until `count` requests arrived or `ms` passed.
    bool waitForRequests(int count, int ms = 5000);

signals:
    void requestReceived();

private:
    void onConnection();

    QTcpServer m_server;
    QList<RecordedHttpRequest> m_requests;
    int m_status;
    std::function<std::optional<HttpAnswer>(const RecordedHttpRequest&)> m_responder;
};

} // namespace kb::test
