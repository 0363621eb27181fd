#include "ui/watermark/background_watermark.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>
#include <vector>

#include "util/background_once.h"

namespace kb::ui {

namespace {

// Layers made while the default image's decode is left for later (UI thread).
struct DeferredWatermarkImage {
    bool deferred = false;
    std::vector<QPointer<WatermarkLayer>> waiting;
};

DeferredWatermarkImage& deferredWatermarkImage()
{
    static DeferredWatermarkImage state;
    return state;
}

} // namespace

WatermarkLayer::WatermarkLayer(QWidget* parent)
    : QWidget(parent)
{
    if (DeferredWatermarkImage& later = deferredWatermarkImage(); later.deferred)
        later.waiting.emplace_back(this);
    else
        m_image = defaultImage();
    setObjectName(QStringLiteral("background-watermark-layer"));
    // Pointer input (clicks, wheel) goes to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

namespace {

QImage decodeWatermarkDefaultImage() { return QImage(QStringLiteral(":/assets/images/watermark.png")); }

util::BackgroundOnce<QImage>& watermarkDecode()
{
    static util::BackgroundOnce<QImage> decode;
    return decode;
}

} // namespace

QImage WatermarkLayer::defaultImage()
{
    static const QImage image = watermarkDecode().resultOr(decodeWatermarkDefaultImage);
    return image;
}

void WatermarkLayer::waitForPreload() { watermarkDecode().wait(); }

void WatermarkLayer::preloadDefaultImage()
{
    if (!deferredWatermarkImage().deferred) {
        watermarkDecode().start(decodeWatermarkDefaultImage);
        return;
    }
    watermarkDecode().start([] {
        QImage image = decodeWatermarkDefaultImage();
        // Handed to the waiting layers on the UI thread: the result is
        // taken from the decode, which returns right after this.
        QMetaObject::invokeMethod(qApp, &WatermarkLayer::deliverDefaultImage, Qt::QueuedConnection);
        return image;
    });
}

void WatermarkLayer::deferDefaultImage() { deferredWatermarkImage().deferred = true; }

void WatermarkLayer::deliverDefaultImage()
{
    DeferredWatermarkImage& later = deferredWatermarkImage();
    later.deferred = false;
    const QImage image = defaultImage();
    for (const QPointer<WatermarkLayer>& layer : std::exchange(later.waiting, {}))
        if (layer)
            layer->setImage(image);
}

void WatermarkLayer::setOpacity(double opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void WatermarkLayer::setImage(const QImage& image)
{
    m_image = image;
    m_cachedFor = QSize();
    m_cached = QPixmap();
    update();
}

QRect WatermarkLayer::imageRect(const QSize& size) const
{
    if (m_image.isNull() || size.isEmpty())
        return {};
    const double side = std::min(size.width(), size.height()) * kBoxFraction;
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
    const int w = std::max(1, static_cast<int>(std::lround(fitted.width())));
    const int h = std::max(1, static_cast<int>(std::lround(fitted.height())));
    return {std::max(0, size.width() - w - kCornerMargin), std::max(0, size.height() - h - kCornerMargin), w, h};
}

const QPixmap& WatermarkLayer::scaledFor(const QSize& size)
{
    if (size != m_cachedFor) {
        const QRect target = imageRect(size);
        m_cached = target.isEmpty()
            ? QPixmap()
            : QPixmap::fromImage(m_image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_cachedFor = size;
        ++m_scaleCount;
    }
    return m_cached;
}

void WatermarkLayer::paintCached(QPainter& painter, const QSize& size)
{
    if (m_opacity <= 0)
        return;
    const QPixmap& pixmap = scaledFor(size);
    if (pixmap.isNull())
        return;
    painter.setOpacity(m_opacity);
    painter.drawPixmap(imageRect(size).topLeft(), pixmap);
    painter.setOpacity(1);
}

void WatermarkLayer::paintRescaling(QPainter& painter, const QSize& size) const
{
    if (m_opacity <= 0)
        return;
    const QRect target = imageRect(size);
    if (target.isEmpty())
        return;
    const QImage scaled = m_image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.setOpacity(m_opacity);
    painter.drawImage(target.topLeft(), scaled);
    painter.setOpacity(1);
}

namespace {

struct KeptClear {
    QPointer<QWidget> widget;
    /// None: the widget's own box.
    std::function<QRect()> box;
};

std::vector<KeptClear>& keptClear()
{
    static std::vector<KeptClear> widgets;
    return widgets;
}

void keepClear(QWidget& widget, std::function<QRect()> box)
{
    auto& widgets = keptClear();
    std::erase_if(widgets, [](const KeptClear& kept) { return !kept.widget; });
    const auto it = std::find_if(widgets.begin(), widgets.end(),
                                 [&widget](const KeptClear& kept) { return kept.widget == &widget; });
    if (it != widgets.end())
        it->box = std::move(box);
    else
        widgets.push_back({&widget, std::move(box)});
}

} // namespace

void keepClearOfWatermark(QWidget& widget) { keepClear(widget, {}); }

void keepClearOfWatermark(QWidget& widget, std::function<QRect()> box) { keepClear(widget, std::move(box)); }

namespace {

// Whether the diver reads or types in `widget`: a text, a field or a
// control, or a widget of its own kind with no shown widget inside it
// (a painted row, a chart, a banner). Plain widgets and frames that only
// hold others are ground, where the mark may show.
bool isReadable(const QWidget& widget)
{
    if (qobject_cast<const QLabel*>(&widget) || qobject_cast<const QAbstractButton*>(&widget) ||
        qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget) ||
        qobject_cast<const QComboBox*>(&widget) || qobject_cast<const QTextEdit*>(&widget) ||
        qobject_cast<const QPlainTextEdit*>(&widget))
        return true;
    // By its dynamic type, not its meta-object: a painting widget made
    // without Q_OBJECT still paints.
    if (typeid(widget) == typeid(QWidget) || typeid(widget) == typeid(QFrame) ||
        qobject_cast<const QAbstractScrollArea*>(&widget) || qobject_cast<const QStackedWidget*>(&widget))
        return false;
    for (const QObject* child : widget.children())
        if (child->isWidgetType() && !static_cast<const QWidget*>(child)->isHidden())
            return false;
    return true;
}

// Where `widget` shows what the diver reads, in its own coordinates: a
// label's words where its alignment puts them (a centred line in a label as
// wide as the page takes only its middle), else the whole widget.
QRect readBox(const QWidget& widget)
{
    const auto* label = qobject_cast<const QLabel*>(&widget);
    if (!label || label->wordWrap() || label->textFormat() == Qt::RichText)
        return widget.rect();
    if (label->text().isEmpty() && label->pixmap().isNull())
        return {};
    const QRect room = label->contentsRect();
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), label->sizeHint().boundedTo(room.size()),
                               room);
}

// The part of an item view's viewport its rows cover, in the viewport's
// coordinates: the whole view once they fill it, else down to the lowest
// row shown.
QRect rowsBox(const QAbstractItemView& view)
{
    const QWidget& viewport = *view.viewport();
    const QScrollBar* bar = view.verticalScrollBar();
    if (!view.model() || view.model()->rowCount(view.rootIndex()) == 0)
        return {};
    if (bar && bar->maximum() > 0)
        return viewport.rect();
    constexpr int kProbeStep = 4;
    for (int y = viewport.height() - 1; y >= 0; y -= kProbeStep)
        for (const int x : {4, viewport.width() / 2})
            if (const QModelIndex at = view.indexAt(QPoint(x, y)); at.isValid())
                return QRect(0, 0, viewport.width(), view.visualRect(at).bottom() + 1);
    return {};
}

// Takes the boxes of what the diver reads under `widget` out of `region`
// (in `area`'s coordinates), looking only where the mark is drawn: `shown`
// is the part of it `widget`'s ancestors let show (a scroll area's view).
void clearReadable(const QWidget& widget, const QWidget& area, const QRect& shown, QRegion& region)
{
    for (const QObject* object : widget.children()) {
        if (!object->isWidgetType())
            continue;
        const auto* child = static_cast<const QWidget*>(object);
        if (child->isHidden() || child->isWindow())
            continue;
        // A child is drawn inside its parent's box only.
        const QRect box = QRect(child->mapTo(&area, QPoint(0, 0)), child->size()) & shown;
        if (box.isEmpty())
            continue;
        if (const auto* view = qobject_cast<const QAbstractItemView*>(child)) {
            const QRect rows = rowsBox(*view);
            if (!rows.isEmpty())
                region -= rows.translated(view->viewport()->mapTo(&area, QPoint(0, 0))) & box;
        }
        if (isReadable(*child))
            region -= readBox(*child).translated(child->mapTo(&area, QPoint(0, 0))) & box;
        else
            clearReadable(*child, area, box, region);
    }
}

} // namespace

QRegion WatermarkLayer::paintedRegion() const
{
    QRegion region(rect());
    QWidget* area = parentWidget();
    if (!area)
        return region;
    const QRect mark = imageRect(size()).translated(pos());
    // Every text and field the mark would cover stays clear of it.
    for (const QObject* object : area->children())
        if (object != this && object->isWidgetType() && !static_cast<const QWidget*>(object)->isHidden())
            clearReadable(*static_cast<const QWidget*>(object), *area, mark, region);
    region.translate(-pos());
    region &= rect();
    for (const KeptClear& kept : keptClear()) {
        QWidget* widget = kept.widget;
        if (!widget || !widget->isVisible() || !area->isAncestorOf(widget))
            continue;
        const QRect box = kept.box ? kept.box() : widget->rect();
        if (!box.isEmpty())
            region -= box.translated(widget->mapTo(area, QPoint(0, 0)) - pos());
    }
    return region;
}

void WatermarkLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRegion(paintedRegion());
    paintCached(painter, size());
}

BackgroundWatermark::BackgroundWatermark(QWidget* child, double opacity, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    if (m_child != nullptr)
        box->addWidget(m_child);
    // The layer is not in the layout: it covers the whole area, above the child.
    m_layer = new WatermarkLayer(this);
    m_layer->setGeometry(rect());
    m_layer->raise();
    setOpacity(opacity);
}

void BackgroundWatermark::setOpacity(double opacity)
{
    const double clamped = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    m_layer->setOpacity(clamped);
    // At zero the child stands alone: no layer at all, not a transparent one.
    m_layer->setVisible(clamped > 0);
    if (clamped > 0)
        m_layer->raise();
}

void BackgroundWatermark::resizeEvent(QResizeEvent* event)
{
    m_layer->setGeometry(QRect(QPoint(0, 0), event->size()));
    QWidget::resizeEvent(event);
}

} // namespace kb::ui
