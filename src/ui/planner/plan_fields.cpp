#include "ui/planner/plan_fields.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLayout>
#include <QPainter>
#include <QAbstractItemView>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QStyleOptionFrame>
#include <QStylePainter>

#include <algorithm>

#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/components/number_check.h"
#include "ui/components/painted_label.h"
#include "ui/components/row_menu.h"
#include "ui/components/theme_follower.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

/// The red of the message beside a refused field.
constexpr QRgb kRefusedFrame = 0xFFE74C3C;

/// The lines of a planner menu's open list, drawn in the theme's colours:
/// the keyboard's line on the accent, a line with a colour of its own (a gas
/// too rich where it is breathed) in that colour and, on the accent, marked
/// by a bar of it at its left; lines that cannot be chosen in the secondary
/// text colour; a separator as a thin rule. The style's own menu lines take
/// the menu's text colour for every line, so one red line could not show.
class PlanMenuLines : public QStyledItemDelegate {
public:
    PlanMenuLines(QComboBox& menu)
        : QStyledItemDelegate(&menu)
        , m_menu(menu)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ThemePalette palette = PaletteContext::palette(&m_menu);
        painter->save();
        if (isSeparator(index)) {
            painter->fillRect(
                QRect(option.rect.left() + kPad, option.rect.center().y(), option.rect.width() - 2 * kPad, 1),
                toQColor(palette.border));
            painter->restore();
            return;
        }
        const bool current = option.state & QStyle::State_Selected;
        const bool enabled = index.flags() & Qt::ItemIsEnabled;
        const QVariant own = index.data(Qt::ForegroundRole);
        QColor ink = toQColor(enabled ? palette.textPrimary : palette.textSecondary);
        if (own.canConvert<QColor>() && own.value<QColor>().isValid())
            ink = own.value<QColor>();
        if (current && enabled) {
            painter->fillRect(option.rect, toQColor(palette.accentPrimary));
            if (own.isValid())
                painter->fillRect(QRect(option.rect.left(), option.rect.top(), kMark, option.rect.height()), ink);
            ink = toQColor(palette.onAccent);
        }
        painter->setFont(option.font);
        painter->setPen(ink);
        // A line wider than the list (a reason on a narrow screen) wraps
        // rather than losing its end.
        painter->drawText(option.rect.adjusted(kPad, 0, -kPad, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (isSeparator(index))
            return {0, 7};
        const QString text = index.data(Qt::DisplayRole).toString();
        const int wide = option.fontMetrics.horizontalAdvance(text) + 2 * kPad;
        const int room = m_menu.view()->viewport()->width();
        if (room <= 2 * kPad || wide <= room)
            return {wide, option.fontMetrics.height() + 10};
        const QRect wrapped =
            option.fontMetrics.boundingRect(QRect(0, 0, room - 2 * kPad, 100000), Qt::TextWordWrap, text);
        return {room, wrapped.height() + 10};
    }

private:
    static bool isSeparator(const QModelIndex& index)
    {
        return index.data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
    }

    static constexpr int kPad = 8;
    static constexpr int kMark = 4;
    QComboBox& m_menu;
};

} // namespace

PlanNumberField::PlanNumberField(const QString& objectName, const QString& suffix, int width, QWidget* parent)
    : QLineEdit(parent)
    , m_suffix(suffix)
{
    setObjectName(objectName);
    setFixedWidth(width);
    setStyleSheet(QStringLiteral("padding: 3px 6px; font-size: 10pt;"));
    // The theme frames a focused field in the accent: that is its one mark.
    setOwnFocusFrame(*this);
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

void PlanNumberField::setBehindPlan(bool behind)
{
    if (behind == m_behind)
        return;
    m_behind = behind;
    update();
}

void PlanNumberField::reset(const QString& value)
{
    setRefused(false);
    setBehindPlan(false);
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
    } else if (m_behind) {
        // Dashed inside the focus frame, which a field being typed in wears
        // too: the two marks stay apart in a theme whose accent is amber.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(toQColor(kStatusWarning), 1.5, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 2, 2);
    }
    if (m_suffix.isEmpty())
        return;
    painter.setFont(font());
    painter.setPen(toQColor(PaletteContext::palette(this).textMuted));
    const QRect box = rect().adjusted(0, 0, -8, 0);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, m_suffix);
}

