/*
 * Draws a pannable, zoomable map from downloaded raster tiles, with pins and labels on top, and
 * turns mouse and keyboard input into camera moves and tap signals. Input handlers work out a new
 * centre in projected pixels and pass it to moveCamera, which stores it, calls viewChanged and
 * signals. viewChanged leads to requestMissing, which works out the wanted URLs, aborts the rest
 * and lets startNext fill the free request slots. finished decodes a reply into the cache shared
 * by the process and repaints, so paintEvent draws from that cache and never waits for the
 * network. Everything here belongs to the UI thread.
 */
#include "ui/maps/tile_map_view.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QFocusEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/components/focus_ring.h"
#include "ui/maps/tile_urls.h"

namespace kb::ui {

QColor mapInk() { return QColor(0xFF1F2A30); }

namespace {

/// Tiles of every map of the process, by URL (about 64 MB at most).
QCache<QString, QImage>& tileCache()
{
    // The cache owns its images and deletes them when it evicts, so a pointer from object() must
    // be used before the next insert.
    static QCache<QString, QImage> cache(1024);
    return cache;
}

constexpr double kStillRadius = 12;
// Logical pixels the pointer may wander from the press and still count as a tap.
constexpr double kDragThreshold = 4;
/// The keyboard's marks on the map's light ground.
const QColor kAimInk = mapInk();

/// A pin whose tip is at `tip`, `height` tall.
QPainterPath pinPath(QPointF tip, double height)
{
    // The head is a circle of radius r, its top 4% of the height below the box's top. For height
    // 100 and a tip at y 0, r is 32, the centre is at y -64 and the top at -96.
    const double r = height * 0.32;
    const QPointF centre(tip.x(), tip.y() - height + r + height * 0.04);
    QPainterPath path;
    path.moveTo(tip);
    path.cubicTo(QPointF(tip.x() - r * 0.35, centre.y() + r * 1.35), QPointF(centre.x() - r, centre.y() + r * 0.75),
                 QPointF(centre.x() - r, centre.y()));
    // From the left side, a negative sweep runs clockwise over the top to the right side, where
    // the second curve takes over back to the tip.
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 180, -180);
    path.cubicTo(QPointF(centre.x() + r, centre.y() + r * 0.75), QPointF(tip.x() + r * 0.35, centre.y() + r * 1.35),
                 tip);
    path.closeSubpath();
    path.addEllipse(centre, r * 0.4, r * 0.4);
    // With the odd-even rule the inner ellipse becomes a hole, so the map shows through the head.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

/// One pin drawn once per size, colour and pixel ratio: a map repaints all
/// its pins on every pan step, and copying an image is far cheaper than
/// filling an antialiased path.
const QImage& pinSprite(double height, QColor colour, qreal ratio)
{
    // The reference handed back points into this hash, and a later insert may move its values:
    // draw with it before asking for another sprite.
    static QHash<QString, QImage> sprites; // UI thread only
    const QString key = QStringLiteral("%1/%2/%3").arg(height).arg(colour.rgba()).arg(ratio);
    auto it = sprites.find(key);
    if (it != sprites.end())
        return *it;
    const double width = height * 0.72;
    // Rounded up to device pixels, with two spare for the outline. Height 28 at ratio 2 gives a
    // width of 20.16, so the image is 43 by 58 device pixels.
    QImage image(QSize(static_cast<int>(std::ceil(width * ratio)) + 2, static_cast<int>(std::ceil(height * ratio)) + 2),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so the path below is given in logical pixels and still drawn
    // at full device resolution.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 200), 1.2));
    painter.setBrush(colour);
    painter.drawPath(pinPath(QPointF(width / 2 + 1 / ratio, height), height));
    // Ended before the image is stored, so no painter is active on it when the hash takes its
    // copy.
    painter.end();
    return *sprites.insert(key, image);
}

} // namespace

TileMapView::TileMapView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tile-map"));
    // Moves then arrive only while a button is down, which is all that dragging needs.
    setMouseTracking(false);
    setMinimumSize(64, 64);
    // A Tab stop: the keys pan, zoom and tap as the pointer does. A map
    // filling its page wears the ring inside its edge, on its own light
    // ground whatever the theme: dark, as the cross.
    setFocusPolicy(Qt::StrongFocus);
    setFocusRingColour(*this, kAimInk);
    setAccessibleName(QStringLiteral("Map"));
    setAccessibleDescription(QStringLiteral("Arrows pan, plus and minus zoom, Page Down and Page Up go to the next "
                                            "and previous pin, Enter taps the middle"));
    // One connection serves the replies of all requests; finished() tells them apart by their
    // tileUrl property.
    connect(&m_network, &QNetworkAccessManager::finished, this, &TileMapView::finished);
}

TileMapView::~TileMapView()
{
    // abort() emits finished at once. With m_inFlight emptied first, finished() no longer
    // recognises the reply and returns early, instead of starting queued requests on a map that is
    // going away. The copy keeps the replies reachable for the loop.
    const auto replies = m_inFlight;
    m_inFlight.clear();
    for (const auto& reply : replies)
        if (reply)
            reply->abort();
}

void TileMapView::clearTileCache() { tileCache().clear(); }

void TileMapView::insertCachedTile(const QString& url, const QImage& image)
{
    // The cost is counted in blocks of 256 KiB, at least 1: a 256 x 256 image at four bytes a
    // pixel costs 1, a 512 x 512 one costs 4. Converting to the premultiplied format here spares
    // the painter doing it on each repaint.
    tileCache().insert(url, new QImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
                       std::max<qsizetype>(1, image.sizeInBytes() / (256 * 1024)));
}

void TileMapView::setUrlTemplate(const std::optional<QString>& urlTemplate)
{
    if (m_template == urlTemplate)
        return;
    // With no template requestMissing wants nothing, so requests still running for the old one are
    // aborted.
    m_template = urlTemplate;
    viewChanged();
}

void TileMapView::setStill(bool still)
{
    m_still = still;
    // This overwrites what setGesturesEnabled set, in both directions. For a map that is not still
    // but has no gestures, call setGesturesEnabled(false) after this.
    m_gestures = !still;
    // A preview does nothing on a tap: no stop for the keyboard either.
    setFocusPolicy(still ? Qt::NoFocus : Qt::StrongFocus);
    update();
}

void TileMapView::moveCamera(mercator::LatLon centre, double zoom)
{
    // An explicit move replaces a fit still waiting for its size; otherwise the next resize would
    // throw this camera away.
    m_pendingFit.reset();
    // Latitude stops at its limit while longitude wraps, so panning east or west can go round the
    // world.
    m_camera.centre = {mercator::clampLatitude(centre.lat), mercator::wrapLongitude(centre.lon)};
    m_camera.zoom = mercator::clampZoom(zoom);
    // Before the signal, so listeners find the tile requests already matching the new camera.
    viewChanged();
    Q_EMIT cameraChanged();
}

void TileMapView::fitBounds(const std::vector<mercator::LatLon>& points, double padding)
{
    // Until the map is shown its size may not be the final one, so the fit is kept for resizeEvent
    // to repeat with the real size.
    if (width() <= 0 || height() <= 0 || !isVisible()) {
        m_pendingFit = std::make_pair(points, padding);
        // Meanwhile camera() gets an estimate from the size at hand, taken as at least 1 x 1. It
        // is stored directly, because moveCamera would drop the pending fit; no signal is sent
        // yet.
        if (const auto camera =
                mercator::fitBounds(points, QSizeF(std::max(width(), 1), std::max(height(), 1)), padding))
            m_camera = *camera;
        return;
    }
    m_pendingFit.reset();
    // Without a result from the fit, the camera stays where it is.
    if (const auto camera = mercator::fitBounds(points, size(), padding))
        moveCamera(camera->centre, camera->zoom);
}

void TileMapView::setMarkers(std::vector<MapMarker> markers)
{
    // The position in this vector is the index that markerTapped reports, and later pins are drawn
    // over earlier ones.
    m_markers = std::move(markers);
    update();
}

// Tiles exist only at whole zooms, so the nearest is used and scaled: 12.4 draws level 12
// enlarged, 12.5 draws level 13 reduced.
int TileMapView::tileZoom() const { return static_cast<int>(std::lround(mercator::clampZoom(m_camera.zoom))); }

// Needs a template: both callers check m_template before they come here.
QString TileMapView::urlFor(const mercator::TileIndex& tile) const { return tileUrl(*m_template, tile); }

QPointF TileMapView::pointOf(mercator::LatLon position) const
{
    const QPointF centre = mercator::project(m_camera.centre, m_camera.zoom);
    QPointF p = mercator::project(position, m_camera.zoom);
    // The nearest copy of the world, so a pin across the date line shows.
    const double world = mercator::worldSize(m_camera.zoom);
    // With a world 1000 pixels wide, the centre at x 990 and a pin at x 10, dx is -980, which
    // rounds to -1 world. The pin moves to 1010, 20 pixels right of the centre.
    const double dx = p.x() - centre.x();
    p.rx() -= std::round(dx / world) * world;
    return p - centre + QPointF(width() / 2.0, height() / 2.0);
}

mercator::LatLon TileMapView::positionAt(QPointF point) const
{
    // The inverse of pointOf: the offset from the widget's middle is added to the projected
    // centre, then taken back to degrees.
    const QPointF centre = mercator::project(m_camera.centre, m_camera.zoom);
    return mercator::unproject(centre + point - QPointF(width() / 2.0, height() / 2.0), m_camera.zoom);
}

void TileMapView::viewChanged()
{
    // Must come before requestMissing, which skips URLs marked as failed.
    m_failed.clear();
    requestMissing();
    update();
}

void TileMapView::requestMissing()
{
    // Both are rebuilt from nothing for each view, so the queue holds no tile of an earlier one.
    m_wanted.clear();
    m_queue.clear();
    // Nothing is asked before the map is on screen: a map still being set
    // up (template, then camera) would otherwise ask for tiles it never shows.
    if (m_template && isVisible() && width() > 0 && height() > 0) {
        for (const auto& tile : mercator::visibleTiles(m_camera.centre, tileZoom(), sizeAtTileZoom())) {
            const QString url = urlFor(tile);
            m_wanted.insert(url);
            // Cached, failed and running tiles are left out, so a URL never has two requests at
            // once.
            if (!tileCache().contains(url) && !m_failed.contains(url) && !m_inFlight.contains(url))
                m_queue.push_back(url);
        }
    }
    // What scrolled away is not waited for.
    const auto running = m_inFlight;
    // The loop walks a copy because abort() runs finished() at once, which removes the entry from
    // m_inFlight and may start a queued request. The queue already belongs to the new view by
    // then, so a freed slot goes to a tile that is needed.
    for (auto it = running.begin(); it != running.end(); ++it)
        if (!m_wanted.contains(it.key()) && it.value())
            it.value()->abort();
    startNext();
}

QSizeF TileMapView::sizeAtTileZoom() const
{
    // At zoom 12.5 the tile zoom is 13 and the scale about 0.707, so a widget 800 pixels wide
    // covers about 1131 pixels of level 13.
    const double scale = std::exp2(m_camera.zoom - tileZoom());
    return QSizeF(width() / scale, height() / scale);
}

void TileMapView::startNext()
{
    while (m_inFlight.size() < kMaxRequests && !m_queue.empty()) {
        const QString url = m_queue.front();
        m_queue.pop_front();
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("Keelbright/") + QCoreApplication::applicationVersion());
        request.setTransferTimeout(kTileTimeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = m_network.get(request);
        // The key in m_inFlight travels with the reply, since reply->url() can differ from it
        // after a redirect.
        reply->setProperty("tileUrl", url);
        // A reply that says or turns out to be larger than any tile is cut off.
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
            // The total is -1 when the server gives no length, so the received count is tested
            // too. The abort ends in finished() with an error, and a tile still wanted is marked
            // as failed.
            if (received > kMaxTileBytes || total > kMaxTileBytes)
                reply->abort();
        });
        m_inFlight.insert(url, reply);
    }
}

