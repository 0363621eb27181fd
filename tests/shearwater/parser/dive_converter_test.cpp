/*
 * Feeds hand-built ParsedDive values to DiveConverter::convert and compares the ConvertedDive that
 * comes back, so no log bytes are read here. A test takes the closed-circuit metric dive from
 * metricDive(), overrides the fields its rule depends on and, where needed, adds samples from
 * sample(). The result has two halves: the dive record with its gases and tanks, and the sample
 * table with its columns. Units, layout, gas list and tank list of the parsed dive decide how raw
 * numbers are scaled and indexed.
 */
#include "shearwater/parser/dive_converter.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/models/sample_columns.h"

#include "util/digest.h"

using namespace kb::shearwater;
using kb::model::ConvertedDive;
using kb::model::DecoModel;
using kb::model::DiveMode;
using kb::model::ShearwaterModel;
using kb::model::TankUsage;

namespace {

// Gases, tanks and samples stay empty, so a test that needs them assigns the whole list. The stack
// time left at the end is also unset, which lets the first test check that an absent value stays
// absent.
ParsedDive metricDive()
{
    ParsedDive p;
    p.header.startTime = 1715161125;
    p.header.mode = DiveMode::cc;
    p.header.decoModel = DecoModel::vpmbGfs;
    p.header.gfLow = 30;
    p.header.gfHigh = 70;
    p.header.sampleIntervalMs = 10000;
    p.header.logVersion = 14;
    p.header.units = 0;
    p.header.sensorCalibration = {0.0225, 0.023, 0.024};
    p.header.atmosphericPressureMbar = 1013;
    p.header.waterDensity = 1025;
    p.header.recordStructured = true;
    p.header.configuredStackSeconds = 10800;
    p.header.stackRemainingAtStartSeconds = 9000;
    // The depth is in tenths because recordStructured is set above: 455 becomes 45.5 m. The
    // duration is in seconds.
    p.footer = DiveFooter{455, 2400};
    return p;
}

ParsedDiveSample sample()
{
    ParsedDiveSample s;
    s.timeMs = 10000;
    return s;
}

} // namespace

TEST(DiveConverterTest, ConvertsDiveValues)
{
    ParsedDive p = metricDive();
    p.gasMixes = {GasMix{18, 45, false}, GasMix{21, 35, true}};
    // The serial is above 2147483647 and would turn negative in a signed 32-bit integer;
    // 0xB89641E4 must read back as 3096855012.
    const ConvertedDive c = DiveConverter::convert(712, ShearwaterModel::petrel3, 0xB89641E4, p);
    const auto& d = c.dive;

    // The id is the first 32 hex digits of a SHA-256 over serial, dive number and start time,
    // written in decimal and joined by colons. Equal inputs give an equal id; another order,
    // separator or number format would give the same dive a new one.
    EXPECT_EQ(d.id, kb::util::sha256Hex(std::string_view("3096855012:712:1715161125")).substr(0, 32));
    EXPECT_EQ(d.dcSerial, 3096855012);
    EXPECT_EQ(d.dcDiveNumber, 712);
    // 2024-05-08 09:38:45 UTC, whatever the local time zone.
    using namespace std::chrono;
    const auto day = floor<days>(d.startTime);
    EXPECT_EQ(year_month_day(day), year(2024) / May / 8);
    EXPECT_EQ(hh_mm_ss(d.startTime - day).hours(), hours(9));
    EXPECT_EQ(hh_mm_ss(d.startTime - day).minutes(), minutes(38));
    EXPECT_EQ(hh_mm_ss(d.startTime - day).seconds(), seconds(45));
    EXPECT_EQ(d.endTime.time_since_epoch().count(), 1715161125 + 2400);
    EXPECT_EQ(d.duration, seconds(2400));
    EXPECT_FALSE(d.utcOffsetMinutes.has_value());
    EXPECT_DOUBLE_EQ(d.maxDepth, 45.5);
    EXPECT_EQ(d.diveMode, DiveMode::cc);
    EXPECT_EQ(d.decoModel, DecoModel::vpmbGfs);
    EXPECT_EQ(d.gfLow, 30);
    EXPECT_EQ(d.gfHigh, 70);
    EXPECT_EQ(d.atmosphericPressureMbar, 1013);
    EXPECT_EQ(d.waterDensity, 1025);
    EXPECT_EQ(d.logVersion, 14);
    EXPECT_EQ(d.dcModel, ShearwaterModel::petrel3);
    ASSERT_EQ(d.gasMixes.size(), 2U);
    EXPECT_EQ(d.gasMixes[1]->o2, 21);
    EXPECT_EQ(d.gasMixes[1]->he, 35);
    EXPECT_TRUE(d.gasMixes[1]->dil);
    EXPECT_FALSE(d.gasMixes[0]->dil);
    EXPECT_EQ(d.sampleIntervalMs, 10000);
    EXPECT_THAT(d.sensorCalibration, testing::ElementsAre(0.0225, 0.023, 0.024));
    EXPECT_EQ(d.configuredStackSeconds, 10800);
    EXPECT_EQ(d.stackRemainingAtStartSeconds, 9000);
    EXPECT_FALSE(d.stackRemainingAtEndSeconds.has_value());
    EXPECT_EQ(c.samples.sampleCount, 0);
    EXPECT_TRUE(c.samples.tankPressures.empty());
}

