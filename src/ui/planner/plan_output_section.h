// The result block of the planner: the stop ladder of the whole plan, a note
// when no stop is needed, a warning when the plan surfaces and goes down
// again, what the tinted rows of the ladder stand for, and one wrapped line
// of totals. It formats what the
// plan state holder computed and computes nothing itself. Its views are made
// once and updated in place: the planner updates it at every keystroke.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>
#include <vector>

#include "analysis/planner/plan_runner.h"
#include "data/models/dive_plan_mode.h"

class QVBoxLayout;

namespace kb::ui {

class BailoutBanner;
class PaintedLabel;
class StopLadderTable;

/// One total as shown: its text and, past a limit, its warning colour.
struct PlanTotal {
    QString text;
    std::optional<QRgb> warning;
};

/// The totals of a result as shown, in order: CNS, OTU, highest density of
/// the whole plan, run time (rounded up, as the ladder's last run time), then
/// the oxygen used (closed circuit) or the litres of each gas (open circuit;
/// the total when the list is empty). CNS above 100 % takes the red, a
/// density in the orange or red band of the profile chart that band's colour.
[[nodiscard]] std::vector<PlanTotal> planTotals(const analysis::PlanResult& result, model::DivePlanMode mode);

/// The warning for a plan that reaches the surface at `runTime` and goes
/// down again, the time rounded up as the ladder's run times are.
[[nodiscard]] QString surfacesText(std::chrono::seconds runTime);

/// The texts of planTotals.
[[nodiscard]] QStringList planTotalsTexts(const analysis::PlanResult& result, model::DivePlanMode mode);

class PlanOutputSection : public QWidget {
    Q_OBJECT

public:
    explicit PlanOutputSection(QWidget* parent = nullptr);

    /// Shows `result`; without one, `problem` (why the plan was not computed)
    /// in place of the hint when there is one.
    void setPlan(const std::optional<analysis::PlanResult>& result, model::DivePlanMode mode,
                 const std::optional<QString>& problem = std::nullopt);

    /// The ladder shown, or null.
    [[nodiscard]] StopLadderTable* ladder() const { return m_ladderShown ? m_ladder : nullptr; }

private:
    QVBoxLayout* m_layout = nullptr;
    PaintedLabel* m_hint = nullptr;
    PaintedLabel* m_problem = nullptr;
    QWidget* m_header = nullptr;
    StopLadderTable* m_ladder = nullptr;
    PaintedLabel* m_ndl = nullptr;
    PaintedLabel* m_surfaces = nullptr;
    PaintedLabel* m_noLegsHint = nullptr;
    /// Why rows are tinted: the counter-diffusion risks of the switches
    /// tinted red or orange, and what a blue row is.
    BailoutBanner* m_icd = nullptr;
    QWidget* m_icdBox = nullptr;
    BailoutBanner* m_switchNote = nullptr;
    QWidget* m_switchNoteBox = nullptr;
    QWidget* m_totals = nullptr;
    std::vector<PaintedLabel*> m_totalLabels;
    bool m_ladderShown = false;
};

} // namespace kb::ui
