/*
 * Builds a horizontally scrolling row of checkable segments, one per entry of barOrder(), and
 * keeps their checked state equal to a TraceSet handed in from outside. A click leaves a segment's
 * state alone and goes out as the bar's toggled signal; bindTo passes it to the settings object
 * and listens for that object's changed signal. The set read back then goes through
 * setVisibleTraces, and each segment whose state flips recolours its dot and label. Theme events
 * rebuild the box's style sheet here and the colours in each segment separately.
 */
#include "ui/charts/trace_segmented_bar.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

#include "platform/settings/settings_notifier.h"
#include "ui/charts/chart_colors.h"
#include "ui/charts/chart_labels.h"
#include "ui/components/painted_label.h"
#include "ui/components/status_dot.h"
#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

using model::TraceType;

namespace {

// The pixel measures are doubles but are cast to int where the layouts take them, so a fractional
// value would be truncated there.
constexpr double kPadX = 10;
constexpr double kPadY = 6;
constexpr double kDot = 8;
constexpr double kGap = 4;
// Opacities from 0 to 1: the first for the accent wash behind a checked segment, the second a
// factor on the dot's own alpha when unchecked.
constexpr double kSelectedFill = 0.18;
constexpr double kDimmedDot = 0.4;

/// Inter 11 px, weight 400.
QFont segmentFont() { return chartTextFont(11, 400); }

} // namespace

// The constructor makes segments from this list alone, so a trace left out of it has no button and
// segment() returns null for it. The static vector is built on first use and lives on, which keeps
// the returned reference valid.
const std::vector<TraceType>& TraceSegmentedBar::barOrder()
{
    static const std::vector<TraceType> order = {
        TraceType::ppo2,  TraceType::setpoint,   TraceType::cells,     TraceType::deco,
        TraceType::tanks, TraceType::gasChanges, TraceType::density,   TraceType::end,
        TraceType::gf99,  TraceType::ceiling,    TraceType::waterTemp,
    };
    return order;
}

QString TraceSegmentedBar::labelFor(TraceType trace)
{
    // There is no default case, so a compiler that checks enum switches can point out a new trace
    // without a label. A value outside the cases gives a null string.
    switch (trace) {
    case TraceType::ppo2:
        return QStringLiteral("PPO2");
    case TraceType::setpoint:
        return QStringLiteral("Setpoint");
    case TraceType::cells:
        return QStringLiteral("Cells");
    case TraceType::deco:
        return QStringLiteral("Deco");
    case TraceType::tanks:
        return QStringLiteral("Tanks");
    case TraceType::gasChanges:
        return QStringLiteral("Gas");
    case TraceType::density:
        return QStringLiteral("Density");
    case TraceType::end:
        return QStringLiteral("END");
    case TraceType::gf99:
        return QStringLiteral("GF99");
    case TraceType::ceiling:
        return QStringLiteral("Ceiling");
    case TraceType::waterTemp:
        return QStringLiteral("Temp");
    }
    return {};
}

