// A lane of the shared test backend: its own URL prefix, request log and
// switches, so that tests running side by side never see each other.
#pragma once

#include "sync/cloud/cloud_config.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <string>
#include <vector>

namespace kb::test {

class TestBackendLane {
public:
    /// Makes a lane with these switches (drop_at_request, drop_count, latency_ms,
    /// confirm_email, token_lifetime_s, fail_status, fail_count, fail_code,
    /// fail_after).
    explicit TestBackendLane(const QJsonObject& switches = {});

    /// False (with the reason in error()) when the backend fixture is not up.
    [[nodiscard]] bool ready() const { return m_error.isEmpty(); }
    [[nodiscard]] const QString& error() const { return m_error; }

    /// The lane's backend over plain HTTP on loopback, or over TLS.
    [[nodiscard]] cloud::CloudConfig config(bool tls = false) const;
    [[nodiscard]] QString publicKey() const { return m_env.value(QStringLiteral("KB_TEST_BACKEND_KEY")); }
    /// The CA that signed the backend's certificate, and one that did not.
    [[nodiscard]] QList<QSslCertificate> ca() const;
    [[nodiscard]] QList<QSslCertificate> otherCa() const;

    void configure(const QJsonObject& switches);
    /// Cuts the lane's open replication streams, as a server going away.
    void cutStreams();
    /// Every request the lane received: method, path, auth ("none",
    /// "public" or "token"), prefer.
    [[nodiscard]] QJsonArray requests() const;
    /// How many requests had a path containing `part`.
    [[nodiscard]] int countRequests(const QString& part) const;

    /// Removes every row of these dives from the backend, whoever owns them.
    void forgetDives(const std::vector<std::string>& diveIds) const;

    /// A row id no other test, and no repeat of this one, has used:
    /// `prefix`, a dash and a unique suffix. Rows of the shared backend stay
    /// with the account that wrote them, so a fixed id is refused to the new
    /// account of a repeated test.
    [[nodiscard]] static QString freshId(const QString& prefix);

    /// A new unique e-mail address.
    [[nodiscard]] static QString freshEmail();

private:
    QByteArray admin(const QByteArray& method, const QString& path, const QJsonObject& body = {}) const;

    QHash<QString, QString> m_env;
    QString m_lane;
    QString m_error;
};

} // namespace kb::test
