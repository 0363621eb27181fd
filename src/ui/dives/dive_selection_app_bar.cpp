/*
 * Builds the bar shown while dives are selected and turns its buttons into calls on the
 * DiveListNotifier. The bar keeps no copy of the selection: refresh() reads the count and the
 * merge check again whenever the notifier emits changed. Renumber and merge are coroutines whose
 * returned tasks the click handlers drop, so each catches its own exceptions, logs them and
 * reports them in the message bar. The bar can be destroyed while one of them is suspended, so
 * they test a QPointer before touching it again.
 */
#include "ui/dives/dive_selection_app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include "ui/components/app_icons.h"
#include "ui/components/theme_follower.h"
#include "ui/theme/app_theme.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/renumber_dialog.h"
#include "ui/shell/message_bar.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

// Rethrows the stored exception because its type can only be recovered in a catch clause. The
// pointer must not be null; both callers pass std::current_exception() from inside a catch block.
QString describeSelectionError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The button shows only an icon, so the tooltip text also serves as its accessible name.
QToolButton* barButton(const QString& tooltip, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    return button;
}

// Drawn at 44 px, twice the 22 px icon size of the bar's buttons, to stay sharp on dense screens.
// The strokes run from 12 to 32, which centres the cross on 22.
QIcon closeIcon(const QColor& colour)
{
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 3.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(12, 12), QPointF(32, 32));
    painter.drawLine(QPointF(32, 12), QPointF(12, 32));
    return QIcon(pixmap);
}

} // namespace

DiveSelectionAppBar::DiveSelectionAppBar(DiveListNotifier& notifier, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
{
    setObjectName(QStringLiteral("dive-selection-app-bar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);

    auto* cancel = barButton(QStringLiteral("Cancel selection"), QStringLiteral("dive-selection-cancel"), this);
    // The colour is baked into the pixmap, so the icon has to be drawn again when the theme
    // changes.
    followTheme(cancel, QStringLiteral("icon"),
                [cancel] { cancel->setIcon(closeIcon(toQColor(PaletteContext::palette(cancel).textPrimary))); });
    layout->addWidget(cancel);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("dive-selection-title"));
    QFont font = m_title->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    // The title takes all the spare width, which keeps the buttons added after it at the right
    // end.
    layout->addWidget(m_title, 1);

    auto* all = barButton(QStringLiteral("Select all"), QStringLiteral("dive-selection-select-all"), this);
    setThemedIcon(all, AppIcon::selectAll, &ThemePalette::textPrimary, 22);
    layout->addWidget(all);
    m_renumber =
        barButton(QStringLiteral("Renumber selected dives"), QStringLiteral("dive-selection-renumber"), this);
    setThemedIcon(m_renumber, AppIcon::numberedList, &ThemePalette::textPrimary, 22);
    layout->addWidget(m_renumber);
    m_merge = barButton(QStringLiteral("Merge selected dives"), QStringLiteral("dive-selection-merge"), this);
    setThemedIcon(m_merge, AppIcon::merge, &ThemePalette::textPrimary, 22);
    layout->addWidget(m_merge);

    connect(cancel, &QToolButton::clicked, this, [this] { m_notifier.exitSelectionMode(); });
    connect(all, &QToolButton::clicked, this, [this] { m_notifier.selectAll(); });
    // A QCoro task starts at once and runs on after its handle is dropped, so nobody awaits this
    // one and renumber() has to handle its own errors.
    connect(m_renumber, &QToolButton::clicked, this, [this] { renumber(); });
    connect(m_merge, &QToolButton::clicked, this, [this] { merge(); });
    connect(&m_notifier, &DiveListNotifier::changed, this, &DiveSelectionAppBar::refresh);
    // The signal reports only later changes; this call fills in the first count and button states.
    refresh();
}

QString DiveSelectionAppBar::mergeTooltip() const
{
    const analysis::MergeEligibility eligibility = m_notifier.mergeEligibility();
    if (eligibility.ok)
        return QStringLiteral("Merge selected dives");
    return eligibility.reason ? QString::fromStdString(*eligibility.reason) : QStringLiteral("Cannot merge");
}

// Renumber is disabled at a count of 0, but merge stays clickable when the check fails, so that a
// click can show the reason.
void DiveSelectionAppBar::refresh()
{
    m_title->setText(QString::number(m_notifier.selectedCount()) + QStringLiteral(" selected"));
    m_renumber->setEnabled(m_notifier.selectedCount() > 0);
    m_merge->setToolTip(mergeTooltip());
}

QCoro::Task<> DiveSelectionAppBar::renumber()
{
    QPointer<DiveSelectionAppBar> self(this);
    // The coroutine frame holds its own pointer to the notifier, because m_notifier is reached
    // through the bar, which may be gone once the dialog closes.
    QPointer<DiveListNotifier> notifier(&m_notifier);
    try {
        const std::optional<RenumberResult> result = co_await showRenumberDialog(this, m_notifier.selectedCount());
        // No result means the dialog was cancelled; a null notifier means there is no list left to
        // renumber.
        if (!result || !notifier)
            co_return;
        if (const auto* apply = std::get_if<RenumberApply>(&*result))
            co_await notifier->renumberSelected(apply->start);
        else
            co_await notifier->resetNumberingSelected();
    } catch (...) {
        const QString error = describeSelectionError(std::current_exception());
        util::debugLog("Renumber failed: " + error.toStdString() + "\n");
        // The log entry above is written in either case; only the message needs a living bar.
        if (self)
            MessageBar::show(this, QStringLiteral("Could not renumber: ") + error);
    }
}

QCoro::Task<> DiveSelectionAppBar::merge()
{
    QPointer<DiveSelectionAppBar> self(this);
    // Asked again on the click, since the button is not disabled for a selection that cannot be
    // merged.
    const analysis::MergeEligibility eligibility = m_notifier.mergeEligibility();
    if (!eligibility.ok) {
        MessageBar::show(this, mergeTooltip());
        co_return;
    }
    try {
        // The notifier is used through the bar only before this suspension, so unlike renumber()
        // no second pointer is kept.
        co_await m_notifier.mergeSelected();
    } catch (...) {
        const QString error = describeSelectionError(std::current_exception());
        util::debugLog("mergeSelected failed: " + error.toStdString() + "\n");
        if (self)
            MessageBar::show(this, QStringLiteral("Could not merge: ") + error);
    }
}

} // namespace kb::ui
