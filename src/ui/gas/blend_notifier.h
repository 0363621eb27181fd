// The observable state of the gas blender: the cylinder's contents, the
// wanted mix and pressure, the top-off gas, the fill order, the real-gas
// switch and the two temperatures, and the fill plan, re-planned after every
// change. The target is kept in the preferences and offered for 24 hours
// after the last edit as the recent target of the next gas analysis.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "analysis/blending/gas_blender.h"
#include "analyzer/transport/recent_blend_target_source.h"
#include "platform/settings/settings_ranges.h"
#include "ui/components/gas_input_rules.h"

namespace kb {
class PreferencesStore;
class SettingsNotifier;
} // namespace kb

namespace kb::ui {

/// Preference keys this holder alone reads and writes.
namespace BlendTargetKeys {
inline constexpr QLatin1StringView o2{"blend_target_o2"};
inline constexpr QLatin1StringView he{"blend_target_he"};
inline constexpr QLatin1StringView pressureBar{"blend_target_pressure_bar"};
inline constexpr QLatin1StringView editedAt{"blend_target_edited_at"};
inline constexpr QLatin1StringView used{"blend_target_used"};
} // namespace BlendTargetKeys

/// The physical range of the blend's numbers: the holder brings a value into
/// it and the screen's fields refuse what lies past it, with the range beside
/// the field. Pressures up to 400 bar, a cylinder of 0.5 L up to the largest
/// one, temperatures a fill station meets (they are settings too, with the
/// same range).
namespace BlendRanges {
using Range = SettingsRanges::RealRange;
inline constexpr Range kPressureBar{0.0, 400.0};
inline constexpr Range kWaterCapacityL{0.5, gas_rules::kCylinderVolumeMaxL};
inline constexpr Range kTemperatureC = SettingsRanges::kBlendTempRange;
} // namespace BlendRanges

class BlendNotifier : public QObject, public analyzer::RecentBlendTargetSource {
    Q_OBJECT

public:
    /// Microseconds since the epoch.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kRecentWindowUs = 86'400'000'000LL;

    /// Reads the fill defaults from the settings once, and plans.
    BlendNotifier(SettingsNotifier& settings, PreferencesStore& preferences, Clock clock = {},
                  QObject* parent = nullptr);
    ~BlendNotifier() override;

    /// The fill order named `text`; any other text gives heThenO2ThenTopoff.
    [[nodiscard]] static analysis::FillSequence parseSequence(const QString& text);

    // Setters: a value equal to the held one changes nothing; otherwise the
    // clamped value is stored, the edit is marked, the plan is redone and the
    // listeners are told. A non-finite number changes nothing.
    void setCurrentMix(int o2, int he);
    void setCurrentPressure(double bar);
    void setWaterCapacity(double litres);
    void setTargetMix(int o2, int he);
    void setTargetPressure(double bar);
    void setTopoff(int o2, int he);
    void setSequence(analysis::FillSequence sequence);
    void setUseRealGas(bool on);
    void setFillTempC(double celsius);
    void setSettledTempC(double celsius);

    /// Restores the stored target, leaving alone what was edited since start.
    /// Throws std::runtime_error when a stored value cannot be used; what was
    /// restored before that step stays.
    void loadTarget();

    [[nodiscard]] std::optional<model::DesiredMix> recentTarget() const override;
    [[nodiscard]] std::optional<model::DesiredMix> unusedRecentTarget() const override;
    void markRecentTargetUsed() override;

    /// Writes what is still pending, then stops listening and notifying.
    void dispose();
    /// Writes the pending preference changes now (they otherwise go out on
    /// the next turn of the event loop).
    void flushPendingWrites() { flushWrites(); }

    [[nodiscard]] int currentO2() const { return m_currentO2; }
    [[nodiscard]] int currentHe() const { return m_currentHe; }
    [[nodiscard]] double currentPressure() const { return m_currentPressure; }
    [[nodiscard]] double waterCapacity() const { return m_waterCapacity; }
    [[nodiscard]] int targetO2() const { return m_targetO2; }
    [[nodiscard]] int targetHe() const { return m_targetHe; }
    [[nodiscard]] double targetPressure() const { return m_targetPressure; }
    [[nodiscard]] int topoffO2() const { return m_topoffO2; }
    [[nodiscard]] int topoffHe() const { return m_topoffHe; }
    [[nodiscard]] analysis::FillSequence sequence() const { return m_sequence; }
    [[nodiscard]] bool useRealGas() const { return m_useRealGas; }
    [[nodiscard]] double fillTempC() const { return m_fillTempC; }
    [[nodiscard]] double settledTempC() const { return m_settledTempC; }
    [[nodiscard]] const analysis::BlendResult& result() const { return m_result; }
    /// Microseconds since the epoch of the last edit, when known.
    [[nodiscard]] std::optional<qint64> targetEditedAt() const { return m_editedAt; }
    [[nodiscard]] bool targetUsed() const { return m_targetUsed; }

Q_SIGNALS:
    void changed();

private:
    void markEdited();
    void markDirty();
    void recompute();
    void notify();
    void write(const char* what, const std::optional<QString>& error);
    void scheduleWrites();
    void flushWrites();

    static constexpr int kWriteMix = 1;
    static constexpr int kWritePressure = 2;
    static constexpr int kWriteUsed = 4;
    static constexpr int kWriteEditedAt = 8;

    SettingsNotifier& m_settings;
    PreferencesStore& m_preferences;
    Clock m_clock;
    QMetaObject::Connection m_settingsSubscription;
    int m_currentO2 = 21;
    int m_currentHe = 0;
    double m_currentPressure = 0;
    double m_waterCapacity = 12;
    int m_targetO2 = 18;
    int m_targetHe = 45;
    double m_targetPressure = 230;
    std::optional<qint64> m_editedAt;
    bool m_editedSinceStart = false;
    bool m_targetUsed = false;
    bool m_targetMixTouched = false;
    bool m_targetPressureTouched = false;
    bool m_disposed = false;
    int m_pendingWrites = 0;
    bool m_writeScheduled = false;
    int m_topoffO2 = 21;
    int m_topoffHe = 0;
    analysis::FillSequence m_sequence = analysis::FillSequence::heThenO2ThenTopoff;
    bool m_useRealGas = true;
    double m_fillTempC = 18;
    double m_settledTempC = 18;
    analysis::BlendResult m_result;
};

} // namespace kb::ui