TraceSegmentedBar::TraceSegmentedBar(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("traceSegmentedBar"));
    setFrameShape(QFrame::NoFrame);
    // The strip keeps its own size instead of being squeezed into the viewport; a narrower
    // viewport scrolls over it.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    // Made in the viewport it is shown in, so setWidget moves nothing.
    auto* strip = new QWidget(viewport());
    strip->setObjectName(QStringLiteral("traceSegmentedBarStrip"));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(12, 8, 12, 8);
    // Ties the strip's size to the layout's size hint, which the scroll area needs because it does
    // not resize the strip itself.
    stripLayout->setSizeConstraint(QLayout::SetFixedSize);

    m_box = new QWidget(strip);
    m_box->setObjectName(QStringLiteral("traceSegmentedBarBox"));
    auto* row = new QHBoxLayout(m_box);
    // The 1 px border is drawn by the box's style sheet; the segments sit inside it.
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    // Before the segments and dividers exist: each takes the sheet as it is
    // made rather than being styled again when the sheet arrives.
    restyle();
    const auto& order = barOrder();
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Dividers go only between neighbours: eleven traces give ten dividers and none at the
        // outer ends.
        if (k > 0) {
            auto* divider = new QWidget(m_box);
            divider->setObjectName(QStringLiteral("traceSegmentedBarDivider"));
            divider->setFixedWidth(1);
            divider->setAttribute(Qt::WA_StyledBackground);
            row->addWidget(divider);
            m_dividers.push_back(divider);
        }
        auto* seg = new TraceSegment(order[k], m_box);
        // Uses clicked, not the button's toggled: setChecked also emits toggled, so every set
        // applied by setVisibleTraces would otherwise be reported as taps.
        connect(seg, &QAbstractButton::clicked, this, [this, seg] { Q_EMIT toggled(seg->trace()); });
        row->addWidget(seg);
        m_segments.push_back(seg);
    }
    stripLayout->addWidget(m_box);
    setWidget(strip);
    // The strip lies on the page's own background (setWidget turns filling on).
    strip->setAutoFillBackground(false);
    // Reserves the scroll bar's height even while it is hidden, so its appearance does not cut
    // into the segments. This has to follow the loop above, since the strip's hint depends on the
    // segments in it.
    setFixedHeight(strip->sizeHint().height() + horizontalScrollBar()->sizeHint().height());
}

TraceSegment* TraceSegmentedBar::segment(TraceType trace) const
{
    for (TraceSegment* s : m_segments)
        if (s->trace() == trace)
            return s;
    return nullptr;
}

// Replaces the whole set. setChecked signals only the segments whose state really changes, and the
// bar's own toggled is not emitted, so applying a set cannot loop back to the store.
void TraceSegmentedBar::setVisibleTraces(TraceSet traces)
{
    m_traces = traces;
    for (TraceSegment* s : m_segments)
        s->setChecked(traces.contains(s->trace()));
}

// Call this once per bar: a second call would add a second pair of connections, and one tap would
// then reach toggleTrace twice. The settings object and the bar serve as connection contexts, so
// destroying either one ends both links.
void TraceSegmentedBar::bindTo(SettingsNotifier& settings)
{
    setVisibleTraces(TraceSet(settings.visibleTraces()));
    connect(this, &TraceSegmentedBar::toggled, &settings, [&settings](TraceType trace) {
        invokeGuarded("Trace toggle", [&] {
            // A returned error is only logged. Nothing has to be rolled back here, because the
            // segment did not change its own state on the tap.
            if (const auto error = settings.toggleTrace(trace))
                qWarning().noquote() << "Trace toggle failed:" << *error;
        });
    });
    connect(&settings, &SettingsNotifier::changed, this,
            [this, &settings] { setVisibleTraces(TraceSet(settings.visibleTraces())); });
}

void TraceSegmentedBar::changeEvent(QEvent* event)
{
    QScrollArea::changeEvent(event);
    if (isThemeChange(event->type()) && event->type() != QEvent::StyleChange)
        restyle();
}

// Needs m_box to exist. name() gives the colour as #rrggbb without alpha, and the single arg()
// fills both %1 places, so border and dividers share one colour.
void TraceSegmentedBar::restyle()
{
    const ThemePalette palette = PaletteContext::palette(this);
    const QString border = toQColor(palette.border).name();
    // One sheet on the box styles the dividers too: a sheet of their own
    // would have each divider styled on its own.
    m_box->setStyleSheet(QStringLiteral("#traceSegmentedBarBox { border: 1px solid %1; border-radius: 2px; }"
                                        " #traceSegmentedBarDivider { background: %1; }")
                             .arg(border));
}

