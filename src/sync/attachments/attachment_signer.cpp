/*
 * Builds the requests to the signing service, sends them and checks what comes back before it is
 * used. The three operations differ in path, body and the members they read, and all go through
 * post(), which fetches the session anew on each call, checks the address before adding the token
 * and turns the answer into a JSON object or an exception. The static helpers then vet the
 * returned address and expiry, so a signed response is handed out only when both have passed.
 */
#include "sync/attachments/attachment_signer.h"

#include <QHostAddress>
#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "data/db/sync/session_source.h"
#include "sync/attachments/signer_exceptions.h"
#include "sync/cloud/backend_client.h"
#include "sync/cloud/http_client.h"

namespace kb::attachments {
namespace {

// Milliseconds since the epoch must stay within ±8.64e15, so the seconds
// within ±8.64e12.
constexpr std::int64_t kMaxExpirySeconds = 8'640'000'000'000;

// Marked noreturn because callers carry straight on with code that relies on the value being in
// range, such as the cast after the unsigned check.
[[noreturn]] void outOfRange(const std::string& value)
{
    throw std::out_of_range("expires_at out of range: " + value +
                            " (must lie within -8640000000000..8640000000000 seconds)");
}

// A string is given without its JSON quotes, anything else as its JSON text, so a missing member
// shows up in the error as null.
std::string textForm(const util::Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

// Reads an optional sign and decimal digits, ignoring blanks around them. A malformed text gives 0
// with wellFormed false, so the result means nothing until the flag is checked: " -90 " gives -90,
// while "12.5" and a lone "+" are malformed.
std::int64_t parseDecimal(const std::string& text, bool& wellFormed)
{
    wellFormed = false;
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return 0;
    std::string_view digits(text.data() + begin, end - begin + 1);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return 0;
    // The whole text is checked before any arithmetic, so a long number with a stray letter at its
    // end is reported as malformed, not as out of range.
    for (char c : digits)
        if (c < '0' || c > '9')
            return 0;
    wellFormed = true;
    // Whole but beyond any valid expiry: the range error, without ever
    // building a number that does not fit.
    std::int64_t value = 0;
    for (char c : digits) {
        // Before each step value is at most 8,640,000,000,000, so ten times that plus a digit is
        // at most 86,400,000,000,009 and cannot overflow. The sign is applied only at the end,
        // which makes the limit the same in both directions.
        value = value * 10 + (c - '0');
        if (value > kMaxExpirySeconds)
            outOfRange(text);
    }
    return negative ? -value : value;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

AttachmentSigner::AttachmentSigner(QString baseUrl, const db::SessionSource& session, cloud::HttpClient& http)
    : m_baseUrl(stripTrailingSlash(std::move(baseUrl)))
    , m_session(session)
    , m_http(http)
{
}

QString AttachmentSigner::stripTrailingSlash(QString url)
{
    // The paths given to post() bring their own leading slash, so a base ending in "/api/" leads
    // to "/api/delete" and not "/api//delete".
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

std::int64_t AttachmentSigner::parseExpiresAt(const util::Json& value)
{
    std::int64_t seconds = 0;
    if (value.is_number_unsigned()) {
        // Compared while still unsigned, since a value above 9,223,372,036,854,775,807 would not
        // fit the signed type it is cast to afterwards.
        const auto unsignedSeconds = value.get<std::uint64_t>();
        if (unsignedSeconds > static_cast<std::uint64_t>(kMaxExpirySeconds))
            outOfRange(value.dump());
        seconds = static_cast<std::int64_t>(unsignedSeconds);
    } else if (value.is_number_integer()) {
        seconds = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        // Range first: converting a double past the 64-bit range is undefined.
        const double truncated = std::trunc(value.get<double>());
        // Written as a negated <= so that NaN, for which the comparison is false, is refused too.
        // Truncation goes towards zero: 1700000000.9 becomes 1700000000 and -0.5 becomes 0.
        if (!(std::fabs(truncated) <= static_cast<double>(kMaxExpirySeconds)))
            outOfRange(value.dump());
        seconds = static_cast<std::int64_t>(truncated);
    } else if (value.is_string()) {
        bool wellFormed = false;
        seconds = parseDecimal(value.get<std::string>(), wellFormed);
        if (!wellFormed)
            throw SignerException(200, "unparseable expires_at: " + textForm(value));
    } else {
        throw SignerException(200, "unparseable expires_at: " + textForm(value));
    }
    // Needed for the signed integer branch, which arrives here unchecked. Testing both limits
    // avoids taking the absolute value, which does not exist for the smallest 64-bit number.
    if (seconds > kMaxExpirySeconds || seconds < -kMaxExpirySeconds)
        outOfRange(std::to_string(seconds));
    return seconds;
}

QUrl AttachmentSigner::transferUrl(const util::Json& answer, const char* member)
{
    const std::string text = util::requireString(answer, member);
    // StrictMode makes a malformed address invalid instead of letting Qt repair it into something
    // the service did not send.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw std::invalid_argument(std::string(member) + " is not a valid absolute URL");
    const QString scheme = url.scheme().toLower();
    // An https address without a host falls through to the refusal. So does http without one,
    // because isLoopbackHost finds neither the name nor an address in an empty text.
    if (scheme == QLatin1String("https") && !url.host().isEmpty())
        return url;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return url;
    throw SignerException(200, std::string(member) + " refused: only https, or http to this machine, is accepted (got " +
                                   scheme.toStdString() + ")");
}

QString AttachmentSigner::answerText(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset;
    // The parameter name is matched in any case and quotes around the value are removed:
    // text/plain; Charset="utf-8" gives utf-8. If several are present, the last one counts.
    for (const QByteArray& parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            charset = trimmed.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        // A charset Qt does not know leaves the decoder invalid, and the choice falls back to the
        // media type below.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    const QByteArray mediaType = contentType.split(';').value(0).trimmed().toLower();
    if (mediaType == "application/json")
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

QCoro::Task<util::Json> AttachmentSigner::post(QString path, util::Json body)
{
    const std::optional<db::AuthSession> session = m_session.currentSession();
    // An empty token counts as signed out. This test precedes the one for the base URL, so a
    // signed-out user gets the session error even when no service is configured.
    if (!session || session->accessToken.empty())
        throw SignerNoSessionException();
    if (m_baseUrl.isEmpty())
        throw std::runtime_error("no attachment-signing service is configured");

    cloud::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_baseUrl + path);
    // The session token goes where every other secret goes: https, or plain
    // http to this machine.
    if (!cloud::BackendClient::mayCarryUserSecrets(request.url))
        throw std::runtime_error("Refusing to send the session token to an attachment-signing URL that is not https: " +
                                 cloud::HttpClient::safeUrlText(request.url).toStdString());
    request.headers = {{"Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(session->accessToken)},
                       {"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(util::toCompactJson(body));
    auto sending = m_http.send(std::move(request));
    const cloud::HttpResponse response = co_await std::move(sending);
    // Transport failures are sorted out first, because the status and body below mean something
    // only once an answer has arrived. The dereference relies on transportError being set whenever
    // answered() is false.
    if (!response.answered())
        throw std::runtime_error(response.transportError->toStdString());

    const std::string text = answerText(response.body, response.contentType).toStdString();
    if (response.status >= 200 && response.status <= 299) {
        util::Json answer = util::parseJson(text);
        // The signing operations look members up by name, so an array or a bare value is refused
        // here, with the status it came with.
        if (!answer.is_object())
            throw SignerException(response.status, "expected JSON object, got: " + text);
        co_return answer;
    }
    if (response.status == 401)
        throw SignerAuthException(text);
    throw SignerException(response.status, text);
}

QCoro::Task<SignUploadResponse> AttachmentSigner::signUpload(std::string diveId, std::string filename,
                                                             std::string mediaType, std::int64_t sizeBytes)
{
    util::Json body = util::Json::object();
    body["dive_id"] = diveId;
    body["filename"] = filename;
    body["mime_type"] = mediaType;
    body["size_bytes"] = sizeBytes;
    auto posting = post(QStringLiteral("/sign-upload"), std::move(body));
    const util::Json answer = co_await std::move(posting);
    SignUploadResponse signedUpload;
    signedUpload.objectKey = util::requireString(answer, "object_key");
    signedUpload.uploadUrl = transferUrl(answer, "upload_url");
    // A missing member is passed on as JSON null, which parseExpiresAt refuses, so the service
    // must send an expiry even though its value is not kept.
    const auto expires = answer.find("expires_at");
    // Validated, then dropped: the transfer itself finds out when it expired.
    (void)parseExpiresAt(expires == answer.end() ? util::Json() : *expires);
    co_return signedUpload;
}

QCoro::Task<SignDownloadResponse> AttachmentSigner::signDownload(std::string objectKey)
{
    util::Json body = util::Json::object();
    body["object_key"] = objectKey;
    auto posting = post(QStringLiteral("/sign-download"), std::move(body));
    const util::Json answer = co_await std::move(posting);
    SignDownloadResponse signedDownload;
    signedDownload.downloadUrl = transferUrl(answer, "download_url");
    const auto expires = answer.find("expires_at");
    // Validated, then dropped: the transfer itself finds out when it expired.
    (void)parseExpiresAt(expires == answer.end() ? util::Json() : *expires);
    co_return signedDownload;
}

// The answer's content is not looked at: finishing without an exception is the sign of success,
// and that is what the object wiper counts.
QCoro::Task<void> AttachmentSigner::deleteObject(std::string objectKey)
{
    util::Json body = util::Json::object();
    body["object_key"] = objectKey;
    auto posting = post(QStringLiteral("/delete"), std::move(body));
    co_await std::move(posting);
}

} // namespace kb::attachments
