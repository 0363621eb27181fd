/*
 * Turns messages, exceptions and fatal errors into JSON events and posts them to the store address
 * derived from the project key. Live events go through the filter straight to the network. A fatal
 * one is written to a single file by the terminate or Qt message handler, then read back, filtered
 * and posted by the next start(). The handlers reach that file through a process-wide path that
 * start() sets, so nothing is kept before that call. An accepted key is what switches all of this
 * on: without it there is neither a store address nor a network manager.
 */
#include "platform/crash/crash_reporter.h"

#include "platform/app_info.h"
#include "util/debug_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

// The crash-report project key and application id: nothing built in unless
// a build sets them; empty keeps reporting off.
#ifndef KB_CRASH_DSN
#define KB_CRASH_DSN ""
#endif
#ifndef KB_CRASH_APP_ID
#define KB_CRASH_APP_ID ""
#endif

namespace kb::platform {
namespace {

// One fixed name, so a later fatal event overwrites one that is still waiting to be sent.
const QString kPendingFileName = QStringLiteral("crash-pending.json");

// The fatal handlers run with no reporter object at hand: they need only
// the file to write.
std::string g_pendingPath;
// The handlers that were in place before start(); ours pass on to them after writing the event.
std::terminate_handler g_previousTerminate = nullptr;
QtMessageHandler g_previousMessageHandler = nullptr;
bool g_handlersInstalled = false;

// Gives the readable form of a compiler type name, or the raw name when it cannot be demangled.
// The buffer comes from malloc, so it is copied into the QString before being released with free,
// which accepts null too.
QString demangled(const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString text = QString::fromLatin1(status == 0 && readable ? readable : name);
    std::free(readable);
    return text;
}

// Describes the exception in flight, writes it to the pending file and hands over to the earlier
// handler. A terminate handler must not return, hence the final abort for the case where no
// earlier handler ended the process.
void onTerminate()
{
    CrashEvent event;
    event.level = QStringLiteral("fatal");
    if (std::exception_ptr current = std::current_exception()) {
        try {
            // Rethrowing is how the exception behind the pointer is reached: it lets the catch
            // clauses sort it by type. Something not derived from std::exception has no text or
            // type to read here, so exceptionType stays unset and toJson() writes "Error".
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            event.thrownText = QString::fromUtf8(e.what());
            event.exceptionType = demangled(typeid(e).name());
        } catch (...) {
            event.thrownText = QStringLiteral("unknown exception");
        }
    } else {
        event.message = QStringLiteral("std::terminate called without an exception");
    }
    if (!g_pendingPath.empty())
        CrashReporter::writePendingFatal(QString::fromStdString(g_pendingPath), event);
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Only fatal messages are written to disk; messages of every type still go on to the previous
    // handler, or to stderr when there is none.
    if (type == QtFatalMsg && !g_pendingPath.empty()) {
        CrashEvent event;
        event.level = QStringLiteral("fatal");
        event.message = text;
        CrashReporter::writePendingFatal(QString::fromStdString(g_pendingPath), event);
    }
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // This constructor only parses a literal address and looks up no name, so a host name other
    // than localhost gives a null address and counts as remote.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString CrashReportOptions::release() const
{
    return applicationId + QStringLiteral("@") + appVersionName() + QStringLiteral("+") +
        QString::number(appBuildNumber());
}

QJsonObject CrashEvent::toJson() const
{
    QJsonObject json{{QStringLiteral("level"), level}};
    if (!message.isEmpty())
        json.insert(QStringLiteral("message"), QJsonObject{{QStringLiteral("formatted"), message}});
    // Either field alone is enough for an exception entry. The stack is stored inside that entry,
    // so an event with neither text nor type is written without its stack.
    if (thrownText || exceptionType) {
        QJsonObject entry{{QStringLiteral("type"), exceptionType.value_or(QStringLiteral("Error"))},
                          {QStringLiteral("value"), thrownText.value_or(QString())}};
        if (!stack.isEmpty())
            entry.insert(QStringLiteral("stacktrace"), QJsonObject{{QStringLiteral("raw"), stack}});
        json.insert(QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), QJsonArray{entry}}});
    }
    return json;
}

