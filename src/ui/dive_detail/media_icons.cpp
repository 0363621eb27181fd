/*
 * Turns an icon value into a tinted picture: the value gives a file name, the name a resource
 * path, and the SVG there is drawn and recoloured once per combination of icon, colour, size and
 * pixel ratio. mediaPixmap does the work and keeps the cache; mediaQIcon and paintMediaIcon both
 * go through it. As it deals in QPixmap and an unguarded static map, it belongs on the GUI thread.
 */
#include "ui/dive_detail/media_icons.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <tuple>

namespace kb::ui {

namespace {

// Some names differ from their enumerators, such as "delete" for deleteOutline. The return after
// the switch covers a value without a case, which then shows the plain file icon.
const char* fileName(MediaIcon icon)
{
    switch (icon) {
    case MediaIcon::image:
        return "image";
    case MediaIcon::movie:
        return "movie";
    case MediaIcon::audio:
        return "audio";
    case MediaIcon::pdf:
        return "pdf";
    case MediaIcon::document:
        return "document";
    case MediaIcon::table:
        return "table";
    case MediaIcon::slides:
        return "slides";
    case MediaIcon::textLines:
        return "text-lines";
    case MediaIcon::zip:
        return "zip";
    case MediaIcon::file:
        return "file";
    case MediaIcon::link:
        return "link";
    case MediaIcon::add:
        return "add";
    case MediaIcon::addLink:
        return "add-link";
    case MediaIcon::moreVert:
        return "more-vert";
    case MediaIcon::refresh:
        return "refresh";
    case MediaIcon::info:
        return "info";
    case MediaIcon::saveCopy:
        return "save-copy";
    case MediaIcon::deleteOutline:
        return "delete";
    case MediaIcon::errorOutline:
        return "error-outline";
    case MediaIcon::photoLibrary:
        return "photo-library";
    case MediaIcon::attachFile:
        return "attach-file";
    case MediaIcon::arrowBack:
        return "arrow-back";
    }
    return "file";
}

} // namespace

QString mediaIconPath(MediaIcon icon)
{
    return QStringLiteral(":/assets/icons/media/") + QLatin1String(fileName(icon)) + QStringLiteral(".svg");
}

QPixmap mediaPixmap(MediaIcon icon, const QColor& colour, int size, qreal devicePixelRatio)
{
    using Key = std::tuple<int, QRgb, int, int>;
    static std::map<Key, QPixmap> cache;
    // The ratio is keyed in whole hundredths, 1.25 as 125, so tiny floating-point differences do
    // not create new entries. Entries are never dropped.
    const Key key{static_cast<int>(icon), colour.rgba(), size, static_cast<int>(std::lround(devicePixelRatio * 100))};
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    // A 24 pixel icon at ratio 1.5 is drawn on 36 device pixels; the lower bound of 1 keeps the
    // image from being null.
    const int device = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(mediaIconPath(icon));
        renderer.render(&painter, QRectF(0, 0, device, device));
        // SourceIn keeps the alpha of what was drawn and replaces its colour, so the strokes take
        // the tint, soft edges included, and the background stays transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Without the ratio the 36 device pixels would be painted as 36 logical ones instead of 24.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    cache.emplace(key, pixmap);
    return pixmap;
}

QIcon mediaQIcon(MediaIcon icon, const QColor& colour, int size)
{
    QIcon result;
    result.addPixmap(mediaPixmap(icon, colour, size, 1.0));
    // The second, double-density picture lets QIcon stay sharp on a high-resolution screen.
    result.addPixmap(mediaPixmap(icon, colour, size, 2.0));
    return result;
}

void paintMediaIcon(QPainter& painter, const QRectF& box, MediaIcon icon, const QColor& colour, int size)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = mediaPixmap(icon, colour, size, ratio);
    // Centred on the box whatever its size: 48 pixels in a 100 by 100 box start at 26, 26.
    const QPointF topLeft(box.center().x() - size / 2.0, box.center().y() - size / 2.0);
    painter.drawPixmap(topLeft, pixmap);
}

} // namespace kb::ui