void TileMapView::finished(QNetworkReply* reply)
{
    // Deferred because the reply is still emitting its signal, and placed before the early return
    // so that replies no longer tracked are released too.
    reply->deleteLater();
    const QString url = reply->property("tileUrl").toString();
    // A reply that m_inFlight does not hold under its URL, as when the destructor has emptied it,
    // must not touch the state.
    if (m_inFlight.value(url) != reply)
        return;
    m_inFlight.remove(url);
    bool stored = false;
    if (reply->error() == QNetworkReply::NoError) {
        // One byte over the limit is asked for, so a body of exactly the limit passes and a longer
        // one shows itself.
        const QByteArray bytes = reply->read(kMaxTileBytes + 1);
        if (bytes.size() <= kMaxTileBytes) {
            QBuffer buffer;
            buffer.setData(bytes);
            QImageReader reader(&buffer);
            reader.setAllocationLimit(8); // megabytes: a tile needs a quarter of one
            const QImage image = reader.read();
            if (!image.isNull()) {
                // Stored even if the tile has left the view meanwhile: it is already paid for and
                // may scroll back.
                tileCache().insert(url, new QImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
                                   std::max<qsizetype>(1, image.sizeInBytes() / (256 * 1024)));
                stored = true;
            }
        }
    }
    // A tile aborted because it left the view is no longer wanted, so it does not count as failed.
    if (!stored && m_wanted.contains(url))
        m_failed.insert(url);
    // The entry was removed above, so its slot is free for the next in the queue.
    startNext();
    update();
}

