/*
 * Holds the app's settings in memory, fills them from the preferences store and writes changes
 * back. The constructor sets defaults only; load() then replaces them with what is stored, clamped
 * or filtered where a rule exists, and signals once at the end. A setter normalises its input,
 * returns early if the held value would not change, and otherwise changes memory, emits changed()
 * and writes to the store, in that order. Writes report their failure through the returned
 * WriteResult, where none means no error; a failed write does not roll the value in memory back.
 */
#include "platform/settings/settings_notifier.h"

#include <algorithm>
#include <cmath>

#include "analysis/gas/gas_entry.h"
#include "data/preferences_store.h"
#include "platform/settings/settings_ranges.h"
#include "platform/theme/app_themes.h"
#include "util/number_text.h"

namespace kb {

namespace K = SettingsKeys;

namespace {

using namespace SettingsRanges;

// Analyzer MOD list: ppO2 values a person would plan with, in bar.
constexpr double kModPpo2Min = 0.2;
// Both ends are inclusive: 0.2 and 2.0 themselves are kept by sanitizeAnalyzerModPpo2s().
constexpr double kModPpo2Max = 2.0;

// Already in the form sanitizeAnalyzerModPpo2s() produces (ascending, two decimals, no repeats),
// so setting the same three values in another order, such as 1.6, 1.1, 1.4, compares equal and
// writes nothing.
const std::vector<double> kDefaultModPpo2s{1.1, 1.4, 1.6};
const std::vector<model::TraceType> kDefaultTraces{model::TraceType::ppo2, model::TraceType::setpoint,
                                                   model::TraceType::deco, model::TraceType::gasChanges};
const QString kDefaultFillSequence = QStringLiteral("heThenO2ThenTopoff");

// Clamps while still 64 bits wide and narrows afterwards, so a stored 5000000000 becomes the upper
// bound instead of wrapping to some unrelated int. The range needs lo <= hi, as std::clamp
// requires.
int clampInt(qint64 value, IntRange r) { return static_cast<int>(std::clamp<qint64>(value, r.lo, r.hi)); }

// Clamped in a total order in which NaN lies above every number (it takes the
// upper bound) and -0.0 below 0.0, so no NaN or stray negative zero is stored.
double clampReal(double value, RealRange r)
{
    // Has to come first: every ordered comparison with NaN is false, so the tests below would let
    // it through unchanged.
    if (std::isnan(value))
        return r.hi;
    // Since -0.0 == 0.0, a plain less-than would keep a negative zero at a lower bound of 0.0. The
    // sign bits tell the two apart, and -0.0 then comes back as 0.0.
    if (value < r.lo || (value == r.lo && std::signbit(value) && !std::signbit(r.lo)))
        return r.lo;
    if (value > r.hi)
        return r.hi;
    return value;
}

// Booleans, integers, texts and enumerations compare by equality; reals by
// numeric inequality, so a NaN ever held counts as a change.
template <typename T>
bool differs(const T& current, const T& candidate)
{
    // Needs only operator== of the type, which also covers the optional texts and the vectors held
    // as settings.
    return !(current == candidate);
}
template <>
bool differs<double>(const double& current, const double& candidate)
{
    // Numeric comparison also means that 0.0 and -0.0 count as the same value, so going from one
    // to the other triggers no signal and no write.
    return current != candidate;
}

// Folds blank text into "none", so callers need to test only for presence: "  AB " gives "AB",
// while three spaces give none.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// Gives the id of the theme the lookup returned, not the text passed in. The constructor, load()
// and setThemeId() all go through here, so the held id is one that AppThemes::byId() has answered
// with.
QString resolveThemeId(const std::optional<QString>& id)
{
    const std::string key = id ? id->toStdString() : std::string();
    return QString::fromStdString(AppThemes::byId(key).id);
}

// The stored form of the MOD list. load() reads these texts back with parseFiniteDouble() and
// commaAsDecimal off, so the two sides must agree on the number format.
QStringList modPpo2Texts(const std::vector<double>& values)
{
    QStringList out;
    for (double v : values)
        out << QString::fromStdString(util::shortestDouble(v));
    return out;
}

// Keeps the list's order. load() maps the names back with traceTypeFromName() and skips those it
// does not know, so renaming a trace type makes stored entries for it disappear.
QStringList traceNames(const std::vector<model::TraceType>& traces)
{
    QStringList out;
    for (model::TraceType t : traces)
        out << QString::fromLatin1(model::traceTypeName(t));
    return out;
}

// The first failure of several writes.
void keepFirst(SettingsNotifier::WriteResult& first, SettingsNotifier::WriteResult next)
{
    // The next write has already run when it arrives here as an argument, so an earlier failure
    // never stops a later write; it only decides which error is reported.
    if (!first && next)
        first = std::move(next);
}

} // namespace

// Reads nothing from the store. Until load() is called the getters' values are defaults, and the
// theme default passes through the same lookup as a stored id.
SettingsNotifier::SettingsNotifier(PreferencesStore& preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_themeId(resolveThemeId(std::nullopt))
    , m_visibleTraces(kDefaultTraces)
    , m_blendFillSequence(kDefaultFillSequence)
    , m_analyzerModPpo2s(kDefaultModPpo2s)
{
}

// The signal does not say which setting moved, so a listener has to re-read whatever it depends
// on.
void SettingsNotifier::notify() { Q_EMIT changed(); }

// The shared rule of the single-value setters. The value must already be normalised by the caller,
// because it is compared, kept and written exactly as given. None is returned both when nothing
// changed and when the write succeeded.
template <typename T, typename Write>
SettingsNotifier::WriteResult SettingsNotifier::update(T& slot, T value, Write&& write)
{
    if (!differs(slot, value))
        return std::nullopt;
    // Memory is updated before the signal, so listeners already see the new value. The write takes
    // the slot because value has been moved from; if a directly connected listener sets the same
    // setting again, the slot's newest value is what gets written last.
    slot = std::move(value);
    notify();
    return write(slot);
}

std::vector<double> SettingsNotifier::sanitizeAnalyzerModPpo2s(std::span<const double> values)
{
    std::vector<double> kept;
    for (double v : values) {
        // The range is tested before rounding, so 2.004 is rejected although it would round to
        // 2.0.
        if (!std::isfinite(v) || v < kModPpo2Min || v > kModPpo2Max)
            continue;
        // Equal hundredths come from the same whole number divided by 100, which gives the
        // identical double. That is why the exact comparison in the repeat search below is enough.
        const double rounded = static_cast<double>(util::roundHalfAway(v * 100)) / 100;
        if (std::find(kept.begin(), kept.end(), rounded) == kept.end())
            kept.push_back(rounded);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Also used by load() while it fills the list, to keep out repeats.
bool SettingsNotifier::isTraceVisible(model::TraceType trace) const
{
    return std::find(m_visibleTraces.begin(), m_visibleTraces.end(), trace) != m_visibleTraces.end();
}

// An absent key generally leaves the current value in place, which on a first call is the default.
// Values brought into range here are held in memory only and not written back; the store is
// touched just to move the older initials key, and the returned error can come only from that
// step.
SettingsNotifier::WriteResult SettingsNotifier::load()
{
    PreferencesStore& p = m_preferences;
    const auto readBool = [&](QLatin1StringView key, bool& slot) {
        if (const auto v = p.getBool(key))
            slot = *v;
    };
    const auto readInt = [&](QLatin1StringView key, int& slot, IntRange range) {
        if (const auto v = p.getInt(key))
            slot = clampInt(*v, range);
    };
    const auto readReal = [&](QLatin1StringView key, double& slot, RealRange range) {
        if (const auto v = p.getDouble(key))
            slot = clampReal(*v, range);
    };
    // Unlike the helpers above, this one assigns even when the key is absent, so a second load()
    // clears a text that has since been removed from the store.
    const auto readText = [&](QLatin1StringView key, std::optional<QString>& slot) { slot = p.getString(key); };

    readBool(K::useSpeedColoredGraph, m_useSpeedColoredGraph);
    // A stored list replaces the current one even if it ends up empty. Unknown names are skipped,
    // and repeats must be too: toggleTrace() erases a single entry, so a trace listed twice would
    // stay visible after being switched off.
    if (const auto names = p.getStringList(K::visibleTraces)) {
        m_visibleTraces.clear();
        for (const QString& name : *names) {
            const auto trace = model::traceTypeFromName(name.toStdString());
            if (trace && !isTraceVisible(*trace))
                m_visibleTraces.push_back(*trace);
        }
    }
    // An unknown stored name falls back to normal, whereas an absent key keeps the current style.
    if (const auto style = p.getString(K::mapLayerStyle))
        m_mapLayerStyle = model::mapLayerStyleFromName(style->toStdString()).value_or(model::MapLayerStyle::normal);
    readReal(K::watermarkOpacity, m_watermarkOpacity, kWatermarkRange);
    readBool(K::endCountsOxygen, m_endCountsOxygen);
    readBool(K::tissueHeatmapExpanded, m_tissueHeatmapExpanded);
    readBool(K::cellDataGraphExpanded, m_cellDataGraphExpanded);
    readInt(K::vpmbConservatism, m_vpmbConservatism, kConservatismRange);

    readInt(K::bailoutSacBottom, m_bailoutSacBottom, kBailoutSacRange);
    readInt(K::bailoutSacDeco, m_bailoutSacDeco, kBailoutSacRange);
    readInt(K::bailoutAscentFast, m_bailoutAscentRateFast, kBailoutAscentRange);
    readInt(K::bailoutAscentSlow, m_bailoutAscentRateSlow, kBailoutAscentRange);
    readBool(K::gueDiluentConfig, m_gueDiluentConfig);
    readBool(K::tank68L300Available, m_tank68L300Available);
    readBool(K::tank12L300Available, m_tank12L300Available);

    readInt(K::plannerGfLow, m_plannerGfLow, kGradientFactorRange);
    readInt(K::plannerGfHigh, m_plannerGfHigh, kGradientFactorRange);
    readBool(K::plannerUseVpmb, m_plannerUseVpmb);
    readInt(K::plannerVpmbCons, m_plannerVpmbConservatism, kConservatismRange);
    readReal(K::plannerSpBottom, m_plannerBottomSetpoint, kSetpointRange);
    readReal(K::plannerSpAscent, m_plannerAscentSetpoint, kSetpointRange);
    readReal(K::plannerSpDeco, m_plannerDecoSetpoint, kDecoSetpointRange);
    readReal(K::plannerLastStopM, m_plannerLastStopMeters, kLastStopRange);
    readInt(K::plannerOcSac, m_plannerOcSac, kPlannerOcSacRange);
    readReal(K::plannerDecoSpSwitchM, m_plannerDecoSwitchDepthMeters, kDecoSwitchRange);

    readReal(K::blendO2CostPerL, m_blendOxygenCostPerLitre, kCostRange);
    readReal(K::blendHeCostPerL, m_blendHeliumCostPerLitre, kCostRange);
    readReal(K::blendAirFlatFee, m_blendAirFlatFee, kCostRange);
    readInt(K::blendTopoffO2Pct, m_blendTopoffO2Percent, kTopoffO2Range);
    readInt(K::blendTopoffHePct, m_blendTopoffHePercent, kTopoffHeRange);
    // Taken as stored, without a check against known sequences, just as setBlendFillSequence()
    // accepts its argument.
    if (const auto sequence = p.getString(K::blendFillSequence))
        m_blendFillSequence = *sequence;
    readBool(K::blendUseRealGas, m_blendUseRealGas);
    readReal(K::blendFillTempC, m_blendFillTempC, kBlendTempRange);
    readReal(K::blendSettledTempC, m_blendSettledTempC, kBlendTempRange);

    // Texts that do not parse are skipped one by one. If nothing usable remains, the current list
    // stays, so the MOD list is not emptied by bad stored data.
    if (const auto texts = p.getStringList(K::analyzerModPpo2s)) {
        std::vector<double> numbers;
        for (const QString& text : *texts)
            if (const auto v =
                    util::parseFiniteDouble(text.toStdString(), {.commaAsDecimal = false, .allowPlus = true}))
                numbers.push_back(*v);
        auto sanitized = sanitizeAnalyzerModPpo2s(numbers);
        if (!sanitized.empty())
            m_analyzerModPpo2s = std::move(sanitized);
    }
    readBool(K::analyzerLogOnOk, m_analyzerLogOnOk);
    readBool(K::analyzerPrintOnOk, m_analyzerPrintOnOk);

    WriteResult firstError;
    m_yourInitials = trimmedOrNone(p.getString(K::yourInitials));
    // Moves initials from the older key. The older text is used only when no current initials
    // exist: with "AB" stored now and "CD" under the older key, "AB" stays. Testing for the key
    // itself, not its text, means a blank older entry is removed as well.
    if (p.contains(K::legacyAnalyzerAnalysedBy)) {
        const auto older = trimmedOrNone(p.getString(K::legacyAnalyzerAnalysedBy));
        if (!m_yourInitials && older) {
            m_yourInitials = older;
            keepFirst(firstError, p.setString(K::yourInitials, *older));
        }
        // Removed whether or not its text was taken over, so that once the key is gone later loads
        // skip this block.
        keepFirst(firstError, p.remove(K::legacyAnalyzerAnalysedBy));
    }

    // Taken as stored, without a range: only the setter validates it.
    if (const auto v = p.getDouble(K::analyzerFillPressureStartBar))
        m_analyzerFillPressureStartBar = *v;
    readBool(K::labelUse14ForDeeperMixes, m_labelUse14ForDeeperMixes);
    readText(K::analyzerBridgeId, m_analyzerBridgeId);
    readText(K::analyzerBridgeName, m_analyzerBridgeName);
    readBool(K::analyzerBridgeVbus, m_analyzerBridgeVbus);
    readText(K::labelPrinterId, m_labelPrinterId);
    readText(K::labelPrinterName, m_labelPrinterName);

    m_themeId = resolveThemeId(p.getString(K::appTheme));

    // Sent once after every slot is filled, so listeners do not see a half-loaded mix, and sent
    // even if nothing differed from before.
    notify();
    return firstError;
}

// The resolved id is what is compared and stored. Passing none therefore writes the id of the
// resolved theme instead of removing the key.
SettingsNotifier::WriteResult SettingsNotifier::setThemeId(const std::optional<QString>& id)
{
    return update(m_themeId, resolveThemeId(id),
                  [this](const QString& v) { return m_preferences.setString(K::appTheme, v); });
}

// Does not use update(), since a toggle always changes the list. A trace switched back on goes to
// the end, so the order reflects the toggling, and the whole list is rewritten each time.
SettingsNotifier::WriteResult SettingsNotifier::toggleTrace(model::TraceType trace)
{
    const auto it = std::find(m_visibleTraces.begin(), m_visibleTraces.end(), trace);
    if (it != m_visibleTraces.end())
        m_visibleTraces.erase(it);
    else
        m_visibleTraces.push_back(trace);
    notify();
    return m_preferences.setStringList(K::visibleTraces, traceNames(m_visibleTraces));
}

SettingsNotifier::WriteResult SettingsNotifier::setMapLayerStyle(model::MapLayerStyle style)
{
    return update(m_mapLayerStyle, style, [this](model::MapLayerStyle v) {
        // Stored by name rather than by number, which load() turns back with
        // mapLayerStyleFromName(); the two functions must stay matched.
        return m_preferences.setString(K::mapLayerStyle, QString::fromLatin1(model::mapLayerStyleName(v)));
    });
}

// Sets both percentages before the one signal, so no listener sees the new oxygen with the old
// helium. Both keys are written even if only one value moved, and the helium write is tried even
// when the oxygen write failed.
SettingsNotifier::WriteResult SettingsNotifier::setBlendTopoff(int o2Percent, int hePercent)
{
    const int o2 = clampInt(o2Percent, kTopoffO2Range);
    const int he = clampInt(hePercent, kTopoffHeRange);
    if (o2 == m_blendTopoffO2Percent && he == m_blendTopoffHePercent)
        return std::nullopt;
    m_blendTopoffO2Percent = o2;
    m_blendTopoffHePercent = he;
    notify();
    WriteResult first = m_preferences.setInt(K::blendTopoffO2Pct, o2);
    keepFirst(first, m_preferences.setInt(K::blendTopoffHePct, he));
    return first;
}

SettingsNotifier::WriteResult SettingsNotifier::setBlendFillSequence(const QString& sequence)
{
    return update(m_blendFillSequence, sequence,
                  [this](const QString& v) { return m_preferences.setString(K::blendFillSequence, v); });
}

// A list with nothing usable, such as 2.5 and 0.1, is ignored: the current list stays and none is
// returned, the same result as a successful write.
SettingsNotifier::WriteResult SettingsNotifier::setAnalyzerModPpo2s(std::span<const double> values)
{
    auto sanitized = sanitizeAnalyzerModPpo2s(values);
    if (sanitized.empty())
        return std::nullopt;
    return update(m_analyzerModPpo2s, std::move(sanitized), [this](const std::vector<double>& v) {
        return m_preferences.setStringList(K::analyzerModPpo2s, modPpo2Texts(v));
    });
}

// None or blank text clears the initials by removing the key, so the store holds no blank entry.
SettingsNotifier::WriteResult SettingsNotifier::setYourInitials(const std::optional<QString>& initials)
{
    return update(m_yourInitials, trimmedOrNone(initials), [this](const std::optional<QString>& v) {
        return v ? m_preferences.setString(K::yourInitials, *v) : m_preferences.remove(K::yourInitials);
    });
}

SettingsNotifier::WriteResult SettingsNotifier::setAnalyzerFillPressureStartBar(double bar)
{
    // The same rule as a fill pressure typed on the analysis form, applied to
    // the number's own decimal text; non-finite numbers have no such text.
    if (!std::isfinite(bar))
        return std::nullopt;
    // The parse serves only as a test. What is kept and stored is the number passed in, not the
    // parsed one.
    const auto parsed = analysis::parseFillPressure(util::shortestDouble(bar));
    if (!parsed.valid || !parsed.bar)
        return std::nullopt;
    return update(m_analyzerFillPressureStartBar, bar,
                  [this](double v) { return m_preferences.setDouble(K::analyzerFillPressureStartBar, v); });
}

// Clears id and name together before a single signal, and tries both removals even if the first
// fails. With neither set it does nothing.
SettingsNotifier::WriteResult SettingsNotifier::forgetLabelPrinter()
{
    if (!m_labelPrinterId && !m_labelPrinterName)
        return std::nullopt;
    m_labelPrinterId.reset();
    m_labelPrinterName.reset();
    notify();
    WriteResult first = m_preferences.remove(K::labelPrinterId);
    keepFirst(first, m_preferences.remove(K::labelPrinterName));
    return first;
}

// A blank id means no printer, whatever the name says, and takes the same path as forgetting it.
SettingsNotifier::WriteResult SettingsNotifier::setLabelPrinter(const QString& id, const QString& name)
{
    const std::optional<QString> newId = trimmedOrNone(id);
    const std::optional<QString> newName = trimmedOrNone(name);
    if (!newId)
        return forgetLabelPrinter();
    if (newId == m_labelPrinterId && newName == m_labelPrinterName)
        return std::nullopt;
    m_labelPrinterId = newId;
    m_labelPrinterName = newName;
    notify();
    WriteResult first = m_preferences.setString(K::labelPrinterId, *newId);
    // With a blank name the key is removed, otherwise the previous printer's name would stay in
    // the store beside the new id and come back at the next load().
    keepFirst(first, newName ? m_preferences.setString(K::labelPrinterName, *newName)
                             : m_preferences.remove(K::labelPrinterName));
    return first;
}

// Id and name are kept exactly as given, without the trimming setLabelPrinter() does. An unset id
// or name differs from every given text, so a first call always signals and writes.
SettingsNotifier::WriteResult SettingsNotifier::setAnalyzerBridge(const QString& id, const QString& name)
{
    if (m_analyzerBridgeId == id && m_analyzerBridgeName == name)
        return std::nullopt;
    m_analyzerBridgeId = id;
    m_analyzerBridgeName = name;
    notify();
    WriteResult first = m_preferences.setString(K::analyzerBridgeId, id);
    keepFirst(first, m_preferences.setString(K::analyzerBridgeName, name));
    return first;
}

// Forgets only the id and name; the setting held by setAnalyzerBridgeVbus() is left as it was.
SettingsNotifier::WriteResult SettingsNotifier::forgetAnalyzerBridge()
{
    if (!m_analyzerBridgeId && !m_analyzerBridgeName)
        return std::nullopt;
    m_analyzerBridgeId.reset();
    m_analyzerBridgeName.reset();
    notify();
    WriteResult first = m_preferences.remove(K::analyzerBridgeId);
    keepFirst(first, m_preferences.remove(K::analyzerBridgeName));
    return first;
}

// The plain setters: bring into range, then the shared rule.

SettingsNotifier::WriteResult SettingsNotifier::setUseSpeedColoredGraph(bool value)
{
    return update(m_useSpeedColoredGraph, value,
                  [this](bool v) { return m_preferences.setBool(K::useSpeedColoredGraph, v); });
}

// Clamped before the comparison, so once the value sits at a bound, pushing further past it causes
// no more signals or writes. The other numeric setters below work the same way.
SettingsNotifier::WriteResult SettingsNotifier::setWatermarkOpacity(double value)
{
    return update(m_watermarkOpacity, clampReal(value, kWatermarkRange),
                  [this](double v) { return m_preferences.setDouble(K::watermarkOpacity, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setEndCountsOxygen(bool value)
{
    return update(m_endCountsOxygen, value, [this](bool v) { return m_preferences.setBool(K::endCountsOxygen, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setTissueHeatmapExpanded(bool value)
{
    return update(m_tissueHeatmapExpanded, value,
                  [this](bool v) { return m_preferences.setBool(K::tissueHeatmapExpanded, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setCellDataGraphExpanded(bool value)
{
    return update(m_cellDataGraphExpanded, value,
                  [this](bool v) { return m_preferences.setBool(K::cellDataGraphExpanded, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setBailoutSacBottom(int value)
{
    return update(m_bailoutSacBottom, clampInt(value, kBailoutSacRange),
                  [this](int v) { return m_preferences.setInt(K::bailoutSacBottom, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setBailoutSacDeco(int value)
{
    return update(m_bailoutSacDeco, clampInt(value, kBailoutSacRange),
                  [this](int v) { return m_preferences.setInt(K::bailoutSacDeco, v); });
}

// Clamped on its own to the range it shares with the slow rate; the two rates are not compared
// with each other.
SettingsNotifier::WriteResult SettingsNotifier::setBailoutAscentRateFast(int value)
{
    return update(m_bailoutAscentRateFast, clampInt(value, kBailoutAscentRange),
                  [this](int v) { return m_preferences.setInt(K::bailoutAscentFast, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setBailoutAscentRateSlow(int value)
{
    return update(m_bailoutAscentRateSlow, clampInt(value, kBailoutAscentRange),
                  [this](int v) { return m_preferences.setInt(K::bailoutAscentSlow, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setGueDiluentConfig(bool value)
{
    return update(m_gueDiluentConfig, value, [this](bool v) { return m_preferences.setBool(K::gueDiluentConfig, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setTank68L300Available(bool value)
{
    return update(m_tank68L300Available, value,
                  [this](bool v) { return m_preferences.setBool(K::tank68L300Available, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setTank12L300Available(bool value)
{
    return update(m_tank12L300Available, value,
                  [this](bool v) { return m_preferences.setBool(K::tank12L300Available, v); });
}

// A NaN becomes the upper bound of the cost range, through clampReal(), rather than being
// rejected; the same holds for helium and the flat fee.
SettingsNotifier::WriteResult SettingsNotifier::setBlendOxygenCostPerLitre(double value)
{
    return update(m_blendOxygenCostPerLitre, clampReal(value, kCostRange),
                  [this](double v) { return m_preferences.setDouble(K::blendO2CostPerL, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setBlendHeliumCostPerLitre(double value)
{
    return update(m_blendHeliumCostPerLitre, clampReal(value, kCostRange),
                  [this](double v) { return m_preferences.setDouble(K::blendHeCostPerL, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setBlendAirFlatFee(double value)
{
    return update(m_blendAirFlatFee, clampReal(value, kCostRange),
                  [this](double v) { return m_preferences.setDouble(K::blendAirFlatFee, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setBlendUseRealGas(bool value)
{
    return update(m_blendUseRealGas, value, [this](bool v) { return m_preferences.setBool(K::blendUseRealGas, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setBlendFillTempC(double value)
{
    return update(m_blendFillTempC, clampReal(value, kBlendTempRange),
                  [this](double v) { return m_preferences.setDouble(K::blendFillTempC, v); });
}

// Shares its range with the fill temperature but is independent of it: changing one does not
// adjust the other.
SettingsNotifier::WriteResult SettingsNotifier::setBlendSettledTempC(double value)
{
    return update(m_blendSettledTempC, clampReal(value, kBlendTempRange),
                  [this](double v) { return m_preferences.setDouble(K::blendSettledTempC, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setAnalyzerLogOnOk(bool value)
{
    return update(m_analyzerLogOnOk, value, [this](bool v) { return m_preferences.setBool(K::analyzerLogOnOk, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setAnalyzerPrintOnOk(bool value)
{
    return update(m_analyzerPrintOnOk, value,
                  [this](bool v) { return m_preferences.setBool(K::analyzerPrintOnOk, v); });
}

// Independent of which bridge is chosen, so it can be set with no bridge held.
SettingsNotifier::WriteResult SettingsNotifier::setAnalyzerBridgeVbus(bool value)
{
    return update(m_analyzerBridgeVbus, value,
                  [this](bool v) { return m_preferences.setBool(K::analyzerBridgeVbus, v); });
}

SettingsNotifier::WriteResult SettingsNotifier::setLabelUse14ForDeeperMixes(bool value)
{
    return update(m_labelUse14ForDeeperMixes, value,
                  [this](bool v) { return m_preferences.setBool(K::labelUse14ForDeeperMixes, v); });
}

} // namespace kb
