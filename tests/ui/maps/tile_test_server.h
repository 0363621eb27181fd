// A tile server on 127.0.0.1 for the map tests: every request is logged,
// and answered with a generated 256 x 256 PNG showing its own path, or
// 404 under "/missing", or never while `hang` is set.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <set>
#include <vector>

#include "support/qt/loopback_http_server.h"

namespace kb::test {

class TileServer {
public:
    TileServer()
    {
        server.setResponder([this](const RecordedHttpRequest& request) -> std::optional<HttpAnswer> {
            paths.push_back(QString::fromUtf8(request.path));
            userAgents.insert(request.header("User-Agent"));
            if (hang)
                return std::nullopt;
            if (request.path.contains("/missing"))
                return HttpAnswer{404, "text/plain", "no"};
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor(0xFFB5D3E7));
            QPainter painter(&image);
            painter.setPen(QColor(0xFF5A7A8C));
            painter.drawRect(0, 0, 255, 255);
            painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8(request.path));
            painter.end();
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return HttpAnswer{200, "image/png", png};
        });
    }
    /// Sets both tile services to this server (and back when it goes).
    void useForBothLayers() const
    {
        qputenv("KEELBRIGHT_TILES_URL", base().toUtf8());
        qputenv("KEELBRIGHT_SATELLITE_TILES_URL", base().toUtf8());
    }
    ~TileServer()
    {
        qunsetenv("KEELBRIGHT_TILES_URL");
        qunsetenv("KEELBRIGHT_SATELLITE_TILES_URL");
    }
    [[nodiscard]] QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }

    LoopbackHttpServer server;
    std::vector<QString> paths;
    std::set<QByteArray> userAgents;
    bool hang = false;
};

} // namespace kb::test
