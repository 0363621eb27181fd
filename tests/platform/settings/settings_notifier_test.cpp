/*
 * Checks SettingsNotifier against a real JSON file in a temporary folder: what loading makes of
 * absent, mistyped, out-of-range and malformed content, and what the setters leave in memory, in
 * the file and on the changed signal. A test either seeds the file with raw JSON or starts without
 * one, builds a store and notifier over it, then compares the getters with the JSON read back from
 * disk. Setters and load return an empty optional on success and an error text on failure, hence
 * the many comparisons with std::nullopt. Building a second store and notifier over the same path
 * stands in for restarting the application.
 */
#include "platform/settings/settings_notifier.h"

#include <QFile>
#include <QSignalSpy>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "data/preferences_store.h"
#include "support/temp_dir.h"
#include "util/json.h"

using namespace kb;
using model::MapLayerStyle;
using model::TraceType;
using Traces = std::vector<TraceType>;
using Reals = std::vector<double>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// GoogleTest builds a new fixture object for each test, so no preferences carry over from one test
// to the next. Within a test the file persists across open() calls, which the reload checks rely
// on.
class SettingsNotifierTest : public testing::Test {
protected:
    QString path() const { return QString::fromStdString(m_dir.file("prefs/preferences.json").string()); }

    // Replaces the whole file. The folder has to be made first because an ofstream does not create
    // missing directories, and the temporary stream closes at the end of its statement, so the
    // text is on disk before a following open() reads it.
    void writePrefs(const std::string& json)
    {
        std::filesystem::create_directories(m_dir.file("prefs"));
        std::ofstream(path().toStdString(), std::ios::binary) << json;
    }

    bool fileExists() const { return QFile::exists(path()); }

    // Reads the disk rather than asking the store, so it shows what was really written. The check
    // is an EXPECT because GoogleTest's ASSERT macros need a function returning void; after a
    // failed open the parse still runs, on empty text.
    util::Json readPrefs() const
    {
        QFile f(path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return util::parseJson(f.readAll().toStdString());
    }

    /// A store and notifier over the file as it is now, loaded.
    SettingsNotifier& open()
    {
        // The old notifier was built over the old store, which the next assignment destroys, so
        // the notifier has to go first. A reference from an earlier open() dangles after this
        // line; tests that open twice must use the newly returned one.
        m_notifier.reset();
        m_store = std::make_unique<PreferencesStore>(path());
        m_notifier = std::make_unique<SettingsNotifier>(*m_store);
        EXPECT_EQ(m_notifier->load(), std::nullopt);
        return *m_notifier;
    }

    // Members are destroyed in reverse order: the notifier, then the store it was built over, then
    // the directory that holds their file. Keep this order when adding members.
    test::TempDir m_dir;
    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<SettingsNotifier> m_notifier;
};

} // namespace

TEST_F(SettingsNotifierTest, FreshInstallationGivesEveryDefaultAndWritesNothing)
{
    // Built by hand instead of through open(), because the spy has to be connected before load()
    // runs to catch its notification. Loading signals once even though every value is still the
    // default, and it must not create the file.
    auto store = std::make_unique<PreferencesStore>(path());
    SettingsNotifier s(*store);
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    EXPECT_EQ(s.load(), std::nullopt);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(fileExists());

    EXPECT_EQ(s.themeId(), "wreck");
    EXPECT_TRUE(s.useSpeedColoredGraph());
    EXPECT_EQ(s.visibleTraces(),
              (Traces{TraceType::ppo2, TraceType::setpoint, TraceType::deco, TraceType::gasChanges}));
    EXPECT_EQ(s.mapLayerStyle(), MapLayerStyle::normal);
    EXPECT_EQ(s.watermarkOpacity(), 0.06);
    EXPECT_TRUE(s.endCountsOxygen());
    EXPECT_EQ(s.vpmbConservatism(), 2);
    EXPECT_FALSE(s.tissueHeatmapExpanded());
    EXPECT_FALSE(s.cellDataGraphExpanded());
    EXPECT_EQ(s.bailoutSacBottom(), 30);
    EXPECT_EQ(s.bailoutSacDeco(), 20);
    EXPECT_EQ(s.bailoutAscentRateFast(), 18);
    EXPECT_EQ(s.bailoutAscentRateSlow(), 9);
    EXPECT_FALSE(s.gueDiluentConfig());
    EXPECT_FALSE(s.tank68L300Available());
    EXPECT_FALSE(s.tank12L300Available());
    EXPECT_EQ(s.plannerGfLow(), 30);
    EXPECT_EQ(s.plannerGfHigh(), 85);
    EXPECT_FALSE(s.plannerUseVpmb());
    EXPECT_EQ(s.plannerVpmbConservatism(), 2);
    EXPECT_EQ(s.plannerBottomSetpoint(), 1.3);
    EXPECT_EQ(s.plannerAscentSetpoint(), 0.7);
    EXPECT_EQ(s.plannerDecoSetpoint(), 1.4);
    EXPECT_EQ(s.plannerLastStopMeters(), 6.0);
    EXPECT_EQ(s.plannerOcSac(), 20);
    EXPECT_EQ(s.plannerDecoSwitchDepthMeters(), 99.0);
    EXPECT_EQ(s.blendOxygenCostPerLitre(), 0.05);
    EXPECT_EQ(s.blendHeliumCostPerLitre(), 0.1);
    EXPECT_EQ(s.blendAirFlatFee(), 5.0);
    EXPECT_EQ(s.blendTopoffO2Percent(), 21);
    EXPECT_EQ(s.blendTopoffHePercent(), 0);
    EXPECT_EQ(s.blendFillSequence(), "heThenO2ThenTopoff");
    EXPECT_TRUE(s.blendUseRealGas());
    EXPECT_EQ(s.blendFillTempC(), 18.0);
    EXPECT_EQ(s.blendSettledTempC(), 18.0);
    EXPECT_EQ(s.analyzerModPpo2s(), (Reals{1.1, 1.4, 1.6}));
    EXPECT_FALSE(s.analyzerLogOnOk());
    EXPECT_TRUE(s.analyzerPrintOnOk());
    EXPECT_EQ(s.yourInitials(), std::nullopt);
    EXPECT_EQ(s.analyzerFillPressureStartBar(), 230.0);
    EXPECT_FALSE(s.labelUse14ForDeeperMixes());
    EXPECT_EQ(s.analyzerBridgeId(), std::nullopt);
    EXPECT_EQ(s.analyzerBridgeName(), std::nullopt);
    EXPECT_FALSE(s.analyzerBridgeVbus());
    EXPECT_EQ(s.labelPrinterId(), std::nullopt);
    EXPECT_EQ(s.labelPrinterName(), std::nullopt);
}

