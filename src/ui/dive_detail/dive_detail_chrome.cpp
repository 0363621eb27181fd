/*
 * Draws and runs the frame around a dive's tabs: app bar, tab bar, their icons, and the dialogs
 * and message bar about unsaved edits. The two bars keep little state of their own, a dirty flag
 * in one, the current tab and label mode in the other, and repaint from it in tint() and
 * restyle(). Icon colours are fixed into pixmaps, so both bars repaint when the palette or the
 * parent changes. Clicks leave the app bar as request signals, while the tab bar switches itself
 * and then reports the new tab.
 */
#include "ui/dive_detail/dive_detail_chrome.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/components/app_icons.h"
#include "ui/components/choice_dialog.h"
#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/dive_detail/media_icons.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"

namespace kb::ui {
namespace {

constexpr int kBarIconSize = 22;

// Shapes are laid out on a 24 × 24 grid and scaled to `size`, on a pixmap with two device pixels
// per unit. At size 22 the pixmap is 44 × 44 pixels and grid point 24 lands on 22. An icon without
// a case here comes back fully transparent.
QPixmap drawn(DetailIcon icon, const QColor& colour, int size)
{
    const qreal dpr = 2.0;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, and the Clear mode used below needs an alpha channel to
    // cut holes into.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case DetailIcon::information: { // a thermometer
        QPainterPath stem;
        stem.addRoundedRect(QRectF(9.5, 2.5, 5, 13), 2.5, 2.5);
        p.drawPath(stem);
        // The brush is set only after the stem is stroked, so the tube stays hollow and the bulb
        // is solid. The line down to 16 ends inside the bulb, whose top is at 17.5 − 4 = 13.5.
        p.setBrush(colour);
        p.drawEllipse(QPointF(12, 17.5), 4, 4);
        p.drawLine(QPointF(12, 8), QPointF(12, 16));
        break;
    }
    case DetailIcon::save:
    case DetailIcon::saveFilled: { // a diskette
        QPainterPath body;
        body.moveTo(4, 4);
        body.lineTo(16.5, 4);
        body.lineTo(20, 7.5);
        body.lineTo(20, 20);
        body.lineTo(4, 20);
        body.closeSubpath();
        if (icon == DetailIcon::saveFilled) {
            p.setBrush(colour);
            p.drawPath(body);
            // Clear erases to transparency whatever the brush colour, so the two shapes become
            // holes that show the bar behind the icon. The brush must still be a solid one, or
            // nothing inside the shapes is erased.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawRect(QRectF(7, 5.5, 8, 4));
            p.drawEllipse(QPointF(12, 15), 2.5, 2.5);
        } else {
            p.drawPath(body);
            p.drawRect(QRectF(7.5, 4, 8, 4.5));
            p.drawEllipse(QPointF(12, 15), 2.5, 2.5);
        }
        break;
    }
    case DetailIcon::expandMore:
        p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
        break;
    case DetailIcon::expandLess:
        p.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(12, 9), QPointF(18, 15)}));
        break;
    case DetailIcon::place: { // a map pin
        QPainterPath pin;
        pin.moveTo(12, 22);
        pin.cubicTo(12, 22, 5, 14, 5, 9);
        // The circle has its centre at (12, 9) and radius 7. The arc starts at 180°, which is (5,
        // 9) where the first curve ended, and the negative sweep runs clockwise over the top to
        // (19, 9), where the last curve takes over.
        pin.arcTo(QRectF(5, 2, 14, 14), 180, -180);
        pin.cubicTo(19, 14, 12, 22, 12, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(pin);
        // The solid brush is still set, so this ellipse punches a hole in the pin's head. With no
        // pen, its radius is exactly 2.6.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawEllipse(QPointF(12, 9), 2.6, 2.6);
        break;
    }
    default:
        break;
    }
    return pixmap;
}

QString barIconStyle() { return QStringLiteral("QToolButton { border: none; background: transparent; padding: 4px; }"); }

} // namespace

