// What the bailout planner found: the open-circuit ascent from the worst
// point of a dive, the gas it needs, whether the carried gas is enough, the
// counter-diffusion risks at its gas switches and, for a team, who carries
// what. The planner shows it for a planned dive without a team; the dive
// detail shows it for a logged dive with the team carry of its buddies. It
// only sums and words what it is given, and updates its views in place.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/bailout/bailout_planner.h"
#include "analysis/bailout/icd_risk.h"
#include "analysis/bailout/team_carry.h"
#include "analysis/planner/stop_ladder.h"

class QSpacerItem;
class QStackedWidget;
class QTabBar;

namespace kb::ui {

class PaintedLabel;
class StopLadderTable;
class BailoutBanner;

/// Everything the section shows, from whoever planned the bailout.
struct BailoutSectionInputs {
    analysis::BailoutResult result;
    double bailoutDepthM = 0; ///< where the ascent starts
    int bottomSac = 30; ///< L/min
    int decoSac = 20; ///< L/min
    /// Run time at which the ascent starts: the ladder's times count on from it.
    std::chrono::seconds timeBeforeBailout{0};
    /// Empty: the diver alone, no Solo/Team tabs.
    std::vector<analysis::TeamCarry> team;
};

/// The scenario banner's text.
[[nodiscard]] QString bailoutScenarioText(analysis::BailoutScenario scenario, double depthM, int bottomSac,
                                          int decoSac);
/// "  EAN50 — 1850 L → 2× AL80 @ 232 bar".
[[nodiscard]] QString formatStage(const analysis::TeamGasStage& stage);
/// "  • Tx18/45 → EAN50 at 21 m (ΔO₂ +32 / ΔHe -45 — severe)".
[[nodiscard]] QString formatRisk(const analysis::IcdRisk& risk);
/// The ICD banner's title for these risks.
[[nodiscard]] QString icdBannerTitle(const std::vector<analysis::IcdRisk>& risks);
/// What a ladder row tinted blue stands for: a gas switch without ICD risk.
/// Shown under a ladder that has such a row, on the switch colour.
[[nodiscard]] QString plainSwitchNote();
/// Whether a row of `lines` is tinted as a gas switch without ICD risk.
[[nodiscard]] bool hasPlainSwitchRow(const std::vector<analysis::StopLadderLine>& lines);
/// The mix to add to a team's carry when a switch is severe, or none.
[[nodiscard]] std::optional<QString> teamIcdSuggestion(const std::vector<analysis::TeamCarry>& team,
                                                       const std::vector<analysis::IcdRisk>& risks);

/// One of the three figures above the ladder.
struct BailoutTile {
    QString label; ///< as given; shown upper-cased
    QString value;
};
/// "Total time", "Total vol", then "Stages needed" or "Available".
[[nodiscard]] std::vector<BailoutTile> bailoutTiles(const analysis::BailoutResult& result);

/// A fixed colour at 12 % behind its content, with a 3-pixel left border in
/// the full colour. Its content is a column of text lines, reused in place.
class BailoutBanner : public QWidget {
    Q_OBJECT

public:
    struct Line {
        QString text;
        int weight = 400;
        bool italic = false;
        bool secondary = false; ///< secondary text colour, else primary
        int indent = 0;
        int spaceBefore = 0;

        bool operator==(const Line&) const = default;
    };

    explicit BailoutBanner(const QString& objectName, QWidget* parent = nullptr);

    void setColour(std::uint32_t argb);
    [[nodiscard]] std::uint32_t colour() const { return m_colour; }
    void setLines(const std::vector<Line>& lines);
    /// The texts shown, in order.
    [[nodiscard]] QStringList texts() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint32_t m_colour = 0xFF60A5FA;
    std::vector<PaintedLabel*> m_labels;
    std::vector<QSpacerItem*> m_gaps; ///< owned by the layout
    int m_shown = 0;
    /// The lines shown: the same lines again change nothing (the planner
    /// sets them at every keystroke).
    std::vector<Line> m_lines;
};

/// The ICD banner's lines for these risks: its title, one line per risky
/// switch (formatRisk) and the 5:1 rule. The banner is red with a severe
/// switch among them, else orange (icdBannerColour).
[[nodiscard]] std::vector<BailoutBanner::Line> icdBannerLines(const std::vector<analysis::IcdRisk>& risks);
[[nodiscard]] std::uint32_t icdBannerColour(const std::vector<analysis::IcdRisk>& risks);

/// A label over a value on the raised surface.
class BailoutTileView : public QWidget {
    Q_OBJECT

public:
    explicit BailoutTileView(const QString& objectName, QWidget* parent = nullptr);
    void setTile(const BailoutTile& tile);
    [[nodiscard]] const BailoutTile& tile() const { return m_tile; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BailoutTile m_tile;
};

class BailoutSection : public QWidget {
    Q_OBJECT

public:
    explicit BailoutSection(QWidget* parent = nullptr);
    explicit BailoutSection(BailoutSectionInputs inputs, QWidget* parent = nullptr);

    void setInputs(BailoutSectionInputs inputs);
    [[nodiscard]] const BailoutSectionInputs& inputs() const { return m_inputs; }

    /// Null without a team.
    [[nodiscard]] QTabBar* tabs() const;
    /// Null when the ascent has no stops.
    [[nodiscard]] StopLadderTable* ladder() const;

private:
    void refresh();
    void showTab(int index);

    BailoutSectionInputs m_inputs;
    BailoutBanner* m_scenario = nullptr;
    QTabBar* m_tabs = nullptr;
    QWidget* m_solo = nullptr;
    QWidget* m_team = nullptr;
    std::vector<BailoutTileView*> m_tiles;
    StopLadderTable* m_ladder = nullptr;
    QWidget* m_ladderBox = nullptr;
    QWidget* m_soloIcdBox = nullptr;
    BailoutBanner* m_switchNote = nullptr;
    QWidget* m_switchNoteBox = nullptr;
    QWidget* m_teamIcdBox = nullptr;
    QWidget* m_suggestionBox = nullptr;
    BailoutBanner* m_soloIcd = nullptr;
    BailoutBanner* m_verdict = nullptr;
    BailoutBanner* m_teamBanner = nullptr;
    BailoutBanner* m_teamIcd = nullptr;
    BailoutBanner* m_suggestion = nullptr;
};

} // namespace kb::ui
