/*
 * Reserves one lane on an already running backend and steers it through blocking admin calls. The
 * constructor reads name and value pairs from an environment file, then asks the backend for a
 * lane and keeps the returned name. Calls aimed at the lane build their paths from that name, so
 * ready() has to be checked before they are used. Admin traffic goes through admin(), which waits
 * for the reply and returns its raw body without looking at errors, so a failed call shows up only
 * as a body that holds no usable answer.
 */
#include "sync/cloud/test_backend_lane.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUuid>

namespace kb::test {

TestBackendLane::TestBackendLane(const QJsonObject& switches)
{
    QFile file(QStringLiteral(KB_TEST_BACKEND_ENV_FILE));
    if (!file.open(QIODevice::ReadOnly)) {
        m_error =
            QStringLiteral("the test backend is not running (no %1): run the tests through ctest").arg(file.fileName());
        return;
    }
    // The split is at the first '=', so a value may contain more of them: "A=b=c" gives the name A
    // and the value "b=c". Lines without '=' or with an empty name are skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            m_env.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    const QJsonObject answer =
        QJsonDocument::fromJson(admin("POST", QStringLiteral("/admin/v1/lanes"), switches)).object();
    // A failed request or a body that is not a JSON object arrives here as an empty name, because
    // the Qt JSON calls return empty values instead of failing.
    m_lane = answer.value(QStringLiteral("lane")).toString();
    if (m_lane.isEmpty())
        m_error = QStringLiteral("the test backend made no lane");
}

QByteArray TestBackendLane::admin(const QByteArray& method, const QString& path, const QJsonObject& body) const
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_env.value(QStringLiteral("KB_TEST_BACKEND_URL")) + path));
    request.setRawHeader("apikey", m_env.value(QStringLiteral("KB_TEST_BACKEND_ADMIN_KEY")).toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply* reply =
        manager.sendCustomRequest(request, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Waits only while the reply is running: once finished has been emitted nothing would call
    // quit, and exec would block for good.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

void TestBackendLane::forgetDives(const std::vector<std::string>& diveIds) const
{
    QJsonArray ids;
    for (const std::string& id : diveIds)
        ids.append(QString::fromStdString(id));
    (void)admin("POST", QStringLiteral("/admin/v1/forget-dives"), {{QStringLiteral("ids"), ids}});
}

cloud::CloudConfig TestBackendLane::config(bool tls) const
{
    const QString base =
        m_env.value(tls ? QStringLiteral("KB_TEST_BACKEND_TLS_URL") : QStringLiteral("KB_TEST_BACKEND_URL"));
    // The lane is picked by the URL path: a lane named "a1" gets the base URL followed by "/t/a1".
    // The key comes from the environment file and does not depend on the lane.
    return cloud::CloudConfig{base + QStringLiteral("/t/") + m_lane, publicKey(), {}, {}};
}

QList<QSslCertificate> TestBackendLane::ca() const
{
    return QSslCertificate::fromPath(m_env.value(QStringLiteral("KB_TEST_BACKEND_CA")));
}

QList<QSslCertificate> TestBackendLane::otherCa() const
{
    return QSslCertificate::fromPath(m_env.value(QStringLiteral("KB_TEST_BACKEND_OTHER_CA")));
}

void TestBackendLane::configure(const QJsonObject& switches)
{
    admin("PATCH", QStringLiteral("/admin/v1/lanes/") + m_lane, switches);
}

void TestBackendLane::cutStreams() { admin("DELETE", QStringLiteral("/admin/v1/lanes/%1/streams").arg(m_lane)); }

QJsonArray TestBackendLane::requests() const
{
    return QJsonDocument::fromJson(admin("GET", QStringLiteral("/admin/v1/lanes/%1/requests").arg(m_lane))).array();
}

int TestBackendLane::countRequests(const QString& part) const
{
    int count = 0;
    // Fetches the log afresh on each call and matches a substring, so "/dives" also counts a path
    // such as "/dives/5".
    for (const QJsonValue& request : requests())
        if (request.toObject().value(QStringLiteral("path")).toString().contains(part))
            ++count;
    return count;
}

QString TestBackendLane::freshId(const QString& prefix)
{
    // Id128 writes the UUID as 32 hex digits without braces or dashes, so the one dash added here
    // separates prefix and suffix.
    return prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
}

QString TestBackendLane::freshEmail()
{
    return QStringLiteral("diver-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
}

} // namespace kb::test
