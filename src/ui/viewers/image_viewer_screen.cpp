/*
 * Decodes one picture while the page is being built and shows either the zoomable canvas or an
 * error text in its place. The canvas keeps its zoom as a multiple of the size at which the
 * picture fits the page. Wheel and trackpad input only change that multiple, and one function
 * turns it into the view's transform, which a resize runs again.
 */
#include "ui/viewers/image_viewer_screen.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QStackedLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/dive_detail/media_image_decoder.h"

namespace kb::ui {

ImageCanvas::ImageCanvas(QWidget* parent)
    : QGraphicsView(parent)
{
    setObjectName(QStringLiteral("image-viewer-canvas"));
    setScene(new QGraphicsScene(this));
    setBackgroundBrush(Qt::black);
    setFrameShape(QFrame::NoFrame);
    setDragMode(QGraphicsView::ScrollHandDrag);
    // Keeps the point under the cursor in place while zooming. With the scroll bars hidden,
    // dragging is how the picture is moved.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setAlignment(Qt::AlignCenter);
    viewport()->grabGesture(Qt::PinchGesture);
}

void ImageCanvas::setImage(const QImage& image)
{
    // Deletes the previous pixmap item, so m_item dangles until the next line replaces it.
    scene()->clear();
    m_item = scene()->addPixmap(QPixmap::fromImage(image));
    m_item->setTransformationMode(Qt::SmoothTransformation);
    // Set explicitly because a scene's automatic rectangle grows but never shrinks, which would
    // leave a smaller picture off centre.
    scene()->setSceneRect(m_item->boundingRect());
    m_zoom = 1.0;
    applyTransform();
}

void ImageCanvas::applyTransform()
{
    // Resize events can arrive before there is a picture.
    if (!m_item)
        return;
    const QRectF bounds = m_item->boundingRect();
    if (bounds.isEmpty() || viewport()->width() <= 0 || viewport()->height() <= 0)
        return;
    // Contain: the whole picture fits, never enlarged past the page.
    const double fit = std::min(viewport()->width() / bounds.width(), viewport()->height() / bounds.height());
    // A 4000x3000 picture in a 1000x600 viewport fits at min(0.25, 0.2) = 0.2; a zoom of 2 makes
    // the scale 0.4.
    const double scale = fit * m_zoom;
    setTransform(QTransform::fromScale(scale, scale));
}

void ImageCanvas::zoomBy(double factor)
{
    // The stored zoom itself is limited, so scrolling on at either end builds up nothing that must
    // be undone later.
    m_zoom = std::clamp(m_zoom * factor, 1.0, kMaxZoom);
    applyTransform();
}

void ImageCanvas::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    applyTransform();
}

void ImageCanvas::wheelEvent(QWheelEvent* event)
{
    // One usual wheel notch is 120 units. A delta of 240 gives two steps and a factor of 1.44, and
    // the same delta backwards cancels it.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomBy(std::pow(1.2, steps));
    event->accept();
}

bool ImageCanvas::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The value is the change since the last event: 0.05 enlarges by 5 percent.
            zoomBy(1.0 + gesture->value());
            return true;
        }
    }
    return QGraphicsView::viewportEvent(event);
}

ImageViewerScreen::ImageViewerScreen(std::filesystem::path file, const QString& title,
                                     model::FileAttachment attachment, std::function<void()> onDelete,
                                     repair::ShareService* share, QWidget* parent)
    : AttachmentViewerFrame(std::move(file), title, std::move(attachment), std::move(onDelete), share,
                            {QStringLiteral("Image info"),
                             QStringLiteral("The photo will be removed from this dive. You can re-upload it later if "
                                            "you change your mind."),
                             QStringLiteral("The photo will be removed from this dive. It was never uploaded: this computer "
                                            "holds the only copy Keelbright keeps, and deleting removes it. Save a copy "
                                            "first to keep the file.")},
                            parent)
{
    setObjectName(QStringLiteral("image-viewer-screen"));
    auto* body = new QWidget;
    auto* stack = new QStackedLayout(body);
    m_canvas = new ImageCanvas(body);
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("image-viewer-error"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setStyleSheet(QStringLiteral("color: white; background: black;"));
    stack->addWidget(m_canvas);
    stack->addWidget(m_error);
    QString error;
    // Goes through the accessor because the parameter of the same name was moved from in the
    // initialiser list.
    const QImage image = decodeForViewer(this->file(), &error);
    m_hasImage = !image.isNull();
    if (m_hasImage) {
        m_canvas->setImage(image);
        stack->setCurrentWidget(m_canvas);
    } else {
        m_error->setText(error);
        stack->setCurrentWidget(m_error);
    }
    setBody(body);
}

} // namespace kb::ui
