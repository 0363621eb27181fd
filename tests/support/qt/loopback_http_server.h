// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: records each request
// and answers with a fixed status. One request per connection is enough for
// the clients under test, which never pipeline.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

namespace kb::test {

struct RecordedHttpRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray& name) const;
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackHttpServer(int status = 200, QObject* parent = nullptr);

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] const QList<RecordedHttpRequest>& requests() const { return m_requests; }
    void setStatus(int status) { m_status = status; }
    /// The body of every answer ("{}" as JSON unless set).
    void setBody(const QByteArray& body, const QByteArray& contentType)
    {
        m_body = body;
        m_contentType = contentType;
    }
    /// Records requests but never answers them (a server that hangs).
    void setHang(bool hang) { m_hang = hang; }

    /// Runs the event loop until `count` requests arrived or `ms` passed.
    bool waitForRequests(int count, int ms = 5000);

signals:
    void requestReceived();

private:
    void onConnection();

    QTcpServer m_server;
    QList<RecordedHttpRequest> m_requests;
    int m_status;
    QByteArray m_body = "{}";
    QByteArray m_contentType = "application/json";
    bool m_hang = false;
};

} // namespace kb::test
