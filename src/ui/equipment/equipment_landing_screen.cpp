/*
 * The start page for equipment: four cards, each showing how many records of its kind are stored
 * and opening the matching list. buildCard makes a card and files its count label, refresh reads
 * the four counts and writes them into those labels, and open pushes the list page onto the
 * navigation stack. The counts are read when the page is built, on F5 or the refresh button, and
 * whenever a list opened from here is destroyed.
 */
#include "ui/equipment/equipment_landing_screen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/db/dao/equipment_dao.h"
#include "ui/components/app_card.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/icon_view.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/components/theme_follower.h"
#include "ui/equipment/cell_screens.h"
#include "ui/equipment/cylinder_screens.h"
#include "ui/equipment/dive_computer_screens.h"
#include "ui/equipment/scrubber_screens.h"
#include "ui/shell/nav_stack.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {
namespace {

/// A card whose whole surface opens its list.
class TappableCard : public AppCard {
public:
    // With an empty onTap this class adds neither the hand cursor nor keyboard focus, and the card
    // only displays. With a handler, the strong focus policy lets Tab and clicks focus the card,
    // which keyPressEvent depends on.
    TappableCard(QWidget* child, std::function<void()> onTap, QWidget* parent)
        : AppCard(child, false, 14, parent)
        , m_onTap(std::move(onTap))
    {
        if (m_onTap) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The widget where the button went down keeps receiving the mouse until the release, hence
        // the position test: dragging off the card before letting go opens nothing.
        if (m_onTap && rect().contains(event->position().toPoint()))
            m_onTap();
        AppCard::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return is the main key and Enter the one on the keypad. A key that opens the list stops
        // here; the rest go to the base class.
        if (m_onTap &&
            (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space))
            m_onTap();
        else
            AppCard::keyPressEvent(event);
    }

private:
    // Tested before each call, since calling an empty std::function throws.
    std::function<void()> m_onTap;
};

} // namespace

// dao and navigator are kept by reference and must outlive this page. dives may be null. The two
// callbacks are stored only to be handed to the lists opened later.
EquipmentLandingScreen::EquipmentLandingScreen(db::EquipmentDao& dao, NavStack& navigator, db::DiveDao* dives,
                                               OpenDive openDive, OpenCylinderAnalyses openAnalyses,
                                               QWidget* parent)
    : QWidget(parent)
    , m_dao(dao)
    , m_navigator(navigator)
    , m_dives(dives)
    , m_openDive(std::move(openDive))
    , m_openAnalyses(std::move(openAnalyses))
{
    setObjectName(QStringLiteral("equipment-landing"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("equipment-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The object names confine the transparent background to the scroll area and its content
    // widget, so the rule does not reach the cards inside. Renaming either widget means changing
    // this text too.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#equipment-scroll, QWidget#equipment-cards "
                                         "{ background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("equipment-cards"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* refreshButton = new QToolButton(content);
    refreshButton->setObjectName(QStringLiteral("equipment-refresh"));
    refreshButton->setToolTip(QStringLiteral("Refresh (F5)"));
    refreshButton->setAutoRaise(true);
    setThemedIcon(refreshButton, AppIcon::refresh, &ThemePalette::textSecondary, 20);
    connect(refreshButton, &QToolButton::clicked, this, &EquipmentLandingScreen::refresh);
    top->addWidget(refreshButton);
    column->addLayout(top);

    column->addWidget(
        buildCard(computers, QStringLiteral("Dive Computers"), AppIcon::bluetooth, QStringLiteral("computers")));
    column->addWidget(buildCard(cells, QStringLiteral("O2 Cells"), AppIcon::flask, QStringLiteral("cells")));
    column->addWidget(buildCard(scrubbers, QStringLiteral("Scrubbers"), AppIcon::replay, QStringLiteral("scrubbers")));
    column->addWidget(buildCard(cylinders, QStringLiteral("Cylinders"), AppIcon::gasTank, QStringLiteral("cylinders")));
    column->addStretch(1);
    scroll->setWidget(content);

    // Has to follow the buildCard calls, because it writes into the labels they create.
    refresh();
}

// The key ends the object names: "cells" gives equipment-count-cells and equipment-card-cells. The
// count reads 0 until refresh sets it.
QWidget* EquipmentLandingScreen::buildCard(Card card, const QString& title, AppIcon icon, const QString& key)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(14);
    layout->addWidget(new IconView(icon, &ThemePalette::accentPrimary, 26, row));
    auto* name = new PaintedLabel(title, textFont(16, 500), &ThemePalette::textPrimary, row);
    layout->addWidget(name, 1);
    auto* count = new PaintedLabel(QStringLiteral("0"), textFont(24, 600), &ThemePalette::textPrimary, row);
    count->setObjectName(QStringLiteral("equipment-count-") + key);
    layout->addWidget(count);
    // Filed under the card's enum value, the index by which refresh finds it.
    m_countLabels[card] = count;
    // Matches the test in open: the cells list needs the dive DAO, so without it the card gets an
    // empty handler, though its count is still shown.
    const bool available = card != cells || m_dives != nullptr;
    auto* surface =
        new TappableCard(row, available ? std::function<void()>([this, card] { open(card); }) : nullptr, nullptr);
    surface->setObjectName(QStringLiteral("equipment-card-") + key);
    return surface;
}

void EquipmentLandingScreen::refresh()
{
    util::runLogged("refresh", [this] {
        // The order must follow the values of Card, because the loop below pairs count i with
        // label i. All four lists are read before anything changes, so if one read throws, the
        // counts and labels stay as they were.
        const std::array<std::int64_t, cardCount> counts{
            static_cast<std::int64_t>(m_dao.listDiveComputers().size()),
            static_cast<std::int64_t>(m_dao.listCells().size()),
            static_cast<std::int64_t>(m_dao.listScrubberSessions().size()),
            static_cast<std::int64_t>(m_dao.listCylinders().size()),
        };
        m_counts = counts;
        for (int i = 0; i < cardCount; ++i)
            m_countLabels[i]->setText(QString::number(m_counts[i]));
    });
}

// Builds a new list page on each call. The callbacks are copied into it and not moved, because the
// same card can be opened again.
void EquipmentLandingScreen::open(Card card)
{
    QWidget* page = nullptr;
    if (card == cylinders)
        page = new CylindersListScreen(m_dao, m_navigator, m_openAnalyses);
    else if (card == computers)
        page = new DiveComputersListScreen(m_dao, m_navigator);
    else if (card == cells && m_dives)
        page = new CellsListScreen(m_dao, *m_dives, m_navigator, m_openDive);
    else if (card == scrubbers)
        page = new ScrubberSessionsListScreen(m_dao, m_navigator);
    // page is still null for the cells card when there is no dive DAO, and nothing is pushed then.
    if (!page)
        return;
    // Closing a list always refreshes every count, changed or not.
    connect(page, &QObject::destroyed, this, &EquipmentLandingScreen::refresh);
    m_navigator.push(page);
}

void EquipmentLandingScreen::keyPressEvent(QKeyEvent* event)
{
    // F5 does what the refresh button does and is consumed here; other keys get QWidget's default
    // handling.
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kb::ui
