// A faint image laid over a view: the watermark picture contained in a
// centred box of 90 % × 90 % of the area, drawn at the given opacity. The
// layer takes no pointer input, so clicks and wheel turns reach the view
// beneath it. At opacity 0 or below only the view is shown.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>

namespace kb::ui {

/// Keeps the watermark off `widget` (a map, a form's fields with what
/// belongs to them): the layer leaves its box out while it shows.
void keepClearOfWatermark(QWidget& widget);
/// Keeps it off the box `box` gives, in `widget`'s coordinates, while
/// `widget` shows: for an area no one widget covers, such as a form and the
/// bar that saves it with the room between them. An empty box keeps nothing
/// clear. A later call for the same widget replaces the box.
void keepClearOfWatermark(QWidget& widget, std::function<QRect()> box);

/// The layer that draws the image. Its scaled copy is made once per size and
/// reused by every repaint (the layer repaints with everything beneath it).
class WatermarkLayer : public QWidget {
    Q_OBJECT

public:
    /// Fraction of the area's shorter side the image may take.
    static constexpr double kBoxFraction = 0.45;
    /// Space between the image and the area's bottom and right edges.
    static constexpr int kCornerMargin = 24;

    explicit WatermarkLayer(QWidget* parent = nullptr);

    void setOpacity(double opacity);
    [[nodiscard]] double opacity() const { return m_opacity; }
    /// Replaces the picture (tests, other artwork).
    void setImage(const QImage& image);

    /// Where the image goes inside an area of `size`: in its bottom right
    /// corner, clear of the centre where screens put their empty-state and
    /// start texts (a centred mark ran its hull behind them).
    [[nodiscard]] QRect imageRect(const QSize& size) const;
    /// The image scaled for an area of `size`, cached for the last size asked.
    [[nodiscard]] const QPixmap& scaledFor(const QSize& size);
    /// How many times the scaled copy has been made (it should stay at one
    /// per size).
    [[nodiscard]] int scaleCount() const { return m_scaleCount; }

    /// Paints into `painter` over an area of `size`: the cached path the
    /// widget uses, exposed for the benchmark.
    void paintCached(QPainter& painter, const QSize& size);
    /// The same picture rescaled on every call, the cost the cache avoids.
    void paintRescaling(QPainter& painter, const QSize& size) const;

    /// The watermark image of the application (":/assets/images/watermark.png").
    [[nodiscard]] static QImage defaultImage();
    /// Starts decoding the default image on a thread of its own, so that
    /// start-up's other work hides the decode; defaultImage() waits for it.
    /// Layers made while the decode is left for later get the image when it
    /// is done.
    static void preloadDefaultImage();
    /// Layers made from now on start without the picture until
    /// preloadDefaultImage() has decoded it: the window's first frame does
    /// not wait for the decode (the faint mark joins a frame later).
    static void deferDefaultImage();
    /// Waits for the decode preloadDefaultImage() started, if one was.
    static void waitForPreload();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// Sets the decoded default image on every layer still waiting for it.
    static void deliverDefaultImage();

    /// The layer's area less the boxes of the shown widgets kept clear.
    [[nodiscard]] QRegion paintedRegion() const;

    QImage m_image;
    double m_opacity = 0;
    QSize m_cachedFor;
    QPixmap m_cached;
    int m_scaleCount = 0;
};

class BackgroundWatermark : public QWidget {
    Q_OBJECT

public:
    /// Takes ownership of `child`, which fills the area.
    BackgroundWatermark(QWidget* child, double opacity, QWidget* parent = nullptr);

    /// The opacity the shell computed (clamped to 0..1; NaN counts as 0).
    void setOpacity(double opacity);
    [[nodiscard]] double opacity() const { return m_layer->opacity(); }

    [[nodiscard]] QWidget* child() const { return m_child; }
    [[nodiscard]] WatermarkLayer* layer() const { return m_layer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_child = nullptr;
    WatermarkLayer* m_layer = nullptr;
};

} // namespace kb::ui
