// The gas mixes a dive computer recorded for a dive, each with the cylinder
// of the equipment register the diver says held it. A choice goes to the
// annotation holder and is written when the annotation is saved.
#pragma once

#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

#include "data/db/rows/cylinder_row.h"
#include "data/models/dive.h"

namespace kb::db {
class EquipmentDao;
}

namespace kb::ui {

class DiveAnnotationsNotifier;
class GasMixRow;

class DiveCylindersSection : public QWidget {
    Q_OBJECT

public:
    /// `activeSeconds` by mix index; a mix missing from it counts 0. The
    /// registered cylinders are read once, after the constructor returns.
    DiveCylindersSection(DiveAnnotationsNotifier& notifier, std::vector<model::DiveGasMixPtr> mixes,
                         std::map<std::int64_t, std::int64_t> activeSeconds, db::EquipmentDao& equipment,
                         QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<GasMixRow*>& rows() const { return m_rows; }
    [[nodiscard]] const std::vector<db::Cylinder>& cylinders() const { return m_cylinders; }
    [[nodiscard]] bool bootstrapped() const { return m_bootstrapped; }

private:
    void bootstrap();
    void onNotifierChanged();

    DiveAnnotationsNotifier& m_notifier;
    db::EquipmentDao& m_equipment;
    std::vector<db::Cylinder> m_cylinders;
    std::vector<GasMixRow*> m_rows;
    bool m_bootstrapped = false;
};

} // namespace kb::ui
