// The bailout bottles card: the cylinders carried on the planned dive, each
// a gas of the plan, a water capacity and a fill pressure. Bottles refer to
// the plan's gases by position, so none can be added before a gas exists.
// Rows are matched by position; a field being typed in keeps its text.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "data/models/dive_plan_bailout_bottle.h"
#include "data/models/dive_plan_gas.h"

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace kb::ui {

class PaintedLabel;
class FieldMessage;
class PlanNumberField;

/// The bottle "Add bailout bottle" appends.
inline const model::DivePlanBailoutBottle kNewBailoutBottle{0, 5.7, 200};

class PlanBailoutBottlesEditor : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const model::DivePlanBailoutBottle&)> add;
        std::function<void(int)> remove;
        std::function<void(int, const model::DivePlanBailoutBottle&)> replace;
    };

    explicit PlanBailoutBottlesEditor(Actions actions, QWidget* parent = nullptr);

    void setPlan(const std::vector<model::DivePlanGas>& gases,
                 const std::vector<model::DivePlanBailoutBottle>& bottles);

    [[nodiscard]] int rowCount() const { return static_cast<int>(m_rows.size()); }
    /// Whether a capacity or pressure field holds a value the plan did not take.
    [[nodiscard]] bool hasInputError() const;
    /// The plan is about to be replaced: the next setPlan shows its bottles
    /// in every field, refused texts included.
    void dropInputErrors() { m_resetFields = true; }

Q_SIGNALS:
    /// hasInputError changed by an edit.
    void inputErrorChanged();

private:
    struct Row {
        QWidget* line = nullptr;
        QComboBox* gas = nullptr;
        PlanNumberField* capacity = nullptr;
        PlanNumberField* pressure = nullptr;
        FieldMessage* message = nullptr; ///< "bottle-<i>-message": what is wrong
        std::vector<QString> shownNames;
    };

    struct Change {
        std::optional<int> gasIndex{};
        std::optional<double> capacity{};
        std::optional<int> pressure{};
    };

    Row makeRow(int index);
    void emitBottle(int index, const Change& change);
    /// Takes what the capacity or pressure field holds when it is within
    /// range; either way the row says what is wrong with its two fields.
    void editNumbers(int index, bool capacityEdited);

    Actions m_actions;
    std::vector<model::DivePlanGas> m_gases;
    std::vector<model::DivePlanBailoutBottle> m_bottles;
    std::vector<Row> m_rows;
    PaintedLabel* m_hint = nullptr;
    QVBoxLayout* m_rowsColumn = nullptr;
    QPushButton* m_add = nullptr;
    bool m_resetFields = false;
};

} // namespace kb::ui
