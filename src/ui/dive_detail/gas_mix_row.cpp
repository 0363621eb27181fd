/*
 * Shows one gas mix with a button that names the cylinder assigned to it. The list of cylinders
 * and the selected id are the row's only state; the button's face and the menu are derived from
 * them, the face after each change and the menu each time it opens. A choice in the menu goes out
 * through the handler and does not alter the row: the face follows once the owner calls
 * setSelectedId.
 */
#include "ui/dive_detail/gas_mix_row.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "analysis/gas/gas_naming.h"
#include "ui/components/focus_ring.h"
#include "ui/components/painted_label.h"
#include "ui/components/row_menu.h"
#include "ui/components/theme_follower.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

// `mix` is read only here, for the title, and is not kept; a different mix needs a new row.
GasMixRow::GasMixRow(int index, model::DiveGasMixPtr mix, std::int64_t activeSeconds,
                     std::vector<db::Cylinder> cylinders, std::optional<std::string> selectedId, OnSelect onSelect,
                     QWidget* parent)
    : QWidget(parent)
    , m_cylinders(std::move(cylinders))
    , m_selectedId(std::move(selectedId))
    , m_onSelect(std::move(onSelect))
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameLabel = new PaintedLabel(mixTitle(mix.get()), textFont(14), &ThemePalette::textPrimary, this);
    nameLabel->setObjectName(QStringLiteral("gas-mix-name"));
    texts->addWidget(nameLabel);
    QColor faint = toQColor(PaletteContext::palette(parent).textPrimary);
    faint.setAlphaF(0.5F);
    auto* activeLabel = new PaintedLabel(activeText(index, activeSeconds), textFont(12), faint, this);
    activeLabel->setObjectName(QStringLiteral("gas-mix-active"));
    texts->addWidget(activeLabel);
    line->addLayout(texts, 1);

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("gas-mix-pick"));
    m_button->setToolTip(QStringLiteral("Pick cylinder"));
    m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The style hides Qt's own menu arrow, because refreshFace writes a "▾" into the button's
    // text.
    setThemedStyleSheet(m_button, [](const ThemePalette& theme) {
        return QStringLiteral("QToolButton { color: %1; background: transparent; border: none; "
                              "padding: 6px 10px; font-size: 12px; } "
                              "QToolButton::menu-indicator { image: none; width: 0px; }")
            .arg(toQColor(theme.accentPrimary).name());
    });
    m_menu = new QMenu(m_button);
    m_menu->setObjectName(QStringLiteral("gas-mix-menu"));
    // The button opens the menu itself rather than as its own menu: so a
    // key lights the menu's first line, the menu stands inside the window,
    // and the keys come back to the button, ringed, after a choice or
    // Escape.
    connect(m_button, &QToolButton::clicked, this, &GasMixRow::openMenu);
    line->addWidget(m_button);
    refreshFace();
}

void GasMixRow::setCylinders(std::vector<db::Cylinder> cylinders)
{
    // The selected id is kept even if the new list lacks it: the face then shows "—", and the
    // label returns when a later list holds that cylinder again.
    m_cylinders = std::move(cylinders);
    refreshFace();
}

void GasMixRow::setSelectedId(const std::optional<std::string>& id)
{
    if (id == m_selectedId)
        return;
    // Setting the id from outside does not call the handler, so an owner may answer a choice with
    // this call without a loop.
    m_selectedId = id;
    refreshFace();
}

QString GasMixRow::choiceText() const { return cylinderText(current(m_cylinders, m_selectedId)); }

QMenu* GasMixRow::menu()
{
    // Rebuilding deletes the earlier entries, so actions taken from a previous call must not be
    // used any more.
    rebuildMenu();
    return m_menu;
}

QString GasMixRow::mixTitle(const model::DiveGasMix* mix)
{
    if (!mix)
        return {};
    // A loop dive lists its diluent beside its bailout gases; two trimixes
    // must not leave the diver guessing which one was in the loop.
    QString title = QString::fromStdString(analysis::gasMixName(mix->o2, mix->he));
    if (mix->dil)
        title += QStringLiteral(" · Diluent");
    return title;
}

QString GasMixRow::activeText(int index, std::int64_t activeSeconds)
{
    // Index 0 with 150 seconds gives "Mix 1 · ~2 min active"; anything under a minute gives 0.
    return QStringLiteral("Mix %1 · ~%2 min active").arg(index + 1).arg(activeSeconds / 60);
}

QString GasMixRow::cylinderText(const db::Cylinder* cylinder)
{
    if (!cylinder)
        return QStringLiteral("—");
    return QString::fromStdString(cylinder->label) + QStringLiteral(" (") + QString::fromStdString(cylinder->role) +
        QStringLiteral(")");
}

// The result points into `cylinders`, so it holds only until that vector is changed or destroyed.
// With duplicate ids the first one wins.
const db::Cylinder* GasMixRow::current(const std::vector<db::Cylinder>& cylinders,
                                       const std::optional<std::string>& id)
{
    if (!id)
        return nullptr;
    for (const db::Cylinder& c : cylinders) {
        if (c.id == *id)
            return &c;
    }
    return nullptr;
}

void GasMixRow::openMenu()
{
    rebuildMenu();
    const FocusRing* ring = FocusRing::current();
    // Opens at the button's lower left corner. The last argument is true when the focus ring is on
    // the button, which marks the opening as one by key.
    popupRowMenu(*m_menu, *m_button, m_button->mapToGlobal(QPoint(0, m_button->height())),
                 ring && ring->ringed() == m_button);
}

void GasMixRow::rebuildMenu()
{
    m_menu->clear();
    // Points into m_cylinders, as does the loop below, so comparing addresses marks at most one
    // entry.
    const db::Cylinder* chosen = current(m_cylinders, m_selectedId);
    auto addEntry = [this](const QString& text, const std::optional<std::string>& id, bool marked) {
        QAction* action = m_menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(marked);
        // The id is captured by value, so an entry stays valid if setCylinders replaces the list
        // while the menu is open.
        connect(action, &QAction::triggered, this, [this, id] {
            if (m_onSelect)
                runLogged("Pick cylinder", [&] { m_onSelect(id); });
        });
    };
    // Carries no id, so choosing it tells the handler that no cylinder is assigned.
    addEntry(QStringLiteral("—"), std::nullopt, false);
    for (const db::Cylinder& c : m_cylinders)
        addEntry(cylinderText(&c), c.id, &c == chosen);
}

void GasMixRow::refreshFace() { m_button->setText(choiceText() + QStringLiteral("  ▾")); }

} // namespace kb::ui
