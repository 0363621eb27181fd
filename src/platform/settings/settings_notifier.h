// The one store of the user's settings: one value per setting in memory and
// one key per value in the preferences file. Every screen reads it; setters
// bring their argument into range, compare, store, notify and then write, so
// listeners never wait for the disk and an unchanged value costs nothing.
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <span>
#include <vector>

#include "data/models/map_layer_style.h"
#include "data/models/trace_type.h"

namespace kb {

class PreferencesStore;

/// The preference keys, as stored. Other code names a setting by these.
namespace SettingsKeys {
inline constexpr QLatin1StringView appTheme{"app_theme"};
inline constexpr QLatin1StringView useSpeedColoredGraph{"use_speed_colored_graph"};
inline constexpr QLatin1StringView visibleTraces{"visible_traces"};
inline constexpr QLatin1StringView mapLayerStyle{"map_layer_style"};
inline constexpr QLatin1StringView watermarkOpacity{"watermark_opacity"};
inline constexpr QLatin1StringView endCountsOxygen{"end_counts_oxygen"};
inline constexpr QLatin1StringView vpmbConservatism{"vpmb_conservatism"};
inline constexpr QLatin1StringView tissueHeatmapExpanded{"tissue_heatmap_expanded"};
inline constexpr QLatin1StringView cellDataGraphExpanded{"cell_data_graph_expanded"};
inline constexpr QLatin1StringView bailoutSacBottom{"bailout_sac_bottom"};
inline constexpr QLatin1StringView bailoutSacDeco{"bailout_sac_deco"};
inline constexpr QLatin1StringView bailoutAscentFast{"bailout_ascent_fast"};
inline constexpr QLatin1StringView bailoutAscentSlow{"bailout_ascent_slow"};
inline constexpr QLatin1StringView gueDiluentConfig{"gue_diluent_config"};
inline constexpr QLatin1StringView tank68L300Available{"tank_6_8l_300_available"};
inline constexpr QLatin1StringView tank12L300Available{"tank_12l_300_available"};
inline constexpr QLatin1StringView plannerGfLow{"planner_gf_low"};
inline constexpr QLatin1StringView plannerGfHigh{"planner_gf_high"};
inline constexpr QLatin1StringView plannerUseVpmb{"planner_use_vpmb"};
inline constexpr QLatin1StringView plannerVpmbCons{"planner_vpmb_cons"};
inline constexpr QLatin1StringView plannerSpBottom{"planner_sp_bottom"};
inline constexpr QLatin1StringView plannerSpAscent{"planner_sp_ascent"};
inline constexpr QLatin1StringView plannerSpDeco{"planner_sp_deco"};
inline constexpr QLatin1StringView plannerLastStopM{"planner_last_stop_m"};
inline constexpr QLatin1StringView plannerOcSac{"planner_oc_sac"};
inline constexpr QLatin1StringView plannerDecoSpSwitchM{"planner_deco_sp_switch_m"};
inline constexpr QLatin1StringView blendO2CostPerL{"blend_o2_cost_per_l"};
inline constexpr QLatin1StringView blendHeCostPerL{"blend_he_cost_per_l"};
inline constexpr QLatin1StringView blendAirFlatFee{"blend_air_flat_fee"};
inline constexpr QLatin1StringView blendTopoffO2Pct{"blend_topoff_o2_pct"};
inline constexpr QLatin1StringView blendTopoffHePct{"blend_topoff_he_pct"};
inline constexpr QLatin1StringView blendFillSequence{"blend_fill_sequence"};
inline constexpr QLatin1StringView blendUseRealGas{"blend_use_real_gas"};
inline constexpr QLatin1StringView blendFillTempC{"blend_fill_temp_c"};
inline constexpr QLatin1StringView blendSettledTempC{"blend_settled_temp_c"};
inline constexpr QLatin1StringView analyzerModPpo2s{"analyzer_mod_ppo2s"};
inline constexpr QLatin1StringView analyzerLogOnOk{"analyzer_log_on_ok"};
inline constexpr QLatin1StringView analyzerPrintOnOk{"analyzer_print_on_ok"};
inline constexpr QLatin1StringView yourInitials{"your_initials"};
inline constexpr QLatin1StringView analyzerFillPressureStartBar{"analyzer_fill_pressure_start_bar"};
inline constexpr QLatin1StringView labelUse14ForDeeperMixes{"label_use_14_for_deeper_mixes"};
inline constexpr QLatin1StringView analyzerBridgeId{"analyzer_bridge_id"};
inline constexpr QLatin1StringView analyzerBridgeName{"analyzer_bridge_name"};
inline constexpr QLatin1StringView analyzerBridgeVbus{"analyzer_bridge_vbus"};
inline constexpr QLatin1StringView labelPrinterId{"label_printer_id"};
inline constexpr QLatin1StringView labelPrinterName{"label_printer_name"};
/// Older home of the initials; moved into your_initials once by load().
inline constexpr QLatin1StringView legacyAnalyzerAnalysedBy{"analyzer_analysed_by"};
} // namespace SettingsKeys

/// Observable settings. Construct (defaults only, nothing read), call load()
/// once, then use getters and setters, all on the UI thread. changed() is
/// emitted synchronously after every change, before the preference write.
///
/// Setters return the error text of a failed preference write (the new value
/// stays in memory either way) and nothing when the write succeeded or when
/// nothing changed.
class SettingsNotifier : public QObject {
    Q_OBJECT

public:
    using WriteResult = std::optional<QString>;

