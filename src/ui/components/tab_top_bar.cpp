/*
 * Draws and wires the bar over a tabbed screen. Tab widths and label painting rest on the same
 * font helper, so what is measured is what is drawn, and header widgets that replace labels are
 * placed again whenever the tab rectangles move. Tabs and the Home button look the palette up
 * while painting, so a theme event only has to repaint them. The bar itself paints a stored
 * colour, which the fade moves towards the new theme's background. A Home click runs the callback
 * first and emits the signal second.
 */
#include "ui/components/tab_top_bar.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

#include "ui/brand/keelbright_logo.h"
#include "ui/components/component_style.h"
#include "ui/components/divider_line.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {
constexpr int kHomeSize = 44;
constexpr int kLogoHeight = 24;
constexpr double kInkRadius = 24;
constexpr int kEdgeGap = 8;
constexpr int kRuleHeight = 28;
constexpr int kTabLabelInset = 4;
constexpr int kIndicatorHeight = 2;
constexpr double kTabPointSize = 13;
constexpr int kTabWeight = 500;
constexpr int kFadeMs = 200;
constexpr double kTabHoverOpacity = 0.08;
constexpr double kTabPressedOpacity = 0.14;

QFont tabFont() { return textFont(kTabPointSize, kTabWeight); }
} // namespace

TopTabBar::TopTabBar(QWidget* parent)
    : QTabBar(parent)
{
    setDrawBase(false);
    setExpanding(true);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideRight);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A tab gets the larger of its label's width and an equal share of the bar. With 4 tabs in 600 px
// the share is 150: a label 100.2 px wide needs 101 + 8 = 109 and gets 150, while one of 170.2 px
// needs 179 and keeps it. An empty bar has no share, which also avoids dividing by zero.
QSize TopTabBar::tabSizeHint(int index) const
{
    const QFontMetricsF fm(tabFont(), this);
    const int natural = static_cast<int>(std::ceil(fm.horizontalAdvance(tabText(index)))) + 2 * kTabLabelInset;
    const int share = count() > 0 ? width() / count() : natural;
    return {std::max(natural, share), TabTopBar::kHeight};
}

// The floor is the same for every tab: room for two letters and the ellipsis, so a squeezed label
// can still be elided to something readable.
QSize TopTabBar::minimumTabSizeHint(int index) const
{
    const QFontMetricsF fm(tabFont(), this);
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(QStringLiteral("Ab…")))) + 2 * kTabLabelInset,
            TabTopBar::kHeight};
    Q_UNUSED(index);
}

// Paints the tabs without calling the base class, so nothing of the native tab style shows. A tab
// with a live header gets only its underline here, as the header widget paints itself on top.
void TopTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    const QFont font = tabFont();
    const QFontMetricsF fm(font, this);
    painter.setFont(font);
    for (int i = 0; i < count(); ++i) {
        const QRect r = tabRect(i);
        const bool selected = i == currentIndex();
        const QColor colour = toQColor(selected ? palette.accentPrimary : palette.textMuted);
        if (tabHeader(i)) {
            // QRect::bottom() is the last row inside the rectangle, hence the + 1: a 56 px tab
            // starting at 0 has bottom 55, and the underline fills rows 54 and 55.
            if (selected)
                painter.fillRect(QRect(r.left(), r.bottom() - kIndicatorHeight + 1, r.width(), kIndicatorHeight),
                                 colour);
            continue;
        }
        const QRectF text = QRectF(r).adjusted(kTabLabelInset, 0, -kTabLabelInset, 0);
        const QString shown = fm.elidedText(tabText(i), Qt::ElideRight, text.width());
        painter.setPen(colour);
        const double x = text.left() + (text.width() - fm.horizontalAdvance(shown)) / 2;
        // Centres ascent plus descent in the tab, then steps down to the baseline that drawText
        // expects. With ascent 12 and descent 4 in 56 px that is 20 + 12 = 32.
        const double baseline = r.top() + (r.height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
        painter.drawText(QPointF(x, baseline), shown);
        if (selected)
            painter.fillRect(QRect(r.left(), r.bottom() - kIndicatorHeight + 1, r.width(), kIndicatorHeight), colour);
    }
}

// A null header brings the text label back. An index outside the tabs returns before the header is
// reparented, so the caller still owns it.
void TopTabBar::setTabHeader(int index, QWidget* header)
{
    if (index < 0 || index >= count())
        return;
    // The list grows only as far as needed: a first header on tab 2 makes three entries, the first
    // two null.
    while (m_headers.size() <= index)
        m_headers.append(nullptr);
    if (QWidget* old = m_headers[index])
        old->deleteLater();
    m_headers[index] = header;
    if (header) {
        header->setParent(this);
        header->setAttribute(Qt::WA_TransparentForMouseEvents);
        // setParent() hides a widget even if it was visible before, so it has to be shown again.
        header->show();
    }
    placeHeaders();
    update();
}

QWidget* TopTabBar::tabHeader(int index) const
{
    // The list may be shorter than the tab count, so the index is checked against the list. The
    // QPointer also turns a header destroyed elsewhere into null, and the tab goes back to its
    // text.
    return index >= 0 && index < m_headers.size() ? m_headers[index].data() : nullptr;
}

