/*
 * Builds dive logs in memory, mostly with DiveLogBuilder and in a few cases byte by byte, runs
 * them through ShearwaterDiveParser and compares the parsed header, footer, gases, tanks and
 * samples. Three round trips cover whole logs in the record-structured and legacy layouts; the
 * tests after them each vary one rule. Model and log version decide which fields the parser reads,
 * so many tests put a value in the log and expect it to be ignored. Expected numbers are mostly in
 * the log's own units, because scaling to metres or bar belongs to DiveConverter.
 */
#include "shearwater/parser/shearwater_dive_parser.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shearwater/parser/format_exception.h"
#include "support/dive_log_builder.h"
#include "parser_test_support.h"

using namespace kb::shearwater;
using kb::model::DecoModel;
using kb::model::DiveMode;
using kb::model::ShearwaterModel;
using kb::model::TankUsage;
using kb::test::DiveLogBuilder;
using kb::test::LogSample;
using kb::test::LogTank;
using Layout = DiveLogBuilder::Layout;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Keeps just the dive from the parseOne result. A FormatException passes through, which the error
// table relies on.
ParsedDive parse(ShearwaterModel model, const Bytes& bytes) { return ShearwaterDiveParser(model).parseOne(bytes).dive; }

// A record-structured log with every required record and nothing else set.
DiveLogBuilder recordStructured(std::uint8_t logVersion)
{
    DiveLogBuilder b(Layout::recordStructured);
    b.logVersion(logVersion);
    return b;
}

// The status byte stays 0, and that alone makes it a closed-circuit sample. PPO2 and setpoint are
// in hundredths, so 120 stands for 1.20.
LogSample ccSample(std::uint16_t depth, std::uint8_t o2, std::uint8_t he)
{
    LogSample s;
    s.depth = depth;
    s.o2 = o2;
    s.he = he;
    s.ppo2 = 120;
    s.setpoint = 120;
    return s;
}

// Adds the open-circuit bit 0x10 and leaves PPO2 and setpoint at 120, so the record still holds
// loop values that the parser has to drop.
LogSample ocSample(std::uint16_t depth, std::uint8_t o2, std::uint8_t he)
{
    LogSample s = ccSample(depth, o2, he);
    s.status = 0x10;
    return s;
}

// Commas inside the parentheses of a call do not split a macro's arguments, so a braced list of
// readings can be used directly in EXPECT_EQ.
std::vector<TankPressureReading> readings(std::initializer_list<TankPressureReading> list) { return list; }

} // namespace

// ---------------------------------------------------------------- round trips

TEST(ShearwaterDiveParserTest, RoundTripsMetricClosedCircuitRecordLog)
{
    LogSample s1;
    s1.depth = 123;
    s1.tts = 1;
    s1.ppo2 = 70;
    s1.o2 = 10;
    s1.he = 50;
    s1.decoTime = 99;
    s1.cell1 = 30;
    s1.cell2 = 31;
    s1.cell3 = 32;
    s1.temperature = 18;
    s1.setpoint = 70;
    s1.cns = 1;
    LogSample s2 = s1;
    s2.depth = 455;
    s2.decoStopDepth = 6;
    s2.tts = 12;
    s2.ppo2 = 130;
    s2.decoTime = 3;
    s2.cell1 = 58;
    s2.cell2 = 59;
    s2.cell3 = 60;
    s2.temperature = -3;
    s2.setpoint = 130;
    s2.cns = 5;
    s2.status = 0x01; // a flag the parser keeps but does not interpret

    // The mask 0x0023 has bits 0, 1 and 5 set, one for each gas slot filled here. Slots from 5 up
    // hold diluents, which is why 10/50 comes back with its flag true.
    const Bytes log = DiveLogBuilder(Layout::recordStructured)
                          .startTime(1715161125)
                          .gradientFactors(30, 70)
                          .gas(0, 21, 35)
                          .gas(1, 50, 0)
                          .gas(5, 10, 50)
                          .enabledGases(0x0023)
                          .logVersion(14)
                          .diveModeCode(0)
                          .decoModelCode(1)
                          .surfacePressure(1013)
                          .waterDensity(1025)
                          .calibration(0x07, 2250, 2300, 2400)
                          .sampleInterval(5000)
                          .stack(10800, 9000, 7200)
                          .maxDepth(455)
                          .duration(2400)
                          .sample(s1)
                          .sample(s2)
                          .build();

    const ParsedDive d = parse(ShearwaterModel::petrel3, log);
    const DiveHeader& h = d.header;
    EXPECT_EQ(h.startTime, 1715161125);
    EXPECT_EQ(h.mode, DiveMode::cc);
    EXPECT_EQ(h.decoModel, DecoModel::vpmb);
    EXPECT_EQ(h.gfLow, 30);
    EXPECT_EQ(h.gfHigh, 70);
    EXPECT_EQ(h.sampleIntervalMs, 5000);
    EXPECT_EQ(h.logVersion, 14);
    EXPECT_EQ(h.units, 0);
    // A calibration value is divided by 100000: raw 2250 gives 0.0225.
    EXPECT_THAT(h.sensorCalibration, testing::ElementsAre(0.0225, 0.023, 0.024));
    EXPECT_EQ(h.atmosphericPressureMbar, 1013);
    EXPECT_EQ(h.waterDensity, 1025);
    EXPECT_TRUE(h.recordStructured);
    EXPECT_EQ(h.configuredStackSeconds, 10800);
    EXPECT_EQ(h.stackRemainingAtStartSeconds, 9000);
    EXPECT_EQ(h.stackRemainingAtEndSeconds, 7200);
    EXPECT_EQ(d.footer, (DiveFooter{455, 2400}));
    // Both samples breathe 10/50 on the loop, which matches the diluent in slot 5, so no further
    // entry is added.
    EXPECT_THAT(d.gasMixes, testing::ElementsAre(GasMix{21, 35, false}, GasMix{50, 0, false}, GasMix{10, 50, true}));
    EXPECT_TRUE(d.tanks.empty());

    // The fields go by position: time, depth, temperature, status, PPO2, three cells, setpoint,
    // CNS, oxygen, helium, stop depth, deco time, time to surface, tank readings. The first sample
    // lies one interval into the dive, at 5000 ms and not at 0.
    const ParsedDiveSample e1{5000, 123, 18, 0, 70, 30, 31, 32, 70, 1, 10, 50, 0, 99, 1, {}};
    const ParsedDiveSample e2{10000, 455, -3, 1, 130, 58, 59, 60, 130, 5, 10, 50, 6, 3, 12, {}};
    EXPECT_THAT(d.samples, testing::ElementsAre(e1, e2));
}

