/*
 * Builds one row per recorded gas mix and keeps its cylinder choice in step with the annotation
 * notifier. A mix's position in the list is the key throughout, for its active seconds, its stored
 * choice and its row. A pick in a row goes to the notifier, whose change signal then sets the
 * selection on the rows again. The cylinder list comes later, from a read queued by the
 * constructor.
 */
#include "ui/dive_detail/dive_cylinders_section.h"

#include <QTimer>
#include <QVBoxLayout>

#include "data/db/dao/equipment_dao.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/dive_detail/gas_mix_row.h"

namespace kb::ui {

DiveCylindersSection::DiveCylindersSection(DiveAnnotationsNotifier& notifier, std::vector<model::DiveGasMixPtr> mixes,
                                           std::map<std::int64_t, std::int64_t> activeSeconds,
                                           db::EquipmentDao& equipment, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
    , m_equipment(equipment)
{
    // Returning here also skips the signal connection and the queued read, so bootstrapped() stays
    // false for such a dive.
    if (mixes.empty()) {
        // Nothing at all for a dive without recorded gases.
        setFixedSize(0, 0);
        return;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(0);
    column->addWidget(makeSmallTitle(QStringLiteral("Gas mixes"), this));
    for (std::size_t i = 0; i < mixes.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        const auto seconds = activeSeconds.find(index);
        auto* row = new GasMixRow(
            static_cast<int>(i), mixes[i], seconds == activeSeconds.end() ? 0 : seconds->second, m_cylinders,
            m_notifier.cylinderFor(index),
            [this, index](const std::optional<std::string>& id) { m_notifier.setCylinderForMix(index, id); }, this);
        row->setObjectName(QStringLiteral("gas-mix-row-%1").arg(i));
        column->addWidget(row);
        m_rows.push_back(row);
    }
    connect(&m_notifier, &DiveAnnotationsNotifier::changed, this, &DiveCylindersSection::onNotifierChanged);
    // A zero timer fires once control is back in the event loop. With the section as context, the
    // call is dropped if the section is destroyed first.
    QTimer::singleShot(0, this, &DiveCylindersSection::bootstrap);
}

void DiveCylindersSection::bootstrap()
{
    // Set before the read, so it is true even when the read fails.
    m_bootstrapped = true;
    // A failed read leaves the menus with "—" only; the section stays usable.
    runLogged("Cylinder list", [this] {
        m_cylinders = m_equipment.listCylinders();
        for (GasMixRow* row : m_rows)
            row->setCylinders(m_cylinders);
    });
}

void DiveCylindersSection::onNotifierChanged()
{
    // Rows were appended in mix order, so a row's position is its mix index.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i]->setSelectedId(m_notifier.cylinderFor(static_cast<std::int64_t>(i)));
}

} // namespace kb::ui
