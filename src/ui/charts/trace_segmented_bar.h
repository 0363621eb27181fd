// The strip of eleven trace toggles under the profile chart. It holds no
// state: it shows the visible set it is given and reports taps; its owner
// passes them to the settings store, whose change comes back as a new set.
#pragma once

#include <QAbstractButton>
#include <QScrollArea>

#include <vector>

#include "data/models/trace_type.h"
#include "ui/charts/trace_set.h"

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class PaintedLabel;
class StatusDot;
class TraceSegment;

class TraceSegmentedBar : public QScrollArea {
    Q_OBJECT

public:
    /// The traces in the bar's order (cells come before deco).
    static const std::vector<model::TraceType>& barOrder();
    /// The label of a trace's segment ("PPO2", "Setpoint", …).
    [[nodiscard]] static QString labelFor(model::TraceType trace);

    explicit TraceSegmentedBar(QWidget* parent = nullptr);

    void setVisibleTraces(TraceSet traces);
    [[nodiscard]] TraceSet visibleTraces() const { return m_traces; }
    /// The segment of a trace (object name "trace-toggle-<stored name>").
    [[nodiscard]] TraceSegment* segment(model::TraceType trace) const;

    /// Shows the store's visible traces and sends taps to toggleTrace.
    void bindTo(SettingsNotifier& settings);

Q_SIGNALS:
    void toggled(model::TraceType trace);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    TraceSet m_traces;
    QWidget* m_box = nullptr;
    std::vector<TraceSegment*> m_segments;
    std::vector<QWidget*> m_dividers;
};

/// One toggle: a coloured dot and the trace's name.
class TraceSegment : public QAbstractButton {
    Q_OBJECT

public:
    TraceSegment(model::TraceType trace, QWidget* parent = nullptr);

    [[nodiscard]] model::TraceType trace() const { return m_trace; }
    /// The dot colour as drawn (dimmed when not selected).
    [[nodiscard]] QColor dotColor() const;
    /// The label colour as drawn.
    [[nodiscard]] QColor labelColor() const;

    /// Takes the checked state and the theme's colours.
    void refresh();

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    /// A tap only reports: the owner's new visible set decides the state.
    void nextCheckState() override { }

private:
    [[nodiscard]] QColor baseDotColor() const;

    model::TraceType m_trace;
    StatusDot* m_dot = nullptr;
    PaintedLabel* m_label = nullptr;
};

} // namespace kb::ui