TEST(ShearwaterDiveParserTest, RoundTripsImperialOpenCircuitLogWithTanks)
{
    LogSample s1;
    s1.status = 0x10;
    s1.depth = 1000; // 100.0 ft
    s1.o2 = 21;
    s1.ppo2 = 99; // not read on open circuit
    s1.cell1 = 40;
    s1.setpoint = 130;
    s1.temperature = 68;
    s1.cns = 7;
    s1.decoStopDepth = 20;
    s1.decoTime = 4;
    s1.tts = 9;
    s1.tank0 = 0x35DC; // high nibble ignored: 0x5DC = 1500
    s1.tank1 = 0x0578; // 1400
    LogSample s2 = s1;
    s2.depth = 800;
    s2.tank0 = 0x05A0; // 1440
    s2.tank1 = 0x0546; // 1350
    // A record of type 0x03 advances the time like any other sample but has fewer fields. The
    // values set below for its missing fields must not show up in e3.
    LogSample s3;
    s3.type = 0x03;
    s3.depth = 100;
    s3.o2 = 32;
    s3.status = 0x42; // type 0x03 has no status byte
    s3.temperature = 70;
    s3.tank0 = 0x0578;
    s3.tank1 = 0x0500; // type 0x03 has no second field

    // The extra tank record comes after s2 and before s3, and this order matters: its readings are
    // added to the sample in front of it. Gas mask 0x0003 enables slots 0 and 1.
    const Bytes log = DiveLogBuilder(Layout::recordStructured)
                          .startTime(1700000000)
                          .gradientFactors(40, 85)
                          .units(1)
                          .gas(0, 21, 0)
                          .gas(1, 32, 0)
                          .gas(5, 21, 0)
                          .enabledGases(0x0003)
                          .logVersion(13)
                          .diveModeCode(1)
                          .surfacePressure(1009)
                          .waterDensity(1000)
                          .sampleInterval(2000)
                          .tank(0, LogTank{123456, 1740, 500, "T1"})
                          .tank(1, LogTank{654321, 1600, 450, "T2"})
                          .tank(2, LogTank{112233, 1500, 400, "B1"})
                          .tank(3, LogTank{445566, 1400, 300, "B2"})
                          .maxDepth(1000)
                          .duration(6)
                          .sample(s1)
                          .sample(s2)
                          .extraTanks(0x0456, 0xFFF0, 0x0111, 0x0222)
                          .sample(s3)
                          .build();

    // A tank's begin and end pressures are its first and last readings. Tank 0 reads 1500, 1440
    // and then 1400 from s3, so it runs from 1500 to 1400; tank 1 has no reading in s3 and ends at
    // 1350.
    const ParsedDive d = parse(ShearwaterModel::perdix2, log);
    EXPECT_EQ(d.header.units, 1);
    EXPECT_EQ(d.header.mode, DiveMode::ocTec);
    EXPECT_EQ(d.header.sampleIntervalMs, 2000);
    EXPECT_EQ(d.header.atmosphericPressureMbar, 1009);
    EXPECT_EQ(d.header.waterDensity, 1000);
    EXPECT_FALSE(d.header.configuredStackSeconds.has_value());
    EXPECT_FALSE(d.header.stackRemainingAtEndSeconds.has_value());
    EXPECT_EQ(d.footer, (DiveFooter{1000, 6}));
    // The 21/0 diluent of slot 5 is not listed on open circuit.
    EXPECT_THAT(d.gasMixes, testing::ElementsAre(GasMix{21, 0, false}, GasMix{32, 0, false}));
    // Slots 4 and 5 of the extra record need log version 14; slot 3 had no reading.
    EXPECT_THAT(d.tanks,
                testing::ElementsAre(TankInfo{1500, 1400, 123456, 1740, 500, "T1", TankUsage::none},
                                     TankInfo{1400, 1350, 654321, 1600, 450, "T2", TankUsage::none},
                                     TankInfo{0x456, 0x456, 112233, 1500, 400, "B1", TankUsage::none}));

    // PPO2, cell 1 and setpoint are set in s1 but expected as 0, because open circuit drops the
    // loop values. CNS is kept.
    const ParsedDiveSample e1{2000, 1000, 68, 0x10, 0,  0, 0, 0,
                              0,    7,    21, 0,    20, 4, 9, readings({{0, 1500}, {1, 1400}})};
    // Tank 2 appears here because the extra record follows s2. The value stays 0x456 and becomes
    // both begin and end pressure of that tank, its one reading.
    const ParsedDiveSample e2{4000, 800, 68, 0x10, 0,  0, 0, 0,
                              0,    7,   21, 0,    20, 4, 9, readings({{0, 1440}, {1, 1350}, {2, 0x456}})};
    const ParsedDiveSample e3{6000, 100, 70, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0, readings({{0, 1400}})};
    EXPECT_THAT(d.samples, testing::ElementsAre(e1, e2, e3));
}

