// The plan's segments card: depth, minutes, gas and (closed circuit)
// setpoint of every segment. The gas menu leaves out gases whose ppO2 at the
// segment's depth would pass 1.61 bar unless the segment already uses them
// (then they show red, with the gas's read-out under the row); each gas left
// out is listed apart, not to be chosen, with why. Rows are
// matched to segments by position and made or dropped only when the number
// of segments changes; a field being typed in keeps its text.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "data/models/dive_plan_gas.h"
#include "data/models/dive_plan_mode.h"
#include "data/models/dive_plan_segment.h"

class QComboBox;
class QVBoxLayout;

namespace kb::ui {

class FieldMessage;
class PaintedLabel;
class PlanMenu;
class PlanNumberField;

/// Highest ppO2 (bar) of a gas the segment menu offers.
inline constexpr double kSegmentGasPpo2Limit = 1.61;

/// The setpoint choice shown for `setpoint`: the nearest of 0.5, 0.7, 1.0,
/// 1.2, 1.3 and 1.4 bar, the smaller one on a tie; none stays none.
[[nodiscard]] std::optional<double> normalisedSp(std::optional<double> setpoint);

/// One entry of a segment's gas menu.
struct SegmentGasChoice {
    int gasIndex = 0;
    bool tooRich = false; ///< listed only because it is the segment's own gas
};

/// The ppO2 (bar) of `gas` breathed at `depthM`; not finite when it cannot
/// be worked out.
[[nodiscard]] double segmentGasPpo2(const model::DivePlanGas& gas, double depthM);

/// The gases offered for a segment at `depthM` whose gas is `ownIndex`.
[[nodiscard]] std::vector<SegmentGasChoice> segmentGasChoices(const std::vector<model::DivePlanGas>& gases,
                                                              double depthM, int ownIndex);

/// The words of a gas the menu of a segment at `depthM` leaves out, said in
/// the menu as an entry that cannot be chosen: its ppO2 where the segment
/// first breathes it, `breathedAtM`, is over the limit. A switch of 0
/// minutes breathes it where the diver is (the level before), not at the
/// depth typed, and says so:
/// "EAN50 — not offered: a 0 min switch is made at 30 m, where its ppO₂ 2.01 is over 1.61".
[[nodiscard]] QString leftOutGasText(const model::DivePlanGas& gas, double depthM, double breathedAtM);

/// The segment "Add segment" appends (never deeper than the planner plans).
[[nodiscard]] model::DivePlanSegment nextPlanSegment(const std::vector<model::DivePlanSegment>& segments,
                                                     model::DivePlanMode mode);

class PlanSegmentsEditor : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const model::DivePlanSegment&)> add;
        std::function<void(int)> remove;
        std::function<void(int, const model::DivePlanSegment&)> replace;
    };

    explicit PlanSegmentsEditor(Actions actions, QWidget* parent = nullptr);

    void setPlan(const std::vector<model::DivePlanGas>& gases, const std::vector<model::DivePlanSegment>& segments,
                 model::DivePlanMode mode);

    [[nodiscard]] int rowCount() const { return static_cast<int>(m_rows.size()); }
    /// Whether a depth or minutes field holds a value the plan did not take.
    [[nodiscard]] bool hasInputError() const;
    /// The plan is about to be replaced: the next setPlan shows its segments
    /// in every field, refused texts included.
    void dropInputErrors() { m_resetFields = true; }

Q_SIGNALS:
    /// hasInputError changed by an edit.
    void inputErrorChanged();

private:
    struct Row {
        QWidget* line = nullptr;
        PlanNumberField* depth = nullptr;
        PlanNumberField* minutes = nullptr;
        PlanMenu* gas = nullptr;
        PlanMenu* setpoint = nullptr;
        FieldMessage* message = nullptr; ///< "seg-<i>-message": what is wrong
        PaintedLabel* readout = nullptr;
        std::vector<SegmentGasChoice> shownChoices;
        std::vector<QString> shownNames;
        std::vector<QString> shownLeftOut;
        bool choicesSet = false;
    };

    struct Change {
        std::optional<double> depth{};
        std::optional<int> minutes{};
        std::optional<int> gasIndex{};
        std::optional<double> setpoint{};
        bool clearSetpoint = false;
    };

    Row makeRow(int index);
    /// `breathedAtM`: where the segment's gas is first breathed (a switch of
    /// 0 minutes is made where the diver is, not at its typed depth).
    void refreshRow(Row& row, const model::DivePlanSegment& segment, double breathedAtM, bool reset);
    /// Fills the gas menu with the gases offered, then, apart and not to be
    /// chosen, each gas left out with the reason.
    void refreshGasMenu(Row& row, const model::DivePlanSegment& segment, double breathedAtM);
    void emitSegment(int index, const Change& change);
    /// Takes what the depth or minutes field holds when it is within range;
    /// either way the row says what is wrong with its two fields.
    void editNumbers(int index, bool depthEdited);

    Actions m_actions;
    std::vector<model::DivePlanGas> m_gases;
    std::vector<model::DivePlanSegment> m_segments;
    model::DivePlanMode m_mode = model::DivePlanMode::cc;
    std::vector<Row> m_rows;
    QVBoxLayout* m_rowsColumn = nullptr;
    bool m_resetFields = false;
};

} // namespace kb::ui