    /// Every value at its default; `preferences` is read only by load().
    explicit SettingsNotifier(PreferencesStore& preferences, QObject* parent = nullptr);

    /// Reads every key once, clamping numbers into range, migrates the older
    /// initials key, and notifies once. Writes only for that migration;
    /// returns the first error of those writes.
    WriteResult load();

    /// The store behind the settings, which also keeps what other holders
    /// remember (the blend target).
    [[nodiscard]] PreferencesStore& preferences() const { return m_preferences; }

    /// Drops non-finite values and those outside 0.2..2.0 (tested before
    /// rounding), rounds the rest to two decimals (× 100, halves away from
    /// zero, ÷ 100), drops repeats and sorts ascending. May be empty.
    [[nodiscard]] static std::vector<double> sanitizeAnalyzerModPpo2s(std::span<const double> values);

    // Getters, in the order of the settings table.
    [[nodiscard]] const QString& themeId() const { return m_themeId; }
    [[nodiscard]] bool useSpeedColoredGraph() const { return m_useSpeedColoredGraph; }
    /// A copy, in the order the traces were made visible.
    [[nodiscard]] std::vector<model::TraceType> visibleTraces() const { return m_visibleTraces; }
    [[nodiscard]] bool isTraceVisible(model::TraceType trace) const;
    [[nodiscard]] model::MapLayerStyle mapLayerStyle() const { return m_mapLayerStyle; }
    [[nodiscard]] double watermarkOpacity() const { return m_watermarkOpacity; }
    [[nodiscard]] bool endCountsOxygen() const { return m_endCountsOxygen; }
    [[nodiscard]] int vpmbConservatism() const { return m_vpmbConservatism; }
    [[nodiscard]] bool tissueHeatmapExpanded() const { return m_tissueHeatmapExpanded; }
    [[nodiscard]] bool cellDataGraphExpanded() const { return m_cellDataGraphExpanded; }
    [[nodiscard]] int bailoutSacBottom() const { return m_bailoutSacBottom; } ///< L/min
    [[nodiscard]] int bailoutSacDeco() const { return m_bailoutSacDeco; } ///< L/min
    [[nodiscard]] int bailoutAscentRateFast() const { return m_bailoutAscentRateFast; } ///< m/min
    [[nodiscard]] int bailoutAscentRateSlow() const { return m_bailoutAscentRateSlow; } ///< m/min
    [[nodiscard]] bool gueDiluentConfig() const { return m_gueDiluentConfig; }
    [[nodiscard]] bool tank68L300Available() const { return m_tank68L300Available; }
    [[nodiscard]] bool tank12L300Available() const { return m_tank12L300Available; }
    [[nodiscard]] int plannerGfLow() const { return m_plannerGfLow; } ///< percent
    [[nodiscard]] int plannerGfHigh() const { return m_plannerGfHigh; } ///< percent
    [[nodiscard]] bool plannerUseVpmb() const { return m_plannerUseVpmb; }
    [[nodiscard]] int plannerVpmbConservatism() const { return m_plannerVpmbConservatism; }
    [[nodiscard]] double plannerBottomSetpoint() const { return m_plannerBottomSetpoint; } ///< bar
    [[nodiscard]] double plannerAscentSetpoint() const { return m_plannerAscentSetpoint; } ///< bar
    [[nodiscard]] double plannerDecoSetpoint() const { return m_plannerDecoSetpoint; } ///< bar
    [[nodiscard]] double plannerLastStopMeters() const { return m_plannerLastStopMeters; }
    [[nodiscard]] int plannerOcSac() const { return m_plannerOcSac; } ///< L/min
    [[nodiscard]] double plannerDecoSwitchDepthMeters() const { return m_plannerDecoSwitchDepthMeters; }
    [[nodiscard]] double blendOxygenCostPerLitre() const { return m_blendOxygenCostPerLitre; }
    [[nodiscard]] double blendHeliumCostPerLitre() const { return m_blendHeliumCostPerLitre; }
    [[nodiscard]] double blendAirFlatFee() const { return m_blendAirFlatFee; }
    [[nodiscard]] int blendTopoffO2Percent() const { return m_blendTopoffO2Percent; }
    [[nodiscard]] int blendTopoffHePercent() const { return m_blendTopoffHePercent; }
    [[nodiscard]] const QString& blendFillSequence() const { return m_blendFillSequence; }
    [[nodiscard]] bool blendUseRealGas() const { return m_blendUseRealGas; }
    [[nodiscard]] double blendFillTempC() const { return m_blendFillTempC; }
    [[nodiscard]] double blendSettledTempC() const { return m_blendSettledTempC; }
    /// A copy; never empty, ascending, no repeats.
    [[nodiscard]] std::vector<double> analyzerModPpo2s() const { return m_analyzerModPpo2s; }
    [[nodiscard]] bool analyzerLogOnOk() const { return m_analyzerLogOnOk; }
    [[nodiscard]] bool analyzerPrintOnOk() const { return m_analyzerPrintOnOk; }
    /// None or a trimmed, non-empty text.
    [[nodiscard]] const std::optional<QString>& yourInitials() const { return m_yourInitials; }
    [[nodiscard]] double analyzerFillPressureStartBar() const { return m_analyzerFillPressureStartBar; }
    [[nodiscard]] bool labelUse14ForDeeperMixes() const { return m_labelUse14ForDeeperMixes; }
    [[nodiscard]] const std::optional<QString>& analyzerBridgeId() const { return m_analyzerBridgeId; }
    [[nodiscard]] const std::optional<QString>& analyzerBridgeName() const { return m_analyzerBridgeName; }
    [[nodiscard]] bool analyzerBridgeVbus() const { return m_analyzerBridgeVbus; }
    [[nodiscard]] const std::optional<QString>& labelPrinterId() const { return m_labelPrinterId; }
    [[nodiscard]] const std::optional<QString>& labelPrinterName() const { return m_labelPrinterName; }

