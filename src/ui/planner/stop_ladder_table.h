// The stop ladder of a planned ascent as one painted table: a header, then
// one row per stop or run of travel, gas switches tinted by their isobaric
// counterdiffusion risk. Painted in one widget so that a long ladder (a
// bailout from depth) costs one paint, not hundreds of labels.
#pragma once

#include <QStaticText>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/planner/stop_ladder.h"

namespace kb::ui {

/// The colours both callers pass (ARGB).
inline constexpr std::uint32_t kLadderSevereColour = 0xFFE74C3C;
inline constexpr std::uint32_t kLadderMarginalColour = 0xFFF39C12;
inline constexpr std::uint32_t kLadderSwitchColour = 0xFF60A5FA;
/// A row breathed open circuit on too little oxygen or too much: the charts'
/// danger red, as its background (at 22 %) and its text.
inline constexpr std::uint32_t kLadderDangerColour = 0xFFE74C3C;

class StopLadderTable : public QWidget {
    Q_OBJECT

public:
    StopLadderTable(std::vector<analysis::AscentStop> legs, std::chrono::seconds startRunTime,
                    std::uint32_t severeColour, std::uint32_t marginalColour, std::uint32_t switchColour,
                    QWidget* parent = nullptr);

    /// Shows other legs in place: the screens update the ladder at every
    /// keystroke without making a new widget.
    void setLegs(const std::vector<analysis::AscentStop>& legs, std::chrono::seconds startRunTime);

    /// The rows as shown.
    [[nodiscard]] const std::vector<analysis::StopLadderLine>& lines() const { return m_lines; }
    /// Background of row `index` (ARGB), none when it has no tint.
    [[nodiscard]] std::optional<std::uint32_t> rowTint(std::size_t index) const;
    /// Whether row `index` is breathed open circuit below 0.16 bar ppO2.
    [[nodiscard]] bool isHypoxic(std::size_t index) const;
    /// Whether row `index` is red: breathed open circuit outside its gas's
    /// limits (see StopLadderLine::danger).
    [[nodiscard]] bool isDanger(std::size_t index) const;
    /// The colour of row `index`'s density figure, none while it is in the
    /// green band (it then reads as the rest of the row).
    [[nodiscard]] std::optional<QRgb> densityColour(std::size_t index) const;
    /// Whether the text of row `row`'s cell `column` is drawn whole at the
    /// present width (in its cell, or a little smaller), not faded out.
    [[nodiscard]] bool readsWhole(std::size_t row, std::size_t column) const;

    /// The columns: depth, stop time, run time, gas, ppO2, END, density, volume.
    static constexpr std::size_t kColumnCount = 8;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] int headerHeight() const;
    [[nodiscard]] int rowHeight() const;
    /// Left and right edge of every column at the present width, worked out
    /// again only when the width or what a column needs changed.
    [[nodiscard]] const std::array<double, kColumnCount + 1>& columnEdges() const;

    /// A cell's text laid out once, with the width of that layout: the
    /// paint then only places glyph runs.
    struct Cell {
        QStaticText text;
        double width = 0;
    };
    [[nodiscard]] static Cell measured(const QString& text, const QFont& font);
    /// The laid-out cell of a text in the cell font, from m_cellCache when
    /// that text was met before.
    [[nodiscard]] const Cell& cellFor(const std::string& text);

    std::vector<analysis::StopLadderLine> m_lines;
    std::vector<Cell> m_headerCells;
    std::vector<Cell> m_cells; ///< row by row, eight per row
    /// Cells by text, kept across setLegs. A keystroke re-plans the whole
    /// ladder, but most cells repeat ("—", "1", "9 m") and shaping them is
    /// what a long ladder costs; emptied when it outgrows kCellCacheLimit.
    std::unordered_map<std::string, Cell> m_cellCache;
    /// The room each column's widest text needs, its padding included: kept
    /// with the cells, so a paint does not walk them all again.
    std::array<double, kColumnCount> m_columnNeeded{};
    mutable std::array<double, kColumnCount + 1> m_edges{};
    mutable int m_edgesWidth = -1;
    std::uint32_t m_severe;
    std::uint32_t m_marginal;
    std::uint32_t m_switch;
    QFont m_headerFont;
    QFont m_cellFont;
};

} // namespace kb::ui
