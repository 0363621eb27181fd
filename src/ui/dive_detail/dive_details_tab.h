// The first tab of a dive's detail screen: the header with the headline
// values, the profile with its crosshair read-out, algorithm choice and trace
// bar, the statistics tiles (with a replay of the dive), the cell and tissue
// charts, the annotations and the bailout answer.
//
// Nothing is rebuilt wholesale on a notification: a crosshair move only moves
// the cursor and the read-out; the replay and the statistics are recomputed
// when the samples, the algorithm or the settings they read change.
#pragma once

#include <QScrollArea>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/deco/deco_replay_engine.h"
#include "data/db/dao/equipment_dao.h"
#include "data/db/rows/dive_row.h"
#include "data/models/dive.h"
#include "ui/dive_detail/dive_bailout_inputs.h"
#include "ui/dive_detail/dive_details_values.h"

class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kb {
class SettingsNotifier;
}
namespace kb::db {
class DiveAnnotationsDao;
}

namespace kb::ui {

class BailoutSection;
class CellDataChart;
class DiveAnnotationsNotifier;
class DiveAnnotationsSection;
class DiveDetailNotifier;
class ProfileChartView;
class TissueSaturationHeatmap;
class TraceSegmentedBar;

/// The dive as the tab reads it.
struct DetailsTabDive {
    db::Dive row;
    std::vector<model::DiveGasMixPtr> gases;
    std::vector<model::DiveTank> tanks;
    /// Where annotations and carried bailout cylinders live (a merged dive
    /// keeps them under its first member).
    std::string annotationDiveId;
    std::int64_t diveNumber = 0;
};

class DiveDetailsTab : public QScrollArea {
    Q_OBJECT

public:
    using PageOpener = std::function<void(QWidget* page)>;

    DiveDetailsTab(DetailsTabDive dive, DiveDetailNotifier& detail, DiveAnnotationsNotifier& annotations,
                   db::DiveAnnotationsDao& annotationsDao, db::EquipmentDao& equipment, SettingsNotifier& settings,
                   analysis::DecoReplayEngine& engine, QWidget* parent = nullptr);

    /// Where the full-screen chart and the sites map go; without one, the
    /// nearest navigator above the tab.
    void setPageOpener(PageOpener opener) { m_openPage = std::move(opener); }

    /// The replay the charts and tiles show (null without samples).
    [[nodiscard]] const std::shared_ptr<const analysis::DecoReplayResult>& replay() const { return m_replay; }
    [[nodiscard]] analysis::DecoAlgorithm algorithm() const;
    [[nodiscard]] const std::vector<dive_details::DetailsTile>& tiles() const { return m_tiles; }
    [[nodiscard]] ProfileChartView* profile() const { return m_profile; }
    [[nodiscard]] BailoutSection* bailoutView() const { return m_bailout; }
    /// The inputs and answer of the last bailout plan, none before one ran
    /// or after one failed.
    [[nodiscard]] const std::optional<LoggedDiveBailout>& bailoutPlan() const { return m_plan; }
    /// How often the engine was asked for a replay / a result was computed
    /// rather than served from its cache; how often the statistics ran.
    [[nodiscard]] int replayRequests() const { return m_replayRequests; }
    [[nodiscard]] int replayComputations() const { return m_replayComputations; }
    [[nodiscard]] int statisticsComputations() const { return m_statisticsComputations; }
    /// Opens the full-screen profile.
    void openFullscreenChart();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildHeader();
    void refreshHeader();
    void buildHero();
    void buildBody();
    /// In place of the body for a dive without samples: what is missing and
    /// why, and the dive's notes, which need none.
    void buildWithoutSamples();
    void onDetailChanged();
    void onAnnotationsChanged();
    void onSettingsChanged();
    void refreshAnalysis(bool statistics);
    void refreshTiles();
    void refreshCellSection();
    void refreshTissueSection();
    void refreshBailout();
    void scheduleBailout();
    void reloadCarry();
    [[nodiscard]] std::shared_ptr<const analysis::DecoReplayResult>
    replayWith(std::optional<std::int64_t> trigger);
    void openPage(QWidget* page);

    DetailsTabDive m_dive;
    DiveDetailNotifier& m_detail;
    DiveAnnotationsNotifier& m_annotations;
    db::DiveAnnotationsDao& m_annotationsDao;
    db::EquipmentDao& m_equipment;
    SettingsNotifier& m_settings;
    analysis::DecoReplayEngine& m_engine;
    PageOpener m_openPage;

    QVBoxLayout* m_column = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_headerTop = nullptr;
    QWidget* m_hero = nullptr;
    bool m_heroCentered = false;
    ProfileChartView* m_profile = nullptr;
    QToolButton* m_fullscreen = nullptr;
    QComboBox* m_algorithm = nullptr;
    TraceSegmentedBar* m_traceBar = nullptr;
    QWidget* m_tileRow = nullptr;
    QToolButton* m_cellHeader = nullptr;
    CellDataChart* m_cellChart = nullptr;
    QToolButton* m_tissueHeader = nullptr;
    TissueSaturationHeatmap* m_heatmap = nullptr;
    DiveAnnotationsSection* m_annotationsSection = nullptr;
    BailoutSection* m_bailout = nullptr;
    QLabel* m_bailoutFailure = nullptr;

    // What the analysis was last computed for.
    std::string m_algorithmShown;
    int m_conservatismShown = -1;
    bool m_endCountsOxygenShown = true;
    std::optional<std::int64_t> m_cursorShown;
    std::size_t m_buddiesShown = 0;
    std::vector<int> m_bailoutSettingsShown;

    std::shared_ptr<const analysis::DecoReplayResult> m_replay;
    dive_details::DetailsStatistics m_stats;
    std::vector<dive_details::DetailsTile> m_tiles;
    std::vector<db::BailoutCarryWithCylinder> m_carry;
    std::optional<LoggedDiveBailout> m_plan;
    bool m_bailoutPending = false;
    std::vector<std::weak_ptr<const analysis::DecoReplayResult>> m_seenResults;
    int m_replayRequests = 0;
    int m_replayComputations = 0;
    int m_statisticsComputations = 0;
};

} // namespace kb::ui
