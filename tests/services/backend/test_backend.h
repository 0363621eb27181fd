// The test backend: one HTTP/1.1 server (plain and TLS, both on 127.0.0.1)
// in front of a private PostgreSQL cluster. It speaks the slice of the
// backend's HTTP API the client uses: accounts under /auth/v1, tables and
// procedures under /rest/v1. Each table request runs in its own transaction
// with the role and user id taken from the checked token, so the database's
// own constraints and row-level security decide.
//
// Tests share one server and isolate by lanes: a lane is a URL prefix
// "/t/<lane>" with its own request log and switches (drop the connection at
// request N, latency, e-mail confirmation, token lifetime, failing answers),
// made and read under /admin/v1 with the admin key.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

namespace kb::testbackend {

class AttachmentService;

struct Request {
    QByteArray method;
    QByteArray target; ///< path and query as sent
    QHash<QByteArray, QByteArray> headers; ///< names in lower case
    QByteArray body;
};

struct Response {
    int status = 200;
    QByteArray body;
};

struct LaneConfig {
    int dropAtRequest = 0; ///< 0: never
    int dropCount = 1; ///< how many requests from there on are dropped
    int latencyMs = 0;
    bool confirmEmail = false;
    int tokenLifetimeSeconds = 3600;
    int failStatus = 0; ///< with failCount > 0: answer this status, no body
    int failCount = 0;
    QString failCode; ///< when set, the failing answers carry this error code
    int failAfter = 0; ///< the failing answers start after this many more requests
};

struct Lane {
    LaneConfig config;
    int requestCount = 0;
    QJsonArray log;
};

class SyncStreamHub;

class TestBackend : public QObject {
public:
    TestBackend(QByteArray pgConnInfo, QString publicKey, QString adminKey);
    ~TestBackend() override;

    /// Connects to the database and listens; the error text on failure.
    std::optional<QString> start(const QString& certFile, const QString& keyFile);
    /// Serves the attachment-signing service and the object store, objects
    /// kept under `objectsDir` (see test_backend_attachments.h).
    void enableAttachments(const QString& objectsDir);
    [[nodiscard]] quint16 httpPort() const { return m_http.serverPort(); }
    [[nodiscard]] quint16 httpsPort() const { return m_https.serverPort(); }

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        bool busy = false;
    };
    struct Caller {
        bool user = false;
        QString userId;
    };

    void accept(QTcpSocket* socket);
    void readFrom(QTcpSocket* socket);
    void dispatch(QTcpSocket* socket, Request request);
    void respond(QTcpSocket* socket, const Response& response);
    Response handle(const Request& request, const QString& laneName, const QByteArray& path, const QByteArray& query);
    Response handleAdmin(const Request& request, const QByteArray& path);
    Response handleAuth(const Request& request, Lane& lane, const QByteArray& path, const QByteArray& query);
    Response handleRest(const Request& request, const QByteArray& path, const QByteArray& query);
    std::optional<Response> authorize(const Request& request, Caller& caller);
    Response runInTransaction(const Caller& caller, const std::function<Response()>& statement);
    Response tableCall(const Request& request, const QString& table, const QByteArray& query, const Caller& caller);
    Response procedureCall(const Request& request, const QString& function, const Caller& caller);
    Response errorFromResult(PGresult* result, const Caller& caller);
    Response authFunction(const char* sql, const QList<QByteArray>& params);
    bool loadCatalog();

    QByteArray m_pgConnInfo;
    QString m_publicKey;
    QString m_adminKey;
    PGconn* m_pg = nullptr;
    QTcpServer m_http;
    QSslServer m_https;
    std::map<QTcpSocket*, Connection> m_connections;
    QHash<QString, Lane> m_lanes;
    std::map<QString, std::set<QString>> m_columns; ///< public tables and their columns
    std::map<QString, std::set<QString>> m_jsonColumns; ///< their jsonb columns
    std::unique_ptr<SyncStreamHub> m_streams; ///< the replication stream
    std::unique_ptr<AttachmentService> m_attachments;
};

} // namespace kb::testbackend
