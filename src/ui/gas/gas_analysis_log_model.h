// The rows of the gas analysis log: a header for each local day and a tile
// for each analysis under it, newest first as given. Reset on every load.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QDate>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/models/gas_analysis.h"

namespace kb::ui {

/// The texts of one tile, as painted.
struct AnalysisTileText {
    struct Item {
        QString text;
        QColor color; ///< invalid: the muted text colour
    };
    QString role; ///< "DIL" or "BO"
    QString gasName; ///< of the measured mix
    bool needsSignoff = false;
    std::optional<QString> notes;
    QString time; ///< "HH:mm", local
    QString details; ///< "32.4 / 0.0 · 200 bar · AB · Bailout 1 · for Jo"
    std::vector<Item> remarks; ///< the grade and "Saved before stable"; may be empty
};

/// The tile texts of `analysis`; the cylinder is named only when
/// `showCylinder` (the log of every cylinder) and the analysis has one.
[[nodiscard]] AnalysisTileText analysisTileText(const model::GasAnalysis& analysis, bool showCylinder);

/// "Today", "Yesterday" (the calendar day before, so months and years roll
/// back) or "3 Mar 2026"; headers show it upper-cased.
[[nodiscard]] QString analysisDayLabel(const QDate& day, const QDate& today);

class GasAnalysisLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { day, analysis };
    struct Row {
        RowKind kind = RowKind::day;
        QDate day; ///< the local day of a header or of the analysis
        int analysis = -1; ///< position in analyses() of an analysis row
    };
    enum Role { KindRole = Qt::UserRole + 1, KeyRole, IdRole };
    using Today = std::function<QDate()>;

    explicit GasAnalysisLogModel(Today today = {}, QObject* parent = nullptr);

    /// Shows these analyses under their day headers (a model reset).
    void setAnalyses(std::vector<model::GasAnalysis> analyses);
    [[nodiscard]] const std::vector<model::GasAnalysis>& analyses() const { return m_analyses; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    /// Display: the header's upper-cased label, or the tile's gas name.
    /// KeyRole: "analysis-day-<yyyy-MM-dd>" or "analysis-<id>".
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    [[nodiscard]] const Row& rowAt(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    /// The analysis of an analysis row, else null.
    [[nodiscard]] const model::GasAnalysis* analysisAt(int row) const;
    /// The tile texts of an analysis row (made on first use).
    [[nodiscard]] const AnalysisTileText& tileText(int row) const;
    /// The header's text, upper-cased, against today's date as of now.
    [[nodiscard]] QString dayHeaderText(int row) const;
    [[nodiscard]] std::optional<int> rowOfId(const std::string& id) const;
    [[nodiscard]] std::optional<int> rowOfDay(const QDate& day) const;

    /// Whether tiles name their cylinder (the log of every cylinder).
    void setShowCylinder(bool show);
    [[nodiscard]] bool showCylinder() const { return m_showCylinder; }
    /// Whether tiles carry a print button, asked at every paint.
    void setPrintAvailable(std::function<bool()> available) { m_printAvailable = std::move(available); }
    [[nodiscard]] bool printAvailable() const { return m_printAvailable && m_printAvailable(); }
    /// The analyses whose reprint is under way (their print button is off).
    void setPrinting(std::set<std::string> ids);
    [[nodiscard]] bool isPrinting(const std::string& id) const { return m_printing.count(id) > 0; }

    /// The horizontal offset of the row being swiped (0 for the others).
    void setSwipe(int row, int offset);
    [[nodiscard]] int swipeOffset(int row) const { return row == m_swipeRow ? m_swipeOffset : 0; }

    [[nodiscard]] QDate today() const;

private:
    Today m_today;
    std::vector<model::GasAnalysis> m_analyses;
    std::vector<Row> m_rows;
    std::unordered_map<std::string, int> m_rowById;
    mutable std::vector<std::optional<AnalysisTileText>> m_texts;
    bool m_showCylinder = true;
    std::function<bool()> m_printAvailable;
    std::set<std::string> m_printing;
    int m_swipeRow = -1;
    int m_swipeOffset = 0;
};

} // namespace kb::ui