void TileMapView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_still) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kStillRadius, kStillRadius);
        // The clip stays on for the whole paint, so pins and labels are cut at the rounded corners
        // as well.
        painter.setClipPath(clip);
    }
    painter.fillRect(rect(), QColor(0xFFDDE3E6));

    if (m_template) {
        const int z = tileZoom();
        const double scale = std::exp2(m_camera.zoom - z);
        const double tileSize = mercator::kTileSize * scale;
        const QPointF centre = mercator::project(m_camera.centre, z);
        // Where the world's top left corner falls in the widget; tile (tx, ty) starts tx and ty
        // scaled tile sides from it.
        const QPointF origin = QPointF(width() / 2.0, height() / 2.0) - centre * scale;
        const int count = 1 << z;
        const QSizeF span = sizeAtTileZoom();
        // May be negative when the view reaches past the date line; the column is wrapped only for
        // the URL, not for the place it is drawn.
        const int x0 = static_cast<int>(std::floor((centre.x() - span.width() / 2) / mercator::kTileSize));
        // The tiny subtraction drops a tile that would only touch the edge: a right edge at
        // exactly two tiles gives column 1, not 2.
        const int x1 = static_cast<int>(std::floor((centre.x() + span.width() / 2 - 1e-6) / mercator::kTileSize));
        const int y0 =
            std::max(0, static_cast<int>(std::floor((centre.y() - span.height() / 2) / mercator::kTileSize)));
        // Rows are limited to the world, which does not repeat north or south.
        const int y1 = std::min(
            count - 1, static_cast<int>(std::floor((centre.y() + span.height() / 2 - 1e-6) / mercator::kTileSize)));
        for (int ty = y0; ty <= y1; ++ty) {
            // The second test stops after one full turn, so a view wider than the world does not
            // repeat it.
            for (int tx = x0; tx <= x1 && tx - x0 < count; ++tx) {
                const QRectF target(origin.x() + tx * tileSize, origin.y() + ty * tileSize, tileSize, tileSize);
                // The remainder of a negative number is negative in C++, hence the added count:
                // with 8 columns, column -1 becomes 7.
                const QString url = urlFor({z, ((tx % count) + count) % count, ty});
                // A tile neither cached nor failed leaves the background showing until finished()
                // repaints.
                if (const QImage* image = tileCache().object(url)) {
                    painter.drawImage(target, *image);
                } else if (m_failed.contains(url)) {
                    // A tile that could not be had: a quiet cross-hatch.
                    painter.fillRect(target, QColor(0xFFCDD3D6));
                    painter.setPen(QPen(QColor(0xFFB8BFC3), 1));
                    painter.drawRect(target.adjusted(0.5, 0.5, -0.5, -0.5));
                }
            }
        }
    }

    // Pins are tested by their place alone, so the margin keeps those whose place is just outside
    // but whose drawing reaches in.
    const QRectF visible = QRectF(rect()).adjusted(-64, -64, 64, 64);
    for (const auto& marker : m_markers) {
        const QPointF at = pointOf(marker.position);
        if (!visible.contains(at))
            continue;
        const QImage& sprite = pinSprite(marker.size, marker.colour, devicePixelRatioF());
        const QSizeF spriteSize = QSizeF(sprite.size()) / sprite.devicePixelRatio();
        // Centred on the place, as the tap box is.
        painter.drawImage(QPointF(at.x() - spriteSize.width() / 2, at.y() - marker.size / 2), sprite);
    }
    // After the pin loop, so no pin covers a label; the keyboard's mark comes last, above both.
    if (m_showLabels)
        paintLabels(painter);
    if (showsKeyboardAim())
        paintKeyboardAim(painter);
}

