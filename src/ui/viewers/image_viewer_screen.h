// A full-screen page showing one image attachment from its local file,
// fitted to the page and centred, zoomed with the wheel or a pinch and
// panned by dragging.
#pragma once

#include <QGraphicsView>

#include "ui/viewers/attachment_viewer_frame.h"

class QGraphicsPixmapItem;
class QLabel;

namespace kb::ui {

/// The zoomable picture: fits inside its view until zoomed.
class ImageCanvas : public QGraphicsView {
    Q_OBJECT

public:
    explicit ImageCanvas(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    /// The zoom over the fitted size (1 = fitted).
    [[nodiscard]] double zoom() const { return m_zoom; }
    void zoomBy(double factor);

    static constexpr double kMaxZoom = 20.0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void applyTransform();
    QGraphicsPixmapItem* m_item = nullptr;
    double m_zoom = 1.0;
};

class ImageViewerScreen : public AttachmentViewerFrame {
    Q_OBJECT

public:
    ImageViewerScreen(std::filesystem::path file, const QString& title, model::FileAttachment attachment,
                      std::function<void()> onDelete, repair::ShareService* share, QWidget* parent = nullptr);

    [[nodiscard]] ImageCanvas* canvas() const { return m_canvas; }
    [[nodiscard]] bool hasImage() const { return m_hasImage; }

private:
    ImageCanvas* m_canvas;
    QLabel* m_error;
    bool m_hasImage = false;
};

} // namespace kb::ui