    /// The id goes through the theme list's lookup: an unknown or missing id
    /// stores "wreck".
    WriteResult setThemeId(const std::optional<QString>& id);
    WriteResult setUseSpeedColoredGraph(bool value);
    /// Hides a visible trace or appends a hidden one; always notifies and writes.
    WriteResult toggleTrace(model::TraceType trace);
    WriteResult setMapLayerStyle(model::MapLayerStyle style);
    WriteResult setWatermarkOpacity(double value); ///< clamped 0.0..0.2
    WriteResult setEndCountsOxygen(bool value);
    WriteResult setTissueHeatmapExpanded(bool value);
    WriteResult setCellDataGraphExpanded(bool value);
    WriteResult setBailoutSacBottom(int value); ///< clamped 10..60
    WriteResult setBailoutSacDeco(int value); ///< clamped 10..60
    WriteResult setBailoutAscentRateFast(int value); ///< clamped 3..30
    WriteResult setBailoutAscentRateSlow(int value); ///< clamped 3..30
    WriteResult setGueDiluentConfig(bool value);
    WriteResult setTank68L300Available(bool value);
    WriteResult setTank12L300Available(bool value);
    WriteResult setBlendOxygenCostPerLitre(double value); ///< clamped 0..1000
    WriteResult setBlendHeliumCostPerLitre(double value); ///< clamped 0..1000
    WriteResult setBlendAirFlatFee(double value); ///< clamped 0..1000
    /// O2 clamped 1..100, He 0..99; a change of either writes both keys.
    WriteResult setBlendTopoff(int o2Percent, int hePercent);
    WriteResult setBlendFillSequence(const QString& sequence); ///< any text is kept
    WriteResult setBlendUseRealGas(bool value);
    WriteResult setBlendFillTempC(double value); ///< clamped -20..80
    WriteResult setBlendSettledTempC(double value); ///< clamped -20..80
    /// Sanitized first; a list that sanitizes to nothing is ignored.
    WriteResult setAnalyzerModPpo2s(std::span<const double> values);
    WriteResult setAnalyzerLogOnOk(bool value);
    WriteResult setAnalyzerPrintOnOk(bool value);
    /// Remembers the chosen analyzer bridge (both keys, one notification).
    WriteResult setAnalyzerBridge(const QString& id, const QString& name);
    /// Clears the remembered bridge (both keys) when one is set.
    WriteResult forgetAnalyzerBridge();
    /// Whether the bridge powers the analyzer over USB.
    WriteResult setAnalyzerBridgeVbus(bool value);
    /// Trimmed; blank or none clears the value and removes the key.
    WriteResult setYourInitials(const std::optional<QString>& initials);
    /// Ignored unless the value is a fill pressure the analysis entry would
    /// accept: finite and 0 or more.
    WriteResult setAnalyzerFillPressureStartBar(double bar);
    WriteResult setLabelUse14ForDeeperMixes(bool value);
    /// Clears the remembered label printer (both keys) when one is set.
    WriteResult forgetLabelPrinter();
    /// Remembers the printer a scan found: its remote id and its name (blank
    /// names are stored as none). Notifies and writes both keys when either
    /// changes.
    WriteResult setLabelPrinter(const QString& id, const QString& name);

Q_SIGNALS:
    void changed();

private:
    void notify();
    /// The setter rule for one value already brought into form: compare with
    /// `slot`, and when it differs store it, notify and run `write`.
    template <typename T, typename Write>
    WriteResult update(T& slot, T value, Write&& write);

