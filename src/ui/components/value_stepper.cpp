/*
 * Builds the stepper from two icon buttons and a painted value. A click goes through one request
 * function, which adds the step, clamps the result and hands it to the callback and then to the
 * signal, leaving the stored value alone. The display changes only when the owner calls the
 * setter, which rewrites the text and decides which buttons are enabled. Colours are looked up
 * while painting, so a theme change needs just a repaint.
 */
#include "ui/components/value_stepper.h"

#include "ui/components/focus_ring.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "ui/components/component_style.h"

namespace kb::ui {

namespace {
constexpr int kTouchSize = 44;
constexpr int kIconSize = 20;
constexpr double kValuePointSize = 16;
constexpr int kValueWeight = 500;
constexpr double kUnitPointSize = 12;
constexpr double kUnitGap = 2;
constexpr int kMinValueWidth = 24;
constexpr double kStepperHoverOpacity = 0.08;
constexpr double kStepperPressedOpacity = 0.14;
} // namespace

StepperButton::StepperButton(AppIcon icon, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setAccessibleName(accessibleName);
    setFixedSize(kTouchSize, kTouchSize);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    // Drawn round when pressed: its ring is round too.
    setFocusRingRound(*this);
}

QSize StepperButton::sizeHint() const { return {kTouchSize, kTouchSize}; }

// Ink is drawn below the icon and only while the button is enabled; a disabled button shows the
// faded icon alone.
void StepperButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = ColorRef(&ThemePalette::textPrimary).resolve(this);
    if (isEnabled() && (isDown() || underMouse())) { // the keyboard's mark is the ring alone
        QColor ink = colour;
        ink.setAlphaF(static_cast<float>(isDown() ? kStepperPressedOpacity : kStepperHoverOpacity));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        // The inset of 2 px on each side makes a 40 px circle in the 44 px button.
        painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    if (!isEnabled())
        colour = fadedColour(colour);
    paintIcon(painter, QRectF(rect()), m_icon, colour, kIconSize);
}

void StepperButton::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
    update();
}

void StepperButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void StepperButton::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QAbstractButton::changeEvent(event);
}

StepperValue::StepperValue(const QString& unit, QWidget* parent)
    : QWidget(parent)
    , m_unit(unit)
{
    // A fixed width means the layout takes sizeHint() as it is, so the hint has to follow the
    // text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void StepperValue::setText(const QString& text)
{
    // An unchanged text returns early and costs no new layout or repaint.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(m_unit.isEmpty() ? text : text + QLatin1Char(' ') + m_unit);
    // The layout must ask for the hint again, as going from 9 to 10 needs more room.
    updateGeometry();
    update();
}

// Adds up the same fonts and gap that paintEvent() uses; change both together or the text will be
// cut or off centre. A value of 18.4 px with a unit of 9.3 px gives 18.4 + 2 + 9.3 = 29.7, rounded
// up to 30. A lone 9 px digit gets the minimum of 24.
QSize StepperValue::sizeHint() const
{
    const QFontMetricsF value(numberFont(kValuePointSize, kValueWeight), this);
    double width = value.horizontalAdvance(m_text);
    if (!m_unit.isEmpty())
        width += kUnitGap + QFontMetricsF(numberFont(kUnitPointSize), this).horizontalAdvance(m_unit);
    return {std::max(kMinValueWidth, static_cast<int>(std::ceil(width))), static_cast<int>(std::ceil(value.height()))};
}

void StepperValue::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont valueFont = numberFont(kValuePointSize, kValueWeight);
    const QFont unitFont = numberFont(kUnitPointSize);
    const QFontMetricsF vm(valueFont, this);
    const double valueWidth = vm.horizontalAdvance(m_text);
    const double unitWidth = m_unit.isEmpty() ? 0 : kUnitGap + QFontMetricsF(unitFont, this).horizontalAdvance(m_unit);
    // Value, gap and unit are centred as one group, so the value moves left when there is a unit.
    double x = (width() - valueWidth - unitWidth) / 2;
    // The baseline comes from the larger value font, and the unit is drawn on it too.
    const double baseline = (height() - (vm.ascent() + vm.descent())) / 2 + vm.ascent();
    painter.setFont(valueFont);
    painter.setPen(ColorRef(&ThemePalette::textPrimary).resolve(this));
    painter.drawText(QPointF(x, baseline), m_text);
    if (!m_unit.isEmpty()) {
        x += valueWidth + kUnitGap;
        painter.setFont(unitFont);
        painter.setPen(ColorRef(&ThemePalette::textSecondary).resolve(this));
        painter.drawText(QPointF(x, baseline), m_unit);
    }
}

void StepperValue::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

ValueStepper::ValueStepper(int value, Range range, const QString& unit, const QString& keyPrefix,
                           std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_range(range)
    , m_onChanged(std::move(onChanged))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_dec = new StepperButton(AppIcon::minus, QStringLiteral("Decrease"), this);
    m_dec->setObjectName(keyPrefix + QStringLiteral("-dec"));
    m_valueView = new StepperValue(unit, this);
    m_valueView->setObjectName(keyPrefix + QStringLiteral("-value"));
    m_inc = new StepperButton(AppIcon::plus, QStringLiteral("Increase"), this);
    m_inc->setObjectName(keyPrefix + QStringLiteral("-inc"));
    row->addWidget(m_dec);
    row->addWidget(m_valueView);
    row->addWidget(m_inc);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The step is read at the click, so a range set later applies to the next press without
    // connecting again.
    connect(m_dec, &QAbstractButton::clicked, this, [this] { request(-m_range.step); });
    connect(m_inc, &QAbstractButton::clicked, this, [this] { request(m_range.step); });
    // Needs the three children to exist, so it comes last.
    refresh();
}

// Emits nothing, so an owner may call it while handling a request without starting a loop. The
// value is not clamped: 15 in a range of 0 to 10 is shown as 15 with only minus enabled, and a
// press with step 1 then asks for 10.
void ValueStepper::setValue(int value)
{
    m_value = value;
    refresh();
}

void ValueStepper::setRange(Range range)
{
    m_range = range;
    refresh();
}

// Each button is enabled only while the value is strictly inside its own end of the range; at the
// maximum, plus is off.
void ValueStepper::refresh()
{
    m_valueView->setText(QString::number(m_value));
    m_dec->setEnabled(m_range.min < m_value);
    m_inc->setEnabled(m_value < m_range.max);
}

// Works out the wanted value without storing it. At 9 with step 5 and maximum 10 the sum is 14 and
// the request is 10.
void ValueStepper::request(int delta)
{
    // Widen before adding so a step at the ends of int cannot overflow; a
    // range given upside down clamps to its minimum rather than asserting.
    const long long wanted = static_cast<long long>(m_value) + delta;
    const long long lo = m_range.min;
    const long long hi = std::max(m_range.min, m_range.max);
    const int next = static_cast<int>(std::clamp(wanted, lo, hi));
    // The owner may rebuild (and delete) the stepper from its callback.
    const QPointer<ValueStepper> self(this);
    // A copy, because the stored function dies with the stepper if the callback deletes it.
    const auto onChanged = m_onChanged;
    invokeGuarded("Stepper change", [&onChanged, next] {
        if (onChanged)
            onChanged(next);
    });
    if (self)
        Q_EMIT valueRequested(next);
}

} // namespace kb::ui