// Reads back what toJson() wrote. Only a string level is required; any other absent or mistyped
// part reads as empty through the chained lookups, and only the first exception entry is used.
std::optional<CrashEvent> CrashEvent::fromJson(const QJsonObject& json)
{
    const QJsonValue level = json.value(QStringLiteral("level"));
    if (!level.isString())
        return std::nullopt;
    CrashEvent event;
    event.level = level.toString();
    event.message = json.value(QStringLiteral("message")).toObject().value(QStringLiteral("formatted")).toString();
    const QJsonArray values =
        json.value(QStringLiteral("exception")).toObject().value(QStringLiteral("values")).toArray();
    if (!values.isEmpty()) {
        const QJsonObject first = values.first().toObject();
        event.exceptionType = first.value(QStringLiteral("type")).toString();
        event.thrownText = first.value(QStringLiteral("value")).toString();
        event.stack = first.value(QStringLiteral("stacktrace")).toObject().value(QStringLiteral("raw")).toString();
    }
    return event;
}

bool shouldSendCrashEvent(const CrashEvent& event)
{
    // The type name is examined only when there is no thrown text. A pure message event leaves
    // this empty, so it matches none of the noise words and passes.
    const QString text = event.thrownText ? *event.thrownText : event.exceptionType.value_or(QString());
    for (const char* noise : {"AuthRetryableFetchException", "Failed host lookup", "SocketException"}) {
        if (text.contains(QLatin1String(noise), Qt::CaseSensitive))
            return false;
    }
    return true;
}

std::optional<QUrl> crashStoreUrl(const QString& dsn)
{
    if (dsn.trimmed().isEmpty())
        return std::nullopt;
    // Strict parsing refuses a malformed key instead of quietly repairing it into some other
    // address.
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isLoopbackHost(url.host())))
        return std::nullopt;
    QString path = url.path();
    // Trailing slashes go first, so the last segment is the project. "/sub/7/" becomes "/sub/7",
    // the project is "7" and the store path is "/sub/api/7/store/"; "/7" gives "/api/7/store/". A
    // bare "/" leaves no project and is refused.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    if (project.isEmpty())
        return std::nullopt;
    QUrl store;
    // Built up from parts so that the user name, which is the key, is not carried into the
    // address; post() sends it in a header. A port of -1 means none was given and stays unset.
    store.setScheme(scheme);
    store.setHost(url.host());
    store.setPort(url.port());
    store.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/store/"));
    return store;
}

// The store address is computed from m_options, not from the moved-from parameter, so m_options
// must stay declared before m_storeUrl.
CrashReporter::CrashReporter(CrashReportOptions options, QString pendingFolder, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_pendingFolder(std::move(pendingFolder))
    , m_storeUrl(crashStoreUrl(m_options.dsn))
{
    // A blank key is the normal way to keep reporting off and is not logged; only a key that was
    // given but refused is.
    if (!m_options.dsn.trimmed().isEmpty() && !m_storeUrl)
        util::debugLog("Crash reporting off: the project key is not a usable HTTPS address");
    if (m_storeUrl)
        m_network = new QNetworkAccessManager(this);
}

CrashReporter::~CrashReporter() = default;

QString CrashReporter::pendingFilePath() const { return QDir(m_pendingFolder).filePath(kPendingFileName); }

void CrashReporter::start()
{
    if (!enabled())
        return;
    // Set before the handlers go in, so they have a path from their first call. A later start() of
    // another reporter redirects them to its own file.
    g_pendingPath = pendingFilePath().toStdString();
    // Installing twice would record our own handlers as the previous ones, and each would then
    // call itself without end.
    if (!g_handlersInstalled) {
        g_handlersInstalled = true;
        g_previousTerminate = std::set_terminate(onTerminate);
        g_previousMessageHandler = qInstallMessageHandler(onQtMessage);
    }
    sendPending();
}

// Plain stdio, because the process is about to end and no event loop will run again. The folder
// must already exist; if the file cannot be opened, the event is dropped without a message.
void CrashReporter::writePendingFatal(const QString& path, const CrashEvent& event)
{
    const QByteArray bytes = QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact);
    const QByteArray native = QFile::encodeName(path);
    if (std::FILE* file = std::fopen(native.constData(), "wb")) {
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), file);
        std::fclose(file);
    }
}

