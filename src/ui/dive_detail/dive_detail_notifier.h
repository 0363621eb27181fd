// The state behind one open dive: its samples (read once, or handed in by the
// caller), the oxygen cells installed when the dive started, the cylinders
// mapped to its dive computer's pressure channels, and the sample under the
// profile's crosshair. Each detail screen has its own and drops it with the
// screen.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "data/db/rows/dive_row.h"
#include "data/models/sample_set.h"
#include "ui/charts/chart_labels.h"

namespace kb::db {
class DiveDao;
class EquipmentDao;
} // namespace kb::db

namespace kb::ui {

class DiveDetailNotifier : public QObject {
    Q_OBJECT

public:
    /// `preloadedSamples` (may be null) is used instead of reading the
    /// dive's samples; cells and mapped cylinders are read either way.
    DiveDetailNotifier(db::DiveDao& dives, db::Dive dive, db::EquipmentDao& equipment,
                       std::shared_ptr<const model::SampleSet> preloadedSamples, QObject* parent = nullptr);

    /// Reads samples, active cells and mapped cylinders, one after the other,
    /// between a notification with loading() true and one with it false. A
    /// failing read reaches the caller: what was read before it stays,
    /// loading() stays true and nothing more notifies.
    void loadSamples();

    /// Notifies also when the index is unchanged.
    void setCrosshairIndex(std::int64_t index);
    void clearCrosshair();

    [[nodiscard]] const db::Dive& dive() const { return m_dive; }
    /// Null until loaded, and for a dive without stored samples.
    [[nodiscard]] const std::shared_ptr<const model::SampleSet>& samples() const { return m_samples; }
    [[nodiscard]] const CellsBySlot& activeCells() const { return m_activeCells; }
    [[nodiscard]] const CylindersByChannel& mappedCylinders() const { return m_mappedCylinders; }
    [[nodiscard]] std::optional<std::int64_t> crosshairIndex() const { return m_crosshair; }
    [[nodiscard]] bool loading() const { return m_loading; }
    /// Whether the last load ran to its end.
    [[nodiscard]] bool loaded() const { return m_loaded; }

    /// Channel → live cylinder of the dive computer with that serial; a later
    /// mapping of a channel replaces an earlier one. Empty for an unknown
    /// serial.
    [[nodiscard]] static CylindersByChannel loadMappedCylinders(db::EquipmentDao& equipment, std::int64_t serial);

Q_SIGNALS:
    void changed();

private:
    db::DiveDao& m_dives;
    db::EquipmentDao& m_equipment;
    db::Dive m_dive;
    std::shared_ptr<const model::SampleSet> m_preloaded;
    std::shared_ptr<const model::SampleSet> m_samples;
    CellsBySlot m_activeCells;
    CylindersByChannel m_mappedCylinders;
    std::optional<std::int64_t> m_crosshair;
    bool m_loading = false;
    bool m_loaded = false;
};

} // namespace kb::ui