void TopTabBar::placeHeaders()
{
    // Bounded by both counts, since there may be fewer headers than tabs or, once tabs are
    // removed, more.
    for (int i = 0; i < m_headers.size() && i < count(); ++i)
        if (QWidget* header = m_headers[i])
            header->setGeometry(tabRect(i).adjusted(kTabLabelInset, 0, -kTabLabelInset, -kIndicatorHeight));
}

void TopTabBar::resizeEvent(QResizeEvent* event)
{
    // The base class lays the tabs out first; placing the headers before that would use the old
    // rectangles.
    QTabBar::resizeEvent(event);
    placeHeaders();
}

void TopTabBar::tabLayoutChange()
{
    QTabBar::tabLayoutChange();
    placeHeaders();
}

void TopTabBar::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QTabBar::changeEvent(event);
}

TabTopBarHomeButton::TabTopBarHomeButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("tab-top-bar-home"));
    setToolTip(QStringLiteral("Home"));
    setAccessibleName(QStringLiteral("Home"));
    setFixedSize(kHomeSize, kHomeSize);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize TabTopBarHomeButton::sizeHint() const { return {kHomeSize, kHomeSize}; }

void TabTopBarHomeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    if (isDown() || underMouse()) { // the keyboard's mark is the ring alone
        QColor ink = toQColor(palette.textPrimary);
        ink.setAlphaF(static_cast<float>(isDown() ? kTabPressedOpacity : kTabHoverOpacity));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        const QPointF c = QRectF(rect()).center();
        // The radius is held to half the button: at 44 px wide the result is min(24, 22) = 22, so
        // the circle is not cut off at the edges.
        const double r = std::min(kInkRadius, width() / 2.0);
        painter.drawEllipse(c, r, r);
    }
    // The mark is drawn here rather than as a child logo, so the button's
    // own "Home" is its only accessible text.
    const double logoWidth = kLogoHeight * KeelbrightLogo::aspectRatio(KeelbrightMark::icon);
    const QRectF box((width() - logoWidth) / 2, (height() - kLogoHeight) / 2.0, logoWidth, kLogoHeight);
    KeelbrightLogo::paintMark(painter, box, KeelbrightMark::icon, palette);
}

void TabTopBarHomeButton::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
    update();
}

void TabTopBarHomeButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void TabTopBarHomeButton::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QAbstractButton::changeEvent(event);
}

TabTopBar::TabTopBar(const QStringList& tabs, std::function<void()> onHome, QWidget* parent)
    : QWidget(parent)
    , m_onHome(std::move(onHome))
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(kEdgeGap);
    m_home = new TabTopBarHomeButton(this);
    row->addWidget(m_home, 0, Qt::AlignVCenter);
    row->addSpacing(kEdgeGap);
    auto* rule = new DividerLine(Qt::Vertical, &ThemePalette::surfaceRaised, 1, kRuleHeight, this);
    rule->setObjectName(QStringLiteral("tab-top-bar-rule"));
    row->addWidget(rule, 0, Qt::AlignVCenter);
    m_tabs = new TopTabBar(this);
    m_tabs->setObjectName(QStringLiteral("tab-top-bar-tabs"));
    for (const QString& tab : tabs)
        m_tabs->addTab(tab);
    row->addWidget(m_tabs, 1);

    // The callback may delete this bar. It is therefore run from a local copy, and the signal is
    // sent only if the bar still exists afterwards.
    connect(m_home, &QAbstractButton::clicked, this, [this] {
        const QPointer<TabTopBar> self(this);
        const auto onHome = m_onHome;
        invokeGuarded("Home", onHome);
        if (self)
            Q_EMIT homeClicked();
    });

    m_shownBackground = ColorRef(&ThemePalette::surfaceBg).resolve(this);
    m_fade.setDuration(kFadeMs);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shownBackground = v.value<QColor>();
        update();
    });
}

QSize TabTopBar::sizeHint() const { return {QWidget::sizeHint().width(), kHeight}; }

// Fades from the colour on screen, not from the old theme's colour, so a switch back in mid-fade
// turns round without a jump. Nothing happens when the target is already shown and no fade runs. A
// hidden bar takes the new colour at once.
void TabTopBar::followTheme()
{
    const QColor target = ColorRef(&ThemePalette::surfaceBg).resolve(this);
    if (target == m_shownBackground && m_fade.state() != QAbstractAnimation::Running)
        return;
    if (!isVisible()) {
        m_fade.stop();
        m_shownBackground = target;
        update();
        return;
    }
    m_fade.stop();
    m_fade.setStartValue(m_shownBackground);
    m_fade.setEndValue(target);
    m_fade.start();
}

void TabTopBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_shownBackground);
}

void TabTopBar::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        followTheme();
    QWidget::changeEvent(event);
}

void TabTopBar::showEvent(QShowEvent* event)
{
    // Reparenting into a themed window changes the palette without an
    // animation worth showing.
    m_fade.stop();
    m_shownBackground = ColorRef(&ThemePalette::surfaceBg).resolve(this);
    QWidget::showEvent(event);
}

} // namespace kb::ui