PlanMenu::PlanMenu(const QString& objectName, bool numbers, QWidget* parent)
    : QComboBox(parent)
{
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    QString style = QStringLiteral("QComboBox { padding: 3px 6px; font-size: 10pt;");
    if (numbers)
        style += QStringLiteral(" font-family: 'JetBrainsMono';");
    setStyleSheet(style + QStringLiteral(" }"));
    setOwnFocusFrame(*this);
    setItemDelegate(new PlanMenuLines(*this));
}

void PlanMenu::setTextColour(std::optional<QColor> colour)
{
    if (colour == m_textColour)
        return;
    m_textColour = colour;
    update();
}

void PlanMenu::paintEvent(QPaintEvent* event)
{
    if (!m_textColour) {
        QComboBox::paintEvent(event);
        return;
    }
    // The frame and arrow as the style draws them, the text in its own
    // colour: a colour given to the whole menu would reach its open list and
    // paint every line of it.
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.setPen(*m_textColour);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(option.currentText, Qt::ElideRight, text.width()));
}

void PlanMenu::showPopup()
{
    QComboBox::showPopup();
    QAbstractItemView* list = view();
    QWidget* popup = list->window();
    if (!popup || popup == window())
        return;
    // The room every line needs: lines wider than the list wrap, so they are
    // laid out at the list's width first.
    list->doItemsLayout();
    int lines = 0;
    for (int i = 0; i < count(); ++i)
        lines += std::max(0, list->sizeHintForRow(i));
    const QScreen* screen = popup->screen() ? popup->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : popup->geometry();
    // The pop-up grows by what its list lacks. The scroll arrows go once
    // nothing is left to scroll, and the room they leave is handed to the
    // list: what they took is not known beforehand, so the list is measured
    // again after each change (a few rounds at most).
    for (int round = 0; round < 3; ++round) {
        const int shortBy = lines - list->viewport()->height();
        const bool scrolls = list->verticalScrollBar()->maximum() > 0;
        if (shortBy <= 0 && !scrolls)
            break;
        QRect shown = popup->geometry();
        const int height = std::min(shown.height() + std::max(shortBy, 1), room.height());
        if (height == shown.height())
            break;
        shown.setHeight(height);
        if (shown.bottom() > room.bottom())
            shown.moveBottom(room.bottom());
        if (shown.top() < room.top())
            shown.moveTop(room.top());
        popup->setGeometry(shown);
        if (QLayout* layout = popup->layout())
            layout->activate();
    }
    // No more than its lines once every one of them shows.
    const int spare = list->viewport()->height() - lines;
    if (spare > 0 && list->verticalScrollBar()->maximum() == 0) {
        QRect shown = popup->geometry();
        shown.setHeight(shown.height() - spare);
        popup->setGeometry(shown);
    }
    QRect shown = popup->geometry();
    if (shown.right() > room.right())
        shown.moveRight(room.right());
    if (shown.left() < room.left())
        shown.moveLeft(room.left());
    // Inside the window too, as every menu of the page stands, when it fits.
    const QRect inside = globalRect(*window());
    if (shown.width() <= inside.width() && shown.height() <= inside.height())
        shown.moveTopLeft(placeInside(inside, shown.topLeft(), shown.size()));
    popup->setGeometry(shown);
    list->scrollToTop();
    list->scrollTo(list->currentIndex());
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

namespace {

// QLineEdit keeps its text this far in from each side of its contents.
constexpr int kEditSideMargin = 2;

} // namespace

QRect ElidingLineEdit::textArea() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    return contents.marginsRemoved(textMargins()).adjusted(kEditSideMargin, 0, -kEditSideMargin, 0);
}

QString ElidingLineEdit::shownText() const
{
    return fontMetrics().elidedText(displayText(), Qt::ElideRight, std::max(textArea().width(), 0));
}

void ElidingLineEdit::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    if (hasFocus() || shown == displayText()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect area = textArea();
    const QFontMetrics metrics = fontMetrics();
    // Placed as QLineEdit places a text that fits: left, centred on the
    // line's height, so the field does not jump when the focus comes.
    const int top = area.y() + (area.height() - metrics.height() + 1) / 2;
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.setFont(font());
    painter.setClipRect(area);
    painter.drawText(QPoint(area.x(), top + metrics.ascent()), shown);
}

} // namespace kb::ui