TEST(ShearwaterDiveParserTest, RoundTripsLegacyLogWithLongFooter)
{
    LogSample s1 = ccSample(300, 10, 50);
    s1.cell1 = 50;
    s1.cell2 = 51;
    s1.cell3 = 52;
    s1.cns = 3;
    s1.temperature = 15;
    LogSample s2 = s1;
    s2.depth = 452;
    s2.status = 0x08; // semi-closed

    // No gas mask is set for this legacy log. The 21/0 and 50/0 slots are listed although no
    // sample breathes them, while the empty 0/0 slot 9 is left out.
    const Bytes log = DiveLogBuilder(Layout::legacy)
                          .startTime(1600000000)
                          .gradientFactors(35, 75)
                          .gas(0, 21, 0)
                          .gas(2, 50, 0)
                          .gas(5, 10, 50)
                          .gas(9, 0, 0)
                          .logVersion(6)
                          .diveModeCode(3) // only read from log version 8
                          .decoModelCode(2)
                          .surfacePressure(1005)
                          .waterDensity(1020)
                          .calibration(0x07, 2000, 2100, 2200)
                          .sampleInterval(2000) // the legacy layout always samples every 10 s
                          .maxDepth(45)
                          .duration(38)
                          .sample(s1)
                          .padding(1)
                          .sample(s2)
                          .build();
    // Header of 128 bytes, three records of 32 bytes (two samples and one padding) and the long
    // footer of 256 bytes: 480 in all.
    ASSERT_EQ(log.size(), 128U + 3 * 32 + 256);

    const ParsedDive d = parse(ShearwaterModel::petrel2, log);
    EXPECT_FALSE(d.header.recordStructured);
    EXPECT_EQ(d.header.startTime, 1600000000);
    EXPECT_EQ(d.header.gfLow, 35);
    EXPECT_EQ(d.header.gfHigh, 75);
    EXPECT_EQ(d.header.logVersion, 6);
    EXPECT_EQ(d.header.mode, DiveMode::sc); // the last closed-circuit sample decides
    EXPECT_EQ(d.header.decoModel, DecoModel::vpmbGfs);
    EXPECT_EQ(d.header.atmosphericPressureMbar, 1005);
    EXPECT_EQ(d.header.waterDensity, 1020);
    EXPECT_EQ(d.header.sampleIntervalMs, 10000);
    EXPECT_THAT(d.header.sensorCalibration, testing::ElementsAre(0.02, 0.021, 0.022));
    // Legacy footers hold whole minutes, so 38 becomes 2280 seconds, whereas the record-structured
    // tests above give seconds directly.
    EXPECT_EQ(d.footer, (DiveFooter{45, 38 * 60}));
    EXPECT_THAT(d.gasMixes, testing::ElementsAre(GasMix{21, 0, false}, GasMix{50, 0, false}, GasMix{10, 50, true}));

    const ParsedDiveSample e1{10000, 300, 15, 0, 120, 50, 51, 52, 120, 3, 10, 50, 0, 0, 0, {}};
    // The padding record between the samples takes no time: the second sample is at 20000 ms, not
    // 30000.
    const ParsedDiveSample e2{20000, 452, 15, 0x08, 120, 50, 51, 52, 120, 3, 10, 50, 0, 0, 0, {}};
    EXPECT_THAT(d.samples, testing::ElementsAre(e1, e2));
}

