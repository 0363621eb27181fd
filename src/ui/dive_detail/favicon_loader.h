// The small site icons of link tiles, fetched from a favicon lookup service
// at "<base>/s2/favicons?domain=<host>&sz=64". The base address is a
// configuration value with no default: without it no request is made and
// links keep the link icon. Replies are untrusted: capped in size and time.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace kb::ui {

class FaviconLoader : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxReplyBytes = 256 * 1024;
    static constexpr int kDefaultTimeoutMs = 10'000;

    /// `baseUrl` must be https, or http to a loopback host (tests); any other
    /// base counts as none.
    explicit FaviconLoader(std::optional<QUrl> baseUrl, int timeoutMs = kDefaultTimeoutMs,
                           QObject* parent = nullptr);

    /// KEELBRIGHT_FAVICON_URL when it is set and not empty, else none.
    [[nodiscard]] static std::optional<QUrl> baseUrlFromEnvironment();

    [[nodiscard]] bool isEnabled() const { return m_base.has_value(); }
    /// The request address for `host`, or none without a base address.
    [[nodiscard]] std::optional<QUrl> requestUrl(const QString& host) const;

    /// The site icon of `host`, or none when it could not be had (no base,
    /// an HTTP error, too big, too slow, not an image). Answers are kept for
    /// the life of the loader, failures too.
    QCoro::Task<std::optional<QImage>> fetch(QString host);

private:
    std::optional<QUrl> m_base;
    int m_timeoutMs;
    QNetworkAccessManager* m_network;
    QHash<QString, std::optional<QImage>> m_cache;
};

} // namespace kb::ui