TraceSegment::TraceSegment(TraceType trace, QWidget* parent)
    : QAbstractButton(parent)
    , m_trace(trace)
{
    const std::string_view name = model::traceTypeName(trace);
    // The length is passed explicitly because a string_view need not end in a null character.
    setObjectName(QStringLiteral("trace-toggle-") +
                  QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setText(TraceSegmentedBar::labelFor(trace));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(static_cast<int>(kPadX), static_cast<int>(kPadY), static_cast<int>(kPadX),
                            static_cast<int>(kPadY));
    row->setSpacing(static_cast<int>(kGap));
    m_dot = new StatusDot(baseDotColor(), kDot, this);
    // Presses on the dot or the label must fall through to the button, or only the padding around
    // them would be clickable.
    m_dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label = new PaintedLabel(text(), segmentFont(), &ThemePalette::textMuted, this);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    connect(this, &QAbstractButton::toggled, this, [this] { refresh(); });
    // A new button starts unchecked without emitting toggled, so the dimmed look has to be applied
    // once by hand, after both children exist.
    refresh();
}

// The full-strength colour, before any dimming. The palette is read again on each call, so a
// refresh after a theme change picks up the new values; cells and tanks, which stand for several
// curves, use cell1 and tank index 0.
QColor TraceSegment::baseDotColor() const
{
    const ThemePalette palette = PaletteContext::palette(this);
    switch (m_trace) {
    case TraceType::ppo2:
        return toQColor(palette.tracePpo2);
    case TraceType::setpoint:
        return toQColor(palette.traceSetpoint);
    case TraceType::cells:
        return toQColor(palette.cell1);
    case TraceType::deco:
        return QColor::fromRgba(chart_colors::kDecoArea);
    case TraceType::tanks:
        return chart_colors::tankColor(0);
    case TraceType::gasChanges:
        return QColor::fromRgba(chart_colors::kGasChange);
    case TraceType::density:
    case TraceType::end:
        return toQColor(palette.textPrimary);
    case TraceType::gf99:
        return QColor::fromRgba(chart_colors::kGf99);
    case TraceType::ceiling:
        return QColor::fromRgba(chart_colors::kCeiling);
    case TraceType::waterTemp:
        return QColor::fromRgba(chart_colors::kWaterTemp);
    }
    return toQColor(palette.textPrimary);
}

QColor TraceSegment::dotColor() const { return m_dot->color(); }

QColor TraceSegment::labelColor() const { return m_label->currentColor(); }

// Starts from the base colour every time, so repeated calls do not dim the dot further: an opaque
// dot is always 1.0 × 0.4 = 0.4 when unchecked. The label is given a palette member rather than a
// finished colour.
void TraceSegment::refresh()
{
    QColor dot = baseDotColor();
    if (!isChecked())
        dot.setAlphaF(static_cast<float>(dot.alphaF() * kDimmedDot));
    m_dot->setColor(dot);
    m_label->setColor(isChecked() ? &ThemePalette::textPrimary : &ThemePalette::textMuted);
    update();
}

// With the fixed size policy this hint is the segment's size; padding and gap add 10 + 4 + 10 = 24
// px to the widths of dot and label.
QSize TraceSegment::sizeHint() const { return layout()->sizeHint(); }

void TraceSegment::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (isThemeChange(event->type()))
        refresh();
}

// Paints only the background washes, since the dot and label are child widgets drawn on top. A
// checked segment that is held down gets both layers.
void TraceSegment::paintEvent(QPaintEvent*)
{
    const ThemePalette palette = PaletteContext::palette(this);
    QPainter p(this);
    if (isChecked()) {
        QColor fill = toQColor(palette.accentPrimary);
        fill.setAlphaF(static_cast<float>(kSelectedFill));
        p.fillRect(rect(), fill);
    }
    if (isDown()) {
        // The press ink.
        QColor ink = toQColor(palette.textPrimary);
        ink.setAlphaF(0.08f);
        p.fillRect(rect(), ink);
    }
}

} // namespace kb::ui
