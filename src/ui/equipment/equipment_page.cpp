/*
 * Lays out the frame the equipment pages stand in and runs the life of a register list inside it.
 * EquipmentPage stacks an app bar over a body and floats an optional add button outside any
 * layout, so the button is placed again by hand when the page is shown or resized.
 * EquipmentListPage adds a stack of pages fed by one holder: a load makes the holder announce a
 * change, the change calls rebuild, and rebuild picks the page to show. A derived list adopts its
 * holder first and calls startList last, since startList connects to the holder and calls rebuild
 * at once.
 */
#include "ui/equipment/equipment_page.h"

#include <QEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/components/app_icons.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/painted_label.h"
#include "ui/equipment/list_holder.h"
#include "ui/shell/nav_stack.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {

EquipmentPage::EquipmentPage(const QString& title, const QString& objectPrefix, NavStack& navigator, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
{
    setObjectName(objectPrefix);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new PageAppBar(title, objectPrefix, this);
    connect(m_bar, &PageAppBar::backRequested, this, &EquipmentPage::closePage);
    column->addWidget(m_bar);
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(16, 8, 16, 16);
    m_body->setSpacing(8);
    // The stretch of 1 gives the body all the height the bar leaves.
    column->addLayout(m_body, 1);
}

// Call it once: a second call would make another button and leave the first one on the page, no
// longer tracked by m_add.
QToolButton* EquipmentPage::setAddButton(const QString& tooltip, const QString& objectName, const QString& text)
{
    m_add = new QToolButton(this);
    m_add->setObjectName(objectName);
    m_add->setToolTip(tooltip);
    m_add->setAccessibleName(tooltip);
    // Round: its ring is round too.
    setFocusRingRound(*m_add);
    m_add->setIconSize(QSize(24, 24));
    if (!text.isEmpty()) {
        m_add->setText(text);
        m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    m_add->setCursor(Qt::PointingHandCursor);
    styleAddButton();
    m_add->raise();
    placeAddButton();
    return m_add;
}

// The icon is a pixmap already tinted with the palette's colour, so it has to be drawn anew along
// with the style sheet when the theme changes. Does nothing on a page without an add button.
void EquipmentPage::styleAddButton()
{
    if (!m_add)
        return;
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor accent = toQColor(palette.accentPrimary);
    const QColor onAccent = toQColor(palette.onAccent);
    m_add->setIcon(QIcon(tintedIcon(AppIcon::plus, onAccent, 24, devicePixelRatioF())));
    // With no text the button is a circle: a minimum width of 20 plus 18 of padding on either side
    // makes 56, equal to the minimum height, and the radius of 28 is half of that. A text widens
    // it into a pill.
    m_add->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border: none; border-radius: 28px;"
                                        " padding: 0 18px; font-weight: 600; min-height: 56px; min-width: 20px; }")
                             .arg(accent.name(), onAccent.name()));
}

void EquipmentPage::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        styleAddButton();
    QWidget::changeEvent(event);
}

void EquipmentPage::showEvent(QShowEvent* event)
{
    // Done again here because the page's size and pixel ratio may have changed since setAddButton
    // ran.
    styleAddButton();
    placeAddButton();
    QWidget::showEvent(event);
}

void EquipmentPage::placeAddButton()
{
    if (!m_add)
        return;
    m_add->adjustSize();
    const QSize size = m_add->sizeHint().expandedTo(QSize(56, 56));
    m_add->resize(size);
    // Keeps 20 pixels to the right and bottom edges: on a page of 400 by 700 a 56 pixel button
    // goes to 324, 624.
    m_add->move(width() - size.width() - 20, height() - size.height() - 20);
    m_add->raise();
}

void EquipmentPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
}

QScrollArea* EquipmentPage::makeScrollArea(const QString& objectName, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Selected by name so the rows inside keep their own look.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#%1, QWidget#%1-content { background: transparent; }").arg(objectName));
    return scroll;
}

// The content's name must be the area's name plus "-content", or the style sheet from
// makeScrollArea does not match it. The area takes ownership of `content` and deletes the widget
// it showed before, so pointers to old rows are dead after this.
void EquipmentPage::showThrough(QScrollArea& scroll, QWidget* content)
{
    if (!content)
        return;
    content->setObjectName(scroll.objectName() + QStringLiteral("-content"));
    content->setAutoFillBackground(false);
    scroll.setWidget(content);
    scroll.viewport()->setAutoFillBackground(false);
}