// Three icons come from the existing icon sets; the others go to drawn(), which has a case for
// each of them.
QIcon detailIcon(DetailIcon icon, const QColor& colour, int size)
{
    switch (icon) {
    case DetailIcon::details:
        return mediaQIcon(MediaIcon::info, colour, size);
    case DetailIcon::media:
        return mediaQIcon(MediaIcon::photoLibrary, colour, size);
    case DetailIcon::equipment:
        return QIcon(tintedIcon(AppIcon::scubaDiver, colour, size, 2.0));
    default:
        return QIcon(drawn(icon, colour, size));
    }
}

std::int64_t diveNumberOf(const db::Dive& dive, std::optional<std::int64_t> sequenceNumber)
{
    // A sequence number that is present wins whatever its value, 0 included.
    return sequenceNumber.value_or(dive.dcDiveNumber);
}

QString diveSubtitle(const db::Dive& dive, const std::optional<model::DiveAnnotation>& annotation)
{
    const QString date = formatDateTime(dive.startTime);
    if (annotation && annotation->siteName && !annotation->siteName->empty())
        return QString::fromStdString(*annotation->siteName) + QStringLiteral(" · ") + date;
    return date;
}

DiveDetailAppBar::DiveDetailAppBar(const QString& objectPrefix, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(objectPrefix + QStringLiteral("-app-bar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    // Each call appends to the layout at once, so the order of the calls is the order on screen:
    // back, the titles, then previous, next and save.
    auto button = [this, layout, &objectPrefix](const char* suffix, const QString& tooltip) {
        auto* b = new QToolButton(this);
        b->setObjectName(objectPrefix + QLatin1Char('-') + QLatin1String(suffix));
        b->setToolTip(tooltip);
        // The buttons carry only an icon, so the tooltip text doubles as the name a screen reader
        // speaks.
        b->setAccessibleName(tooltip);
        b->setAutoRaise(true);
        b->setIconSize(QSize(kBarIconSize, kBarIconSize));
        b->setStyleSheet(barIconStyle());
        layout->addWidget(b);
        return b;
    };
    m_back = button("back", QStringLiteral("Back"));
    connect(m_back, &QToolButton::clicked, this, &DiveDetailAppBar::backRequested);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->setContentsMargins(4, 0, 0, 0);
    QFont titleFont = textFont(20, 600, -0.3);
    m_title = new PaintedLabel(QString(), titleFont, &ThemePalette::textPrimary, this);
    m_title->setObjectName(objectPrefix + QStringLiteral("-title"));
    m_subtitle = new PaintedLabel(QString(), textFont(11), &ThemePalette::textSecondary, this);
    m_subtitle->setObjectName(objectPrefix + QStringLiteral("-subtitle"));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    // The stretch gives the titles all spare width, which pushes the remaining buttons to the
    // right edge.
    layout->addLayout(titles, 1);

    m_prev = button("prev", QStringLiteral("Previous dive"));
    m_next = button("next", QStringLiteral("Next dive"));
    m_save = button("save", QStringLiteral("Save"));
    connect(m_prev, &QToolButton::clicked, this, &DiveDetailAppBar::previousRequested);
    connect(m_next, &QToolButton::clicked, this, &DiveDetailAppBar::nextRequested);
    connect(m_save, &QToolButton::clicked, this, &DiveDetailAppBar::saveRequested);
    // Besides disabling Save, this gives the buttons their first icons through tint(). It must
    // stay last, because tint() uses all four button pointers.
    setDirty(false);
}

void DiveDetailAppBar::setTitle(const QString& title, const QString& subtitle)
{
    m_title->setText(title);
    m_subtitle->setText(subtitle);
}

void DiveDetailAppBar::setNavigation(bool previous, bool next)
{
    m_prev->setEnabled(previous);
    m_next->setEnabled(next);
}

void DiveDetailAppBar::setDirty(bool dirty)
{
    // Stored before tint(), which picks the save icon from it.
    m_dirty = dirty;
    const QString tip = dirty ? QStringLiteral("Save (unsaved changes)") : QStringLiteral("Save");
    m_save->setToolTip(tip);
    m_save->setAccessibleName(tip);
    m_save->setEnabled(dirty);
    tint();
}

QString DiveDetailAppBar::title() const { return m_title->text(); }
QString DiveDetailAppBar::subtitle() const { return m_subtitle->text(); }

void DiveDetailAppBar::changeEvent(QEvent* event)
{
    // The icons hold their colours as pixels and do not follow a new palette by themselves, so
    // they are made again here.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        tint();
}

void DiveDetailAppBar::tint()
{
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor text = toQColor(palette.textPrimary);
    // The disabled look is the text colour at 38 % opacity, supplied as its own pixmap. Without
    // one, Qt would derive a greyed version from the normal icon.
    QColor disabled = text;
    disabled.setAlphaF(0.38);
    auto set = [&](QToolButton* b, const QPixmap& on, const QPixmap& off) {
        QIcon icon;
        icon.addPixmap(on, QIcon::Normal);
        icon.addPixmap(off, QIcon::Disabled);
        b->setIcon(icon);
    };
    set(m_back, tintedIcon(AppIcon::chevronLeft, text, kBarIconSize, 2.0),
        tintedIcon(AppIcon::chevronLeft, disabled, kBarIconSize, 2.0));
    set(m_prev, tintedIcon(AppIcon::chevronLeft, text, kBarIconSize, 2.0),
        tintedIcon(AppIcon::chevronLeft, disabled, kBarIconSize, 2.0));
    set(m_next, tintedIcon(AppIcon::chevronRight, text, kBarIconSize, 2.0),
        tintedIcon(AppIcon::chevronRight, disabled, kBarIconSize, 2.0));
    // One pixmap is enough here, since setDirty() enables the button whenever the flag is set and
    // the disabled form is not seen.
    if (m_dirty)
        m_save->setIcon(detailIcon(DetailIcon::saveFilled, toQColor(palette.accentPrimary), kBarIconSize));
    else
        set(m_save, drawn(DetailIcon::save, text, kBarIconSize), drawn(DetailIcon::save, disabled, kBarIconSize));
}

DiveDetailTabBar::DiveDetailTabBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("detail-tab-bar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A position in this table is cast to DetailTab on a click and also picks the icon in
    // restyle(). The table, that icon list and the enum must keep the same order.
    const struct {
        const char* key;
        const char* label;
    } tabs[] = {{"details", "Details"}, {"information", "Information"}, {"media", "Media"}, {"equipment", "Equipment"}};
    // One exclusive group, as every sub-tab bar: one Tab stop, on the tab
    // shown, and Left and Right switch tabs.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < kDetailTabCount; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("detail-tab-") + QLatin1String(tabs[i].key));
        b->setText(QString::fromLatin1(tabs[i].label));
        b->setToolTip(b->text());
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setIconSize(QSize(20, 20));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The labels depend on the bar's width, so they must not set it.
        b->setMinimumSize(1, 44);
        // A click takes the same path as a call from outside. The setChecked() in restyle() does
        // not emit clicked, so it cannot lead back here.
        connect(b, &QToolButton::clicked, this, [this, i] { setCurrent(static_cast<DetailTab>(i)); });
        group->addButton(b);
        layout->addWidget(b);
        m_buttons.push_back(b);
    }
    // Checks and colours the initial tab. It indexes every button, so it has to follow the loop.
    restyle();
}

// A value beyond the buttons throws std::out_of_range.
QToolButton* DiveDetailTabBar::button(DetailTab tab) const { return m_buttons.at(static_cast<std::size_t>(tab)); }

// Updates the state and the look before emitting, so a slot that asks current() gets the new tab.
// Choosing the tab already shown restyles but emits nothing.
void DiveDetailTabBar::setCurrent(DetailTab tab)
{
    const bool changed = tab != m_current;
    m_current = tab;
    restyle();
    if (changed)
        Q_EMIT currentChanged(tab);
}

void DiveDetailTabBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool labels = width() >= kLabelMinWidth;
    // Restyles only when the width crosses the limit: going from 480 to 479 drops the labels,
    // going from 479 to 400 does nothing.
    if (labels != m_labels) {
        m_labels = labels;
        restyle();
    }
}

void DiveDetailTabBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        restyle();
}

// Applies the whole look from m_current, m_labels and the palette, so callers change the state
// first and then call this. It can be repeated freely, as it emits no signal of the bar.
void DiveDetailTabBar::restyle()
{
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor accent = toQColor(palette.accentPrimary);
    const QColor muted = toQColor(palette.textSecondary);
    const DetailIcon icons[] = {DetailIcon::details, DetailIcon::information, DetailIcon::media,
                                DetailIcon::equipment};
    for (int i = 0; i < kDetailTabCount; ++i) {
        QToolButton* b = m_buttons[static_cast<std::size_t>(i)];
        const bool on = static_cast<int>(m_current) == i;
        const QColor colour = on ? accent : muted;
        if (on)
            b->setChecked(true); // the group unchecks the others
        b->setIcon(detailIcon(icons[i], colour, 20));
        b->setToolButtonStyle(m_labels ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        // Tabs that are not current keep a transparent border of the same 2 px, so their content
        // does not shift when the selection moves.
        const QString sheet = QStringLiteral("QToolButton { border: none; border-bottom: 2px solid %1; color: %2;"
                                             " background: transparent; padding: 6px; font-weight: %3; }")
                                  .arg(on ? accent.name() : QStringLiteral("transparent"), colour.name(),
                                       on ? QStringLiteral("600") : QStringLiteral("400"));
        // Qt polishes a widget again when a sheet is set, so an unchanged one is skipped.
        if (sheet != b->styleSheet())
            b->setStyleSheet(sheet);
    }
}

QString dirtyPagesTitle(int count)
{
    // One dirty dive gets the short title without a number; three give "Unsaved changes on 3
    // dives".
    if (count == 1)
        return QStringLiteral("Unsaved changes");
    return QStringLiteral("Unsaved changes on %1 dives").arg(count);
}

QString dirtyPagesText(const QStringList& labels)
{
    // Labels "#12" and "#15" give "You have unsaved annotation edits on #12, #15. Save them before
    // leaving?"
    return QStringLiteral("You have unsaved annotation edits on ") + labels.join(QStringLiteral(", ")) +
        QStringLiteral(". Save them before leaving?");
}

LeaveAnswer askLeaveWithDirtyPages(QWidget* parent, const QStringList& labels)
{
    const int answer = askChoice(parent, QStringLiteral("leave-dialog"), dirtyPagesTitle(static_cast<int>(labels.size())),
                           dirtyPagesText(labels),
                           {{QStringLiteral("Stay"), QStringLiteral("leave-stay")},
                            {QStringLiteral("Discard"), QStringLiteral("leave-discard")},
                            {QStringLiteral("Save"), QStringLiteral("leave-save")}},
                           2);
    // The answer is the position in the list above, so reordering the choices means changing these
    // numbers. Anything but 1 or 2 counts as staying, and no edit is lost by closing the dialog.
    return answer == 1 ? LeaveAnswer::discard : answer == 2 ? LeaveAnswer::save : LeaveAnswer::stay;
}

bool askDiscardEdits(QWidget* parent)
{
    // Only position 1, "Discard", returns true. The dialog has the same object name as the pager's
    // question, so a lookup by that name finds either.
    return askChoice(parent, QStringLiteral("leave-dialog"), QStringLiteral("Unsaved changes"),
               QStringLiteral("You have unsaved annotation edits. Discard them and leave?"),
               {{QStringLiteral("Stay"), QStringLiteral("leave-stay")},
                {QStringLiteral("Discard"), QStringLiteral("leave-discard")}},
               -1) == 1;
}

// Pending edits are checked only when the holder signals a change, so call this while the holder
// is dirty. A bar shown over a clean holder would wait for the next change.
MessageBar* showPendingEditsBar(QWidget* host, DiveAnnotationsNotifier& holder, const QString& text,
                                const QString& actionText, std::function<void()> action)
{
    MessageBar* bar = MessageBar::show(host, text, 0, actionText, std::move(action));
    if (!bar)
        return nullptr;
    // The bar is the context: once it has gone, so have these.
    DiveAnnotationsNotifier* watched = &holder;
    QObject::connect(watched, &DiveAnnotationsNotifier::changed, bar, [bar, watched] {
        // The signal also comes for further edits, and the bar stays through those.
        if (!watched->isDirty())
            bar->dismiss();
    });
    // By the time destroyed is emitted the holder's own part is already gone, so this handler must
    // touch the bar alone and not ask isDirty().
    QObject::connect(watched, &QObject::destroyed, bar, [bar] { bar->dismiss(); });
    return bar;
}

} // namespace kb::ui
