// The two transfers through a signed address: a PUT whose body streams from
// memory in fixed chunks with the total length declared up front, and a GET
// whose body streams into a file up to a size limit. Neither sends an
// Authorization header (the address carries the permission), and no text
// they produce quotes the address's query, which holds the signature.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QFile;

namespace kb::cloud {
class HttpClient;
}

namespace kb::attachments {

inline constexpr std::int64_t kUploadChunkBytes = 65'536;

/// The consecutive chunks (offset, length) a body of `size` bytes is sent
/// in: full chunks, the last one holding the rest; none for an empty body.
[[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> bodyChunks(std::int64_t size,
                                                                           std::int64_t chunk = kUploadChunkBytes);

/// A read-only device over bytes in memory that hands them out one chunk at
/// a time: a read never crosses a chunk's end.
class ChunkedBody : public QIODevice {
public:
    explicit ChunkedBody(QByteArray bytes, std::int64_t chunk = kUploadChunkBytes, QObject* parent = nullptr);

    [[nodiscard]] qint64 size() const override { return m_bytes.size(); }
    [[nodiscard]] bool isSequential() const override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    std::int64_t m_chunk;
};

/// What came back: the status and body of an answer, or the text of a
/// failure without an answer (naming the URL without its query).
struct TransferResult {
    int status = 0;
    QByteArray body; ///< the answer's body (for a GET: only of a non-2xx answer)
    QByteArray contentType;
    std::optional<QString> transportError;
    bool tooLarge = false; ///< a GET body went past the limit and was cut off
    std::int64_t received = 0; ///< body bytes written to the file

    [[nodiscard]] bool succeeded() const
    {
        return !transportError && !tooLarge && status >= 200 && status <= 299;
    }
};

/// PUTs `bytes` with the media type as Content-Type and the declared length.
QCoro::Task<TransferResult> putObject(cloud::HttpClient& http, QUrl url, QByteArray mediaType, QByteArray bytes);

/// GETs `url`; a 2xx body goes to `file` (open for writing), stopping with
/// tooLarge once it passes `limit` bytes. Another status keeps its body (the
/// first MiB) in the result instead.
QCoro::Task<TransferResult> getObjectToFile(cloud::HttpClient& http, QUrl url, QFile& file, std::int64_t limit);

} // namespace kb::attachments
