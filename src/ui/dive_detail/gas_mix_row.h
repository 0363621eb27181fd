// One gas mix of a dive: its name, its position and how long it was
// breathed, and a menu of the registered cylinders to say which one held it.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/db/rows/cylinder_row.h"
#include "data/models/dive.h"

class QMenu;
class QToolButton;

namespace kb::ui {

class PaintedLabel;

class GasMixRow : public QWidget {
    Q_OBJECT

public:
    using OnSelect = std::function<void(const std::optional<std::string>&)>;

    GasMixRow(int index, model::DiveGasMixPtr mix, std::int64_t activeSeconds, std::vector<db::Cylinder> cylinders,
              std::optional<std::string> selectedId, OnSelect onSelect, QWidget* parent = nullptr);

    void setCylinders(std::vector<db::Cylinder> cylinders);
    void setSelectedId(const std::optional<std::string>& id);

    /// The text of the button's face.
    [[nodiscard]] QString choiceText() const;
    /// The menu as it opens now: "—" first, then one entry per cylinder,
    /// the current one checked.
    [[nodiscard]] QMenu* menu();
    [[nodiscard]] QToolButton* button() const { return m_button; }

    /// The mix's name, "Tx10/70", with " · Diluent" after a diluent.
    [[nodiscard]] static QString mixTitle(const model::DiveGasMix* mix);
    /// "Mix 1 · ~25m active": the index from 1, whole minutes truncated.
    [[nodiscard]] static QString activeText(int index, std::int64_t activeSeconds);
    /// "—" for none, else the label and the role in brackets.
    [[nodiscard]] static QString cylinderText(const db::Cylinder* cylinder);
    /// The listed cylinder with that id; none without an id or when the
    /// cylinder is no longer listed.
    [[nodiscard]] static const db::Cylinder* current(const std::vector<db::Cylinder>& cylinders,
                                                     const std::optional<std::string>& id);

private:
    /// The button's press: the menu under the button.
    void openMenu();
    void rebuildMenu();
    void refreshFace();

    std::vector<db::Cylinder> m_cylinders;
    std::optional<std::string> m_selectedId;
    OnSelect m_onSelect;
    QToolButton* m_button = nullptr;
    QMenu* m_menu = nullptr;
};

} // namespace kb::ui