void TileMapView::paintKeyboardAim(QPainter& painter)
{
    // A cross at the middle, dark with a light halo to show on any tile; a
    // pin there gets a circle instead (the cross would hide it): Enter opens
    // that one.
    const QPointF middle(width() / 2.0, height() / 2.0);
    // The same test as in tapMiddle, so the mark shows what Enter will act on.
    const int marker = markerAt(middle);
    if (marker < 0) {
        const auto cross = [&](const QPen& pen) {
            painter.setPen(pen);
            painter.drawLine(middle - QPointF(10, 0), middle + QPointF(10, 0));
            painter.drawLine(middle - QPointF(0, 10), middle + QPointF(0, 10));
        };
        // The light stroke goes first: 5 wide under 2 leaves a halo of 1.5 pixels on each side of
        // the ink.
        cross(QPen(QColor(255, 255, 255, 230), 5, Qt::SolidLine, Qt::RoundCap));
        cross(QPen(kAimInk, 2, Qt::SolidLine, Qt::RoundCap));
        return;
    }
    // Half the tap box plus 4, so the default box of 36 gives a radius of 22.
    const double r = m_markers[static_cast<std::size_t>(marker)].box / 2 + 4;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 230), 5));
    painter.drawEllipse(middle, r, r);
    painter.setPen(QPen(kAimInk, 2));
    painter.drawEllipse(middle, r, r);
}