    PreferencesStore& m_preferences;

    QString m_themeId;
    bool m_useSpeedColoredGraph = true;
    std::vector<model::TraceType> m_visibleTraces;
    model::MapLayerStyle m_mapLayerStyle = model::MapLayerStyle::normal;
    double m_watermarkOpacity = 0.06;
    bool m_endCountsOxygen = true;
    int m_vpmbConservatism = 2;
    bool m_tissueHeatmapExpanded = false;
    bool m_cellDataGraphExpanded = false;
    int m_bailoutSacBottom = 30;
    int m_bailoutSacDeco = 20;
    int m_bailoutAscentRateFast = 18;
    int m_bailoutAscentRateSlow = 9;
    bool m_gueDiluentConfig = false;
    bool m_tank68L300Available = false;
    bool m_tank12L300Available = false;
    int m_plannerGfLow = 30;
    int m_plannerGfHigh = 85;
    bool m_plannerUseVpmb = false;
    int m_plannerVpmbConservatism = 2;
    double m_plannerBottomSetpoint = 1.3;
    double m_plannerAscentSetpoint = 0.7;
    double m_plannerDecoSetpoint = 1.4;
    double m_plannerLastStopMeters = 6.0;
    int m_plannerOcSac = 20;
    double m_plannerDecoSwitchDepthMeters = 99.0;
    double m_blendOxygenCostPerLitre = 0.05;
    double m_blendHeliumCostPerLitre = 0.1;
    double m_blendAirFlatFee = 5.0;
    int m_blendTopoffO2Percent = 21;
    int m_blendTopoffHePercent = 0;
    QString m_blendFillSequence;
    bool m_blendUseRealGas = true;
    double m_blendFillTempC = 18.0;
    double m_blendSettledTempC = 18.0;
    std::vector<double> m_analyzerModPpo2s;
    bool m_analyzerLogOnOk = false;
    bool m_analyzerPrintOnOk = true;
    std::optional<QString> m_yourInitials;
    double m_analyzerFillPressureStartBar = 230.0;
    bool m_labelUse14ForDeeperMixes = false;
    std::optional<QString> m_analyzerBridgeId;
    std::optional<QString> m_analyzerBridgeName;
    bool m_analyzerBridgeVbus = false;
    std::optional<QString> m_labelPrinterId;
    std::optional<QString> m_labelPrinterName;
};

} // namespace kb
