/*
 * Measures how well texts under a widget stand out from what lies behind them. textContrasts takes
 * one picture of the whole window, then renders each shown, enabled widget again onto a
 * TextRecorder, whose engine notes text, place, pen and opacity instead of painting. The place
 * leads back into the picture, where the commonest colour counts as the ground; the ink is blended
 * over that ground before the ratio is taken. textsBelow turns the results that fall short into
 * readable lines.
 */
#include "support/qt/text_contrast.h"

#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>

#include <algorithm>
#include <cmath>

#include "platform/theme/theme_color.h"

namespace kb::test {
namespace {

struct DrawnText {
    QString text;
    QRectF box; ///< in the device's coordinates
    QColor pen;
    // Kept apart from the pen's own alpha; textContrasts multiplies the two.
    double opacity = 1;
};

// A paint engine that draws nothing and notes every text with its pen and
// where it went.
class TextRecorderEngine : public QPaintEngine {
public:
    // Claims every feature, so that QPainter hands texts and state over as they are instead of
    // emulating what an engine lacks.
    TextRecorderEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override
    {
        // Only the parts flagged as changed are taken, so each value stays in force for the texts
        // that follow until it changes again.
        if (state.state() & QPaintEngine::DirtyPen)
            m_pen = state.pen();
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
        if (state.state() & QPaintEngine::DirtyOpacity)
            m_opacity = state.opacity();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override { }
    void drawPath(const QPainterPath&) override { }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override { }
    void drawRects(const QRectF*, int) override { }
    void drawRects(const QRect*, int) override { }
    void drawLines(const QLineF*, int) override { }
    void drawLines(const QLine*, int) override { }
    void drawEllipse(const QRectF&) override { }
    void drawEllipse(const QRect&) override { }
    void drawPoints(const QPointF*, int) override { }
    void drawPoints(const QPoint*, int) override { }
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        const QString text = item.text();
        if (text.trimmed().isEmpty())
            return;
        // `p` lies on the baseline: at y 20 with ascent 12 and descent 4 the box runs from 8 to
        // 24.
        const QRectF local(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        texts.push_back({text, m_transform.mapRect(local), m_pen.color(), m_opacity});
    }
    [[nodiscard]] Type type() const override { return QPaintEngine::User; }

    std::vector<DrawnText> texts;

private:
    QPen m_pen;
    QTransform m_transform;
    double m_opacity = 1;
};

class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size)
        : m_size(size)
    {
    }
    [[nodiscard]] QPaintEngine* paintEngine() const override { return &m_engine; }
    [[nodiscard]] std::vector<DrawnText>& texts() { return m_engine.texts; }

protected:
    [[nodiscard]] int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // 25.4 mm to the inch at 96 dots, in whole numbers: 960 pixels make 254 mm. It has to
            // agree with the 96 reported as DPI below.
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        // Keeps the recorded boxes in the widget's own logical pixels; the picture's scale is
        // applied later, in textContrasts.
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    QSize m_size;
    // Mutable because paintEngine() is const but must hand out an engine that the painter can
    // change.
    mutable TextRecorderEngine m_engine;
};

// The colour most pixels of `box` show in `picture`.
QColor groundOf(const QImage& picture, const QRect& box)
{
    QHash<QRgb, int> counts;
    const QRect inside = box.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xFF000000u];
    // Stays black when the box lies wholly outside the picture.
    QRgb best = 0xFF000000u;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

ThemeColor themeColor(const QColor& c) { return {c.redF(), c.greenF(), c.blueF(), 1.0}; }

// Black at alpha 0.5 on white gives 0.5 in each channel.
QColor over(const QColor& ink, double alpha, const QColor& ground)
{
    const auto mix = [alpha](double a, double b) { return a * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(mix(ink.redF(), ground.redF())),
                            static_cast<float>(mix(ink.greenF(), ground.greenF())),
                            static_cast<float>(mix(ink.blueF(), ground.blueF())));
}

QString nameOf(const QWidget& widget)
{
    return widget.objectName() + QStringLiteral("(") + QString::fromLatin1(widget.metaObject()->className()) +
        QStringLiteral(")");
}

bool shownUnder(const QWidget& widget, const QWidget& root)
{
    // The root test comes before the window test, so a root that is itself a window still counts,
    // while a separate window parented below it does not: its pixels are not part of the grabbed
    // picture.
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        if (w->isHidden())
            return false;
        if (w == &root)
            return true;
        if (w->isWindow())
            return false;
    }
    return false;
}

} // namespace

std::vector<TextContrast> textContrasts(QWidget& root)
{
    // The whole window: a widget grabbed alone has no ground where it lets
    // its parents show through.
    QWidget& window = *root.window();
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Picture pixels per window unit: a grab 800 wide of a window 400 wide gives 2.
    const qreal scale = picture.width() / std::max(1.0, static_cast<double>(window.width()));
    std::vector<TextContrast> out;
    QList<QWidget*> widgets{&root};
    widgets += root.findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (!shownUnder(*widget, root) || !widget->isEnabled())
            continue;
        // In the widget's own coordinates, like the recorded boxes; empty when parents clip the
        // widget away entirely.
        const QRect shown = widget->visibleRegion().boundingRect();
        if (shown.isEmpty())
            continue;
        TextRecorder recorder(widget->size());
        // Without DrawChildren each widget renders only itself, so a child's text is recorded
        // under the child and not again under its parents.
        widget->render(&recorder, QPoint(), QRegion(widget->rect()), QWidget::RenderFlags());
        const QPoint at = widget->mapTo(&window, QPoint(0, 0));
        for (const DrawnText& drawn : recorder.texts()) {
            const QRect box = drawn.box.toAlignedRect().intersected(shown);
            if (box.isEmpty())
                continue;
            const QRect inPicture(QPointF((box.topLeft() + at) * scale).toPoint(), QSizeF(box.size() * scale).toSize());
            const QColor ground = groundOf(picture, inPicture);
            // A pen alpha of 0.5 at opacity 0.5 leaves 0.25 of the ink.
            const QColor ink = over(drawn.pen, drawn.pen.alphaF() * drawn.opacity, ground);
            out.push_back({nameOf(*widget), drawn.text, box.translated(at), ink, ground,
                           contrastRatio(themeColor(ink), themeColor(ground))});
        }
    }
    return out;
}

// Empty when every text reaches `minRatio`; a ratio equal to it passes.
QString textsBelow(const std::vector<TextContrast>& texts, double minRatio)
{
    QString lines;
    for (const TextContrast& t : texts)
        if (t.ratio < minRatio)
            lines += QStringLiteral("%1 \"%2\": %3 on %4, %5:1\n")
                         .arg(t.widget, t.text.left(40), t.ink.name(), t.ground.name())
                         .arg(t.ratio, 0, 'f', 2);
    return lines;
}

} // namespace kb::test
