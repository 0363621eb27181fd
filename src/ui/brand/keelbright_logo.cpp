/*
 * Draws a brand mark from its SVG resource and fixes the widget's size to the picture's aspect.
 * Measuring and painting both go through renderer(), which decodes on first use and keeps the
 * result in function-level statics shared by all logos: one slot per mark for the untouched
 * artwork, and a small hash for recoloured copies. Sizes come from the untouched picture, while
 * the dark wordmark is painted from a copy mapped to the palette's background.
 */
#include "ui/brand/keelbright_logo.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <cmath>

#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// One cache slot per KeelbrightMark value, indexed by the enum's number. A sixth mark needs this
// raised, or plain.at() throws std::out_of_range.
constexpr std::size_t kMarkCount = 5;
// A theme cross-fade would ask for a new cut-out colour every frame: the
// mapped renderers are dropped wholesale once there are this many.
constexpr qsizetype kMaxMappedRenderers = 16;

QByteArray svgText(KeelbrightMark mark)
{
    QFile file(markResourcePath(mark));
    // Empty text gives an invalid renderer rather than an error: paintMark() then draws nothing
    // and aspectRatio() falls back to 1.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::shared_ptr<QSvgRenderer> decode(const QByteArray& text)
{
    auto renderer = std::make_shared<QSvgRenderer>(text);
    renderer->setAspectRatioMode(Qt::KeepAspectRatio);
    return renderer;
}

} // namespace

KeelbrightLogo::KeelbrightLogo(KeelbrightMark mark, double height, QWidget* parent)
    : QWidget(parent)
    , m_mark(mark)
    , m_height(height)
{
    setAccessibleName(QStringLiteral("Keelbright"));
    setFixedSize(sizeHint());
}

std::shared_ptr<QSvgRenderer> KeelbrightLogo::renderer(KeelbrightMark mark,
                                                       const std::optional<HullCutoutMapper>& mapper)
{
    static std::array<std::shared_ptr<QSvgRenderer>, kMarkCount> plain;
    static QHash<QPair<int, HullCutoutMapper>, std::shared_ptr<QSvgRenderer>> mapped;
    const int index = static_cast<int>(mark);
    if (!mapper) {
        auto& slot = plain.at(static_cast<std::size_t>(index));
        if (!slot)
            slot = decode(svgText(mark));
        return slot;
    }
    const QPair<int, HullCutoutMapper> key(index, *mapper);
    if (auto it = mapped.constFind(key); it != mapped.constEnd())
        return *it;
    // Clearing drops only the cache's own references; a renderer that a caller still holds lives
    // on through its shared_ptr.
    if (mapped.size() >= kMaxMappedRenderers)
        mapped.clear();
    auto renderer = decode(mapper->apply(svgText(mark)));
    mapped.insert(key, renderer);
    return renderer;
}

double KeelbrightLogo::aspectRatio(KeelbrightMark mark)
{
    const QRectF box = renderer(mark, std::nullopt)->viewBoxF();
    return box.height() > 0 ? box.width() / box.height() : 1.0;
}

void KeelbrightLogo::paintMark(QPainter& painter, const QRectF& box, KeelbrightMark mark, const ThemePalette& palette)
{
    std::optional<HullCutoutMapper> mapper;
    if (mark == KeelbrightMark::wordmarkDark)
        mapper.emplace(toQColor(palette.surfaceBg));
    const auto svg = renderer(mark, mapper);
    if (!svg->isValid())
        return;
    // Contain: the largest rectangle of the picture's aspect inside the box.
    const double aspect = aspectRatio(mark);
    // Try the full width first, then fall back to the full height. With aspect 2 in a 200 x 50
    // box, h starts at 100, which is too tall, so h becomes 50 and w 100, leaving 50 free on each
    // side.
    double w = box.width();
    double h = w / aspect;
    if (h > box.height()) {
        h = box.height();
        w = h * aspect;
    }
    const QRectF target(box.center().x() - w / 2, box.center().y() - h / 2, w, h);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(target, Qt::IntersectClip);
    svg->render(&painter, target);
    painter.restore();
}

QSize KeelbrightLogo::sizeHint() const
{
    return {static_cast<int>(std::ceil(m_height * aspectRatio(m_mark))), static_cast<int>(std::ceil(m_height))};
}

void KeelbrightLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintMark(painter, QRectF(rect()), m_mark, PaletteContext::palette(this));
}

void KeelbrightLogo::changeEvent(QEvent* event)
{
    // A repaint is enough: paintEvent() reads the palette afresh and the size does not depend on
    // the theme.
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui
