// A label/value row of an information block: the label in a fixed-width
// column, the value as plain text or as a numeric read-out.
#pragma once

#include <QWidget>

namespace kb::ui {

class PaintedLabel;

class DataRow : public QWidget {
    Q_OBJECT

public:
    static constexpr double kDefaultLabelWidth = 130;

    DataRow(const QString& label, const QString& value, bool numeric = false, double labelWidth = kDefaultLabelWidth,
            QWidget* parent = nullptr);

    [[nodiscard]] PaintedLabel* labelView() const { return m_label; }
    /// A NumericReadout when the row is numeric.
    [[nodiscard]] PaintedLabel* valueView() const { return m_value; }

private:
    PaintedLabel* m_label = nullptr;
    PaintedLabel* m_value = nullptr;
};

} // namespace kb::ui