QFont TileMapView::labelFont() const
{
    // Measuring in labelBoxes and drawing in paintLabels both take this font; a difference would
    // make text overflow its box.
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

std::vector<TileMapView::LabelBox> TileMapView::labelBoxes() const
{
    const QRectF visible = QRectF(rect()).adjusted(-64, -64, 64, 64);
    const QFontMetricsF metrics(labelFont());
    // First come, first written: a label that would cover one written
    // already is left out, so crowded pins stay readable (their cards still
    // name them).
    std::vector<LabelBox> boxes;
    if (!m_showLabels)
        return boxes;
    for (std::size_t i = 0; i < m_markers.size(); ++i) {
        const MapMarker& marker = m_markers[i];
        const QPointF at = pointOf(marker.position);
        if (marker.label.isEmpty() || !visible.contains(at))
            continue;
        // Text is held to 220 pixels, and the box adds 5 on each side of it.
        const QString text = metrics.elidedText(marker.label, Qt::ElideRight, 220);
        const double width = metrics.horizontalAdvance(text) + 10;
        const double height = metrics.height() + 4;
        // Two pixels below the pin, which is centred on its place: size 28 at y 100 puts the top
        // of the box at 116.
        const QRectF box(at.x() - width / 2, at.y() + marker.size / 2 + 2, width, height);
        // Only labels already accepted count, so one that was left out does not block those after
        // it. Marker order thus decides who is written.
        if (std::any_of(boxes.begin(), boxes.end(), [&](const LabelBox& other) { return other.box.intersects(box); }))
            continue;
        boxes.push_back({static_cast<int>(i), box, text});
    }
    return boxes;
}

void TileMapView::paintLabels(QPainter& painter)
{
    painter.setFont(labelFont());
    for (const LabelBox& label : labelBoxes()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 220));
        painter.drawRoundedRect(label.box, 4, 4);
        painter.setPen(QColor(0xFF1F2A30));
        painter.drawText(label.box, Qt::AlignCenter, label.text);
    }
}

void TileMapView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // requestMissing asks for nothing while the map is hidden, so the first tiles are requested
    // here.
    viewChanged();
}

void TileMapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_pendingFit && width() > 0 && height() > 0) {
        // The binding holds a copy, so the points outlive the reset on the next line.
        const auto [points, padding] = *m_pendingFit;
        m_pendingFit.reset();
        if (const auto camera = mercator::fitBounds(points, size(), padding)) {
            // Set directly, since viewChanged below runs for any resize and moveCamera would run
            // it a second time.
            m_camera = *camera;
            Q_EMIT cameraChanged();
        }
    }
    viewChanged();
}