TEST_F(SettingsNotifierTest, StoredNumbersAreClampedOnLoad)
{
    // Each number has the right type but lies outside its range, apart from the negative zero and
    // the fill pressure. Loading moves it to the nearest bound instead of falling back to the
    // default: an opacity of 0.5 becomes 0.2, not 0.06, and a low gradient factor of 0 becomes 1,
    // not 30.
    writePrefs(R"({"watermark_opacity":0.5,"planner_gf_low":0,"bailout_ascent_fast":40,"blend_topoff_he_pct":100,)"
               R"("vpmb_conservatism":-3,"planner_sp_deco":2.0,"planner_sp_bottom":0.1,"blend_fill_temp_c":-50.5,)"
               R"("blend_o2_cost_per_l":5000,"planner_deco_sp_switch_m":-0.0,"planner_oc_sac":61,)"
               R"("analyzer_fill_pressure_start_bar":-5.5,"bailout_sac_bottom":9223372036854775807})");
    const auto& s = open();
    EXPECT_EQ(s.watermarkOpacity(), 0.2);
    EXPECT_EQ(s.plannerGfLow(), 1);
    EXPECT_EQ(s.bailoutAscentRateFast(), 30);
    EXPECT_EQ(s.blendTopoffHePercent(), 99);
    EXPECT_EQ(s.vpmbConservatism(), 0);
    EXPECT_EQ(s.plannerDecoSetpoint(), 1.6);
    EXPECT_EQ(s.plannerBottomSetpoint(), 0.4);
    EXPECT_EQ(s.blendFillTempC(), -20.0);
    EXPECT_EQ(s.blendOxygenCostPerLitre(), 1000.0);
    EXPECT_EQ(s.plannerDecoSwitchDepthMeters(), 0.0);
    // Negative zero compares equal to 0.0, so the line above passes for either sign. Only the sign
    // bit shows that the stored -0.0 was turned into a plain zero.
    EXPECT_FALSE(std::signbit(s.plannerDecoSwitchDepthMeters()));
    EXPECT_EQ(s.plannerOcSac(), 60);
    EXPECT_EQ(s.analyzerFillPressureStartBar(), -5.5); // load takes it as stored
    // The stored value is the largest signed 64-bit integer. It has to be clamped before it is
    // narrowed to a 32-bit int: cut to its low 32 bits it would be -1 and could not end up at the
    // upper bound of 60.
    EXPECT_EQ(s.bailoutSacBottom(), 60);
}

