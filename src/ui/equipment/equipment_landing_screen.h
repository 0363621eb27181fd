// The Equipment tab: one card per register with its number of live entries,
// each opening that register's list. The counts are read when the screen is
// made, on Refresh (or F5) and whenever a list opened from here closes.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

#include "ui/components/app_icons.h"
#include "ui/equipment/cylinder_screens.h"

namespace kb::db {
class DiveDao;
class EquipmentDao;
struct Dive;
}

namespace kb::ui {

class NavStack;
class PaintedLabel;

class EquipmentLandingScreen : public QWidget {
    Q_OBJECT
public:
    enum Card { computers = 0, cells, scrubbers, cylinders, cardCount };

    /// Opens a logged dive on its own page.
    using OpenDive = std::function<void(const db::Dive& dive)>;

    /// The list screens open on `navigator`; it and the data access objects
    /// must outlive the screen. Without `dives` the cells card opens nothing
    /// (a cell's history needs the dive log); `openDive` opens a dive tapped
    /// in a cell's millivolt chart.
    /// `openAnalyses` opens a cylinder's gas analyses from its detail page
    /// (no such row without it).
    EquipmentLandingScreen(db::EquipmentDao& dao, NavStack& navigator, db::DiveDao* dives = nullptr,
                           OpenDive openDive = {}, OpenCylinderAnalyses openAnalyses = {},
                           QWidget* parent = nullptr);

    /// In card order: dive computers, oxygen cells, scrubber packs, cylinders.
    [[nodiscard]] const std::array<std::int64_t, cardCount>& counts() const { return m_counts; }

    /// Reads the four counts again; a failure keeps the old ones.
    void refresh();
    /// Opens the list of a card (nothing for a list this build has not got).
    void open(Card card);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildCard(Card card, const QString& title, AppIcon icon, const QString& key);

    db::EquipmentDao& m_dao;
    NavStack& m_navigator;
    db::DiveDao* m_dives;
    OpenDive m_openDive;
    OpenCylinderAnalyses m_openAnalyses;
    std::array<std::int64_t, cardCount> m_counts{};
    std::array<PaintedLabel*, cardCount> m_countLabels{};
};

} // namespace kb::ui
