// The client of the attachment-signing service: it hands out short-lived
// signed addresses for one upload or one download of an object, and deletes
// objects, for whoever holds a valid session token. The application never
// holds credentials of the object store itself.
//
// Every operation is one POST of a JSON object to the base URL plus its path,
// with the session's bearer token. A 2xx answer must be a JSON object; 401
// is SignerAuthException; any other status SignerException(status, body).
// Errors of the HTTP client itself (no connection, time-out) come through as
// std::runtime_error with the client's text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>

#include "util/json.h"

namespace kb::db {
class SessionSource;
}
namespace kb::cloud {
class HttpClient;
}

namespace kb::attachments {

struct SignUploadResponse {
    std::string objectKey;
    QUrl uploadUrl;
};

struct SignDownloadResponse {
    QUrl downloadUrl;
};

class AttachmentSigner {
public:
    /// `baseUrl` loses one trailing "/". The session source and the client
    /// must outlive the signer.
    AttachmentSigner(QString baseUrl, const db::SessionSource& session, cloud::HttpClient& http);

    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] const db::SessionSource& session() const { return m_session; }

    /// "/sign-upload" with dive_id, filename, mime_type and size_bytes.
    QCoro::Task<SignUploadResponse> signUpload(std::string diveId, std::string filename, std::string mediaType,
                                               std::int64_t sizeBytes);
    /// "/sign-download" with object_key.
    QCoro::Task<SignDownloadResponse> signDownload(std::string objectKey);
    /// "/delete" with object_key; the answer must still be a JSON object.
    QCoro::Task<void> deleteObject(std::string objectKey);

    /// One trailing "/" removed (only one).
    [[nodiscard]] static QString stripTrailingSlash(QString url);

    /// Validates an answer's "expires_at" (null when the member is missing)
    /// and gives its epoch seconds. An integer is taken as it is, another
    /// number truncated, a text read as a decimal integer. Seconds whose
    /// milliseconds lie outside ±8,640,000,000,000,000 (also past the 64-bit
    /// range) throw std::out_of_range; anything else throws
    /// SignerException(200, "unparseable expires_at: <value>").
    [[nodiscard]] static std::int64_t parseExpiresAt(const util::Json& value);

    /// A signed address from an answer's member: a valid absolute URL
    /// (std::invalid_argument otherwise), and only https, or http to this
    /// machine (SignerException(200, …) otherwise), so that an answer can
    /// never point the transfer at a local file or a plain-text host. The
    /// texts never quote the address, which is a credential.
    [[nodiscard]] static QUrl transferUrl(const util::Json& answer, const char* member);

    /// An answer body as text: in the charset its content type names, else
    /// UTF-8 for application/json and Latin-1 for anything else.
    [[nodiscard]] static QString answerText(const QByteArray& body, const QByteArray& contentType);

private:
    QCoro::Task<util::Json> post(QString path, util::Json body);

    QString m_baseUrl;
    const db::SessionSource& m_session;
    cloud::HttpClient& m_http;
};

} // namespace kb::attachments
