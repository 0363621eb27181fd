// The test backend's replication stream: POST /sync/stream (under a lane's
// prefix) with a user token and {"after": op id or null} answers 200 with a
// chunked stream of JSON lines: every change of the token's owner after that
// op id as one checkpoint ({"checkpoint"}, {"data": [...]} lines,
// {"checkpoint_complete"}), then a new checkpoint whenever the change log is
// notified of a write of that owner, and {"keep_alive": true} while quiet.
// It reads the change log on a database connection of its own, which also
// listens on channel sync_changes.
//
// DELETE /admin/v1/lanes/<lane>/streams (admin key) ends the lane's open
// streams, as a server going away would.
#pragma once

#include "test_backend.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <vector>

namespace kb::testbackend {

class SyncStreamHub : public QObject {
public:
    static constexpr int kKeepAliveMs = 10000;
    static constexpr int kOpsPerDataLine = 200;

    SyncStreamHub(QByteArray pgConnInfo, QString adminKey);
    ~SyncStreamHub() override;

    /// Connects and listens; the error text on failure.
    std::optional<QString> start();
    /// Takes over the socket for one stream request.
    void open(QTcpSocket* socket, const Request& request, const QString& lane, int latencyMs);
    /// The admin request on a lane's streams, or none when `path` is not one.
    std::optional<Response> handleAdmin(const Request& request, const QByteArray& path);

private:
    struct Stream {
        QPointer<QTcpSocket> socket;
        QString lane;
        QByteArray owner;
        qint64 lastSent = 0;
        int latencyMs = 0;
        bool flushPending = false;
    };

    void onNotify();
    void flush(const std::shared_ptr<Stream>& stream, bool first);
    void send(Stream& stream, const QByteArray& line);
    void close(Stream& stream);
    void refuse(QTcpSocket* socket, int status, const QByteArray& body);
    void forget();

    QByteArray m_pgConnInfo;
    QString m_adminKey;
    PGconn* m_pg = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_keepAlive;
    std::vector<std::shared_ptr<Stream>> m_streams;
};

} // namespace kb::testbackend
