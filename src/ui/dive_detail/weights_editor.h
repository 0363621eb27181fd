// The weights of a dive as editable rows of a type and kilograms. Every edit
// reports the whole list of the rows whose kilograms read as a number above
// 0; the rows are made again only when the list handed back has another
// length, so text being typed stays where it is.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "data/models/weight.h"

class QLineEdit;
class QVBoxLayout;

namespace kb::ui {

class FieldMessage;

class PaintedLabel;

class WeightsEditor : public QWidget {
    Q_OBJECT

public:
    using OnChanged = std::function<void(const std::vector<model::Weight>&)>;
    /// The texts of one row: type, kilograms.
    using RowTexts = std::pair<QString, QString>;

    WeightsEditor(std::vector<model::Weight> weights, OnChanged onChanged, QWidget* parent = nullptr);

    /// The weights as the holder now has them.
    void setWeights(const std::vector<model::Weight>& weights);

    [[nodiscard]] int rowCount() const { return static_cast<int>(m_rows.size()); }
    /// How often the rows were made from a list; for tests.
    [[nodiscard]] int rowBuilds() const { return m_rowBuilds; }
    /// Appends an empty row and reports nothing.
    void addRow();

    /// The weights the rows stand for: kilograms with commas read as points,
    /// finite and above 0, the type trimmed.
    [[nodiscard]] static std::vector<model::Weight> weightsFrom(const std::vector<RowTexts>& rows);
    /// No decimals for whole kilograms (4.0 gives "4"), else one (4.26 gives
    /// "4.3").
    [[nodiscard]] static QString formatKg(double kg);

private:
    struct Row {
        QWidget* line = nullptr;
        QLineEdit* type = nullptr;
        QLineEdit* kg = nullptr;
        FieldMessage* message = nullptr; ///< under the row: what is wrong with its kilograms
    };

    void buildRows(const std::vector<model::Weight>& weights);
    Row makeRow(const QString& type, const QString& kg);
    void removeRow(QWidget* line);
    void renumber();
    void report();
    void dropRow(Row& row);

    OnChanged m_onChanged;
    std::size_t m_lastLength = 0;
    std::vector<Row> m_rows;
    QVBoxLayout* m_rowsColumn = nullptr;
    PaintedLabel* m_empty = nullptr;
    int m_rowBuilds = 0;
};

} // namespace kb::ui