int TileMapView::markerAt(QPointF point) const
{
    // The topmost (last drawn) pin wins.
    for (int i = static_cast<int>(m_markers.size()) - 1; i >= 0; --i) {
        const auto& marker = m_markers[static_cast<std::size_t>(i)];
        const QPointF centre = pointOf(marker.position);
        // Half the box on both axes, edges included: a box of 36 takes points up to 18 pixels away
        // each way.
        if (std::abs(point.x() - centre.x()) <= marker.box / 2 && std::abs(point.y() - centre.y()) <= marker.box / 2)
            return i;
    }
    return -1;
}

bool TileMapView::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const int marker = markerAt(help->pos());
    const QString label = marker >= 0 ? m_markers[static_cast<std::size_t>(marker)].label : QString();
    if (label.isEmpty()) {
        QToolTip::hideText();
        // Ignored although true is returned, so the tool tip request can pass on to the parent
        // widget.
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), label, this);
    }
    return true;
}

QPointF TileMapView::panStep(int key) const
{
    // A map 800 wide pans 160 pixels; one 100 wide would pan 20 and gets 32 instead.
    const double dx = std::max(32.0, width() / 5.0);
    const double dy = std::max(32.0, height() / 5.0);
    switch (key) {
    case Qt::Key_Left:
        return {-dx, 0};
    case Qt::Key_Right:
        return {dx, 0};
    case Qt::Key_Up:
        return {0, -dy};
    case Qt::Key_Down:
        return {0, dy};
    default:
        // A null step tells keyPressEvent that the key is not an arrow.
        return {};
    }
}

int TileMapView::neighbourPin(bool forward) const
{
    if (m_markers.empty())
        return -1;
    // Indices are sorted rather than markers, because the caller needs the position in m_markers.
    // The stable sort leaves pins at the same place in marker order.
    std::vector<int> order(m_markers.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    const auto at = [this](int i) { return m_markers[static_cast<std::size_t>(i)].position; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (at(a).lat != at(b).lat)
            return at(a).lat > at(b).lat; // north first: the top of the map
        return at(a).lon < at(b).lon;
    });
    // No pin at the middle gives -1, which is never in the order, so the walk then starts from its
    // first or last pin.
    const int here = markerAt(QPointF(width() / 2.0, height() / 2.0));
    const auto it = std::find(order.begin(), order.end(), here);
    const auto count = static_cast<std::ptrdiff_t>(order.size());
    if (it == order.end())
        return forward ? order.front() : order.back();
    const std::ptrdiff_t pos = it - order.begin();
    // Going back adds count - 1 to avoid a negative number: with 3 pins, from 0 back is (0 + 2) %
    // 3 = 2, and forward from 2 is 0.
    return order[static_cast<std::size_t>((pos + (forward ? 1 : count - 1)) % count)];
}

void TileMapView::tapMiddle()
{
    const QPointF middle(width() / 2.0, height() / 2.0);
    const int marker = markerAt(middle);
    // A pin takes the tap before the map does, as in mouseReleaseEvent; one tap never sends both
    // signals.
    if (marker >= 0) {
        Q_EMIT markerTapped(marker);
        return;
    }
    const auto position = positionAt(middle);
    Q_EMIT mapTapped(position.lat, position.lon);
}

void TileMapView::keyPressEvent(QKeyEvent* event)
{
    // Shift is dropped because many layouts need it to type a plus, and the keypad flag because
    // keypad keys carry it. With Ctrl, Alt or Meta the key is left to others.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const int key = event->key();
    if (m_still || modifiers != Qt::NoModifier)
        return QWidget::keyPressEvent(event);
    bool handled = true;
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        // One tap per key press, none from a held key, as a button.
        if (!event->isAutoRepeat())
            tapMiddle();
    } else if (!m_gestures) {
        // With gestures off, the tap keys above still work; panning, zooming and going from pin to
        // pin do not.
        handled = false;
    } else if (const QPointF step = panStep(key); !step.isNull()) {
        // The step is added to the centre, so the right arrow shows what lies to the east. A drag
        // subtracts its movement instead.
        const QPointF centre = mercator::project(m_camera.centre, m_camera.zoom) + step;
        moveCamera(mercator::unproject(centre, m_camera.zoom), m_camera.zoom);
    } else if (key == Qt::Key_Plus || key == Qt::Key_Equal || key == Qt::Key_Minus || key == Qt::Key_Underscore) {
        // A wheel notch, about the middle.
        const bool in = key == Qt::Key_Plus || key == Qt::Key_Equal;
        moveCamera(m_camera.centre, m_camera.zoom + (in ? 0.5 : -0.5));
    } else if (key == Qt::Key_PageDown || key == Qt::Key_PageUp) {
        // Without pins nothing moves, yet the key still counts as handled.
        const int pin = neighbourPin(key == Qt::Key_PageDown);
        if (pin >= 0)
            moveCamera(m_markers[static_cast<std::size_t>(pin)].position, m_camera.zoom);
    } else {
        handled = false;
    }
    if (!handled)
        return QWidget::keyPressEvent(event);
    event->accept();
    // A click gives the focus without the mark, so the first key that acts here brings it out.
    m_keyboardAim = true;
    update();
}