// The callback hangs on the destruction of `page`, not on the pop itself, and has this page as its
// context, so Qt drops it if this page goes first. By then `page` is being destroyed and must not
// be used.
void EquipmentPage::pushPage(QWidget* page, std::function<void()> onClosed)
{
    if (onClosed)
        connect(page, &QObject::destroyed, this, [onClosed = std::move(onClosed)] { onClosed(); });
    m_navigator.push(page);
}

void EquipmentPage::closePage()
{
    // A request that comes while another page lies on top is ignored, as popping then would close
    // that other page.
    if (m_navigator.top() == this)
        m_navigator.pop();
}

// Appends at the end of the stack, so a caller that needs the index reads count() before the call,
// as startList does.
void EquipmentPage::addProgressPage(QStackedWidget& stack, const QString& spinnerName)
{
    auto* waiting = new QWidget(&stack);
    auto* layout = new QVBoxLayout(waiting);
    auto* spinner = new BusySpinner(waiting);
    spinner->setObjectName(spinnerName);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    stack.addWidget(waiting);
}

// --- Lists -------------------------------------------------------------------

EquipmentListPage::EquipmentListPage(const QString& title, const QString& objectPrefix, NavStack& navigator,
                                     QWidget* parent)
    : EquipmentPage(title, objectPrefix, navigator, parent)
    , m_prefix(objectPrefix)
{
}

EquipmentListPage::~EquipmentListPage()
{
    // The derived part is already gone here and rebuild is pure virtual, so no change may reach
    // this page any more. A page that adopted no holder has nothing to release.
    if (m_holder) {
        disconnect(m_holder.get(), nullptr, this, nullptr);
        m_holder->dispose();
    }
}

// The order of the pages matters: progress if wanted, then empty, then rows, because showsNoRows
// works out the empty page's index from the progress page's.
void EquipmentListPage::startList(QWidget* empty, bool withProgress)
{
    m_stack = new QStackedWidget(this);
    body()->addWidget(m_stack, 1);
    if (withProgress) {
        m_progressIndex = m_stack->count();
        addProgressPage(*m_stack, m_prefix + QStringLiteral("-progress"));
    }
    empty->setObjectName(m_prefix + QStringLiteral("-empty"));
    m_stack->addWidget(empty);
    m_scroll = makeScrollArea(m_prefix + QStringLiteral("-list"), m_stack);
    m_stack->addWidget(m_scroll);
    if (m_holder)
        connect(m_holder.get(), &ListHolderBase::changed, this, &EquipmentListPage::rebuild);
    // Shows a page before the load begins; the load then calls rebuild again through the holder's
    // signal.
    rebuild();
    reload();
}

void EquipmentListPage::reload()
{
    util::runLogged("load", [this] {
        if (m_holder)
            m_holder->reload();
    });
}

bool EquipmentListPage::showsNoRows(bool noRows)
{
    // Asked before noRows, so a register still being read is not shown as an empty one.
    if (m_progressIndex >= 0 && m_holder && m_holder->loading()) {
        m_stack->setCurrentIndex(m_progressIndex);
        return true;
    }
    if (noRows) {
        // With a progress page at 0 this gives 1; without one m_progressIndex stays -1 and this
        // gives 0.
        m_stack->setCurrentIndex(m_progressIndex + 1); // the empty page follows the progress page
        return true;
    }
    // The stack is left as it was, so the caller must go on to build the rows and call showRows.
    return false;
}

// `content` has no parent yet and belongs to the caller until showRows hands it to the scroll
// area.
QVBoxLayout* EquipmentListPage::newRowsLayout(QWidget*& content, int bottomRoom)
{
    content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, bottomRoom);
    layout->setSpacing(4);
    return layout;
}

void EquipmentListPage::showRows(QWidget* content)
{
    // The area stretches its content to the viewport, so without the closing stretch a few rows
    // would spread over the whole height. Call it once for each fresh content.
    if (auto* layout = qobject_cast<QVBoxLayout*>(content->layout()))
        layout->addStretch(1);
    showThrough(*m_scroll, content);
    m_stack->setCurrentWidget(m_scroll);
}

QWidget* EquipmentListPage::emptyText(const QString& text)
{
    auto* label = new PaintedLabel(text, textFont(15), &ThemePalette::textSecondary);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace kb::ui
