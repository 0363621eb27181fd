// The "PLANNING" block of the analyzer page: from the live reading, the depth
// limit of the analysed mix at each configured ppO2, END and gas density at
// the 1.4 bar limit, the shallowest depth that still carries 0.16 bar of
// oxygen, and the gas temperature and ambient pressure the analyzer reports.
// Orientation for the diver about to label the cylinder; it stores nothing.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "analyzer/protocol/analyzer_reading.h"
#include "data/models/desired_mix.h"

class QGridLayout;
class QToolButton;

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class HeroValueLine;
class PaintedLabel;

/// The gas fractions the figures are computed from.
struct UsableFractions {
    double he = 0; ///< a negative He reading counts as 0
    double o2 = 0;
};

/// None without a reading, for stars (a non-finite value) in O2 or He, or
/// for an O2 of 0 or below.
[[nodiscard]] std::optional<UsableFractions> usableFractions(const std::optional<analyzer::AnalyzerReading>& reading);

/// A ppO2 with two decimals, one trailing "0" dropped: "1.1", "1.25", "1.0".
[[nodiscard]] QString ppo2Text(double ppo2);

struct PlanningTile {
    QString key; ///< object name of the tile
    QString label; ///< as the tile shows it before upper-casing
    std::optional<QString> value; ///< none: "–"
    std::optional<QString> unit;
    std::optional<QString> tag; ///< only "DIL"
    std::optional<QColor> valueColor;

    bool operator==(const PlanningTile&) const = default;
};

/// What the grid shows, in order: one MOD tile per ppO2, then END,
/// density, min. depth, gas temperature and ambient pressure.
/// `desired`, when it does not grade hard against the reading, makes the
/// depth limits of a richer-than-wanted fill round down.
[[nodiscard]] std::vector<PlanningTile> planningTiles(const std::optional<analyzer::AnalyzerReading>& reading,
                                                      const std::vector<double>& modPpo2s, bool endCountsOxygen,
                                                      const std::optional<model::DesiredMix>& desired);

/// The footnote under the tiles.
[[nodiscard]] QString planningFootnote(bool endCountsOxygen);

/// One tile: upper-cased label with its tag, then the value and unit.
class PlanningTileView : public QWidget {
    Q_OBJECT
public:
    explicit PlanningTileView(QWidget* parent = nullptr);
    void setTile(const PlanningTile& tile);
    [[nodiscard]] const PlanningTile& tile() const { return m_tile; }
    /// The value as drawn: the value or "–".
    [[nodiscard]] QString valueText() const;
    [[nodiscard]] PaintedLabel* labelView() const { return m_label; }
    [[nodiscard]] HeroValueLine* valueView() const { return m_value; }

private:
    PlanningTile m_tile;
    PaintedLabel* m_label = nullptr;
    PaintedLabel* m_tag = nullptr;
    HeroValueLine* m_value = nullptr;
};

class PlanningGrid : public QWidget {
    Q_OBJECT
public:
    explicit PlanningGrid(QWidget* parent = nullptr);

    /// Brings the tiles up to date in place; a new tile list (the settings'
    /// ppO2s changed) rebuilds them.
    void setInputs(const std::optional<analyzer::AnalyzerReading>& reading, const SettingsNotifier& settings,
                   const std::optional<model::DesiredMix>& desired, bool wide);

    [[nodiscard]] bool footnoteShown() const;
    [[nodiscard]] const std::vector<PlanningTileView*>& tiles() const { return m_tiles; }

private:
    void toggleFootnote();
    void applyFootnote();

    QToolButton* m_info = nullptr;
    QGridLayout* m_grid = nullptr;
    PaintedLabel* m_footnote = nullptr;
    std::vector<PlanningTileView*> m_tiles;
    bool m_wide = false;
    bool m_footnoteToggled = false;
};

} // namespace kb::ui
