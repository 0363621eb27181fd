/*
 * Shows one bar in two forms: a save row while the controller has no bound logger, and a strip
 * with a dot, two lines of text and a Stop button while it has one. refresh() copies the
 * controller's state into the child widgets; it runs at the end of construction, on the
 * controller's changed signal, when the held flag flips and on a theme change. It sets
 * m_withPrinter before calling layoutSaveRow(), which also runs alone when the width or text scale
 * changes. Clicks go back through startSave() to the controller, or to the stop callback. The
 * buttons and strip paint themselves from the current palette or from colours the bar hands them.
 */
#include "ui/analyzer/analysis_action_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <exception>

#include "ui/analyzer/analysis_save_controller.h"
#include "ui/analyzer/pulse_dot.h"
#include "ui/components/component_style.h"
#include "ui/labels/copies_stepper.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

constexpr int kSideSpace = 12;
constexpr int kIconSize = 18;
constexpr int kIconGap = 8;

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

/// `over` at `alpha` laid over `base`.
QColor blend(const QColor& base, const QColor& over, double alpha)
{
    // Adding 0.5 before the cast rounds to the nearest step. From 100 towards 200 at 0.12 gives
    // 112.5, cut to 112. With alpha between 0 and 1 the sum stays positive, so cutting off the
    // fraction is enough.
    const auto mix = [alpha](int a, int b) { return static_cast<int>(a + (b - a) * alpha + 0.5); };
    return QColor(mix(base.red(), over.red()), mix(base.green(), over.green()), mix(base.blue(), over.blue()),
                  base.alpha());
}

QFont labelFont() { return textFont(14, 600); }

/// Draws `text` in one line, scaled down (never up) to fit `box`.
void drawFitted(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, const QColor& colour,
                Qt::Alignment align = Qt::AlignCenter)
{
    const QFontMetricsF metrics(font);
    const double needed = metrics.horizontalAdvance(text);
    // Text 80 wide in a box of 60 gives 0.75. The test for needed > 0 keeps empty text from being
    // divided by zero when the box has no width left.
    const double scale = needed > box.width() && needed > 0 ? box.width() / needed : 1.0;
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    if (scale < 1.0) {
        // Moving to the centre, scaling and moving back keeps the box's centre where it is, so the
        // shrunk text stays in the middle.
        const QPointF centre = box.center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        // The rectangle is in unscaled units: it has the text's full width, which the painter's
        // scale brings down to the box's width. Since the text then fills the box from side to
        // side, `align` is not used here.
        const QRectF wide(centre.x() - needed / 2, box.top(), needed, box.height());
        painter.drawText(wide, Qt::AlignCenter | Qt::TextSingleLine, text);
    } else {
        painter.drawText(box, align | Qt::TextSingleLine, text);
    }
    painter.restore();
}

} // namespace

// ---- BarButton

BarButton::BarButton(const QString& label, Variant variant, QWidget* parent)
    : QAbstractButton(parent)
    , m_variant(variant)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The same 44 by 44 floor as in sizeHint(). layoutSaveRow() later overrides the width for the
    // Save button, and restores 44 when it lifts that.
    setMinimumSize(44, 44);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void BarButton::setVariant(Variant variant)
{
    // refresh() sets the variant on every pass through the save row, so an unchanged one must not
    // cause a repaint. The variant has no part in sizeHint(), so a repaint is enough when it does
    // change.
    if (variant == m_variant)
        return;
    m_variant = variant;
    update();
}

void BarButton::setLeadingIcon(std::optional<AppIcon> icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    // The icon adds 26 pixels to sizeHint(), so the layout has to ask for the size again as well
    // as repaint.
    updateGeometry();
    update();
}

// Being disabled wins over the variant. The same colour also draws the icon and tints the box
// under the pointer.
QColor BarButton::labelColor() const
{
    const ThemePalette palette = PaletteContext::palette(this);
    if (!isEnabled())
        return toQColor(palette.textMuted);
    return toQColor(m_variant == Variant::filled ? palette.onAccent : palette.textPrimary);
}

QSize BarButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    // A label 40 wide asks for 64, or 90 with an icon; a very short one still gets 44.
    int width = metrics.horizontalAdvance(text()) + 2 * kSideSpace;
    if (m_icon)
        width += kIconSize + kIconGap;
    return {std::max(width, 44), 44};
}

void BarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    // Half a pixel in on each side puts the one-pixel outline onto whole pixels and keeps it
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor label = labelColor();
    if (m_variant == Variant::filled) {
        QColor fill = isEnabled() ? toQColor(palette.accentPrimary) : toQColor(palette.surfaceRaised);
        // Pressed, hovered and focused look alike. The filled form mixes the label colour into an
        // opaque fill, while the outlined one below lays a translucent tint over whatever is
        // behind it.
        if (isEnabled() && (isDown() || underMouse() || hasFocus()))
            fill = blend(fill, label, 0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
    } else {
        painter.setPen(QPen(toQColor(isEnabled() ? palette.border : palette.surfaceRaised), 1));
        painter.setBrush(isEnabled() && (isDown() || underMouse() || hasFocus()) ? withAlpha(label, 0.12)
                                                                                  : QColor(Qt::transparent));
    }
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);

    QRectF inner = QRectF(rect()).adjusted(kSideSpace, 0, -kSideSpace, 0);
    // The label gives way, not the icon. In a button 100 wide the inner width is 76, so a label of
    // 70 gets the remaining 50 and drawFitted() shrinks it. In one 200 wide the group takes 96 of
    // 176 and starts at 52.
    if (m_icon) {
        // Icon and label stay together in the middle.
        const double textWidth =
            std::min(QFontMetricsF(labelFont()).horizontalAdvance(text()), inner.width() - kIconSize - kIconGap);
        const double group = kIconSize + kIconGap + textWidth;
        const double left = inner.left() + std::max(0.0, (inner.width() - group) / 2);
        paintIcon(painter, QRectF(left, inner.center().y() - kIconSize / 2.0, kIconSize, kIconSize), *m_icon, label,
                  kIconSize);
        inner = QRectF(left + kIconSize + kIconGap, inner.top(), textWidth, inner.height());
    }
    drawFitted(painter, inner, text(), labelFont(), label);
}

// ---- StripButton

StripButton::StripButton(const QString& label, bool primary, QWidget* parent)
    : QAbstractButton(parent)
    , m_primary(primary)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QColor StripButton::labelColor() const
{
    const ThemePalette palette = PaletteContext::palette(this);
    if (!isEnabled())
        return toQColor(palette.textMuted);
    return toQColor(m_primary ? palette.onAccent : palette.textPrimary);
}

QColor StripButton::boxColor() const
{
    const ThemePalette palette = PaletteContext::palette(this);
    // A disabled primary button falls back to the plain look: raised surface here, muted text in
    // labelColor() and an outline from borderColor(). The three conditions must stay in step.
    const QColor base = m_primary && isEnabled() ? toQColor(palette.accentPrimary) : toQColor(palette.surfaceRaised);
    if (isEnabled() && (isDown() || underMouse() || hasFocus()))
        return blend(base, labelColor(), 0.12);
    return base;
}

// None for an enabled primary button, whose accent fill marks its edge; paintEvent() then draws
// without a pen.
std::optional<QColor> StripButton::borderColor() const
{
    if (m_primary && isEnabled())
        return std::nullopt;
    return toQColor(PaletteContext::palette(this).border);
}

QSize StripButton::sizeHint() const
{
    return {std::max(QFontMetrics(labelFont()).horizontalAdvance(text()) + 2 * kSideSpace, 44), 44};
}

void StripButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painted box is shorter than the widget: at the hinted height of 44 it covers 32 pixels
    // with its outline, while the whole 44 still takes clicks.
    const QRectF box = QRectF(rect()).adjusted(0.5, 6.5, -0.5, -6.5);
    const std::optional<QColor> border = borderColor();
    painter.setPen(border ? QPen(*border, 1) : QPen(Qt::NoPen));
    painter.setBrush(boxColor());
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
    drawFitted(painter, QRectF(rect()).adjusted(kSideSpace, 0, -kSideSpace, 0), text(), labelFont(), labelColor());
}

// ---- the OK strip

/// The strip's box: its colours come from the bar.
class AnalysisActionBar::Strip : public QWidget {
public:
    explicit Strip(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("analyzer-ok-strip"));
    }
    void setColours(const QColor& background, const QColor& border)
    {
        // refresh() passes colours on each controller change while the strip shows, so equal ones
        // are dropped before they cost a repaint.
        if (background == m_background && border == m_border)
            return;
        m_background = background;
        m_border = border;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_border, 1));
        painter.setBrush(m_background);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    }

