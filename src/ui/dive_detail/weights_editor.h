// The weights of a dive as editable rows of a type and kilograms. Every edit
// reports the whole list of the rows whose kilograms read as a number above
// 0; the rows are made again only when the list handed back has another
// length, so text being typed stays where it is. While a row holds
// kilograms no diver wears ("0", "60", "4..5") the editor says it is
// refusing one, keeps its rows as typed and frames that row's kilograms in
// red with the message under them; the list it reports then holds that row
// at the weight it last stood for and every other row as typed, so a weight
// is never dropped because of a typing slip, nor another row's edit with it.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "data/models/weight.h"
#include "ui/components/keystroke_trail.h"

class QLineEdit;
class QVBoxLayout;

namespace kb::ui {

class FieldMessage;

class PaintedLabel;

class WeightsEditor : public QWidget {
    Q_OBJECT

public:
    using OnChanged = std::function<void(const std::vector<model::Weight>&)>;
    /// An edit left a row whose kilograms are refused: the list given holds
    /// that row at the weight it last stood for (none for a row that never
    /// had one) and every other row as typed.
    using OnRefused = std::function<void(const std::vector<model::Weight>&)>;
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
        FieldMessage* message = nullptr; ///< under the kg field: what is wrong with its kilograms
        /// The kilograms the row last held that were taken: what it stands
        /// for while its text is refused.
        std::optional<double> heldKg;
        /// The kilograms taken key by key on the way to a refused text.
        std::shared_ptr<KeystrokeTrail> trail;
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