void CrashReporter::sendPending()
{
    const QString path = pendingFilePath();
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        util::debugLog("Pending crash report unreadable: " + file.errorString().toStdString());
        return;
    }
    QJsonParseError error{};
    // Reads at most 1 << 20 bytes, that is 1048576. A longer file is cut off there, fails to parse
    // and is removed below like any damaged one.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20), &error);
    file.close();
    std::optional<CrashEvent> event;
    if (error.error == QJsonParseError::NoError && document.isObject())
        event = CrashEvent::fromJson(document.object());
    if (!event || !shouldSendCrashEvent(*event)) {
        // A damaged or filtered leftover would otherwise be retried forever.
        QFile::remove(path);
        return;
    }
    // The file is left in place until the service has accepted the event, so a failed delivery is
    // tried again at the next start.
    post(*event, path);
}

void CrashReporter::captureMessage(const QString& text)
{
    CrashEvent event;
    event.level = QStringLiteral("info");
    event.message = text;
    capture(event);
}

void CrashReporter::captureException(const QString& thrownText, const QString& typeName, const QString& stack)
{
    CrashEvent event;
    // The level is left at its default, "error".
    event.thrownText = thrownText;
    event.exceptionType = typeName;
    event.stack = stack;
    capture(event);
}

bool CrashReporter::capture(const CrashEvent& event)
{
    if (!enabled() || !shouldSendCrashEvent(event))
        return false;
    // The empty path tells post() that no file belongs to this event.
    post(event, {});
    return true;
}

// Callers must have checked enabled() first, since both the store address and the network manager
// are used here unchecked. The event id and the timestamp are made afresh for every post.
void CrashReporter::post(const CrashEvent& event, const QString& pendingToRemove)
{
    QJsonObject body = event.toJson();
    body.insert(QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128));
    body.insert(QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    body.insert(QStringLiteral("platform"), QStringLiteral("native"));
    body.insert(QStringLiteral("environment"), m_options.environment);
    body.insert(QStringLiteral("release"), m_options.release());

    QNetworkRequest request(*m_storeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QString key = QUrl(m_options.dsn.trimmed()).userName();
    request.setRawHeader("X-Sentry-Auth",
                         QStringLiteral("Sentry sentry_version=7, sentry_client=keelbright/%1, sentry_key=%2")
                             .arg(appVersionName(), key)
                             .toUtf8());
    QNetworkReply* reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // With this object as context, the handler is dropped if the reporter is destroyed before the
    // reply arrives; a pending file then stays for the next start.
    connect(reply, &QNetworkReply::finished, this, [this, reply, pendingToRemove] {
        reply->deleteLater();
        // Without an HTTP answer, as after a failed connection, the attribute is missing and reads
        // as 0, which is outside 200 to 299.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (ok && !pendingToRemove.isEmpty())
            QFile::remove(pendingToRemove);
        emit delivered(ok);
    });
}

CrashReportOptions CrashReportOptions::resolve(const CrashReportOptions& built,
                                               const std::function<std::optional<QString>(const char*)>& environment)
{
    const auto pick = [&](const char* name, const QString& fallback) {
        const std::optional<QString> value = environment(name);
        // A blank variable counts as unset, so the environment can replace a built-in value but
        // cannot empty it.
        return (value && !value->trimmed().isEmpty()) ? value->trimmed() : fallback;
    };
    // Starts as a copy, so the fields without a variable of their own keep their built values.
    CrashReportOptions options = built;
    options.dsn = pick("KEELBRIGHT_CRASH_DSN", built.dsn);
    options.applicationId = pick("KEELBRIGHT_CRASH_APP_ID", built.applicationId);
    return options;
}

CrashReportOptions CrashReportOptions::fromBuildAndEnvironment()
{
    CrashReportOptions built;
    built.dsn = QStringLiteral(KB_CRASH_DSN);
    built.applicationId = QStringLiteral(KB_CRASH_APP_ID);
    return resolve(built, [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    });
}

} // namespace kb::platform
