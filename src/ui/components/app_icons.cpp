/*
 * Turns an icon, colour, size and pixel ratio into a tinted picture rendered from an SVG resource.
 * Both tintedIcon and paintIcon go through tintedImage, which renders a combination on first
 * request and serves it from a cache afterwards. The first wraps the result in a pixmap, the
 * second draws it straight onto a painter.
 */
#include "ui/components/app_icons.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <tuple>

namespace kb::ui {

namespace {

// The names must match the SVG files in the resources, and not each follows its enumerator:
// deleteBin maps to "delete". A value outside the cases falls back to the error icon.
const char* fileName(AppIcon icon)
{
    switch (icon) {
    case AppIcon::air:
        return "air";
    case AppIcon::archive:
        return "archive";
    case AppIcon::arrowDownward:
        return "arrow-downward";
    case AppIcon::barChart:
        return "bar-chart";
    case AppIcon::bluetooth:
        return "bluetooth";
    case AppIcon::bluetoothConnected:
        return "bluetooth-connected";
    case AppIcon::calendar:
        return "calendar";
    case AppIcon::checkCircle:
        return "check-circle";
    case AppIcon::check:
        return "check";
    case AppIcon::chevronLeft:
        return "chevron-left";
    case AppIcon::chevronRight:
        return "chevron-right";
    case AppIcon::close:
        return "close";
    case AppIcon::cloudDownload:
        return "cloud-download";
    case AppIcon::cloudUpload:
        return "cloud-upload";
    case AppIcon::deleteBin:
        return "delete";
    case AppIcon::download:
        return "download";
    case AppIcon::error:
        return "error";
    case AppIcon::flask:
        return "flask";
    case AppIcon::gasTank:
        return "gas-tank";
    case AppIcon::gear:
        return "gear";
    case AppIcon::history:
        return "history";
    case AppIcon::home:
        return "home";
    case AppIcon::info:
        return "info";
    case AppIcon::list:
        return "list";
    case AppIcon::lock:
        return "lock";
    case AppIcon::magicWand:
        return "magic-wand";
    case AppIcon::map:
        return "map";
    case AppIcon::merge:
        return "merge";
    case AppIcon::minus:
        return "minus";
    case AppIcon::notes:
        return "notes";
    case AppIcon::numberedList:
        return "numbered-list";
    case AppIcon::people:
        return "people";
    case AppIcon::plus:
        return "plus";
    case AppIcon::print:
        return "print";
    case AppIcon::refresh:
        return "refresh";
    case AppIcon::replay:
        return "replay";
    case AppIcon::scubaDiver:
        return "scuba-diver";
    case AppIcon::search:
        return "search";
    case AppIcon::selectAll:
        return "select-all";
    case AppIcon::sensors:
        return "sensors";
    case AppIcon::share:
        return "share";
    case AppIcon::tune:
        return "tune";
    case AppIcon::sync:
        return "sync";
    case AppIcon::visibility:
        return "visibility";
    case AppIcon::visibilityOff:
        return "visibility-off";
    case AppIcon::warning:
        return "warning";
    case AppIcon::wrench:
        return "wrench";
    case AppIcon::zoomOutMap:
        return "zoom-out-map";
    }
    return "error";
}

using IconKey = std::tuple<int, QRgb, int, int>; // icon, colour, size, ratio × 100

} // namespace

QString iconResourcePath(AppIcon icon)
{
    return QStringLiteral(":/assets/icons/%1.svg").arg(QString::fromLatin1(fileName(icon)));
}

namespace {

// Cached as images, not pixmaps: a static pixmap would outlive the
// application object that pixmaps need.
const QImage& tintedImage(AppIcon icon, const QColor& colour, int size, qreal devicePixelRatio)
{
    // Map entries do not move when others are added, so returned references stay valid. Nothing is
    // evicted: each new colour, size or ratio adds an image for the rest of the run.
    static std::map<IconKey, QImage> cache; // UI thread only
    const IconKey key{static_cast<int>(icon), colour.rgba(), size,
                      static_cast<int>(std::lround(devicePixelRatio * 100))};
    if (auto it = cache.find(key); it != cache.end())
        return it->second;

    // Size in device pixels: 24 at ratio 1.5 gives 36. The minimum of 1 avoids a null image, which
    // could not be painted on.
    const int device = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the tint below relies on alpha being zero wherever
    // the icon draws nothing.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is changed and moved into the cache.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(iconResourcePath(icon));
        renderer.render(&painter, QRectF(0, 0, device, device));
        // Keep the drawn coverage, replace its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    // Set only after painting, because the drawing above uses device pixels; a ratio set earlier
    // would scale those coordinates again.
    image.setDevicePixelRatio(devicePixelRatio);
    return cache.emplace(key, std::move(image)).first->second;
}

} // namespace

QPixmap tintedIcon(AppIcon icon, const QColor& colour, int size, qreal devicePixelRatio)
{
    return QPixmap::fromImage(tintedImage(icon, colour, size, devicePixelRatio));
}

void paintIcon(QPainter& painter, const QRectF& box, AppIcon icon, const QColor& colour, int size)
{
    // Takes the ratio of the surface being painted, so the cached image matches its pixel density.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage& image = tintedImage(icon, colour, size, ratio);
    // Centres the icon, then rounds to whole logical pixels: in a box 41 wide starting at 0, a 24
    // px icon gets 20.5 - 12 = 8.5, drawn at 9.
    const QPointF topLeft(box.center().x() - size / 2.0, box.center().y() - size / 2.0);
    painter.drawImage(QPointF(std::round(topLeft.x()), std::round(topLeft.y())), image);
}

} // namespace kb::ui