// The layout sets the resolution of the raw depth, the units its scale. Record-structured logs
// count tenths and legacy logs whole units; units value 1 means feet, while 0 and 2 both mean
// metres. Raw 1000 in an imperial record log is 100.0 ft, or 30.48 m.
TEST(DiveConverterTest, ScalesMaximumDepthByLayoutAndUnits)
{
    struct Case {
        const char* name;
        bool recordStructured;
        int units;
        int raw;
        double metres;
    };
    const Case cases[] = {
        {"record_metric", true, 0, 455, 45.5},
        {"legacy_metric", false, 0, 45, 45.0},
        {"record_imperial", true, 1, 1000, 100.0 * 0.3048},
        {"legacy_imperial", false, 1, 100, 100.0 * 0.3048},
        {"units_2_is_metric", true, 2, 300, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedDive p = metricDive();
        p.header.recordStructured = c.recordStructured;
        p.header.units = c.units;
        p.footer.maxDepth = c.raw;
        EXPECT_DOUBLE_EQ(DiveConverter::convert(1, ShearwaterModel::petrel, 1, p).dive.maxDepth, c.metres);
    }
}

// A negative raw value is not taken as it stands. Metric -110 comes out as -8, which is 102
// higher; the same shift would turn -2 into 100, and that case reads 0. The correction comes
// before the Fahrenheit conversion, so imperial -2 counts as 0 °F and gives (0 - 32) * 5 / 9,
// about -17.8 °C.
TEST(DiveConverterTest, ConvertsSampleTemperatures)
{
    struct Case {
        const char* name;
        int units;
        int raw;
        float celsius;
    };
    const Case cases[] = {
        {"metric", 0, 20, 20.0F},
        {"metric_minus_2_reads_0", 0, -2, 0.0F},
        {"metric_minus_110", 0, -110, -8.0F},
        {"imperial_68", 1, 68, 20.0F},
        {"imperial_minus_2", 1, -2, static_cast<float>(-32.0 * 5.0 / 9.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedDive p = metricDive();
        p.header.units = c.units;
        ParsedDiveSample s = sample();
        s.temperature = c.raw;
        p.samples = {s};
        EXPECT_FLOAT_EQ(DiveConverter::convert(1, ShearwaterModel::petrel, 1, p).samples.temperature.at(0), c.celsius);
    }
}

TEST(DiveConverterTest, ConvertsSampleColumns)
{
    ParsedDive p = metricDive();
    p.header.units = 1;
    p.gasMixes = {GasMix{18, 45, false}, GasMix{21, 35, true}};
    ParsedDiveSample a = sample();
    a.depth = 1000;
    // Stop depths are whole units even where sample depths are tenths: 20 ft becomes 6.096 m,
    // while the depth of 1000 above is 100.0 ft.
    a.decoStopDepth = 20;
    a.status = 0x18;
    a.ppo2 = 123;
    a.cellMv0 = 40;
    a.cellMv1 = 41;
    a.cellMv2 = 255;
    a.setpoint = 130;
    a.cns = 45;
    a.o2 = 21;
    a.he = 35;
    a.decoTime = 3;
    a.tts = 17;
    ParsedDiveSample b = sample();
    b.o2 = 32; // not in the gas list
    p.samples = {a, b};

    const auto s = DiveConverter::convert(1, ShearwaterModel::petrel, 1, p).samples;
    EXPECT_EQ(s.sampleCount, 2);
    EXPECT_EQ(s.sampleIntervalMs, 10000);
    EXPECT_EQ(s.depth, (std::vector<float>{static_cast<float>(100.0 * 0.3048), 0.0F}));
    EXPECT_FLOAT_EQ(s.depth[0], 30.48F);
    EXPECT_FLOAT_EQ(s.decoDepth[0], 6.096F);
    EXPECT_EQ(s.ppo2[0], static_cast<float>(1.23));
    EXPECT_EQ(s.cellMv0[0], 40.0F);
    EXPECT_EQ(s.cellMv1[0], 41.0F);
    EXPECT_EQ(s.cellMv2[0], 255.0F);
    EXPECT_EQ(s.setpoint[0], static_cast<float>(1.3));
    EXPECT_EQ(s.cns[0], static_cast<float>(0.45));
    // Both times go from minutes to seconds: 3 * 60 = 180 and 17 * 60 = 1020.
    EXPECT_EQ(s.decoTime, (std::vector<std::int32_t>{180, 0}));
    EXPECT_EQ(s.tts, (std::vector<std::int32_t>{1020, 0}));
    // Sample b breathes 32/0, which has no entry, and gets index 0. A zero can therefore mean
    // either the first gas or no match.
    EXPECT_EQ(s.gasMixIdx, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(s.status, (std::vector<std::uint8_t>{0x18, 0}));
    EXPECT_TRUE(s.tankPressures.empty());
    // A producer fills every column of the table, one element per sample.
    kb::model::forEachColumn(
        s, [](const auto& column, const auto& values) { EXPECT_EQ(values.size(), 2U) << column.key; });
}

// The search wants the same oxygen and helium and a diluent flag that fits the circuit: status bit
// 0x10 means open circuit, and without it the sample is on the loop. If no entry fits the circuit,
// the same mix of the other kind is taken, and if the mix is absent the index is 0.
TEST(DiveConverterTest, ASampleNamesTheGasOfItsCircuit)
{
    // A diluent also carried as an open-circuit bailout: the loop breathes
    // the diluent, a bailed-out diver the cylinder.
    const std::vector<GasMix> bailoutAndDiluent = {GasMix{21, 35, false}, GasMix{50, 0, false}, GasMix{21, 35, true}};
    const std::vector<GasMix> diluentOnly = {GasMix{18, 45, false}, GasMix{21, 35, true}};
    const struct {
        const char* what;
        std::vector<GasMix> gases;
        int o2, he, status;
        std::uint8_t index;
    } cases[] = {
        {"loop on the diluent", bailoutAndDiluent, 21, 35, 0x00, 2},
        {"semi-closed loop on the diluent", bailoutAndDiluent, 21, 35, 0x08, 2},
        {"bailed out on the same mix", bailoutAndDiluent, 21, 35, 0x10, 0},
        {"loop on a gas listed only for open circuit", bailoutAndDiluent, 50, 0, 0x00, 1},
        {"open circuit on a mix listed only as diluent", diluentOnly, 21, 35, 0x10, 1},
        {"a mix not in the list", bailoutAndDiluent, 32, 0, 0x00, 0},
    };
    for (const auto& c : cases) {
        ParsedDive p = metricDive();
        p.gasMixes = c.gases;
        ParsedDiveSample s = sample();
        s.o2 = c.o2;
        s.he = c.he;
        s.status = c.status;
        p.samples = {s};
        const auto converted = DiveConverter::convert(1, ShearwaterModel::petrel3, 1, p);
        EXPECT_EQ(converted.samples.gasMixIdx.at(0), c.index) << c.what;
        // The gas list keeps its length even for the unlisted 32/0, so conversion does not append
        // a gas to make a sample match.
        EXPECT_EQ(converted.dive.gasMixes.size(), c.gases.size()) << c.what;
    }
}

// Dropping an unused tank shifts the ones behind it, so slot records the position in the parsed
// list. Pressure columns follow the kept tanks: parsed tank 1 fills column 0 and parsed tank 2
// fills column 1.
TEST(DiveConverterTest, KeepsUsedTanksWithTheirSlots)
{
    ParsedDive p = metricDive();
    p.tanks = {
        TankInfo{0, 0, 0, 0, 0, "", TankUsage::none}, // dropped
        TankInfo{1500, 1000, 123456, 1740, 500, "T1", TankUsage::none},
        TankInfo{0, 0, 0, 0, 0, "", TankUsage::diluent}, // kept for its usage
    };
    ParsedDiveSample a = sample();
    // The reading for tank 0 has no column to go to, since that tank is dropped, and must vanish
    // without landing in a neighbour's column.
    a.tankPressures = {{0, 900}, {1, 1500}, {2, 800}};
    ParsedDiveSample b = sample();
    b.tankPressures = {{2, 700}};
    p.samples = {a, b};

    const auto c = DiveConverter::convert(1, ShearwaterModel::petrel, 1, p);
    ASSERT_EQ(c.dive.tanks.size(), 2U);
    const auto& t = c.dive.tanks[0];
    EXPECT_EQ(t.slot, 1);
    EXPECT_EQ(t.usage, TankUsage::none);
    EXPECT_EQ(t.name, "T1");
    EXPECT_EQ(t.serial, 123456);
    EXPECT_NEAR(t.beginBar, 206.84, 0.005);
    EXPECT_DOUBLE_EQ(t.beginBar, 1500 * 0.13789584726655957);
    EXPECT_DOUBLE_EQ(t.endBar, 1000 * 0.13789584726655957);
    // Maximum and reserve pass through as 1740 and 500, without the factor that begin and end
    // pressure get.
    EXPECT_EQ(t.maxBar, 1740);
    EXPECT_EQ(t.reserveBar, 500);
    EXPECT_EQ(c.dive.tanks[1].slot, 2);
    EXPECT_EQ(c.dive.tanks[1].usage, TankUsage::diluent);

    ASSERT_EQ(c.samples.tankPressures.size(), 2U);
    // Sample b has no reading for this tank, and its place is filled with 0 so that the column
    // stays as long as the others.
    EXPECT_EQ(c.samples.tankPressures[0], (std::vector<float>{206.84376525878906F, 0.0F}));
    EXPECT_EQ(static_cast<double>(c.samples.tankPressures[0][0]), 206.84376525878906);
    EXPECT_EQ(c.samples.tankPressures[1],
              (std::vector<float>{static_cast<float>(800 * 0.13789584726655957),
                                  static_cast<float>(700 * 0.13789584726655957)}));
}

// A reading alone does not keep a tank: the default TankInfo is dropped although sample a has a
// pressure for index 0, and no empty column is left behind.
TEST(DiveConverterTest, AllTanksDroppedGivesNoColumns)
{
    ParsedDive p = metricDive();
    p.tanks = {TankInfo{}};
    ParsedDiveSample a = sample();
    a.tankPressures = {{0, 5}};
    p.samples = {a};
    const auto c = DiveConverter::convert(1, ShearwaterModel::petrel, 1, p);
    EXPECT_TRUE(c.dive.tanks.empty());
    EXPECT_TRUE(c.samples.tankPressures.empty());
}