void TileMapView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The cross shows where the keys act once the keyboard came here; a
    // click gives the focus without it.
    const Qt::FocusReason reason = event->reason();
    // When the window becomes active again the earlier value is kept, which works because
    // focusOutEvent leaves it alone for that reason.
    m_keyboardAim = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason ||
        (reason == Qt::ActiveWindowFocusReason && m_keyboardAim);
    update();
}

void TileMapView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Kept while the window is away, so it comes back with it.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_keyboardAim = false;
    update();
}

void TileMapView::mousePressEvent(QMouseEvent* event)
{
    // Using the pointer puts the keyboard's mark away, whichever button is pressed.
    if (std::exchange(m_keyboardAim, false))
        update();
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Both points are set together and reset together on release, so mouseMoveEvent may read
    // m_lastDrag once it has checked m_pressAt.
    m_pressAt = event->position();
    m_lastDrag = event->position();
    m_dragged = false;
}

void TileMapView::mouseMoveEvent(QMouseEvent* event)
{
    // With gestures off m_dragged stays false, so the release counts as a tap however far the
    // pointer went.
    if (!m_pressAt || !m_gestures)
        return;
    const QPointF at = event->position();
    // Asked only until the drag begins; after that, coming back near the press keeps dragging and
    // does not turn into a tap.
    if (!m_dragged && QLineF(*m_pressAt, at).length() < kDragThreshold)
        return;
    m_dragged = true;
    // m_lastDrag still holds the press point on the first step, so the distance spent reaching the
    // threshold is made up and the map stays under the pointer.
    const QPointF delta = at - *m_lastDrag;
    m_lastDrag = at;
    const QPointF centre = mercator::project(m_camera.centre, m_camera.zoom) - delta;
    moveCamera(mercator::unproject(centre, m_camera.zoom), m_camera.zoom);
}

void TileMapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressAt || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const bool tap = !m_dragged;
    m_pressAt.reset();
    m_lastDrag.reset();
    if (!tap)
        return;
    const int marker = markerAt(event->position());
    if (marker >= 0) {
        Q_EMIT markerTapped(marker);
        return;
    }
    const auto position = positionAt(event->position());
    Q_EMIT mapTapped(position.lat, position.lon);
}

void TileMapView::wheelEvent(QWheelEvent* event)
{
    if (!m_gestures)
        return QWidget::wheelEvent(event);
    // A common wheel notch is 120, which makes one step and half a zoom level; a finer device
    // sending 60 moves a quarter.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    // Zoom about the pointer: the place under it stays under it.
    const QPointF at = event->position();
    // Must be read before the camera changes, while the old zoom still says what lies under the
    // pointer.
    const auto anchor = positionAt(at);
    // Clamped here and not only in moveCamera: the centre below must be worked out for the zoom
    // really used, or the map would slide at the zoom limits.
    const double zoom = mercator::clampZoom(m_camera.zoom + steps * 0.5);
    const QPointF anchorPixel = mercator::project(anchor, zoom);
    // With the pointer 100 pixels right of the middle, the new centre lies 100 pixels left of the
    // anchor at the new zoom.
    const QPointF centre = anchorPixel - (at - QPointF(width() / 2.0, height() / 2.0));
    moveCamera(mercator::unproject(centre, zoom), zoom);
    event->accept();
}

} // namespace kb::ui
