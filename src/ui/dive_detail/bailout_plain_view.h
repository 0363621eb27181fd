// The bailout answer of a logged dive shown as plain lines: the planner's
// result lines and verdict, the stop ladder from the bailout point and each
// diver's stages. It takes exactly what the planner and the team split
// returned, so the planner screen's richer bailout view can take its place.
#pragma once

#include <QStringList>
#include <QWidget>

#include <chrono>
#include <vector>

#include "analysis/bailout/bailout_planner.h"
#include "analysis/bailout/team_carry.h"

class QVBoxLayout;

namespace kb::ui {

class BailoutPlainView : public QWidget {
    Q_OBJECT

public:
    explicit BailoutPlainView(QWidget* parent = nullptr);

    /// `startTime` is when the ascent begins (the stop run times count from
    /// it); `team` holds one list per diver, none for a lone diver.
    void setPlan(const analysis::BailoutResult& result, double bailoutDepthM, int sacBottom, int sacDeco,
                 std::chrono::milliseconds startTime, const std::vector<analysis::TeamCarry>& team);
    /// Shows why there is no plan.
    void setFailure(const QString& text);

    /// Every line shown, top to bottom (for tests and the screenshot check).
    [[nodiscard]] QStringList lines() const { return m_lines; }

    [[nodiscard]] static QString verdictText(analysis::BailoutVerdict verdict);

private:
    void showLines(const QStringList& lines, const QStringList& kinds);

    QVBoxLayout* m_body = nullptr;
    QStringList m_lines;
};

} // namespace kb::ui
