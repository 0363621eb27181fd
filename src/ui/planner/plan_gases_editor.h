// The plan's gases card: one row per gas with its O2 and He, a delete button
// and the gas's safety read-out, and a button that adds a diluent of air.
// The order of the rows is the gas numbering of the whole plan. Rows are
// made and dropped only when the number of gases changes; a row takes the
// gas now at its position, and a field being typed in keeps its text.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_segment.h"

class QVBoxLayout;

namespace kb::ui {

class FieldMessage;
class PaintedLabel;
class PlanNumberField;

/// The deepest depth at which gas `index` is breathed as the plan is flown
/// (analysis::deepestBreathingDepth): its levels, a switch to it where the
/// diver is, a transit down that leaves a level on it. The gas list judges
/// the gas there, so a rich gas carried down to a deeper level reads red.
[[nodiscard]] std::optional<double> deepestDepthForGas(const std::vector<model::DivePlanSegment>& segments,
                                                       int index);

class PlanGasesEditor : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const model::DivePlanGas&)> add;
        std::function<void(int)> remove;
        std::function<void(int, const model::DivePlanGas&)> replace;
    };

    explicit PlanGasesEditor(Actions actions, QWidget* parent = nullptr);

    void setPlan(const std::vector<model::DivePlanGas>& gases, const std::vector<model::DivePlanSegment>& segments);

    [[nodiscard]] int rowCount() const { return static_cast<int>(m_rows.size()); }
    /// Whether a field holds a mix the plan did not take.
    [[nodiscard]] bool hasInputError() const;
    /// The plan is about to be replaced: the next setPlan shows its gases in
    /// every field, refused texts included.
    void dropInputErrors() { m_resetFields = true; }

Q_SIGNALS:
    /// hasInputError changed by an edit.
    void inputErrorChanged();

private:
    struct Row {
        QWidget* line = nullptr;
        PlanNumberField* o2 = nullptr;
        PlanNumberField* he = nullptr;
        FieldMessage* message = nullptr; ///< "gas-<i>-message": what is wrong
        PaintedLabel* readout = nullptr;
    };

    Row makeRow(int index);
    /// Takes the row's two fields as the gas, when they make one; `edited`
    /// is the field typed in.
    void emitGas(int index, PlanNumberField* edited);
    void say(int index, const QString& message);

    Actions m_actions;
    std::vector<model::DivePlanGas> m_gases;
    std::vector<Row> m_rows;
    QVBoxLayout* m_rowsColumn = nullptr;
    bool m_resetFields = false;
};

} // namespace kb::ui
