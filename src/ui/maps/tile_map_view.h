// A slippy map of our own over QNetworkAccessManager (the platform's Qt has
// no map view): one raster tile layer from a URL template, pins that can be
// tapped, taps on the map reported as latitude and longitude, drag and wheel
// gestures that can be switched off, and a still mode with rounded corners
// for small previews.
//
// The keyboard does what the pointer does, at the middle of the map: the map
// is a Tab stop with the ring; arrows pan, + and - zoom as a wheel notch,
// Page Down and Page Up bring the next or previous pin (top to bottom) to the
// middle, and Enter or Space taps the middle (a pin there, else the place).
// While the keys act, a cross marks the middle.
//
// Tile servers are someone else's: at most six requests run at once, tiles
// that scrolled out of view are cancelled, a failed tile is not asked again
// until the view changes, and replies are treated as untrusted input (size
// cap, bounded decode, time limit).
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <deque>
#include <optional>
#include <vector>

#include "ui/maps/web_mercator.h"

class QNetworkReply;
class QPainter;

namespace kb::ui {

/// The ink of what is drawn on a map's light ground whatever the theme: the
/// keyboard's aim and ring, and the ring of a control standing on the map.
[[nodiscard]] QColor mapInk();

struct MapMarker {
    mercator::LatLon position;
    /// Height of the pin in logical pixels.
    double size = 28;
    QColor colour = QColor(0xFF8B3A3A);
    /// The square that takes taps, centred on the pin.
    double box = 36;
    /// What the pin is, shown as its tool tip; none when empty.
    QString label{};
};

class TileMapView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxRequests = 6;
    static constexpr qint64 kMaxTileBytes = 1024 * 1024;
    static constexpr int kTileTimeoutMs = 10000;

    explicit TileMapView(QWidget* parent = nullptr);
    ~TileMapView() override;

    /// None: no tiles, a plain background under the pins.
    void setUrlTemplate(const std::optional<QString>& urlTemplate);
    [[nodiscard]] const std::optional<QString>& urlTemplate() const { return m_template; }

    /// The controller side: moves the camera (values are brought into range).
    void moveCamera(mercator::LatLon centre, double zoom);
    /// Shows every point with `padding` on each side, once the view has a size.
    void fitBounds(const std::vector<mercator::LatLon>& points, double padding);
    [[nodiscard]] const mercator::Camera& camera() const { return m_camera; }

    void setMarkers(std::vector<MapMarker> markers);
    [[nodiscard]] const std::vector<MapMarker>& markers() const { return m_markers; }

    /// Writes each marker's label under its pin (where it does not cover
    /// one written already).
    void setShowLabels(bool show)
    {
        m_showLabels = show;
        update();
    }
    [[nodiscard]] bool showsLabels() const { return m_showLabels; }
    struct LabelBox {
        int marker = -1;
        QRectF box; ///< where it is written
        QString text; ///< the label, shortened to fit
    };
    /// The labels written now, in marker order.
    [[nodiscard]] std::vector<LabelBox> labelBoxes() const;

    void setGesturesEnabled(bool enabled) { m_gestures = enabled; }
    [[nodiscard]] bool gesturesEnabled() const { return m_gestures; }
    /// No gestures and rounded corners.
    void setStill(bool still);

    /// Whether the keys' cross marks the middle now.
    [[nodiscard]] bool showsKeyboardAim() const { return m_keyboardAim && hasFocus(); }
    /// Pixels an arrow pans: a fifth of the map's side, at least 32.
    [[nodiscard]] QPointF panStep(int key) const;

    /// The position under a point of the widget.
    [[nodiscard]] mercator::LatLon positionAt(QPointF point) const;
    /// Where a position is drawn in the widget.
    [[nodiscard]] QPointF pointOf(mercator::LatLon position) const;

    /// Requests running now (for tests and the benchmark).
    [[nodiscard]] int requestsInFlight() const { return static_cast<int>(m_inFlight.size()); }
    /// Drops every cached tile of the process.
    static void clearTileCache();
    /// Puts a tile in the process's cache as if it had been fetched from `url`.
    static void insertCachedTile(const QString& url, const QImage& image);

Q_SIGNALS:
    void markerTapped(int index);
    void mapTapped(double latitude, double longitude);
    void cameraChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] int tileZoom() const;
    /// The view's size in pixels of the tile zoom.
    [[nodiscard]] QSizeF sizeAtTileZoom() const;
    [[nodiscard]] QString urlFor(const mercator::TileIndex& tile) const;
    /// The view changed: forget failures, cancel what left the view, ask
    /// for what is missing.
    void viewChanged();
    void requestMissing();
    void startNext();
    void finished(QNetworkReply* reply);
    [[nodiscard]] int markerAt(QPointF point) const;
    [[nodiscard]] QFont labelFont() const;
    void paintLabels(QPainter& painter);
    void paintKeyboardAim(QPainter& painter);
    /// The pin after (`forward`) or before the one at the middle, in the
    /// order top to bottom, left to right; -1 without pins.
    [[nodiscard]] int neighbourPin(bool forward) const;
    /// A tap at the middle, as the pointer's tap.
    void tapMiddle();

    QNetworkAccessManager m_network;
    std::optional<QString> m_template;
    mercator::Camera m_camera;
    std::optional<std::pair<std::vector<mercator::LatLon>, double>> m_pendingFit;
    std::vector<MapMarker> m_markers;
    bool m_gestures = true;
    bool m_showLabels = false;
    bool m_still = false;

    std::deque<QString> m_queue;
    QHash<QString, QPointer<QNetworkReply>> m_inFlight;
    QSet<QString> m_failed;
    QSet<QString> m_wanted;

    std::optional<QPointF> m_pressAt;
    std::optional<QPointF> m_lastDrag;
    bool m_dragged = false;
    bool m_keyboardAim = false;
};

} // namespace kb::ui
