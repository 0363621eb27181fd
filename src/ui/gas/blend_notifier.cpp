/*
 * Holds the blender's inputs and keeps a fill plan that matches them. A setter clamps and stores
 * its value, records the edit, plans again and then emits the change signal; a change of the
 * settings takes the same route without counting as an edit. Changes of the target are collected
 * as bits and written to the preferences on a later turn of the event loop, or at once on
 * disposal. Restoring the stored target skips what was edited before it, so it may run after the
 * first edits. The time of the last edit decides whether the target is still offered to an
 * analysis.
 */
#include "ui/gas/blend_notifier.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "ui/components/gas_input_rules.h"
#include "util/debug_log.h"

namespace kb::ui {

namespace {

// The held temperatures are in °C and the planner takes kelvin: 18 °C goes in as 291.15 K.
constexpr double kKelvinOffset = 273.15;
/// The instants a date can hold: ±10^8 days around the epoch, in ms.
constexpr qint64 kMaxEpochMs = 8'640'000'000'000'000LL;

// A stored fraction can be any integer, so it is clamped before it narrows.
int clampOxygen(qint64 percent)
{
    return static_cast<int>(std::clamp<qint64>(percent, gas_rules::kOxygenMinPercent, gas_rules::kOxygenMaxPercent));
}
int clampHelium(qint64 percent)
{
    return static_cast<int>(std::clamp<qint64>(percent, gas_rules::kHeliumMinPercent, gas_rules::kHeliumMaxPercent));
}
// A NaN would pass through std::clamp unchanged, so the callers here test for finite values first.
double clampDouble(double v, BlendRanges::Range range) { return std::clamp(v, range.lo, range.hi); }

BlendNotifier::Clock systemClock()
{
    // The system time comes in milliseconds and is scaled to the microseconds this class counts
    // in.
    return [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
}

/// Milliseconds since the epoch, rounded towards minus infinity.
qint64 floorMs(qint64 us) { return us >= 0 ? us / 1000 : -((-us + 999) / 1000); }

} // namespace

// Settings and preferences are held by reference and must outlive this object; its destructor may
// still write to the preferences.
BlendNotifier::BlendNotifier(SettingsNotifier& settings, PreferencesStore& preferences, Clock clock, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_preferences(preferences)
    , m_clock(clock ? std::move(clock) : systemClock())
{
    // Prices are not copied into members: recompute() reads them from the settings each time, so
    // planning again is enough to pick up new ones.
    m_settingsSubscription = QObject::connect(&m_settings, &SettingsNotifier::changed, this, [this] { markDirty(); });
    // The fill options start from the settings; edits here are not written
    // back, and later settings changes only bring new prices.
    m_topoffO2 = m_settings.blendTopoffO2Percent();
    m_topoffHe = m_settings.blendTopoffHePercent();
    m_sequence = parseSequence(m_settings.blendFillSequence());
    m_useRealGas = m_settings.blendUseRealGas();
    m_fillTempC = m_settings.blendFillTempC();
    m_settledTempC = m_settings.blendSettledTempC();
    // Plans without a signal, since nobody can be connected to the object yet.
    recompute();
}

BlendNotifier::~BlendNotifier()
{
    if (!m_disposed)
        dispose();
}

analysis::FillSequence BlendNotifier::parseSequence(const QString& text)
{
    using analysis::FillSequence;
    if (text == QLatin1String("heThenO2ThenTopoff"))
        return FillSequence::heThenO2ThenTopoff;
    if (text == QLatin1String("o2ThenHeThenTopoff"))
        return FillSequence::o2ThenHeThenTopoff;
    if (text == QLatin1String("o2ThenTopoffThenHe"))
        return FillSequence::o2ThenTopoffThenHe;
    return FillSequence::heThenO2ThenTopoff;
}

void BlendNotifier::setCurrentMix(int o2, int he)
{
    if (o2 == m_currentO2 && he == m_currentHe)
        return;
    m_currentO2 = clampOxygen(o2);
    m_currentHe = clampHelium(he);
    // The edit is recorded before listeners are told, so one that asks for the recent target from
    // the signal already sees the new edit time.
    markEdited();
    markDirty();
}

void BlendNotifier::setCurrentPressure(double bar)
{
    if (!std::isfinite(bar) || bar == m_currentPressure)
        return;
    m_currentPressure = clampDouble(bar, BlendRanges::kPressureBar);
    markEdited();
    markDirty();
}

void BlendNotifier::setWaterCapacity(double litres)
{
    if (!std::isfinite(litres) || litres == m_waterCapacity)
        return;
    m_waterCapacity = clampDouble(litres, BlendRanges::kWaterCapacityL);
    markEdited();
    markDirty();
}

void BlendNotifier::setTargetMix(int o2, int he)
{
    if (o2 == m_targetO2 && he == m_targetHe)
        return;
    m_targetO2 = clampOxygen(o2);
    m_targetHe = clampHelium(he);
    // From here on loadTarget() leaves the mix alone. The pressure has a flag of its own, so the
    // stored pressure can still be restored after an edit of the mix.
    m_targetMixTouched = true;
    markEdited();
    markDirty();
    // Set after the signal, which is early enough: the write queued by markEdited() runs later and
    // finds this bit too.
    m_pendingWrites |= kWriteMix;
    scheduleWrites();
}

void BlendNotifier::setTargetPressure(double bar)
{
    if (!std::isfinite(bar) || bar == m_targetPressure)
        return;
    m_targetPressure = clampDouble(bar, BlendRanges::kPressureBar);
    m_targetPressureTouched = true;
    markEdited();
    markDirty();
    m_pendingWrites |= kWritePressure;
    scheduleWrites();
}

void BlendNotifier::setTopoff(int o2, int he)
{
    if (o2 == m_topoffO2 && he == m_topoffHe)
        return;
    m_topoffO2 = clampOxygen(o2);
    m_topoffHe = clampHelium(he);
    markEdited();
    markDirty();
}

void BlendNotifier::setSequence(analysis::FillSequence sequence)
{
    if (sequence == m_sequence)
        return;
    m_sequence = sequence;
    markEdited();
    markDirty();
}

void BlendNotifier::setUseRealGas(bool on)
{
    if (on == m_useRealGas)
        return;
    m_useRealGas = on;
    markEdited();
    markDirty();
}

void BlendNotifier::setFillTempC(double celsius)
{
    if (!std::isfinite(celsius))
        return;
    // Clamped before the comparison: a temperature past the range that lands on the held value is
    // no edit.
    const double clamped = clampDouble(celsius, BlendRanges::kTemperatureC);
    if (clamped == m_fillTempC)
        return;
    m_fillTempC = clamped;
    markEdited();
    markDirty();
}

void BlendNotifier::setSettledTempC(double celsius)
{
    if (!std::isfinite(celsius))
        return;
    const double clamped = clampDouble(celsius, BlendRanges::kTemperatureC);
    if (clamped == m_settledTempC)
        return;
    m_settledTempC = clamped;
    markEdited();
    markDirty();
}

void BlendNotifier::loadTarget()
{
    if (m_disposed)
        return;
    const auto o2 = m_preferences.getInt(QString(BlendTargetKeys::o2));
    const auto he = m_preferences.getInt(QString(BlendTargetKeys::he));
    // Helium counts only together with a stored O2 value; when it is missing beside one it is
    // taken as 0.
    if (!m_targetMixTouched && o2) {
        m_targetO2 = clampOxygen(*o2);
        m_targetHe = clampHelium(he.value_or(0));
    }
    const auto pressure = m_preferences.getDouble(QString(BlendTargetKeys::pressureBar));
    if (!m_targetPressureTouched && pressure) {
        if (!std::isfinite(*pressure))
            throw std::runtime_error("the stored target pressure is not a number");
        m_targetPressure = clampDouble(*pressure, BlendRanges::kPressureBar);
    }
    const auto editedAtMs = m_preferences.getInt(QString(BlendTargetKeys::editedAt));
    if (!m_editedSinceStart && editedAtMs) {
        // Checked before the scaling below: 8.64e15 ms becomes 8.64e18 µs, which still fits a
        // signed 64-bit integer (about 9.22e18).
        if (*editedAtMs > kMaxEpochMs || *editedAtMs < -kMaxEpochMs)
            throw std::runtime_error("the stored edit time " + std::to_string(*editedAtMs) +
                                     " ms is outside the range of dates");
        m_editedAt = *editedAtMs * 1000;
        m_targetUsed = m_preferences.getBool(QString(BlendTargetKeys::used)).value_or(false);
    }
    markDirty();
}

std::optional<model::DesiredMix> BlendNotifier::recentTarget() const
{
    if (!m_editedAt)
        return std::nullopt;
    const qint64 age = m_clock() - *m_editedAt;
    // The window is half open: at exactly 24 hours the target is no longer recent. A negative age,
    // as after the clock was set back, is refused too.
    if (age < 0 || age >= kRecentWindowUs)
        return std::nullopt;
    return model::DesiredMix{m_targetO2, m_targetHe};
}

std::optional<model::DesiredMix> BlendNotifier::unusedRecentTarget() const
{
    if (m_targetUsed)
        return std::nullopt;
    return recentTarget();
}

void BlendNotifier::markRecentTargetUsed()
{
    if (m_targetUsed)
        return;
    // Set before the signal, so listeners that ask for an unused target already get none.
    m_targetUsed = true;
    notify();
    m_pendingWrites |= kWriteUsed;
    scheduleWrites();
}

void BlendNotifier::dispose()
{
    // What the user changed last is kept even when the window closes at once.
    if (m_pendingWrites)
        flushWrites();
    m_disposed = true;
    QObject::disconnect(m_settingsSubscription);
}

// An edit of any input, not just of the target, starts the 24 hours anew and makes the target
// unused again.
void BlendNotifier::markEdited()
{
    m_editedSinceStart = true;
    m_targetUsed = false;
    m_editedAt = m_clock();
    m_pendingWrites |= kWriteUsed | kWriteEditedAt;
    scheduleWrites();
}

void BlendNotifier::scheduleWrites()
{
    // Started, not awaited: the keystroke that caused them never waits for
    // the disk, and a burst of keystrokes becomes one write of the newest
    // values.
    if (m_writeScheduled)
        return;
    m_writeScheduled = true;
    // The call is bound to this object, and Qt drops it if the object is destroyed first; disposal
    // has written the values by then.
    QMetaObject::invokeMethod(
        this, [this] { flushWrites(); }, Qt::QueuedConnection);
}

void BlendNotifier::flushWrites()
{
    // Flag and bits are cleared before writing, so an edit arriving meanwhile queues a new flush.
    // A queued flush that finds nothing pending, after an early one, writes nothing.
    m_writeScheduled = false;
    const int pending = std::exchange(m_pendingWrites, 0);
    if (pending & kWriteMix) {
        write("target O2", m_preferences.setInt(QString(BlendTargetKeys::o2), m_targetO2));
        write("target He", m_preferences.setInt(QString(BlendTargetKeys::he), m_targetHe));
    }
    if (pending & kWritePressure)
        write("target pressure", m_preferences.setDouble(QString(BlendTargetKeys::pressureBar), m_targetPressure));
    if (pending & kWriteUsed)
        write("target used", m_preferences.setBool(QString(BlendTargetKeys::used), m_targetUsed));
    // Rounding down keeps the restored time from lying after the real edit: 1500 µs is stored as 1
    // ms and -1500 µs as -2 ms.
    if ((pending & kWriteEditedAt) && m_editedAt)
        write("target edit time", m_preferences.setInt(QString(BlendTargetKeys::editedAt), floorMs(*m_editedAt)));
}

void BlendNotifier::markDirty()
{
    recompute();
    notify();
}

void BlendNotifier::recompute()
{
    const analysis::CylinderState current{static_cast<double>(m_currentO2), static_cast<double>(m_currentHe),
                                          m_currentPressure, m_waterCapacity};
    const analysis::BlendPrices prices{m_settings.blendOxygenCostPerLitre(), m_settings.blendHeliumCostPerLitre(),
                                       m_settings.blendAirFlatFee()};
    // The target shares the cylinder's water capacity, as a fill does not change the cylinder.
    const analysis::CylinderState target{static_cast<double>(m_targetO2), static_cast<double>(m_targetHe),
                                         m_targetPressure, m_waterCapacity};
    const analysis::FillSource topoff{static_cast<double>(m_topoffO2), static_cast<double>(m_topoffHe)};
    m_result = analysis::planBlend(current, prices, m_sequence, target, topoff, m_useRealGas,
                                   m_settledTempC + kKelvinOffset, m_fillTempC + kKelvinOffset);
}

void BlendNotifier::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void BlendNotifier::write(const char* what, const std::optional<QString>& error)
{
    // A failure is only logged; the value held in memory stays in force.
    if (error)
        util::debugLog(std::string("Blend target write failed: ") + what + ": " + error->toStdString());
}

} // namespace kb::ui
