/*
 * Fills a flow layout with one button per mix and builds the whole row again whenever the options
 * or the selection change. A click leaves m_selected alone: choose() and pickOther() hand the
 * wanted value to m_onChanged, and the row shows it once setSelected() is called with it. The
 * dialog path is a coroutine that can go on after the click has returned, so it holds the picker
 * weakly.
 */
#include "ui/gas/desired_mix_picker.h"

#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroTask>

#include <algorithm>

#include "ui/components/component_style.h"
#include "ui/components/flow_layout.h"
#include "ui/gas/other_mix_dialog.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

// The colours are written into the style sheet here, so a chip shows a new selection or palette
// only by being made again. The button has no parent until the caller adds it to a layout.
QPushButton* chip(const QString& label, bool selected, const QString& key, bool compact, const ThemePalette& palette)
{
    auto* button = new QPushButton(label);
    button->setObjectName(key);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    // A click does not take the keyboard focus from a field being typed in; Tab still reaches the
    // chip.
    button->setFocusPolicy(Qt::TabFocus);
    // Compact chips use the smaller touch target and a tighter line.
    button->setFixedHeight(compact ? 28 : 32);
    const QColor accent = toQColor(palette.accentPrimary);
    const QColor border = selected ? accent : toQColor(palette.border);
    const QColor fill = selected ? QColor(accent.red(), accent.green(), accent.blue(), 46) : toQColor(palette.surfaceCard);
    button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(%1, %2, %3, %4); border: 1px solid %5;"
                                         " border-radius: 8px; color: %6; font-size: 13px; font-weight: %7;"
                                         " padding: 0px %8px; }")
                              .arg(fill.red())
                              .arg(fill.green())
                              .arg(fill.blue())
                              .arg(fill.alpha())
                              .arg(border.name(), toQColor(palette.textPrimary).name())
                              .arg(selected ? 600 : 400)
                              .arg(compact ? 10 : 12));
    return button;
}

} // namespace

DesiredMixPicker::DesiredMixPicker(std::vector<model::DesiredMix> options, std::optional<model::DesiredMix> selected,
                                   OnChanged onChanged, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_selected(selected)
    , m_onChanged(std::move(onChanged))
    , m_compact(compact)
{
    setObjectName(QStringLiteral("desired-mix-picker"));
    const int gap = compact ? 6 : 8;
    m_flow = new FlowLayout(gap, gap, this);
    m_flow->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

QString DesiredMixPicker::chipKey(const model::DesiredMix& mix)
{
    return QStringLiteral("desired-mix-%1-%2").arg(mix.o2).arg(mix.he);
}

std::vector<model::DesiredMix> DesiredMixPicker::chipMixes() const
{
    // Works on a copy, so an extra chip goes away as soon as another mix is selected: three
    // options and an unoffered selection give four chips, an offered selection gives three.
    std::vector<model::DesiredMix> mixes = m_options;
    // The current wanted mix is always visible, offered or not.
    if (m_selected && std::find(mixes.begin(), mixes.end(), *m_selected) == mixes.end())
        mixes.push_back(*m_selected);
    return mixes;
}

void DesiredMixPicker::setSelected(const std::optional<model::DesiredMix>& selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    rebuild();
}

// The selection stays as it is: if the new options no longer hold it, chipMixes() adds it as the
// extra chip.
void DesiredMixPicker::setOptions(std::vector<model::DesiredMix> options)
{
    if (options == m_options)
        return;
    m_options = std::move(options);
    rebuild();
}

void DesiredMixPicker::rebuild()
{
    while (QLayoutItem* item = m_flow->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setObjectName(QString());
            // rebuild() can run inside the clicked signal of one of these buttons, so deleting it
            // at once would destroy the sender. Until the event loop does so the old button is
            // hidden and nameless, and a search by key finds the new one.
            old->deleteLater();
        }
        delete item;
    }
    const ThemePalette palette = PaletteContext::palette(this);
    for (const model::DesiredMix& mix : chipMixes()) {
        QPushButton* button = chip(QString::fromStdString(mix.name()), m_selected == mix, chipKey(mix), m_compact,
                                   palette);
        // The mix is captured by value because the list looped over is gone after this loop.
        QObject::connect(button, &QPushButton::clicked, this, [this, mix] { choose(mix); });
        m_flow->addWidget(button);
        button->show(); // now, not from the event loop
    }
    QPushButton* other = chip(QStringLiteral("Other…"), false, QStringLiteral("desired-mix-other"), m_compact, palette);
    other->setCheckable(false);
    QObject::connect(other, &QPushButton::clicked, this, [this] { pickOther(); });
    m_flow->addWidget(other);
    other->show();
    updateGeometry();
}

void DesiredMixPicker::choose(const model::DesiredMix& mix)
{
    // The chip shows the owner's choice, not its own toggled state.
    rebuild();
    // Worked out before the callback runs and captured by value, so a setSelected() call from the
    // owner cannot change it.
    const std::optional<model::DesiredMix> next = m_selected == mix ? std::nullopt : std::optional(mix);
    invokeGuarded("Desired mix chip", [this, next] {
        if (m_onChanged)
            m_onChanged(next);
    });
}

void DesiredMixPicker::pickOther()
{
    // The pointer is a parameter and not a capture: parameters are copied into the coroutine,
    // while the lambda object is gone after this statement.
    [](QPointer<DesiredMixPicker> self) -> QCoro::Task<void> {
        try {
            auto dialog = showOtherMixDialog(self);
            const std::optional<model::DesiredMix> mix = co_await std::move(dialog);
            // The picker may have been destroyed or hidden while the dialog was open. The mix
            // bypasses choose(), so entering the selected mix again does not clear it.
            if (!mix || !self || !self->isVisible())
                co_return;
            if (self->m_onChanged)
                self->m_onChanged(mix);
        } catch (...) {
            util::logFailure("Other mix", std::current_exception());
        }
    }(QPointer<DesiredMixPicker>(this));
}

} // namespace kb::ui