TEST_F(SettingsNotifierTest, ValuesOfAnotherTypeKeepTheirDefaults)
{
    // Nothing is converted between JSON types: the string "45" is not parsed as a number, and 0 is
    // not read as false. The number 25.0 is refused for an integer setting although it is whole,
    // because JSON holds it as a real.
    writePrefs(R"({"bailout_sac_bottom":"45","bailout_sac_deco":25.0,"use_speed_colored_graph":0,)"
               R"("watermark_opacity":"0.1","visible_traces":["deco",3],"app_theme":7,"your_initials":["AB"],)"
               R"("planner_last_stop_m":4})");
    const auto& s = open();
    EXPECT_EQ(s.bailoutSacBottom(), 30);
    EXPECT_EQ(s.bailoutSacDeco(), 20);
    EXPECT_TRUE(s.useSpeedColoredGraph());
    EXPECT_EQ(s.watermarkOpacity(), 0.06);
    // One element of the wrong type discards the stored list as a whole, so the four default
    // traces remain. An unknown name in a list of strings is milder and loses only that entry, as
    // the next test shows.
    EXPECT_EQ(s.visibleTraces().size(), 4U);
    EXPECT_EQ(s.themeId(), "wreck");
    EXPECT_EQ(s.yourInitials(), std::nullopt);
    EXPECT_EQ(s.plannerLastStopMeters(), 4.0); // an integer is a fine real
}

TEST_F(SettingsNotifierTest, LoadReadsTracesStyleThemeAndTexts)
{
    writePrefs(R"({"visible_traces":["deco","notATrace","ppo2","deco"],"map_layer_style":"satellite",)"
               R"("app_theme":"miasma","blend_fill_sequence":"custom","analyzer_bridge_id":"AA:BB",)"
               R"("analyzer_bridge_name":"Bridge","analyzer_bridge_vbus":true,"label_printer_id":"P1",)"
               R"("label_printer_name":"M110","your_initials":"  xy  "})");
    const auto& s = open();
    // The unknown name and the second "deco" are dropped, and the survivors keep the order of the
    // file, not that of the defaults: deco comes before ppo2.
    EXPECT_EQ(s.visibleTraces(), (Traces{TraceType::deco, TraceType::ppo2}));
    EXPECT_EQ(s.mapLayerStyle(), MapLayerStyle::satellite);
    EXPECT_EQ(s.themeId(), "miasma");
    EXPECT_EQ(s.blendFillSequence(), "custom");
    EXPECT_EQ(s.analyzerBridgeId(), QStringLiteral("AA:BB"));
    EXPECT_EQ(s.analyzerBridgeName(), QStringLiteral("Bridge"));
    EXPECT_TRUE(s.analyzerBridgeVbus());
    EXPECT_EQ(s.labelPrinterId(), QStringLiteral("P1"));
    EXPECT_EQ(s.labelPrinterName(), QStringLiteral("M110"));
    EXPECT_EQ(s.yourInitials(), QStringLiteral("xy"));

    // A stored empty trace list is a valid choice and stays empty, unlike a missing key, which
    // gives the defaults. The unknown map style falls back to normal, theme ids are case-sensitive
    // so "Miasma" is not found, and initials made of blanks count as none.
    writePrefs(R"({"visible_traces":[],"map_layer_style":"terrain","app_theme":"Miasma","your_initials":"   "})");
    const auto& t = open();
    EXPECT_TRUE(t.visibleTraces().empty());
    EXPECT_EQ(t.mapLayerStyle(), MapLayerStyle::normal);
    EXPECT_EQ(t.themeId(), "wreck");
    EXPECT_EQ(t.yourInitials(), std::nullopt);
}

TEST_F(SettingsNotifierTest, LoadSanitizesTheStoredModList)
{
    // The values are stored as strings. "x" is no number and "2.5" is above the upper limit of
    // 2.0, so both go; "1.40" and "1.4" are the same value and merge; the rest is sorted into 1.4,
    // 1.6.
    writePrefs(R"({"analyzer_mod_ppo2s":["1.6","1.40","x","1.4","2.5"]})");
    EXPECT_EQ(open().analyzerModPpo2s(), (Reals{1.4, 1.6}));
    // When no entry survives, the default list is used, just as for a stored empty list. So,
    // unlike the visible traces, this list cannot be loaded as empty.
    writePrefs(R"({"analyzer_mod_ppo2s":["5","x"]})");
    EXPECT_EQ(open().analyzerModPpo2s(), (Reals{1.1, 1.4, 1.6}));
    writePrefs(R"({"analyzer_mod_ppo2s":[]})");
    EXPECT_EQ(open().analyzerModPpo2s(), (Reals{1.1, 1.4, 1.6}));
    // Surrounding blanks and a leading plus sign are accepted, while "nan" and "inf" never reach
    // the result.
    writePrefs(R"({"analyzer_mod_ppo2s":[" 1.2 ","+1.3","nan","inf"]})");
    EXPECT_EQ(open().analyzerModPpo2s(), (Reals{1.2, 1.3}));
}