TEST(ShearwaterDiveParserTest, RoundTripsPredatorLegacyLogWithShortFooter)
{
    LogSample s1 = ccSample(205, 21, 0);
    // Non-zero bytes where a 32-byte record's tank fields would be read from
    // the next 16-byte record (tts high byte, cell 1).
    s1.tts = 0x0105;
    s1.ppo2 = 0x46;
    s1.cell1 = 0x50;
    s1.cell2 = 0x51;
    s1.cell3 = 0x52;
    s1.temperature = 20;
    LogSample s2 = s1;
    s2.depth = 180;
    s2.status = 0x10;

    // Log version 7 would place tank fields past the 16-byte records: they
    // must read as no reading, not as the next record's bytes.
    const Bytes log = DiveLogBuilder(Layout::legacy, 16)
                          .legacyLongFooter(false)
                          .startTime(1500000000)
                          .gas(0, 21, 0)
                          .logVersion(7)
                          .calibration(0x07, 1000, 1000, 1000)
                          .maxDepth(20)
                          .duration(3)
                          .sample(s1)
                          .sample(s1)
                          .sample(s2)
                          .build();
    // Same 128-byte header, but three records of 16 bytes and the short footer of 128 bytes: 304
    // in all.
    ASSERT_EQ(log.size(), 128U + 3 * 16 + 128);

    const ParsedDive d = parse(ShearwaterModel::predator, log);
    EXPECT_FALSE(d.header.recordStructured);
    // The last sample is on open circuit and leaves the mode set by the two loop samples before
    // it.
    EXPECT_EQ(d.header.mode, DiveMode::cc);
    // On a Predator the calibration gets an extra factor of 2.2: raw 1000 is 0.01 and becomes
    // 0.022.
    EXPECT_THAT(d.header.sensorCalibration, testing::ElementsAre(0.01 * 2.2, 0.01 * 2.2, 0.01 * 2.2));
    EXPECT_EQ(d.footer, (DiveFooter{20, 180}));
    EXPECT_TRUE(d.tanks.empty());
    // Setpoint and CNS are not in a Predator record; open circuit drops the loop values.
    const ParsedDiveSample e1{10000, 205, 20, 0, 0x46, 0x50, 0x51, 0x52, 0, 0, 21, 0, 0, 0, 0x0105, {}};
    ParsedDiveSample e2 = e1;
    e2.timeMs = 20000;
    // The time to surface is read as a full 16-bit value in both circuits, while PPO2 and the
    // cells fall to 0 once bit 0x10 is set.
    const ParsedDiveSample e3{30000, 180, 20, 0x10, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0, 0x0105, {}};
    EXPECT_THAT(d.samples, testing::ElementsAre(e1, e2, e3));
    // Slot 0 (21/0, not a diluent) matches the closed-circuit gas nowhere:
    // the loop gas takes a slot of its own.
    EXPECT_THAT(d.gasMixes, testing::ElementsAre(GasMix{21, 0, false}, GasMix{21, 0, true}));
}

// ---------------------------------------------------------------- errors

