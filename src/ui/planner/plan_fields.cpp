#include "ui/planner/plan_fields.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLayout>
#include <QPainter>
#include <QStyle>


#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/number_check.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

/// The red of the message beside a refused field.
constexpr QRgb kRefusedFrame = 0xFFE74C3C;

} // namespace

PlanNumberField::PlanNumberField(const QString& objectName, const QString& suffix, int width, QWidget* parent)
    : QLineEdit(parent)
    , m_suffix(suffix)
{
    setObjectName(objectName);
    setFixedWidth(width);
    setStyleSheet(QStringLiteral("padding: 3px 6px; font-size: 10pt;"));
    if (!m_suffix.isEmpty())
        setTextMargins(0, 0, QFontMetrics(font()).horizontalAdvance(m_suffix) + 4, 0);
    // A text the diver finished with is what they meant: later keystrokes
    // start a trail of their own.
    connect(this, &QLineEdit::editingFinished, this, [this] { m_trail.reset(); });
}

bool PlanNumberField::follow(const QString& value)
{
    if (hasFocus() || m_refused || text() == value)
        return false;
    m_trail.reset();
    setText(value);
    return true;
}

void PlanNumberField::setRefused(bool refused)
{
    if (refused == m_refused)
        return;
    m_refused = refused;
    update();
}

void PlanNumberField::reset(const QString& value)
{
    setRefused(false);
    m_trail.reset();
    if (text() != value)
        setText(value);
}

void PlanNumberField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    if (m_refused) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(kRefusedFrame), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
    if (m_suffix.isEmpty())
        return;
    painter.setFont(font());
    painter.setPen(toQColor(PaletteContext::palette(this).textMuted));
    const QRect box = rect().adjusted(0, 0, -8, 0);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, m_suffix);
}

PaintedLabel* planCardHeading(const QString& text, QWidget* parent)
{
    auto* label = new PaintedLabel(text, textFont(12, 500, 0.6), &ThemePalette::textPrimary, parent);
    return label;
}

PaintedLabel* planSmallText(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new PaintedLabel(text, textFont(11), &ThemePalette::textSecondary, parent);
    label->setObjectName(objectName);
    label->setMaxLines(0);
    return label;
}

QPushButton* planAddButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("kbVariant", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    setThemedIcon(button, AppIcon::plus, &ThemePalette::accentPrimary, 16);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

QPushButton* planDeleteButton(const QString& objectName, const QString& toolTip, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setProperty("kbVariant", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    setThemedIcon(button, AppIcon::deleteBin, &ThemePalette::textSecondary, 18);
    button->setFixedSize(30, 30);
    return button;
}

void addRowNotes(QVBoxLayout* column, FieldMessage* message, PaintedLabel* readout)
{
    // One cell for both: the message keeps its line while hidden, and the
    // read-out, never shown beside a message, takes that same line.
    auto* notes = new QGridLayout;
    notes->setContentsMargins(0, 0, 0, 0);
    notes->addWidget(message, 0, 0);
    notes->addWidget(readout, 0, 0);
    column->addLayout(notes);
}

void relayoutTree(QWidget* root)
{
    const QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
        if (!(*it)->isHidden())
            (*it)->updateGeometry();
    }
    for (QLayout* inner : root->findChildren<QLayout*>())
        inner->invalidate();
    if (QLayout* own = root->layout()) {
        own->invalidate();
        own->activate();
    }
    root->updateGeometry();
}

} // namespace kb::ui