TEST(SanitizeModPpo2sTest, RangeBeforeRoundingThenRoundDedupeSort)
{
    struct Case {
        const char* name;
        Reals in;
        Reals out;
    };
    // In the first row 0.1 is below the lower limit of 0.2 and goes, 1.234 rounds to 1.23 and
    // merges with the 1.23 already there, and sorting puts 1.23 before 1.6. The function itself
    // may return an empty list; falling back to defaults or ignoring the call is left to load and
    // the setter.
    const Case cases[] = {
        {"example", {1.6, 1.234, 1.23, 0.1}, {1.23, 1.6}},
        {"range_tested_before_rounding", {0.199, 2.004, 0.2, 2.0}, {0.2, 2.0}},
        {"non_finite_dropped", {kNaN, kInf, -kInf, 1.4}, {1.4}},
        // 1.125 is exact: 112.5 rounds away from zero. 1.005 is stored below
        // the half, so × 100 gives 100.49999999999999 and rounds down.
        {"halves_away_from_zero", {1.125, 1.005}, {1.0, 1.13}},
        {"empty", {}, {}},
        {"all_invalid", {3.0, -1.0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the expected list is sorted here, so a row may name its values in any order. The
        // function's result is compared as returned, which makes its ascending order part of the
        // check.
        auto sorted = c.out;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(SettingsNotifier::sanitizeAnalyzerModPpo2s(c.in), sorted);
    }
}

TEST_F(SettingsNotifierTest, OlderInitialsKeyIsMigratedOnceAndRemoved)
{
    // With only the older key present, loading trims its text, stores it under your_initials and
    // deletes the old key. This is a load that writes, in contrast to the fresh installation.
    writePrefs(R"({"analyzer_analysed_by":"  ab  "})");
    EXPECT_EQ(open().yourInitials(), QStringLiteral("ab"));
    auto file = readPrefs();
    EXPECT_EQ(file.value("your_initials", ""), "ab");
    EXPECT_FALSE(file.contains("analyzer_analysed_by"));

    // When both keys exist the newer one wins and the older is still deleted, so it cannot come
    // back after the initials are cleared later.
    writePrefs(R"({"your_initials":"CD","analyzer_analysed_by":"ab"})");
    EXPECT_EQ(open().yourInitials(), QStringLiteral("CD"));
    file = readPrefs();
    EXPECT_EQ(file.value("your_initials", ""), "CD");
    EXPECT_FALSE(file.contains("analyzer_analysed_by"));

    // A blank older value is not carried over, yet its key is removed all the same, which leaves
    // an empty object rather than an empty your_initials.
    writePrefs(R"({"analyzer_analysed_by":"   "})");
    EXPECT_EQ(open().yourInitials(), std::nullopt);
    EXPECT_EQ(util::toCompactJson(readPrefs()), "{}");
}

TEST_F(SettingsNotifierTest, UnchangedValueNeitherNotifiesNorWrites)
{
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    EXPECT_EQ(s.setWatermarkOpacity(0.06), std::nullopt);
    EXPECT_EQ(s.setBailoutSacBottom(30), std::nullopt);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(fileExists());
    EXPECT_EQ(s.setBailoutSacBottom(20000), std::nullopt); // clamped to 60: a change
    EXPECT_EQ(spy.count(), 1);
    spy.clear();
    ASSERT_TRUE(fileExists());
    // With the file gone, any write by the calls below would make it reappear, so a single check
    // at the end covers them all.
    QFile::remove(path());

    EXPECT_EQ(s.setUseSpeedColoredGraph(true), std::nullopt);
    EXPECT_EQ(s.setMapLayerStyle(MapLayerStyle::normal), std::nullopt);
    EXPECT_EQ(s.setThemeId(QStringLiteral("wreck")), std::nullopt);
    // No id at all resolves to the theme already in use, so this is not a change.
    EXPECT_EQ(s.setThemeId(std::nullopt), std::nullopt);
    EXPECT_EQ(s.setBlendTopoff(21, 0), std::nullopt);
    EXPECT_EQ(s.setBlendFillSequence(QStringLiteral("heThenO2ThenTopoff")), std::nullopt);
    // The comparison is made after sanitizing: 1.104 rounds to 1.1 and merges with the other 1.1,
    // and sorting gives 1.1, 1.4, 1.6, which is the current list.
    const Reals sameList{1.6, 1.1, 1.4, 1.104};
    EXPECT_EQ(s.setAnalyzerModPpo2s(sameList), std::nullopt);
    EXPECT_EQ(s.setYourInitials(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(s.setAnalyzerFillPressureStartBar(230.0), std::nullopt);
    // The current value is 60, from the clamped 20000 above, and no longer the default of 30.
    EXPECT_EQ(s.setBailoutSacBottom(60), std::nullopt);
    EXPECT_EQ(s.forgetLabelPrinter(), std::nullopt);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(fileExists());
}

TEST_F(SettingsNotifierTest, SettersClampAndNaNTakesTheUpperBound)
{
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    // Listeners run before the write, and already see the new value.
    double seen = -1;
    // The initial -1 lies outside the opacity range, so a listener that never ran could not be
    // mistaken for one that saw a valid value.
    QObject::connect(&s, &SettingsNotifier::changed, &s, [&] { seen = s.watermarkOpacity(); });

    // NaN fails every ordering comparison, so a plain clamp could let it through unchanged. Here
    // it must become the upper bound, 0.2, in memory as well as in the file.
    EXPECT_EQ(s.setWatermarkOpacity(kNaN), std::nullopt);
    EXPECT_EQ(s.watermarkOpacity(), 0.2);
    EXPECT_EQ(seen, 0.2);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(readPrefs()["watermark_opacity"], 0.2);

    EXPECT_EQ(s.setWatermarkOpacity(1.0), std::nullopt); // already 0.2
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(s.setWatermarkOpacity(-kInf), std::nullopt);
    EXPECT_EQ(s.watermarkOpacity(), 0.0);
    EXPECT_EQ(s.setBlendFillTempC(kNaN), std::nullopt);
    EXPECT_EQ(s.blendFillTempC(), 80.0);
    EXPECT_EQ(s.setBailoutAscentRateSlow(-7), std::nullopt);
    EXPECT_EQ(s.bailoutAscentRateSlow(), 3);
    EXPECT_EQ(s.setBlendAirFlatFee(12.5), std::nullopt);
    // Five real changes: the opacity to 0.2 and then to 0.0, the fill temperature, the slow ascent
    // rate and the flat fee. Setting the opacity to 1.0 clamped to the value already held and
    // added none.
    EXPECT_EQ(spy.count(), 5);

    const auto file = readPrefs();
    EXPECT_EQ(file["watermark_opacity"], 0.0);
    EXPECT_EQ(file["blend_fill_temp_c"], 80.0);
    EXPECT_EQ(file["bailout_ascent_slow"], 3);
    EXPECT_EQ(file["blend_air_flat_fee"], 12.5);
}

TEST_F(SettingsNotifierTest, ThemeIdResolvesThroughTheThemeList)
{
    auto& s = open();
    // A theme other than the default is set first; otherwise the unknown id below would resolve to
    // the current theme and count as no change.
    EXPECT_EQ(s.setThemeId(QStringLiteral("retro82")), std::nullopt);
    EXPECT_EQ(s.themeId(), "retro82");
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    EXPECT_EQ(s.setThemeId(QStringLiteral("no-such-theme")), std::nullopt);
    EXPECT_EQ(s.themeId(), "wreck");
    EXPECT_EQ(spy.count(), 1);
    // The resolved id is written, not the text that was passed in, so an unknown name does not
    // reach the file.
    EXPECT_EQ(readPrefs()["app_theme"], "wreck");
}

TEST_F(SettingsNotifierTest, ToggleTraceAlwaysNotifiesAndWritesInSetOrder)
{
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    EXPECT_EQ(s.toggleTrace(TraceType::setpoint), std::nullopt);
    EXPECT_FALSE(s.isTraceVisible(TraceType::setpoint));
    // Hiding a trace closes the gap it leaves; showing it again appends it. The setpoint therefore
    // moves from second place to behind gasChanges, and the file keeps that order.
    EXPECT_EQ(util::toCompactJson(readPrefs()["visible_traces"]), R"(["ppo2","deco","gasChanges"])");
    EXPECT_EQ(s.toggleTrace(TraceType::setpoint), std::nullopt);
    EXPECT_EQ(s.toggleTrace(TraceType::waterTemp), std::nullopt);
    EXPECT_EQ(util::toCompactJson(readPrefs()["visible_traces"]),
              R"(["ppo2","deco","gasChanges","setpoint","waterTemp"])");
    EXPECT_EQ(spy.count(), 3);

    // A copy: the caller's list does not follow later changes.
    const auto before = s.visibleTraces();
    (void)s.toggleTrace(TraceType::ppo2);
    EXPECT_EQ(before.front(), TraceType::ppo2);
    EXPECT_EQ(s.visibleTraces().front(), TraceType::deco);
}

TEST_F(SettingsNotifierTest, BlendTopoffClampsBothAndWritesBoth)
{
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    // Each percentage is clamped on its own, 0 up to 1 and 100 down to 99. Setting both in one
    // call gives one notification for the pair.
    EXPECT_EQ(s.setBlendTopoff(0, 100), std::nullopt);
    EXPECT_EQ(s.blendTopoffO2Percent(), 1);
    EXPECT_EQ(s.blendTopoffHePercent(), 99);
    auto file = readPrefs();
    EXPECT_EQ(file["blend_topoff_o2_pct"], 1);
    EXPECT_EQ(file["blend_topoff_he_pct"], 99);
    EXPECT_EQ(s.setBlendTopoff(1, 99), std::nullopt);
    EXPECT_EQ(spy.count(), 1);
    // One side changing still writes both.
    QFile::remove(path());
    EXPECT_EQ(s.setBlendTopoff(32, 99), std::nullopt);
    file = readPrefs();
    EXPECT_EQ(file["blend_topoff_o2_pct"], 32);
    EXPECT_EQ(file["blend_topoff_he_pct"], 99);
}

TEST_F(SettingsNotifierTest, ModListSetterSanitizesAndIgnoresEmptyResults)
{
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    const Reals example{1.6, 1.234, 1.23, 0.1};
    EXPECT_EQ(s.setAnalyzerModPpo2s(example), std::nullopt);
    EXPECT_EQ(s.analyzerModPpo2s(), (Reals{1.23, 1.6}));
    // The numbers are written as strings, the form that loading expects for this list.
    EXPECT_EQ(util::toCompactJson(readPrefs()["analyzer_mod_ppo2s"]), R"(["1.23","1.6"])");
    // An empty list, or one that sanitizes to nothing (3.0 is above 2.0), leaves the current list
    // alone. The call still returns success and sends no signal, so a caller cannot tell from the
    // result that its input was ignored.
    EXPECT_EQ(s.setAnalyzerModPpo2s(Reals{}), std::nullopt);
    EXPECT_EQ(s.setAnalyzerModPpo2s(Reals{3.0}), std::nullopt);
    EXPECT_EQ(s.analyzerModPpo2s(), (Reals{1.23, 1.6}));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(s.setAnalyzerModPpo2s(Reals{2.0, 1.0}), std::nullopt);
    // Whole numbers keep one decimal in their text, "1.0" and not "1", and the order is ascending
    // whatever the caller passed.
    EXPECT_EQ(util::toCompactJson(readPrefs()["analyzer_mod_ppo2s"]), R"(["1.0","2.0"])");
}

TEST_F(SettingsNotifierTest, InitialsAreTrimmedAndBlankRemovesTheKey)
{
    auto& s = open();
    EXPECT_EQ(s.setYourInitials(QStringLiteral(" AB ")), std::nullopt);
    EXPECT_EQ(s.yourInitials(), QStringLiteral("AB"));
    EXPECT_EQ(readPrefs()["your_initials"], "AB");
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    EXPECT_EQ(s.setYourInitials(QStringLiteral("AB")), std::nullopt);
    EXPECT_EQ(spy.count(), 0);
    // Blank text means no initials, so the key is removed instead of being stored as an empty
    // string. The tab further down is blank as well, but by then nothing is set, so the count
    // stays at one.
    EXPECT_EQ(s.setYourInitials(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(s.yourInitials(), std::nullopt);
    EXPECT_FALSE(readPrefs().contains("your_initials"));
    EXPECT_EQ(s.setYourInitials(QStringLiteral("\t")), std::nullopt);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(SettingsNotifierTest, FillPressureStartIgnoresInvalidValues)
{
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    // Unusable pressures are refused, not clamped: the old value stays, nothing is written and the
    // call reports success. -0.001 tests just below the limit, and the 0.0 set afterwards shows
    // that zero itself is allowed. Loading applies no such check and keeps a stored -5.5.
    for (double bad : {-1.0, kNaN, kInf, -kInf, -0.001}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(s.setAnalyzerFillPressureStartBar(bad), std::nullopt);
        EXPECT_EQ(s.analyzerFillPressureStartBar(), 230.0);
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(fileExists());
    EXPECT_EQ(s.setAnalyzerFillPressureStartBar(0.0), std::nullopt);
    EXPECT_EQ(s.analyzerFillPressureStartBar(), 0.0);
    EXPECT_EQ(s.setAnalyzerFillPressureStartBar(200.5), std::nullopt);
    EXPECT_EQ(readPrefs()["analyzer_fill_pressure_start_bar"], 200.5);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(SettingsNotifierTest, ForgetLabelPrinterClearsBothKeys)
{
    // Only the name is stored, without an id, so forgetting must act when either key is present.
    // The unrelated "other" key has to survive the rewrite of the file.
    writePrefs(R"({"label_printer_name":"M110","other":1})");
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    EXPECT_EQ(s.forgetLabelPrinter(), std::nullopt);
    EXPECT_EQ(s.labelPrinterId(), std::nullopt);
    EXPECT_EQ(s.labelPrinterName(), std::nullopt);
    EXPECT_EQ(util::toCompactJson(readPrefs()), R"({"other":1})");
    EXPECT_EQ(s.forgetLabelPrinter(), std::nullopt);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(SettingsNotifierTest, SetLabelPrinterStoresBothKeysOnceAndBlankNamesAsNone)
{
    writePrefs(R"({"other":1})");
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    EXPECT_EQ(s.setLabelPrinter(QStringLiteral("AA:BB:CC:00:00:35"), QStringLiteral(" M110 ")), std::nullopt);
    EXPECT_EQ(s.labelPrinterId(), QStringLiteral("AA:BB:CC:00:00:35"));
    EXPECT_EQ(s.labelPrinterName(), QStringLiteral("M110"));
    EXPECT_EQ(readPrefs()["label_printer_id"], "AA:BB:CC:00:00:35");
    EXPECT_EQ(readPrefs()["label_printer_name"], "M110");
    // The name was trimmed before it was stored, so passing it without blanks matches the current
    // value and sends no second signal.
    EXPECT_EQ(s.setLabelPrinter(QStringLiteral("AA:BB:CC:00:00:35"), QStringLiteral("M110")), std::nullopt);
    EXPECT_EQ(spy.count(), 1);

    // A blank name removes the key of the earlier printer, so the new id is not left paired with
    // the old name. Both changes together send one signal.
    EXPECT_EQ(s.setLabelPrinter(QStringLiteral("AA:BB:CC:00:00:36"), QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(s.labelPrinterName(), std::nullopt);
    EXPECT_EQ(readPrefs()["label_printer_id"], "AA:BB:CC:00:00:36");
    EXPECT_FALSE(readPrefs().contains("label_printer_name"));
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(SettingsNotifierTest, AnalyzerBridgeIsStoredForgottenAndPowered)
{
    auto& s = open();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    EXPECT_EQ(s.setAnalyzerBridge(QStringLiteral("AA:BB"), QStringLiteral("Bridge 1")), std::nullopt);
    EXPECT_EQ(s.setAnalyzerBridge(QStringLiteral("AA:BB"), QStringLiteral("Bridge 1")), std::nullopt);
    EXPECT_EQ(spy.count(), 1); // both keys, one notification; unchanged: none
    EXPECT_EQ(readPrefs()["analyzer_bridge_id"], "AA:BB");
    EXPECT_EQ(readPrefs()["analyzer_bridge_name"], "Bridge 1");
    EXPECT_EQ(s.setAnalyzerBridgeVbus(true), std::nullopt);
    EXPECT_TRUE(s.analyzerBridgeVbus());
    EXPECT_EQ(readPrefs()["analyzer_bridge_vbus"], true);
    EXPECT_EQ(s.forgetAnalyzerBridge(), std::nullopt);
    EXPECT_EQ(s.analyzerBridgeId(), std::nullopt);
    EXPECT_FALSE(readPrefs().contains("analyzer_bridge_name"));
    EXPECT_EQ(s.forgetAnalyzerBridge(), std::nullopt);
    // One each for storing the bridge, switching vbus and the first forget; repeating the store or
    // the forget changes nothing.
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(SettingsNotifierTest, FileHoldsTypedValuesAndARestartReadsEverythingBack)
{
    {
        // Every value set below differs from its default, so a write that got lost would show up
        // after the reload. The results are dropped here because the checks that follow cover
        // them. The braces only limit the name s; the notifier itself lives until the next open().
        auto& s = open();
        (void)s.setThemeId(QStringLiteral("catppuccin"));
        (void)s.setUseSpeedColoredGraph(false);
        (void)s.toggleTrace(TraceType::cells);
        (void)s.setMapLayerStyle(MapLayerStyle::satellite);
        (void)s.setWatermarkOpacity(0.1);
        (void)s.setEndCountsOxygen(false);
        (void)s.setTissueHeatmapExpanded(true);
        (void)s.setCellDataGraphExpanded(true);
        (void)s.setBailoutSacBottom(25);
        (void)s.setBailoutSacDeco(15);
        (void)s.setBailoutAscentRateFast(12);
        (void)s.setBailoutAscentRateSlow(6);
        (void)s.setGueDiluentConfig(true);
        (void)s.setTank68L300Available(true);
        (void)s.setTank12L300Available(true);
        (void)s.setBlendOxygenCostPerLitre(0.02);
        (void)s.setBlendHeliumCostPerLitre(0.3);
        (void)s.setBlendAirFlatFee(7.0);
        (void)s.setBlendTopoff(32, 5);
        (void)s.setBlendFillSequence(QStringLiteral("o2ThenHeThenTopoff"));
        (void)s.setBlendUseRealGas(false);
        (void)s.setBlendFillTempC(25.0);
        (void)s.setBlendSettledTempC(-4.5);
        (void)s.setAnalyzerModPpo2s(Reals{1.2, 1.5});
        (void)s.setAnalyzerLogOnOk(true);
        (void)s.setAnalyzerPrintOnOk(false);
        (void)s.setYourInitials(QStringLiteral("ZQ"));
        (void)s.setAnalyzerFillPressureStartBar(200.0);
        (void)s.setLabelUse14ForDeeperMixes(true);
    }

    // The JSON types matter for the next load: a real number stored for an integer setting would
    // be ignored, and the default would quietly return.
    const auto file = readPrefs();
    EXPECT_TRUE(file["use_speed_colored_graph"].is_boolean());
    EXPECT_TRUE(file["bailout_sac_bottom"].is_number_integer());
    EXPECT_TRUE(file["blend_topoff_o2_pct"].is_number_integer());
    EXPECT_TRUE(file["blend_air_flat_fee"].is_number_float()); // 7.0, not 7
    EXPECT_TRUE(file["analyzer_fill_pressure_start_bar"].is_number_float());
    EXPECT_TRUE(file["app_theme"].is_string());
    EXPECT_TRUE(file["map_layer_style"].is_string());
    EXPECT_EQ(util::toCompactJson(file["analyzer_mod_ppo2s"]), R"(["1.2","1.5"])");
    EXPECT_EQ(util::toCompactJson(file["visible_traces"]), R"(["ppo2","setpoint","deco","gasChanges","cells"])");
    EXPECT_EQ(util::toCompactJson(file["blend_air_flat_fee"]), "7.0");

    // The earlier store and notifier are destroyed here, so what the new pair reports can only
    // come from the file or the defaults.
    const auto& s = open();
    EXPECT_EQ(s.themeId(), "catppuccin");
    EXPECT_FALSE(s.useSpeedColoredGraph());
    EXPECT_EQ(s.visibleTraces(),
              (Traces{TraceType::ppo2, TraceType::setpoint, TraceType::deco, TraceType::gasChanges, TraceType::cells}));
    EXPECT_EQ(s.mapLayerStyle(), MapLayerStyle::satellite);
    EXPECT_EQ(s.watermarkOpacity(), 0.1);
    EXPECT_FALSE(s.endCountsOxygen());
    EXPECT_TRUE(s.tissueHeatmapExpanded());
    EXPECT_TRUE(s.cellDataGraphExpanded());
    EXPECT_EQ(s.bailoutSacBottom(), 25);
    EXPECT_EQ(s.bailoutSacDeco(), 15);
    EXPECT_EQ(s.bailoutAscentRateFast(), 12);
    EXPECT_EQ(s.bailoutAscentRateSlow(), 6);
    EXPECT_TRUE(s.gueDiluentConfig());
    EXPECT_TRUE(s.tank68L300Available());
    EXPECT_TRUE(s.tank12L300Available());
    EXPECT_EQ(s.blendOxygenCostPerLitre(), 0.02);
    EXPECT_EQ(s.blendHeliumCostPerLitre(), 0.3);
    EXPECT_EQ(s.blendAirFlatFee(), 7.0);
    EXPECT_EQ(s.blendTopoffO2Percent(), 32);
    EXPECT_EQ(s.blendTopoffHePercent(), 5);
    EXPECT_EQ(s.blendFillSequence(), "o2ThenHeThenTopoff");
    EXPECT_FALSE(s.blendUseRealGas());
    EXPECT_EQ(s.blendFillTempC(), 25.0);
    EXPECT_EQ(s.blendSettledTempC(), -4.5);
    EXPECT_EQ(s.analyzerModPpo2s(), (Reals{1.2, 1.5}));
    EXPECT_TRUE(s.analyzerLogOnOk());
    EXPECT_FALSE(s.analyzerPrintOnOk());
    EXPECT_EQ(s.yourInitials(), QStringLiteral("ZQ"));
    EXPECT_EQ(s.analyzerFillPressureStartBar(), 200.0);
    EXPECT_TRUE(s.labelUse14ForDeeperMixes());
}

TEST_F(SettingsNotifierTest, FailedWriteKeepsTheValueAndReportsTheError)
{
    std::filesystem::create_directories(path().toStdString()); // the file's place is taken by a folder
    // Built by hand because open() expects load to succeed, which this test does not require with
    // a folder in the file's place.
    PreferencesStore store(path());
    SettingsNotifier s(store);
    (void)s.load();
    QSignalSpy spy(&s, &SettingsNotifier::changed);
    const auto error = s.setBailoutSacDeco(40);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith("Cannot write preferences: "));
    // The change is not rolled back: 40 stays in memory and listeners have been told, since they
    // run before the write. The returned error is the caller's only sign that the value did not
    // reach the disk.
    EXPECT_EQ(s.bailoutSacDeco(), 40);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(SettingsNotifierTest, MalformedFileLoadsDefaults)
{
    // Text that cannot be parsed is not reported as an error: open() expects load to return none,
    // and the settings come out as if no file existed.
    writePrefs("{ this is not json");
    const auto& s = open();
    EXPECT_EQ(s.themeId(), "wreck");
    EXPECT_EQ(s.bailoutSacBottom(), 30);
    EXPECT_EQ(s.analyzerModPpo2s(), (Reals{1.1, 1.4, 1.6}));
}
