// The attachment transfers.
//
// Cache put: 200 cached files of 64 KiB fill the cache to its cap; each put
// of one more file lists the folder, sorts by age and evicts the oldest.
// Target: under 50 ms per put.
//
// Upload: a 25 MiB file read, hashed (SHA-256), signed for and PUT in
// 64 KiB chunks to an in-process signer and object store on 127.0.0.1, and
// the row marked uploaded in a real sync database. Reported: MiB per second.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "data/preferences_store.h"
#include "qt_bench_app.h"
#include "sync/attachments/attachment_services.h"

namespace {

using namespace kb;
namespace fs = std::filesystem;

// Only the presence of the variable counts: setting it to 0 still selects the small run.
bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

// Replaces the file with a repeating 64 KiB pattern. The last write is cut to the remainder:
// 100,000 bytes become one block of 65,536 and one of 34,464.
void writeBytes(const fs::path& path, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(64 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31);
    for (std::size_t written = 0; written < size; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
}

void BM_CachePutWithEviction(benchmark::State& state)
{
    constexpr std::size_t kFile = 64 * 1024;
    constexpr int kFiles = 200;
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    // The cap is exactly 200 files, 13,107,200 bytes, so the setup loop fills the cache and the
    // next new file exceeds it. The folder callback holds root by reference, so root has to
    // outlive the cache.
    attachments::AttachmentCache cache(static_cast<std::int64_t>(kFile) * kFiles, [&] { return root / "cache"; });
    const fs::path source = root / "source";
    for (int i = 0; i < kFiles; ++i) {
        writeBytes(source, kFile);
        cache.put("user/dive/" + std::to_string(i) + "-photo.jpg", source);
    }
    // Continues after the setup keys 0 to 199, so each timed put brings a new key instead of
    // replacing a cached one.
    int next = kFiles;
    for (auto _ : state) {
        state.PauseTiming();
        // Written afresh with the timer paused, so the loop does not depend on what the previous
        // put did with the source, and the cost of writing it is not counted.
        writeBytes(source, kFile);
        state.ResumeTiming();
        cache.put("user/dive/" + std::to_string(next++) + "-photo.jpg", source);
    }
}
BENCHMARK(BM_CachePutWithEviction)->Unit(benchmark::kMillisecond);

// Signs every upload for itself and takes every PUT: one request at a time
// per connection, bodies read whole.
class LoopbackSigner : public QObject {
public:
    // Port 0 lets the system pick a free port, which url() then reports. The handlers run from the
    // Qt event loop on the benchmark's own thread, so requests are answered only while something
    // such as waitFor runs that loop.
    LoopbackSigner()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    // Dropped with the socket, so a later socket at the same address does not
                    // start with old bytes.
                    m_buffers.erase(socket);
                    socket->deleteLater();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    // A read may bring part of a request or several at once. Bytes collect per socket, and the
    // loop answers each complete request, leaving an unfinished one in the buffer for the next
    // readyRead.
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            // Lower-casing lets the header name match in any case; it is also why the method is
            // compared with "post" below.
            const QByteArray head = buffer.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            if (at >= 0)
                length = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            // The 4 is the blank line's "\r\n\r\n". With a 200-byte head and a 1,000-byte body,
            // nothing is answered before 1,204 bytes have arrived.
            if (buffer.size() < end + 4 + length)
                return;
            const bool sign = head.startsWith("post");
            buffer.remove(0, end + 4 + length);
            // A POST is taken as the signing request, and its reply points the upload back at this
            // same server. Other methods, such as the PUT that follows, get an empty body.
            const QByteArray body = sign ? QByteArray(R"({"object_key":"u/d/k-photo.jpg","upload_url":")") +
                    url().toUtf8() + R"(/objects/u/d/k-photo.jpg?exp=1&sig=0","expires_at":1})"
                                         : QByteArray();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
    }

    // Declared before the server so that it is destroyed after it: sockets closing along with the
    // server can still run the disconnected handler, which erases from this map.
    std::map<QTcpSocket*, QByteArray> m_buffers;
    QTcpServer m_server;
};

class SignedIn : public db::SessionSource {
public:
    [[nodiscard]] std::optional<db::AuthSession> currentSession() const override
    {
        return db::AuthSession{"u", "token", std::nullopt};
    }
};

// The file, database row and services are set up once; each iteration uploads the same file for
// the same row id.
void BM_HashAndUpload25MiB(benchmark::State& state)
{
    benchApplication<QCoreApplication>();
    const std::size_t size = smoke() ? 1024 * 1024 : 25 * 1024 * 1024;
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    writeBytes(root / "dive.mov", size);
    auto sync = db::openPowerSyncDatabase(root / "powersync.db");
    SignedIn session;
    db::DiveAttachmentsDao dao(*sync, session);
    model::FileAttachment row;
    row.id = "a";
    row.parentId = "dive-1";
    row.storageKey = "pending:a";
    row.mimeType = "video/quicktime";
    dao.insertFile(row);
    PreferencesStore preferences(QString::fromStdString((root / "preferences.json").string()));
    LoopbackSigner signer;
    attachments::AttachmentServices services(signer.url(), session, dao, preferences,
                                             attachments::AttachmentCache::kDefaultCapBytes,
                                             [&] { return root / "cache"; });
    for (auto _ : state) {
        bool ok = true;
        // The closure is a temporary that the coroutine reads its captures through. This is valid
        // because waitFor returns only when the task has finished, within the same full
        // expression.
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                auto upload = services.uploader().upload("a", "dive-1", root / "dive.mov", "video/quicktime");
                co_await std::move(upload);
            } catch (const std::exception& e) {
                // The coroutine cannot break out of the benchmark loop itself, so the flag carries
                // the failure out to the check below.
                ok = false;
                state.SkipWithError(e.what());
            }
        }());
        if (!ok)
            break;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// Wall time is used because much of an upload may be spent waiting on sockets, which CPU time
// would leave out.
BENCHMARK(BM_HashAndUpload25MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
