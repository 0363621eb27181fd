// The bailout cylinders carried on a dive, each with its gas, fill pressure
// and free-gas volume. Unlike the other detail sections it writes at once:
// every add, edit and removal goes straight to the equipment store, and the
// rows are read again after each write and whenever the table changes.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db/dao/equipment_dao.h"

namespace kb::ui {

class DiveBailoutCarrySection : public QWidget {
    Q_OBJECT

public:
    /// What is wrong with a typed text; empty when it can be taken.
    using TextCheck = std::function<QString(const QString& text)>;
    /// Asks for one line of text; none when cancelled. "OK" on a text the
    /// check finds wrong shows its message under the field and stays open.
    using TextPrompt =
        std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& initial,
                                             const QString& hint, bool numeric, const TextCheck& check)>;
    /// Offers the cylinders; none when dismissed.
    using CylinderPicker =
        std::function<std::optional<db::Cylinder>(QWidget* parent, const std::vector<db::Cylinder>& cylinders)>;

    /// Reads the rows and starts following the table's changes after the
    /// constructor returns. The dialogs are the real ones unless replaced.
    DiveBailoutCarrySection(std::string diveId, db::EquipmentDao& equipment, QWidget* parent = nullptr);

    void setTextPrompt(TextPrompt prompt) { m_prompt = std::move(prompt); }
    void setCylinderPicker(CylinderPicker picker) { m_picker = std::move(picker); }

    [[nodiscard]] const std::vector<db::BailoutCarryWithCylinder>& rows() const { return m_rows; }
    /// How often the rows were read; for tests.
    [[nodiscard]] int reloads() const { return m_reloads; }

    // The actions of the row at `index` and of "Add cylinder".
    void editFill(std::size_t index);
    void editGas(std::size_t index);
    void remove(std::size_t index);
    void addCylinder();

    /// The fill a row shows: its own, else the cylinder's working pressure.
    [[nodiscard]] static std::int64_t shownFill(const db::BailoutCarryWithCylinder& row);
    /// Water volume times fill, rounded half away from zero, and "L".
    [[nodiscard]] static QString gasVolumeText(double volumeLiters, std::int64_t fillBar);
    /// "7.0L @ 232 bar": the volume with at least one decimal.
    [[nodiscard]] static QString cylinderSubtitle(const db::Cylinder& cylinder);
    /// What the section says with no cylinder carried on the dive.
    [[nodiscard]] static QString emptyText(bool registerHoldsBailout);

    /// The real dialog: a title, one focused field and "Cancel" / "OK".
    [[nodiscard]] static std::optional<QString> showTextPrompt(QWidget* parent, const QString& title,
                                                               const QString& initial, const QString& hint,
                                                               bool numeric, const TextCheck& check = {});
    /// Why a typed fill pressure cannot be stored; empty when it can.
    [[nodiscard]] static QString fillMessage(const QString& text);
    /// Why a typed gas cannot be stored ("21/35", "50", "100" can).
    [[nodiscard]] static QString gasMessage(const QString& text);
    /// The real bottom sheet listing the cylinders.
    [[nodiscard]] static std::optional<db::Cylinder> showCylinderSheet(QWidget* parent,
                                                                       const std::vector<db::Cylinder>& cylinders);

private:
    void subscribe();
    void reload();
    void rebuild();
    /// Runs one write; reloads after it unless it failed. Its own commit's
    /// echo reads nothing again.
    void writeThenReload(const char* step, const std::function<void()>& write);

    std::string m_diveId;
    db::EquipmentDao& m_equipment;
    std::vector<db::BailoutCarryWithCylinder> m_rows;
    /// Whether the register held a bailout cylinder when the dive showed
    /// none carried: the empty text then says so.
    bool m_registerHoldsBailout = false;
    TextPrompt m_prompt = &DiveBailoutCarrySection::showTextPrompt;
    CylinderPicker m_picker = &DiveBailoutCarrySection::showCylinderSheet;
    QWidget* m_rowsBox = nullptr;
    int m_reloads = 0;
    /// The section's own watch of the carry rows (the shared one is the
    /// details tab's too, which must hear the section's writes).
    std::unique_ptr<db::SyncWatch> m_watch;
    bool m_firstTick = true;
};

} // namespace kb::ui
