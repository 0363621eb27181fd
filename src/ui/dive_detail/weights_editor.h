// The weights of a dive as editable rows of a type and kilograms. Every edit
// reports the whole list of the rows whose kilograms read as a number above
// 0; the rows are made again only when the list handed back has another
// length, so text being typed stays where it is. While a row holds
// kilograms no diver wears ("0", "60", "4..5") no list is reported: the
// editor says it is refusing one, keeps its rows as typed and marks the row,
// so a weight is never dropped from the list because of a typing slip.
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
    /// An edit left a row whose kilograms are refused: no list is reported.
    using OnRefused = std::function<void()>;
    /// The texts of one row: type, kilograms.
    using RowTexts = std::pair<QString, QString>;

    WeightsEditor(std::vector<model::Weight> weights, OnChanged onChanged, OnRefused onRefused = {},
                  QWidget* parent = nullptr);

    /// The weights as the holder now has them. Ignored while a row is
    /// refused: the rows on screen are what the diver is correcting.
    void setWeights(const std::vector<model::Weight>& weights);
    /// Whether a row holds kilograms that are refused.
    [[nodiscard]] bool refusesARow() const;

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
    OnRefused m_onRefused;
    std::size_t m_lastLength = 0;
    std::vector<Row> m_rows;
    QVBoxLayout* m_rowsColumn = nullptr;
    PaintedLabel* m_empty = nullptr;
    int m_rowBuilds = 0;
};

} // namespace kb::ui