private:
    QColor m_background;
    QColor m_border;
};

/// The title over the subtitle, one line each, scaled down together when
/// short of room.
class AnalysisActionBar::StripTexts : public QWidget {
public:
    explicit StripTexts(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("analyzer-ok-strip-texts"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // With no minimum width the layout may squeeze the texts to make room for the buttons;
        // paintEvent() then scales them down.
        setMinimumWidth(0);
    }
    void setTexts(const QString& title, const QString& subtitle)
    {
        if (title == m_title && subtitle == m_subtitle)
            return;
        m_title = title;
        m_subtitle = subtitle;
        // The texts are painted by hand, so this name is what a screen reader gets, for example
        // "Logging on OK. Press OK on the SOLO to save".
        setAccessibleName(title + QStringLiteral(". ") + subtitle);
        update();
    }
    [[nodiscard]] const QString& title() const { return m_title; }
    [[nodiscard]] const QString& subtitle() const { return m_subtitle; }
    // The hint doesn't depend on the texts, so setTexts() can change them without a new layout
    // pass.
    [[nodiscard]] QSize sizeHint() const override { return {160, 36}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 36}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const ThemePalette palette = PaletteContext::palette(this);
        const QFont titleFont = textFont(14, 600);
        const QFont subFont = textFont(12);
        const QFontMetricsF tm(titleFont);
        const QFontMetricsF sm(subFont);
        const double needed = std::max(tm.horizontalAdvance(m_title), sm.horizontalAdvance(m_subtitle));
        const double lines = tm.height() + sm.height();
        double scale = 1.0;
        if (needed > width() && needed > 0)
            scale = width() / needed;
        scale = std::min(scale, lines > height() ? height() / lines : 1.0);
        // Centres the scaled block vertically. It must come before scale(), since the offset is in
        // widget pixels: with 36 scaled by 0.8 in a height of 30 it is 0.6.
        painter.translate(0, (height() - lines * scale) / 2);
        painter.scale(scale, scale);
        painter.setFont(titleFont);
        painter.setPen(toQColor(palette.textPrimary));
        // The extra unit of width leaves room for rounding in the measured text width.
        painter.drawText(QRectF(0, 0, needed + 1, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
        painter.setFont(subFont);
        painter.setPen(toQColor(palette.textSecondary));
        painter.drawText(QRectF(0, tm.height(), needed + 1, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         m_subtitle);
    }

private:
    QString m_title;
    QString m_subtitle;
};

// ---- AnalysisActionBar

AnalysisActionBar::AnalysisActionBar(AnalysisSaveController* controller, bool held, std::function<void()> stop,
                                     QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_held(held)
    , m_stop(std::move(stop))
{
    setObjectName(QStringLiteral("analysis-action-bar"));
    // The height is the same for both forms, so switching between them doesn't move what lies
    // around the bar.
    setFixedHeight(kPadding.top() + kContentHeight + kPadding.bottom());
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(kPadding);
    outer->setSpacing(0);

    // The save row: one Save button serves both forms.
    m_saveRow = new QWidget(this);
    m_saveRow->setObjectName(QStringLiteral("analysis-save-row"));
    auto* row = new QHBoxLayout(m_saveRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_save = new BarButton(QStringLiteral("Save"), BarButton::Variant::filled, m_saveRow);
    m_save->setObjectName(QStringLiteral("analysis-save"));
    m_savePrint = new BarButton(QStringLiteral("Save & print"), BarButton::Variant::filled, m_saveRow);
    m_savePrint->setObjectName(QStringLiteral("analysis-save-print"));
    m_copiesBox = new QWidget(m_saveRow);
    m_copiesBox->setObjectName(QStringLiteral("analysis-copies-box"));
    // A plain QWidget needs this attribute to draw the border that refresh() gives it by style
    // sheet.
    m_copiesBox->setAttribute(Qt::WA_StyledBackground, true);
    auto* copiesLayout = new QHBoxLayout(m_copiesBox);
    // One pixel at each side keeps the stepper off that border.
    copiesLayout->setContentsMargins(1, 0, 1, 0);
    m_copies = new CopiesStepper(1, [this](int copies) {
        if (m_controller)
            m_controller->setCopies(copies);
    });
    copiesLayout->addWidget(m_copies, 0, Qt::AlignCenter);
    row->addWidget(m_save);
    // The stretch sends spare width to this button while Save keeps the fixed width from
    // layoutSaveRow().
    row->addWidget(m_savePrint, 1);
    row->addWidget(m_copiesBox);
    outer->addWidget(m_saveRow);
    QObject::connect(m_save, &QAbstractButton::clicked, this, [this] { startSave(false); });
    QObject::connect(m_savePrint, &QAbstractButton::clicked, this, [this] { startSave(true); });

    // The OK strip.
    m_strip = new Strip(this);
    auto* strip = new QHBoxLayout(m_strip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    // The dot's box holds its glow: the gaps around it shrink by as much.
    const int glow = (PulseDot::kBox - PulseDot::kDiameter) / 2;
    // If the dot's box were 6 wider than the dot, the glow would be 3 and this gap 9, so the dot
    // itself would still start 12 in.
    strip->addSpacing(12 - glow);
    m_dot = new PulseDot(m_strip);
    strip->addWidget(m_dot, 0, Qt::AlignVCenter);
    strip->addSpacing(10 - glow);
    m_texts = new StripTexts(m_strip);
    strip->addWidget(m_texts, 1);
    m_stripSave = new StripButton(QStringLiteral("Save"), true, m_strip);
    m_stripSave->setObjectName(QStringLiteral("analysis-ok-strip-save"));
    // A widget rather than layout spacing, because refresh() has to hide the gap together with the
    // Save button, and spacing can't be hidden.
    m_stripSaveGap = new QWidget(m_strip);
    m_stripSaveGap->setFixedWidth(4);
    strip->addWidget(m_stripSaveGap);
    strip->addWidget(m_stripSave);
    strip->addSpacing(4);
    m_stopButton = new StripButton(QStringLiteral("Stop"), false, m_strip);
    m_stopButton->setObjectName(QStringLiteral("analyzer-ok-stop"));
    strip->addWidget(m_stopButton);
    strip->addSpacing(6);
    outer->addWidget(m_strip);
    QObject::connect(m_stripSave, &QAbstractButton::clicked, this, [this] { startSave(false); });
    QObject::connect(m_stopButton, &QAbstractButton::clicked, this, [this] {
        // refresh() disables the button when there is no callback, but it returns early without a
        // controller, so the check is needed here too.
        if (m_stop)
            invokeGuarded("Analysis action bar: stop", m_stop);
    });

    if (m_controller)
        QObject::connect(m_controller, &AnalysisSaveController::changed, this, [this] { refresh(); });
    // Has to come last: it touches the widgets of both forms, which must exist by now.
    refresh();
}

void AnalysisActionBar::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    refresh();
}

void AnalysisActionBar::setTextScale(double scale)
{
    if (scale == m_textScale)
        return;
    m_textScale = scale;
    // The scale counts only in roomy(), so the save row's widths are all that needs another look.
    layoutSaveRow();
}

void AnalysisActionBar::setAnimationsDisabledProvider(std::function<bool()> provider)
{
    m_dot->setAnimationsDisabledProvider(std::move(provider));
}

bool AnalysisActionBar::roomy() const
{
    const int available = width() - kPadding.left() - kPadding.right();
    // Both must hold: enough width inside the padding, and a 14-pixel label that scales to at most
    // 16. A scale of 1.1 gives 15.4 and passes; 1.2 gives 16.8 and does not, however wide the bar
    // is.
    return available >= kRoomyWidth && 14 * m_textScale <= 16;
}

void AnalysisActionBar::startSave(bool print)
{
    // The buttons show canSave() as it was at the last refresh, so it is asked again at the click.
    // Without a controller a click does nothing.
    if (!m_controller || !m_controller->canSave())
        return;
    // The flow ends on its own; it never throws.
    (void)m_controller->save(this, print);
}

// Relies on m_withPrinter from the last refresh(). When there is room, Save gets wider and Save &
// print gains its icon.
void AnalysisActionBar::layoutSaveRow()
{
    const bool wide = roomy();
    if (m_withPrinter) {
        m_save->setFixedWidth(wide ? 84 : 64);
        m_savePrint->setLeadingIcon(wide ? std::optional(AppIcon::print) : std::nullopt);
    } else {
        // setFixedWidth() set both the minimum and the maximum, so both have to be undone once the
        // printer goes; otherwise Save would stay 64 or 84 wide in a row it should fill.
        m_save->setMinimumWidth(44);
        m_save->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void AnalysisActionBar::refresh()
{
    AnalysisSaveController* controller = m_controller;
    if (!controller)
        return;
    const ThemePalette palette = PaletteContext::palette(this);
    const bool logging = controller->boundLogger() != nullptr;
    m_saveRow->setVisible(!logging);
    m_strip->setVisible(logging);
    const bool canSave = controller->canSave();
    if (!logging) {
        const bool printer = controller->printReady();
        // Must be set before layoutSaveRow() below, which picks the widths by it.
        m_withPrinter = printer;
        // With a printer, Save steps back to an outline of fixed width beside Save & print;
        // without one it is the filled button and expands over the whole row.
        m_save->setVariant(printer ? BarButton::Variant::outlined : BarButton::Variant::filled);
        m_save->setSizePolicy(printer ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_save->setEnabled(canSave);
        m_savePrint->setVisible(printer);
        m_copiesBox->setVisible(printer);
        if (printer) {
            m_savePrint->setEnabled(canSave);
            // Written only when the two differ, so a stepper that already shows the controller's
            // number is left alone.
            if (m_copies->copies() != controller->copies())
                m_copies->setCopies(controller->copies());
            const QString box = QStringLiteral("QWidget#analysis-copies-box { border: 1px solid %1; border-radius: 2px; }")
                                    .arg(toQColor(palette.border).name());
            // Setting a style sheet makes Qt restyle the widget and its children, so it is done
            // only when the border colour has changed the text.
            if (m_copiesBox->styleSheet() != box)
                m_copiesBox->setStyleSheet(box);
        }
        layoutSaveRow();
        // The hidden strip is not brought up to date here; the refresh that follows the binding of
        // a logger fills it.
        return;
    }

    const bool roomAir = controller->isRoomAir();
    // Room air wins over held: the strip then keeps the accent colours and offers its own Save
    // button, even if m_held is set.
    const bool held = m_held && !roomAir;
    if (roomAir)
        m_texts->setTexts(QStringLiteral("Air isn't logged on OK"), QStringLiteral("Tap Save to log it"));
    else if (held)
        m_texts->setTexts(QStringLiteral("Held on the SOLO"), QStringLiteral("Press OK there to measure again"));
    else
        m_texts->setTexts(QStringLiteral("Logging on OK"), QStringLiteral("Press OK on the SOLO to save"));
    const QColor secondary = toQColor(palette.textSecondary);
    const QColor accent = toQColor(palette.accentPrimary);
    // Held turns the strip to the quiet secondary colour with the plain border; both other states
    // share the accent tint.
    m_stripBackground = held ? withAlpha(secondary, 0.10) : withAlpha(accent, 0.12);
    m_stripBorder = held ? toQColor(palette.border) : withAlpha(accent, 0.55);
    m_strip->setColours(m_stripBackground, m_stripBorder);
    m_dot->build(held ? secondary : accent, !held, controller->readingSerial());
    m_stripSave->setVisible(roomAir);
    m_stripSaveGap->setVisible(roomAir);
    m_stripSave->setEnabled(canSave);
    // An empty std::function converts to false, so without a stop callback the button shows as
    // disabled.
    m_stopButton->setEnabled(static_cast<bool>(m_stop));
}

void AnalysisActionBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const ThemePalette palette = PaletteContext::palette(this);
    painter.fillRect(rect(), toQColor(palette.surfaceCard));
    // A one-pixel line along the top edge, drawn after the fill, which would otherwise cover it.
    painter.fillRect(QRect(0, 0, width(), 1), toQColor(palette.border));
}

void AnalysisActionBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The new width may cross the limit in roomy(), which decides the width of Save and the print
    // icon.
    layoutSaveRow();
}

void AnalysisActionBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The strip's colours, the dot's colour and the copies box's style sheet are copies taken from
    // the palette, so a repaint alone would keep the old theme in them.
    if (isThemeChange(event->type()))
        refresh();
}

} // namespace kb::ui