TEST(ShearwaterDiveParserTest, RefusesMalformedLogsWithExactTexts)
{
    // Two leading 0xFF bytes mark a Petrel log as legacy. Its header and long footer need 128 +
    // 256 = 384 bytes, so 300 are too few for the final block; the 200 bytes below cannot even
    // hold a header and a 128-byte block.
    Bytes petrelLegacy300(300, 0);
    petrelLegacy300[0] = petrelLegacy300[1] = 0xFF;
    Bytes petrelLegacy200(200, 0);
    petrelLegacy200[0] = petrelLegacy200[1] = 0xFF;
    Bytes predatorMarked300(300, 0);
    // The pair FF FD at length - 128 announces the long footer on a Predator. At 300 bytes that
    // puts it at offset 172, and the log is then too short; without the pair the same length
    // parses, as a later test shows.
    predatorMarked300[300 - 128] = 0xFF;
    predatorMarked300[300 - 127] = 0xFD;

    Bytes tooManyGases;
    {
        // Oxygen runs from 40 to 50, which makes eleven different mixes that are in no gas slot.
        // One more than ten must fail.
        auto b = recordStructured(7);
        for (std::uint8_t o2 = 40; o2 <= 50; ++o2)
            b.sample(ocSample(100, o2, 0));
        tooManyGases = b.build();
    }

    // Record n has an opening type 0x10 + n and a closing type 0x20 + n: leaving out 0x23 is
    // reported as record 3, leaving out 0x10 as record 0. An empty input fails on its offset
    // before any length is judged, hence its different text.
    struct Case {
        const char* name;
        ShearwaterModel model;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", ShearwaterModel::petrel3, {}, "parseOne: offset 0 out of range (data.length=0)"},
        {"one_byte", ShearwaterModel::petrel3, {0x10}, "Dive data too short: 1 bytes"},
        {"one_byte_predator", ShearwaterModel::predator, {0x10}, "Dive data too short: 1 bytes"},
        {"legacy_petrel_300", ShearwaterModel::petrel, petrelLegacy300, "Legacy dive data too short for final block"},
        {"legacy_petrel_200", ShearwaterModel::petrel, petrelLegacy200, "Legacy dive data too short"},
        {"predator_200", ShearwaterModel::predator, Bytes(200, 0), "Legacy dive data too short"},
        {"predator_marked_300", ShearwaterModel::predator, predatorMarked300,
         "Legacy dive data too short for final block"},
        {"no_closing_3", ShearwaterModel::petrel3, recordStructured(14).omitRecord(0x23).build(),
         "Missing opening or closing record 3"},
        {"no_opening_0", ShearwaterModel::teric, recordStructured(14).omitRecord(0x10).build(),
         "Missing opening or closing record 0"},
        {"no_closing_4", ShearwaterModel::unknown, recordStructured(14).omitRecord(0x24).build(),
         "Missing opening or closing record 4"},
        {"eleventh_new_gas", ShearwaterModel::petrel3, tooManyGases, "Maximum number of gas mixes reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // StrEq compares the whole message, so any change of wording in the parser has to be made
        // in this table too.
        EXPECT_THAT([&] { (void)parse(c.model, c.bytes); },
                    testing::ThrowsMessage<FormatException>(testing::StrEq(c.message)));
    }
}

// Counterpart of the eleventh_new_gas case: 40 to 49 are ten mixes, which is the limit. They come
// back in the order in which they were first breathed.
TEST(ShearwaterDiveParserTest, TenNewGasesStillFit)
{
    auto b = recordStructured(7);
    for (std::uint8_t o2 = 40; o2 < 50; ++o2)
        b.sample(ocSample(100, o2, 0));
    const ParsedDive d = parse(ShearwaterModel::petrel3, b.build());
    ASSERT_EQ(d.gasMixes.size(), 10U);
    EXPECT_EQ(d.gasMixes.front(), (GasMix{40, 0, false}));
    EXPECT_EQ(d.gasMixes.back(), (GasMix{49, 0, false}));
}

TEST(ShearwaterDiveParserTest, PredatorLogOf300BytesWithoutMarkerHasShortFooter)
{
    // With a 128-byte header and the short footer starting at 300 - 128 = 172, 44 bytes are left
    // for samples. That is two whole 16-byte records and 12 spare bytes; the second record is all
    // zero and yields no sample, so one remains.
    Bytes log(300, 0);
    log[4] = 20; // GF low
    log[5] = 80; // GF high
    log[127] = 6; // log version
    log[128] = 0x01; // first sample record: depth 0x0100 = 25.6 units
    log[128 + 7] = 21; // O2
    log[172 + 5] = 30; // footer at length - 128: max depth 30
    log[172 + 7] = 2; // two minutes
    const ParsedDive d = parse(ShearwaterModel::predator, log);
    EXPECT_EQ(d.header.gfLow, 20);
    EXPECT_EQ(d.header.gfHigh, 80);
    EXPECT_EQ(d.footer, (DiveFooter{30, 120}));
    ASSERT_EQ(d.samples.size(), 1U);
    // Depth is stored with its high byte first: 01 00 is 256.
    EXPECT_EQ(d.samples[0].depth, 256);
}

// ---------------------------------------------------------------- dive end

TEST(ShearwaterDiveParserTest, FindsDiveEndAtFinalRecordRoundedTo128)
{
    // Starts with a 0x10 record so that the log counts as record-structured, and places the final
    // record's type byte 0xFF at the given offset.
    auto withFinalAt = [](std::size_t offset) {
        Bytes b(1000, 0);
        b[0] = 0x10;
        b.at(offset) = 0xFF;
        return b;
    };
    // The end is rounded up to a multiple of 128: a final record at 320 gives 3 * 128 = 384.
    EXPECT_EQ(ShearwaterDiveParser::findDiveEnd(withFinalAt(320), ShearwaterModel::petrel3), 384U);
    // Rounding would give 1024, past the buffer, so the result is capped at the data size.
    EXPECT_EQ(ShearwaterDiveParser::findDiveEnd(withFinalAt(960), ShearwaterModel::petrel3), 1000U);
    EXPECT_EQ(ShearwaterDiveParser::findDiveEnd(withFinalAt(992), ShearwaterModel::petrel3), 1000U);
    EXPECT_EQ(ShearwaterDiveParser::findDiveEnd(withFinalAt(32), ShearwaterModel::teric), 128U);
    // A Predator log is not searched for a final record, so the 0xFF at 320 changes nothing and
    // the full size comes back.
    EXPECT_EQ(ShearwaterDiveParser::findDiveEnd(withFinalAt(320), ShearwaterModel::predator), 1000U);
    // Without a final record the dive takes all the data.
    EXPECT_EQ(ShearwaterDiveParser::findDiveEnd(Bytes(1000, 0), ShearwaterModel::petrel3), 1000U);
    // A single byte must not cause a read of a second one when the FF FF start is tested.
    EXPECT_EQ(ShearwaterDiveParser::findDiveEnd(Bytes{0xFF}, ShearwaterModel::petrel3), 1U);
    // A legacy log's FF FF start is its header, not a final record.
    Bytes legacy(1000, 0);
    legacy[0] = legacy[1] = 0xFF;
    EXPECT_EQ(ShearwaterDiveParser::findDiveEnd(legacy, ShearwaterModel::petrel3), 1000U);
}

TEST(ShearwaterDiveParserTest, IgnoresBytesAfterTheDiveEnd)
{
    Bytes stray(64, 0);
    stray[0] = 0x01; // a sample record
    stray[1] = 0x7F;
    stray[32] = 0x21; // a closing record that must not count
    const ParsedDive d =
        parse(ShearwaterModel::petrel3, recordStructured(14).sample(ccSample(100, 10, 50)).trailing(stray).build());
    // Two samples here would mean that the stray 0x01 record was read as part of the dive.
    EXPECT_EQ(d.samples.size(), 1U);
}

// ---------------------------------------------------------------- mode rules

TEST(ShearwaterDiveParserTest, DecidesDiveMode)
{
    // Up to log version 7 the samples decide: bit 0x08 means semi-closed, a loop sample without it
    // closed circuit, and open-circuit samples leave the mode alone. With no loop sample the
    // result is ocTec. From version 8 the mode byte decides, and an unknown code also gives ocTec.
    LogSample semiClosed = ccSample(100, 10, 50);
    semiClosed.status = 0x08;
    struct Case {
        const char* name;
        std::uint8_t logVersion;
        std::uint8_t modeByte;
        std::vector<LogSample> samples;
        bool freediveRecord;
        DiveMode expected;
    };
    const Case cases[] = {
        {"no_samples", 7, 0, {}, false, DiveMode::ocTec},
        {"closed_circuit_samples", 7, 1, {ccSample(100, 10, 50)}, false, DiveMode::cc},
        {"semi_closed_samples", 7, 1, {semiClosed}, false, DiveMode::sc},
        {"open_circuit_leaves_mode", 7, 0, {ccSample(100, 10, 50), ocSample(50, 21, 0)}, false, DiveMode::cc},
        {"open_circuit_only", 7, 0, {ocSample(50, 21, 0)}, false, DiveMode::ocTec},
        {"version_8_byte_wins", 8, 1, {semiClosed}, false, DiveMode::ocTec},
        {"version_8_unknown_code", 8, 9, {ccSample(100, 10, 50)}, false, DiveMode::ocTec},
        {"version_8_avelo", 8, 12, {}, false, DiveMode::avelo},
        {"version_8_cc2", 8, 5, {}, false, DiveMode::cc2},
        {"freedive_record", 7, 0, {}, true, DiveMode::freedive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = recordStructured(c.logVersion);
        // The byte is written for version 7 as well, where it must have no effect:
        // closed_circuit_samples carries code 1, which would mean ocTec, and still expects cc.
        b.diveModeCode(c.modeByte);
        for (const auto& s : c.samples)
            b.sample(s);
        // A freedive record is enough to set the mode in a version 7 log that has no ordinary
        // sample.
        if (c.freediveRecord)
            b.freedive({{50, 20}});
        EXPECT_EQ(parse(ShearwaterModel::petrel3, b.build()).header.mode, c.expected);
    }
}

// ---------------------------------------------------------------- gases

TEST(ShearwaterDiveParserTest, ListsEnabledAndBreathedGasesInSlotOrder)
{
    // Mask 0x00C3 enables slots 0, 1, 6 and 7. The last two are diluents and are left out on open
    // circuit. The breathed 32/0 is in no slot and gets an entry of its own, one for both samples
    // that use it.
    const Bytes log = recordStructured(7)
                          .gas(0, 21, 0)
                          .gas(1, 50, 0)
                          .gas(2, 18, 45) // neither enabled nor breathed
                          .gas(6, 10, 50) // a diluent on an open-circuit dive
                          .gas(7, 21, 0)
                          .enabledGases(0x00C3)
                          .sample(ocSample(300, 32, 0))
                          .sample(ocSample(200, 32, 0))
                          .sample(ocSample(100, 50, 0))
                          .build();
    const ParsedDive d = parse(ShearwaterModel::petrel3, log);
    EXPECT_EQ(d.header.mode, DiveMode::ocTec);
    EXPECT_THAT(d.gasMixes, testing::ElementsAre(GasMix{21, 0, false}, GasMix{50, 0, false}, GasMix{32, 0, false}));
}

TEST(ShearwaterDiveParserTest, ListsNoGasForFreedive)
{
    // Slot 0 is enabled by the mask, so the empty list comes from the freedive mode and not from a
    // missing gas.
    const ParsedDive d =
        parse(ShearwaterModel::teric, recordStructured(7).gas(0, 21, 0).enabledGases(1).freedive({{10, 5}}).build());
    EXPECT_EQ(d.header.mode, DiveMode::freedive);
    EXPECT_TRUE(d.gasMixes.empty());
}

// ---------------------------------------------------------------- tanks

TEST(ShearwaterDiveParserTest, ReadsSampleTankPressureFields)
{
    // The low 12 bits are the pressure, so 0xF123 reads 0x123. A high nibble of F alone does not
    // mean a missing transmitter; 0xFFF0 and 0xFFFF do, and low bits of zero also count as no
    // reading.
    struct Case {
        const char* name;
        std::uint16_t raw;
        std::optional<int> pressure;
    };
    const Case cases[] = {
        {"high_nibble_masked", 0xF123, 0x123},
        {"no_transmitter", 0xFFF0, std::nullopt},
        {"no_transmitter_max", 0xFFFF, std::nullopt},
        {"low_bits_zero", 0x3000, std::nullopt},
        {"plain", 0x0FEF, 0xFEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogSample s = ocSample(100, 21, 0);
        s.tank0 = c.raw;
        const ParsedDive d = parse(ShearwaterModel::perdixAi, recordStructured(7).sample(s).build());
        // Without a valid reading the tank itself is absent, not listed with a pressure of 0.
        if (c.pressure) {
            ASSERT_EQ(d.tanks.size(), 1U);
            EXPECT_EQ(d.tanks[0].beginPressure, *c.pressure);
            EXPECT_EQ(d.samples.at(0).tankPressures, readings({{0, *c.pressure}}));
        } else {
            EXPECT_TRUE(d.tanks.empty());
            EXPECT_TRUE(d.samples.at(0).tankPressures.empty());
        }
    }
}

TEST(ShearwaterDiveParserTest, IgnoresTankFieldsBeforeLogVersion7)
{
    // The value 0x0500 would be a valid reading in a version 7 log, so the empty lists can come
    // only from the version.
    LogSample s = ocSample(100, 21, 0);
    s.tank0 = 0x0500;
    const ParsedDive d = parse(ShearwaterModel::perdixAi, recordStructured(6).sample(s).build());
    EXPECT_TRUE(d.tanks.empty());
    EXPECT_TRUE(d.samples.at(0).tankPressures.empty());
}

TEST(ShearwaterDiveParserTest, AiMode4MovesSampleTanksToDiluentAndOxygenSlots)
{
    LogSample s = ccSample(100, 10, 50);
    s.tank0 = 0x0500;
    s.tank1 = 0; // slot 5 never reads
    // AI mode 4 makes the first sample field a diluent tank. Its readings carry index 0 because
    // they count positions in the list of tanks found, not slots.
    const ParsedDive d = parse(ShearwaterModel::petrel3, recordStructured(13).aiMode(4).sample(s).sample(s).build());
    EXPECT_THAT(d.tanks, testing::ElementsAre(TankInfo{0x500, 0x500, 0, 0, 0, "", TankUsage::diluent}));
    EXPECT_EQ(d.samples.at(1).tankPressures, readings({{0, 0x500}}));
}

TEST(ShearwaterDiveParserTest, ExtraTankRecordReadsFullValuesFromVersion14)
{
    LogSample s = ccSample(100, 10, 50);
    // The four values belong to slots 2 to 5. Slots 2 and 3 keep the 12-bit rule, so 0xF456 reads
    // 0x456, while slots 4 and 5 are taken whole, so 0xF123 stays as it is.
    const ParsedDive d = parse(ShearwaterModel::petrel3,
                               recordStructured(14)
                                   .extraTanks(0x0300, 0, 0, 0) // before any sample: tank known, no reading
                                   .sample(s)
                                   .extraTanks(0xF456, 0, 0xF123, 0x0890)
                                   .sample(s)
                                   .extraTanks(0, 0, 0xF100, 0)
                                   .build());
    // The 0x300 seen before the first sample still counts as the begin pressure of its tank. Slot
    // 3 has no reading and no entry, so slots 4 and 5 become indexes 1 and 2.
    EXPECT_THAT(d.tanks,
                testing::ElementsAre(TankInfo{0x300, 0x456, 0, 0, 0, "", TankUsage::none},
                                     TankInfo{0xF123, 0xF100, 0, 0, 0, "", TankUsage::diluent},
                                     TankInfo{0x890, 0x890, 0, 0, 0, "", TankUsage::oxygen}));
    ASSERT_EQ(d.samples.size(), 2U);
    EXPECT_EQ(d.samples[0].tankPressures, readings({{0, 0x456}, {1, 0xF123}, {2, 0x890}}));
    // A zero in the last record means no reading, so just the slot 4 tank appears here, and 0xF100
    // becomes its end pressure.
    EXPECT_EQ(d.samples[1].tankPressures, readings({{1, 0xF100}}));
}

TEST(ShearwaterDiveParserTest, ExtraTankRecordNeedsVersion13)
{
    // Slot 2 and 3 values that would be valid in version 13 give neither a tank nor a reading in
    // version 12.
    const ParsedDive d =
        parse(ShearwaterModel::petrel3,
              recordStructured(12).sample(ocSample(100, 21, 0)).extraTanks(0x0456, 0x0456, 1, 1).build());
    EXPECT_TRUE(d.tanks.empty());
    EXPECT_TRUE(d.samples.at(0).tankPressures.empty());
}

TEST(ShearwaterDiveParserTest, SidemountNeedsTwoBits)
{
    LogSample s = ocSample(100, 21, 0);
    s.tank0 = 0x0400;
    // The value 0x01 sets one bit and is not enough; 0x05 sets bits 0 and 2 and marks both tanks,
    // which are in slots 0 and 2.
    for (const auto& [bits, expected] :
         {std::pair{std::uint8_t{0x01}, TankUsage::none}, std::pair{std::uint8_t{0x05}, TankUsage::sidemount}}) {
        SCOPED_TRACE(static_cast<int>(bits));
        const ParsedDive d =
            parse(ShearwaterModel::perdix2,
                  recordStructured(13).sidemountBits(bits).sample(s).extraTanks(0x0300, 0, 0, 0).build());
        ASSERT_EQ(d.tanks.size(), 2U);
        EXPECT_EQ(d.tanks[0].usage, expected);
        EXPECT_EQ(d.tanks[1].usage, expected);
    }
}

TEST(ShearwaterDiveParserTest, ReadsTransmitterSerialsAndNames)
{
    LogSample s = ocSample(100, 21, 0);
    s.tank0 = 0x0400;
    // Both models parse the same bytes, so a different serial can come only from how each model
    // reads them.
    auto log = [&] {
        return recordStructured(13).tank(0, LogTank{123456, 10, 20, std::string("A\xC5", 2)}).sample(s).build();
    };
    const ParsedDive perdix = parse(ShearwaterModel::perdix2, log());
    ASSERT_EQ(perdix.tanks.size(), 1U);
    EXPECT_EQ(perdix.tanks[0].serial, 123456);
    EXPECT_EQ(perdix.tanks[0].name, "A\u00C5"); // one character per byte, kept as valid UTF-8
    const ParsedDive teric = parse(ShearwaterModel::teric, log());
    ASSERT_EQ(teric.tanks.size(), 1U);
    // The Teric takes the three pairs of digits in reverse order: 12 34 56 becomes 56 34 12.
    EXPECT_EQ(teric.tanks[0].serial, 563412);
    // Before log version 9 the transmitter settings are not in the log.
    EXPECT_EQ(
        parse(ShearwaterModel::perdix2, recordStructured(8).tank(0, LogTank{123456, 10, 20, "AB"}).sample(s).build())
            .tanks.at(0),
        (TankInfo{0x400, 0x400, 0, 0, 0, "", TankUsage::none}));
}

// ---------------------------------------------------------------- samples

TEST(ShearwaterDiveParserTest, OnlySampleRecordsAdvanceTime)
{
    // Two padding records and two raw records lie between the first and second sample. If every
    // record took an interval, the last sample, which is the seventh of them, would be at 70000 ms
    // and not at 30000.
    const Bytes log = recordStructured(14)
                          .sample(ocSample(10, 21, 0))
                          .padding(2)
                          .rawRecord({0x30, 0x26, 1, 2, 3})
                          .rawRecord({0x77, 1})
                          .sample(ocSample(20, 21, 0))
                          .sample(ocSample(30, 21, 0))
                          .build();
    const ParsedDive d = parse(ShearwaterModel::petrel3, log);
    ASSERT_EQ(d.samples.size(), 3U);
    EXPECT_EQ(d.samples[0].timeMs, 10000);
    EXPECT_EQ(d.samples[1].timeMs, 20000);
    EXPECT_EQ(d.samples[2].timeMs, 30000);
}

TEST(ShearwaterDiveParserTest, ReadsSignedTemperature)
{
    LogSample s = ocSample(10, 21, 0);
    // The byte 0xFE must come back as -2 and not as 254. The parser hands the sign on unchanged,
    // since DiveConverter treats negative readings in its own way.
    s.temperature = static_cast<std::int8_t>(0xFE);
    EXPECT_EQ(parse(ShearwaterModel::petrel3, recordStructured(14).sample(s).build()).samples.at(0).temperature, -2);
}

TEST(ShearwaterDiveParserTest, FreediveRecordStopsAtFirstEmptySubSample)
{
    // One freedive record holds up to four pairs of depth and temperature, and each pair takes a
    // full interval. The 0/0 pair ends the first record, so 456/7 behind it is lost. One sample
    // from the first record and four from the second make five, the last at 5 * 1000 ms.
    const ParsedDive d = parse(ShearwaterModel::petrel3,
                               recordStructured(14)
                                   .sampleInterval(1000)
                                   .freedive({{123, -4}, {0, 0}, {456, 7}})
                                   .freedive({{10, 1}, {20, 2}, {30, 3}, {40, 4}})
                                   .build());
    ASSERT_EQ(d.samples.size(), 5U);
    // Fields other than time, depth and temperature stay 0 for a freedive sample.
    EXPECT_EQ(d.samples[0], (ParsedDiveSample{1000, 123, -4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}}));
    EXPECT_EQ(d.samples[4].timeMs, 5000);
    EXPECT_EQ(d.samples[4].depth, 40);
    EXPECT_EQ(d.samples[4].temperature, 4);
}
