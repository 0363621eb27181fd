/*
 * Pins the exact text SelkarToSubsurfaceMapper gives for sites, dives, dive computers and samples,
 * mostly by building model records, mapping them and comparing the rendered lines. The small
 * static helpers for numbers, hex and folder names come first, then whole Dive and Divecomputer
 * files, then the pairing of tanks with cylinder lines. Pairing is worked out twice, once from the
 * gas list and once from cylinder lines parsed back out of the written text, and the two must
 * agree. Fixtures are built afresh by each call, so the tests share no state.
 */
#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <limits>
#include <map>
#include <random>
#include <set>

#include "sync/subsurface_git/format/repository_layout.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "util/number_text.h"

using namespace kb::subsurface;

namespace {

// An id and two default times with nothing else set, so each test starts from blank and fills in
// just the fields it is about.
kb::model::DiveAnnotation annotation()
{
    return kb::model::DiveAnnotation("4ef15fa0-0000-4000-8000-000000000001", kb::model::EpochMillis{},
                                     kb::model::EpochMillis{});
}

// Serialises loose lines as one file, so that expectations compare the final text, with its
// quoting, escapes and closing newline, instead of the fields of the line types.
std::string render(const std::vector<SsLine>& lines) { return serializeSubsurfaceFile({lines}); }

// Stands for a sample without a reading. A column holding it must give no field, as the third cell
// of ccrSamples() and the ppo2 of the open-circuit dive check.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Base record of several tests; some overwrite diveMode with 1 for open circuit. Stored units
// differ from the written ones: 30500 mm becomes 30.5m, 1013 mbar becomes 1.013bar and firmware 91
// becomes hex 5b.
kb::db::Dive ccrDive()
{
    kb::db::Dive dive;
    dive.id = "4ef15fa0-2222-4000-8000-000000000000";
    dive.dcSerial = 0x1234abcd;
    dive.dcModel = 7;
    dive.diveMode = 0; // cc
    dive.durationSeconds = 2730;
    dive.maxDepthMm = 30500;
    dive.atmosphericPressureMbar = 1013;
    dive.waterDensity = 1025;
    dive.logVersion = 14;
    dive.dcFirmware = 91;
    dive.gfLow = 30;
    dive.gfHigh = 70;
    // One usable entry and two that are not: 0.0215 serves the first cell, while the text and the
    // negative number fall back to the default 0.021. The file gives the factor per volt, so
    // 0.0215 x 1000 reads "21.50".
    dive.sensorCalibrationJson = R"([0.0215, "x", -1])";
    dive.configuredStackSeconds = 10800;
    dive.stackRemainingAtEndSeconds = 7200;
    dive.sampleIntervalMs = 10000;
    return dive;
}

// Four samples ten seconds apart whose columns change at different samples. A field is written
// when its text differs from the last one written, so 0:10 adds just cns to its depth while 0:20
// renews nearly everything.
kb::model::SampleSet ccrSamples()
{
    kb::model::SampleSet s;
    s.sampleCount = 4;
    s.sampleIntervalMs = 10000;
    // As a float 10.04 lies just below its decimal value, so the mean (1 + 5.25 + 10 + 10.04) / 4
    // falls just short of 6.5725 and rounds down to 6.572.
    s.depth = {1.0F, 5.25F, 10.0F, 10.04F};
    // A temperature of 0.0 counts as no reading: 0:20 gets no temperature and the dive's watertemp
    // is 19.5, not 0.
    s.temperature = {20.0F, 20.0F, 0.0F, 19.5F};
    s.ppo2 = {0.7F, 0.7F, 1.3F, 1.3F};
    s.cellMv0 = {33.3F, 33.3F, 61.9F, 61.9F};
    s.cellMv1 = {33.0F, 33.0F, 62.0F, 62.0F};
    // Neither NaN nor 0 mV is a reading, so no sample gets a sensor3 field. The cell still counts
    // in numberofoxygensensors and still has its calibration line.
    s.cellMv2 = {kNaN, 0.0F, 0.0F, 0.0F};
    s.setpoint = {0.7F, 0.7F, 1.3F, 1.3F};
    // Fractions, not percent: 0.01 is written as cns=1%. The starting 0 gives no field, and the
    // second 0.02 is a repeat.
    s.cns = {0.0F, 0.01F, 0.02F, 0.02F};
    s.decoDepth = {0.0F, 0.0F, 3.0F, 3.0F};
    // The meaning depends on decoDepth of the same sample. Without a stop it is the no-stop time,
    // 5940 s giving ndl=99:00; with the 3 m stop it is the length of that stop, 120 s giving
    // stoptime=2:00.
    s.decoTime = {5940, 5940, 120, 120};
    s.tts = {0, 0, 180, 180};
    s.gasMixIdx = {0, 0, 0, 0};
    // One inner column per tank. The closing 0.0 is a lost reading, so 0:30 carries no pressure
    // instead of an empty tank.
    s.tankPressures = {{200.0F, 200.0F, 195.5F, 0.0F}};
    return s;
}

} // namespace

TEST(SelkarToSubsurfaceMapperTest, NumberTexts)
{
    using M = SelkarToSubsurfaceMapper;
    EXPECT_EQ(M::formatDurationMmSs(2730), "45:30");
    EXPECT_EQ(M::formatDurationMmSs(5), "0:05");
    // Minutes do not roll over into hours: 7500 / 60 = 125.
    EXPECT_EQ(M::formatDurationMmSs(7500), "125:00");
    // A negative duration is clamped to zero, so no minus sign can reach the file.
    EXPECT_EQ(M::formatDurationMmSs(-3), "0:00");
    EXPECT_EQ(M::formatHhMmSs(9000), "2:30:00");
    EXPECT_EQ(M::formatHhMmSs(59), "0:00:59");
    // The text is eight digits of the low 32 bits. That makes -1 and 0xffffffff alike, and
    // 0x71234abcd loses its leading 7.
    EXPECT_EQ(M::paddedHex(0xffffffff), "ffffffff");
    EXPECT_EQ(M::paddedHex(-1), "ffffffff");
    EXPECT_EQ(M::paddedHex(0x1234abcd), "1234abcd");
    EXPECT_EQ(M::paddedHex(0x71234abcdLL), "1234abcd");
    EXPECT_EQ(M::paddedHex(7), "00000007");
    // SHA-256 of "selkar:device:305441741", worked out apart from the code.
    EXPECT_EQ(M::deviceIdHex(0x1234abcd), "e16cf97e");
    EXPECT_EQ(M::modelName(7), "Shearwater Perdix AI");
    EXPECT_EQ(M::modelName(0), "Shearwater Predator");
    // A number with no entry in the table, negative ones included, gives the bare maker name
    // instead of failing.
    EXPECT_EQ(M::modelName(14), "Shearwater");
    EXPECT_EQ(M::modelName(-1), "Shearwater");
}

// Ties go away from zero, but are judged on the exact binary value. 0.25 and 2.25 are true ties
// and give 0.3 and 2.3, whereas 0.35 is stored slightly below its decimal value and gives 0.3, not
// 0.4.
TEST(SelkarToSubsurfaceMapperTest, FixedTextMatchesTheExactRounding)
{
    using M = SelkarToSubsurfaceMapper;
    EXPECT_EQ(M::fixedText(0.25, 1), "0.3");
    EXPECT_EQ(M::fixedText(2.25, 1), "2.3");
    EXPECT_EQ(M::fixedText(-2.25, 1), "-2.3");
    EXPECT_EQ(M::fixedText(0.35, 1), "0.3");
    EXPECT_EQ(M::fixedText(40.5, 0), "41");
    EXPECT_EQ(M::fixedText(18.25, 1), "18.3");
    // A negative value that rounds to zero must lose its sign, or the text would be "-0.0".
    EXPECT_EQ(M::fixedText(-0.04, 1), "0.0");
    EXPECT_EQ(M::fixedText(200.0, 3), "200.000");
    // Every float a sample column can hold at the decimals the export writes,
    // and doubles built from them, agree with the exact helper.
    std::uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps at 32 bits, which makes this a repeatable sequence: a mismatch
        // shows up at the same step on each run.
        state = state * 1664525U + 1013904223U;
        const int decimals = static_cast<int>(state % 7);
        // The remainder is taken before the subtraction, so the exponent runs from -4 to 4 and the
        // scale from 0.0001 to 10000.
        const double scale = std::pow(10.0, static_cast<int>(state >> 8) % 9 - 4);
        // The upper 28 bits divided by 2^28 lie in [0, 1). Shifted by 0.5 and scaled, the values
        // take both signs and reach up to 5000 in size.
        const float f = static_cast<float>((static_cast<double>(state >> 4) / (1 << 28) - 0.5) * scale);
        // Besides the float itself: a cell voltage times the default calibration, a division by
        // 1000 as in a change of unit, and a value set half a step past three decimals, where
        // rounding is hardest to get right.
        const double values[] = {f, static_cast<double>(f) * 0.021, static_cast<double>(f) / 1000,
                                 std::round(static_cast<double>(f) * 1000) / 1000 + 0.0005};
        for (const double v : values) {
            ASSERT_EQ(M::fixedText(v, decimals), kb::util::fixedDecimals(v, decimals)) << v << " " << decimals;
        }
    }
}

// Times are read as UTC, and "=" stands between hours, minutes and seconds. The weekday in the
// folder name must not get in the way of reading the start back.
TEST(SelkarToSubsurfaceMapperTest, FolderSegmentsReadBackToTheSameStart)
{
    struct Case {
        std::int64_t start;
        std::vector<std::string> segments;
    };
    // The edges are the epoch itself, the last second of a leap day, the first second of a year,
    // and -1, which must step back into 1969 instead of being cut towards zero.
    const Case cases[] = {
        {1709967900, {"2024", "03", "09-Sat-07=05=00"}}, {0, {"1970", "01", "01-Thu-00=00=00"}},
        {1709251199, {"2024", "02", "29-Thu-23=59=59"}}, {-1, {"1969", "12", "31-Wed-23=59=59"}},
        {1735689600, {"2025", "01", "01-Wed-00=00=00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const auto segments = SelkarToSubsurfaceMapper::folderSegments(c.start);
        EXPECT_EQ(segments, c.segments);
        EXPECT_EQ(startTimeFromFolderSegments(segments), c.start);
    }
}

TEST(SelkarToSubsurfaceMapperTest, SiteFileFromTheAnnotation)
{
    const SelkarToSubsurfaceMapper mapper;
    // Changed step by step through the whole test, so each check builds on the fields set before
    // it and the order matters.
    auto a = annotation();
    EXPECT_FALSE(mapper.mapSite(a).has_value());
    a.siteLatitude = 12.3456789;
    EXPECT_FALSE(mapper.mapSite(a).has_value()) << "both coordinates are needed";
    a.siteLongitude = -45.6789012;
    a.siteName = "Blue \"Hole\"";
    const auto site = mapper.mapSite(a);
    ASSERT_TRUE(site.has_value());
    // SHA-256 of "1234568:-4567890".
    EXPECT_EQ(site->hex, "ad37bc4d");
    EXPECT_EQ(render(site->lines),
              "name \"Blue \\\"Hole\\\"\"\ndescription \"\"\nnotes \"\"\ngps 12.345679 -45.678901\n");
    // Parsing must undo the escapes, so the name comes back with plain quotes.
    const auto reread = parseSubsurfaceFile(render(site->lines), SubsurfaceFileKind::site);
    EXPECT_EQ(std::get<QuotedLine>(reread.lines[0]).value, "Blue \"Hole\"");

    // A site known by name alone is written without a position, under an id
    // of its name: the same name gives the same site, another name another.
    for (const auto latitude : {std::optional<double>{}, std::optional(std::numeric_limits<double>::infinity())}) {
        // An infinite latitude is treated like a missing one. Both rounds must give the same file
        // without a gps line, although the longitude set above is still there.
        a.siteLatitude = latitude;
        const auto named = mapper.mapSite(a);
        ASSERT_TRUE(named.has_value());
        EXPECT_EQ(render(named->lines), "name \"Blue \\\"Hole\\\"\"\ndescription \"\"\nnotes \"\"\n");
        EXPECT_EQ(named->hex, SelkarToSubsurfaceMapper::siteIdFor(a));
        EXPECT_NE(named->hex, site->hex);
        // A dive has to refer to its site by the id the site file is stored under, and exactly
        // once. The dive itself can be blank, since the reference comes from the annotation.
        const auto lines = mapper.diveLines(&a, {}, kb::db::Dive{}, {}, {}, {});
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [&named](const SsLine& line) { return render({line}) == "divesiteid " + named->hex + "\n"; }),
            1);
    }
    // The loop leaves the latitude infinite, so this copy has no usable position and its id rests
    // on the name alone.
    auto other = a;
    other.siteName = "Zenobia";
    EXPECT_NE(SelkarToSubsurfaceMapper::siteIdFor(other), SelkarToSubsurfaceMapper::siteIdFor(a));
    other.siteName = "";
    EXPECT_FALSE(mapper.mapSite(other).has_value()) << "neither a name nor a position";
}

TEST(SelkarToSubsurfaceMapperTest, TopLevelLines)
{
    // The register holds hardware identifiers: 0xB407 is a Petrel 3, 0x1234 is
    // outside the table and gives the bare maker name.
    kb::db::DiveComputer petrel;
    petrel.serial = 0x1234abcd;
    petrel.model = 0xB407;
    petrel.nickname = "Mum's \"lucky\" one";
    // Same serial, so the same device: one divecomputerid line is expected for both, and it keeps
    // the nickname of the first.
    kb::db::DiveComputer again = petrel;
    again.nickname = "second";
    kb::db::DiveComputer plain;
    plain.serial = 1;
    plain.model = 0x1234;
    // An empty nickname leaves the field out instead of writing nickname="".
    plain.nickname = "";

    kb::db::Dive dive;
    dive.id = "4ef15fa0-1111-4000-8000-000000000000";
    dive.dcModel = 7;
    dive.dcSerial = 0x1234abcd;
    const std::vector<kb::db::DiveComputer> computers{petrel, again, plain};
    // Dives are not merged as the computers are: two equal records give two fingerprint lines.
    const std::vector<kb::db::Dive> dives{dive, dive};

    const auto delta = SelkarToSubsurfaceMapper().topLevelDelta(computers, dives);
    ASSERT_EQ(delta.divecomputerIds.size(), 2U);
    EXPECT_EQ(delta.divecomputerIds[0].renderFromFields(),
              "divecomputerid \"Shearwater Petrel 3\" deviceid=e16cf97e serial=\"1234abcd\" nickname=\"Mum's "
              "\\\"lucky\\\" one\"");
    EXPECT_EQ(delta.divecomputerIds[1].renderFromFields(),
              "divecomputerid \"Shearwater\" deviceid=" + SelkarToSubsurfaceMapper::deviceIdHex(1) +
                  " serial=\"00000001\"");
    ASSERT_EQ(delta.fingerprints.size(), 2U);
    // The diveid is the first eight characters of the dive's id, up to the first dash, and the
    // model is the dive's own number in hex, not the register's hardware identifier.
    EXPECT_EQ(delta.fingerprints[0].renderFromFields(),
              "fingerprint model=00000007 serial=1234abcd deviceid=e16cf97e diveid=4ef15fa0 data=\"\"");

    // The nickname reads back unchanged through the parser.
    const auto line = serializeSubsurfaceFile({{delta.divecomputerIds[0]}});
    // The parsed model is already unquoted, but a field's value keeps its raw text, quotes and
    // backslashes included. Code that reads a nickname has to unescape it itself.
    const auto parsed = std::get<DivecomputerIdLine>(parseSubsurfaceFile(line, SubsurfaceFileKind::top).lines[0]);
    EXPECT_EQ(parsed.model, "Shearwater Petrel 3");
    EXPECT_EQ(parsed.fields.back().value, "\"Mum's \\\"lucky\\\" one\"");
}

TEST(SelkarToSubsurfaceMapperTest, ClosedCircuitDiveFiles)
{
    auto a = annotation();
    // Zero is a real rating and gives a line, while the zero visibility below gives none.
    a.rating = 0;
    a.tags = {"wreck", "deep"};
    a.visibility = 0;
    a.wavesize = 2;
    // 24.25 is an exact tie at one decimal, so it is written as 24.3.
    a.airTempC = 24.25;
    // The same position as in the site test but without a name, and the same id, ad37bc4d.
    a.siteLatitude = 12.3456789;
    a.siteLongitude = -45.6789012;
    a.buddies = {"Kim", "Lee"};
    a.suit = "7mm";
    a.notes = "Wreck \"A\"\nline two";
    a.weights = {kb::model::Weight{4.0, "belt"}};
    kb::db::Cylinder dil;
    dil.label = "3L dil";
    dil.volumeLiters = 3.0;
    dil.workingPressureBar = 232;
    // The key is the gas-mix index. Mix 1 has no entry, so its line falls back to the default
    // 3-litre, 232 bar cylinder.
    const std::map<int, kb::db::Cylinder> cylinders{{0, dil}};
    // The third argument marks the diluent. The pure oxygen needs no mark: on this closed-circuit
    // dive its line gets use="oxygen" from the gas.
    const std::vector<kb::model::DiveGasMixPtr> mixes{kb::model::makeGasMix(10, 50, true),
                                                      kb::model::makeGasMix(100, 0)};
    kb::model::DiveTank tank;
    // The tank holds mix 0, so its pressures go on that line. The line's depth is that of the
    // first sample breathing the mix, here 1.0 m; the oxygen mix is not breathed and has no depth.
    tank.slot = 0;
    tank.usage = kb::model::TankUsage::diluent;
    tank.beginBar = 200;
    tank.endBar = 150.5;

    const auto mapped = SelkarToSubsurfaceMapper().mapDive(&a, cylinders, ccrDive(), mixes, ccrSamples(), {tank});

    EXPECT_EQ(render(mapped.diveLines),
              "duration 45:30 min\n"
              "rating 0\n"
              "tags \"wreck\", \"deep\"\n"
              "wavesize 2\n"
              "airtemp 24.3°C\n"
              "divesiteid ad37bc4d\n"
              "divemaster \"\"\n"
              "buddy \"Kim, Lee\"\n"
              "suit \"7mm\"\n"
              "notes \"Wreck \\\"A\\\"\nline two\"\n"
              "weightsystem weight=4.0kg description=\"belt\"\n"
              "cylinder vol=3.0l workpressure=232.0bar description=\"3L dil\" o2=10.0% he=50.0% start=200.0bar "
              "end=150.5bar use=\"diluent\" depth=1.000m\n"
              "cylinder vol=3.0l workpressure=232.0bar description=\"3L tank\" o2=100.0% use=\"oxygen\"\n");
    // Sensor 1 reads 33.3 mV x 0.0215 = 0.71595 (as a float, just below) and
    // 61.9 mV x 0.0215 = 1.33085; sensor 2 uses the default 0.021.
    EXPECT_EQ(
        render(mapped.divecomputerLines),
        "model \"Shearwater Perdix AI\"\n"
        "deviceid e16cf97e\n"
        "diveid 4ef15fa0\n"
        "dctype CCR\n"
        "numberofoxygensensors 3\n"
        "maxdepth 30.5m\n"
        "meandepth 6.572m\n"
        "watertemp 19.5°C\n"
        "surfacepressure 1.013bar\n"
        "salinity 1025g/l\n"
        "keyvalue \"Configured stack time [hh:mm:ss]\" \"3:00:00\"\n"
        "keyvalue \"Remaining stack time at end [hh:mm:ss]\" \"2:00:00\"\n"
        "keyvalue \"Logversion\" \"14(PNF)\"\n"
        "keyvalue \"Serial\" \"1234abcd\"\n"
        "keyvalue \"FW Version\" \"5b\"\n"
        "keyvalue \"Deco model\" \"GF 30/70\"\n"
        "keyvalue \"Sensor 1 calibration [bar / V]\" \"21.50\"\n"
        "keyvalue \"Sensor 2 calibration [bar / V]\" \"21.00\"\n"
        "keyvalue \"Sensor 3 calibration [bar / V]\" \"21.00\"\n"
        "event 0:00 type=25 flags=6 name=\"gaschange\" cylinder=0 o2=10.0% he=50.0%\n"
        "  0:00 1.0m 20.0°C 200.000bar:0 tts=0:00 ndl=99:00 sensor1=0.716bar sensor2=0.693bar po2=0.7bar "
        "dc_supplied_ppo2=0.70bar\n"
        "  0:10 5.3m cns=1%\n"
        "  0:20 10.0m 195.500bar:0 tts=3:00 stopdepth=3.0m stoptime=2:00 cns=2% sensor1=1.331bar sensor2=1.302bar "
        "po2=1.3bar dc_supplied_ppo2=1.30bar\n"
        "  0:30 10.0m 19.5°C\n");
}

TEST(SelkarToSubsurfaceMapperTest, OpenCircuitDiveWithoutAnnotation)
{
    kb::db::Dive dive;
    dive.id = "0badcafe-3333-4000-8000-000000000000";
    dive.dcSerial = 1;
    dive.dcModel = 99;
    dive.diveMode = 1; // ocTec
    // The written duration comes from this field, not from the samples: these run to 20:00 and the
    // line still reads 0:05.
    dive.durationSeconds = 5;
    dive.maxDepthMm = 12345;
    dive.atmosphericPressureMbar = 1000;
    dive.waterDensity = 1000;
    dive.logVersion = 13;
    dive.gfLow = 30; // without gfHigh: no deco model line
    // Text that cannot be parsed must not stop the mapping; the files are expected in full,
    // without calibration lines.
    dive.sensorCalibrationJson = "not json";
    kb::model::SampleSet s;
    s.sampleCount = 3;
    // Ten-minute steps show the padding of sample times: minutes are filled with spaces to three
    // places, giving "  0:00" and " 10:00".
    s.sampleIntervalMs = 600000;
    s.depth = {0.0F, 12.0F, 6.0F};
    s.temperature = {0.0F, 0.0F, 0.0F};
    s.ppo2 = {kNaN, kNaN, kNaN};
    s.decoDepth = {0.0F, 0.0F, 0.0F};
    // With no stop depth and a time of 0 there is nothing to tell, so no ndl field is written.
    s.decoTime = {0, 0, 0};
    s.gasMixIdx = {0, 0, 1};
    const std::vector<kb::model::DiveGasMixPtr> mixes{kb::model::makeGasMix(21, 0), kb::model::makeGasMix(50, 0)};

    // A null annotation is allowed. The divemaster, buddy and suit lines are still written, with
    // empty text, while rating, tags and notes are left out.
    const auto mapped = SelkarToSubsurfaceMapper().mapDive(nullptr, {}, dive, mixes, s, {});

    EXPECT_EQ(render(mapped.diveLines),
              "duration 0:05 min\n"
              "divemaster \"\"\n"
              "buddy \"\"\n"
              "suit \"\"\n"
              "cylinder vol=3.0l workpressure=232.0bar description=\"3L tank\" o2=21.0% depth=0.000m\n"
              "cylinder vol=3.0l workpressure=232.0bar description=\"3L tank\" o2=50.0% depth=6.000m\n");
    EXPECT_EQ(render(mapped.divecomputerLines),
              "model \"Shearwater\"\n"
              "deviceid 7846176f\n"
              "diveid 0badcafe\n"
              "maxdepth 12.3m\n"
              "meandepth 6.000m\n"
              "surfacepressure 1.000bar\n"
              "salinity 1000g/l\n"
              "keyvalue \"Logversion\" \"13(PNF)\"\n"
              "keyvalue \"Serial\" \"00000001\"\n"
              "event 0:00 type=25 flags=6 name=\"gaschange\" cylinder=0 o2=21.0%\n"
              "event 20:00 type=25 flags=6 name=\"gaschange\" cylinder=1 o2=50.0%\n"
              "  0:00 0.0m\n"
              " 10:00 12.0m\n"
              " 20:00 6.0m\n");
}

TEST(SelkarToSubsurfaceMapperTest, GasChangesAtTheirFirstSamples)
{
    kb::model::SampleSet s;
    s.sampleCount = 130;
    s.sampleIntervalMs = 10000;
    for (int i = 0; i < 130; ++i) {
        // Depth grows by 0.25 m a sample, so the depth on a cylinder line tells which sample it
        // was taken from.
        s.depth.push_back(static_cast<float>(i) / 4);
        // Sample 120 is at 120 x 10 s = 20:00 and switches to mix 1. Sample 125 names no mix and
        // gives no event, but breaks the run, so sample 126 at 21:00 gives a second event for the
        // same cylinder.
        s.gasMixIdx.push_back(i < 120 ? 0 : (i == 125 ? 9 : 1)); // index 9 is no mix
    }
    kb::db::Dive dive = ccrDive();
    dive.diveMode = 1;
    const std::vector<kb::model::DiveGasMixPtr> mixes{kb::model::makeGasMix(21, 0), kb::model::makeGasMix(50, 0)};
    const auto mapped = SelkarToSubsurfaceMapper().mapDive(nullptr, {}, dive, mixes, s, {});

    std::vector<std::string> events;
    for (const auto& line : mapped.divecomputerLines)
        if (const auto* event = std::get_if<EventLine>(&line))
            events.push_back(event->renderFromFields());
    // Back on mix 1 after the invalid index is a change again.
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "event 0:00 type=25 flags=6 name=\"gaschange\" cylinder=0 o2=21.0%",
                  "event 20:00 type=25 flags=6 name=\"gaschange\" cylinder=1 o2=50.0%",
                  "event 21:00 type=25 flags=6 name=\"gaschange\" cylinder=1 o2=50.0%",
              }));
    // Without an annotation, duration, divemaster, buddy and suit take places 0 to 3, so the
    // cylinders start at 4. Mix 1 keeps the depth of its first sample, 120 / 4 = 30 m, not the
    // 31.5 m at which it returns.
    EXPECT_EQ(std::get<CylinderLine>(mapped.diveLines[4]).get("depth"), std::optional<std::string>("0.000m"));
    EXPECT_EQ(std::get<CylinderLine>(mapped.diveLines[5]).get("depth"), std::optional<std::string>("30.000m"));
}

TEST(SelkarToSubsurfaceMapperTest, DecoStateFlipWritesTheNewStateAgain)
{
    // A reader ends a stop on an ndl field and the no-stop time on a stop
    // field, so the same texts as before the flip must be written again.
    kb::model::SampleSet s;
    s.sampleCount = 5;
    s.sampleIntervalMs = 10000;
    s.depth = {3.0F, 3.0F, 3.0F, 3.0F, 3.0F};
    // No stop, stop, no stop, stop, stop. The third and fourth samples repeat texts from before a
    // flip and must write them again; the fifth stays in the same state, so it has its depth
    // alone.
    s.decoDepth = {0.0F, 3.0F, 0.0F, 3.0F, 3.0F};
    s.decoTime = {300, 120, 300, 120, 120};
    kb::db::Dive dive = ccrDive();
    dive.diveMode = 1;
    const auto mapped = SelkarToSubsurfaceMapper().mapDive(nullptr, {}, dive, {}, s, {});
    std::vector<std::string> samples;
    for (const auto& line : mapped.divecomputerLines)
        if (const auto* sample = std::get_if<SampleLine>(&line))
            samples.push_back(sample->renderFromFields());
    EXPECT_EQ(
        samples,
        (std::vector<std::string>{"  0:00 3.0m ndl=5:00", "  0:10 3.0m stopdepth=3.0m stoptime=2:00",
                                  "  0:20 3.0m ndl=5:00", "  0:30 3.0m stopdepth=3.0m stoptime=2:00", "  0:40 3.0m"}));
}

namespace {

kb::model::DiveTank tankOf(int slot, kb::model::TankUsage usage, double begin, double end)
{
    kb::model::DiveTank tank;
    tank.slot = slot;
    tank.usage = usage;
    tank.beginBar = begin;
    tank.endBar = end;
    return tank;
}

} // namespace

// A tank's slot is its transmitter channel, not a gas-mix index: each tank's
// pressures go on the cylinder of the mix it holds, told by its use.
TEST(SelkarToSubsurfaceMapperTest, EachTanksPressuresGoOnTheCylinderOfTheMixItHolds)
{
    using kb::model::makeGasMix;
    using kb::model::TankUsage;
    const struct {
        const char* why;
        std::vector<kb::model::DiveGasMixPtr> mixes;
        std::vector<std::uint8_t> breathed; ///< gas-mix index of the two samples
        std::vector<kb::model::DiveTank> tanks;
        std::vector<std::string> cylinders; ///< each line after its description
    } cases[] = {
        {"open circuit, tanks without use and samples, by slot; a slot of no gas on a line of its own",
         {makeGasMix(21, 0), makeGasMix(50, 0)},
         {0, 1},
         {tankOf(1, TankUsage::none, 180, 120), tankOf(0, TankUsage::none, 200, 90), tankOf(5, TankUsage::none, 1, 1)},
         {"o2=21.0% start=200.0bar end=90.0bar depth=0.000m", "o2=50.0% start=180.0bar end=120.0bar depth=10.000m",
          "o2=21.0% start=1.0bar end=1.0bar"}},
        {"closed circuit, oxygen on channel 0 and no oxygen mix",
         {makeGasMix(21, 35, true), makeGasMix(50, 0)},
         {0, 0},
         {tankOf(0, TankUsage::oxygen, 194.8, 154.7), tankOf(1, TankUsage::diluent, 200, 180)},
         {"o2=21.0% he=35.0% start=200.0bar end=180.0bar use=\"diluent\" depth=0.000m", "o2=50.0%",
          "o2=100.0% start=194.8bar end=154.7bar use=\"oxygen\""}},
        {"closed circuit with an oxygen mix, channels the other way round",
         {makeGasMix(10, 50, true), makeGasMix(100, 0)},
         {0, 0},
         {tankOf(0, TankUsage::oxygen, 190, 170), tankOf(1, TankUsage::diluent, 210, 160)},
         {"o2=10.0% he=50.0% start=210.0bar end=160.0bar use=\"diluent\" depth=0.000m",
          "o2=100.0% start=190.0bar end=170.0bar use=\"oxygen\""}},
        {"the diluent the dive breathes, of two",
         {makeGasMix(21, 0, true), makeGasMix(10, 50, true)},
         {1, 1},
         {tankOf(0, TankUsage::diluent, 200, 150)},
         {"o2=21.0% use=\"diluent\"", "o2=10.0% he=50.0% start=200.0bar end=150.0bar use=\"diluent\" depth=0.000m"}},
        {"sidemount: both tanks hold the gas breathed",
         {makeGasMix(50, 0), makeGasMix(32, 0)},
         {1, 0},
         {tankOf(0, TankUsage::sidemount, 200, 110), tankOf(1, TankUsage::sidemount, 205, 100)},
         {"o2=50.0% depth=10.000m", "o2=32.0% start=200.0bar end=110.0bar depth=0.000m",
          "o2=32.0% start=205.0bar end=100.0bar"}},
        {"a tank without use whose channel names a mix another tank holds: the free open-circuit gas",
         {makeGasMix(21, 35, true), makeGasMix(50, 0)},
         {0, 0},
         {tankOf(1, TankUsage::diluent, 200, 180), tankOf(0, TankUsage::none, 150, 140)},
         {"o2=21.0% he=35.0% start=200.0bar end=180.0bar use=\"diluent\" depth=0.000m",
          "o2=50.0% start=150.0bar end=140.0bar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kb::model::SampleSet samples;
        samples.sampleCount = 2;
        samples.sampleIntervalMs = 10000;
        samples.depth = {0.0F, 10.0F};
        samples.gasMixIdx = c.breathed;
        // The same closed-circuit record serves the open-circuit row too, so differences between
        // rows come from the gases, samples and tanks alone.
        const auto lines = SelkarToSubsurfaceMapper().diveLines(nullptr, {}, ccrDive(), c.mixes, samples, c.tanks);
        std::vector<std::string> cylinders;
        for (const auto& line : lines) {
            if (!std::holds_alternative<CylinderLine>(line))
                continue;
            std::string text = render({line});
            // No cylinder records are passed, so each line starts with this default text, and what
            // is left is gas, pressures, use and depth.
            const std::string prefix = "cylinder vol=3.0l workpressure=232.0bar description=\"3L tank\" ";
            ASSERT_EQ(text.rfind(prefix, 0), 0U) << text;
            // The extra 1 taken off is the newline that render() ends the line with.
            cylinders.push_back(text.substr(prefix.size(), text.size() - prefix.size() - 1));
        }
        EXPECT_EQ(cylinders, c.cylinders);
    }
}

namespace {

/// A dive of `breathed.size()` ten-second samples breathing those gas-mix
/// indices, each tank's column falling from its start to its end while the
/// gas-mix index `drawnOn` of it is breathed (-1: all dive long).
kb::model::SampleSet pairingSamples(const std::vector<std::uint8_t>& breathed,
                                    const std::vector<kb::model::DiveTank>& tanks, const std::vector<int>& drawnOn)
{
    // Needs one entry in drawnOn for each tank, since both are read with the same index.
    kb::model::SampleSet s;
    s.sampleIntervalMs = 10000;
    s.sampleCount = static_cast<std::int64_t>(breathed.size());
    s.gasMixIdx = breathed;
    for (std::size_t i = 0; i < breathed.size(); ++i)
        s.depth.push_back(static_cast<float>(5 + i % 20));
    for (std::size_t t = 0; t < tanks.size(); ++t) {
        // A sample counts as drawn when the tank's gas is breathed at it, or at any sample when
        // drawnOn is -1.
        const auto drawn = [&](std::size_t i) { return drawnOn[t] < 0 || breathed[i] == drawnOn[t]; };
        std::size_t total = 0;
        // Counting starts at 1 because the first sample shows the start pressure before any gas is
        // used. Counted from 0, the column would begin below beginBar.
        for (std::size_t i = 1; i < breathed.size(); ++i)
            total += drawn(i) ? 1 : 0;
        std::vector<float> column;
        std::size_t sofar = 0;
        for (std::size_t i = 0; i < breathed.size(); ++i) {
            sofar += i > 0 && drawn(i) ? 1 : 0;
            // Runs from 0 to 1 over the drawn samples. From 200 to 180 bar over four samples drawn
            // throughout, the column is 200, 193.3, 186.7, 180. If the gas is not breathed after
            // the first sample, total is 0 and the pressure stays at the start.
            const double share = total == 0 ? 0 : static_cast<double>(sofar) / static_cast<double>(total);
            const auto& tank = tanks[t];
            column.push_back(static_cast<float>(tank.beginBar - (tank.beginBar - tank.endBar) * share));
        }
        s.tankPressures.push_back(std::move(column));
    }
    return s;
}

/// Pairs the tanks as a push does, writes the files, reads the Dive file's
/// cylinder lines back and pairs again against them as a rewrite of the
/// Divecomputer file does: both must give every gas and every tank the same
/// line, and the rewritten Divecomputer file must be the pushed one. Every
/// tank is on a line of its own that holds its start and end, but a
/// diluent tank for which the dive lists no diluent. Gives the pairing.
CylinderPairing checkRewritePairsAsThePush(const kb::db::Dive& dive, const std::vector<kb::model::DiveGasMixPtr>& mixes,
                                           const kb::model::SampleSet& samples,
                                           const std::vector<kb::model::DiveTank>& tanks)
{
    const SelkarToSubsurfaceMapper mapper;
    const auto mapped = mapper.mapDive(nullptr, {}, dive, mixes, samples, tanks);
    // Pairs again apart from mapDive, as the mapped files carry the lines but not the pairing
    // itself.
    const auto push = SelkarToSubsurfaceMapper::pairCylinders(mixes, samples, tanks);
    const std::string diveText = render(mapped.diveLines);
    SCOPED_TRACE(diveText);
    // Parsed from text, not taken from mapped.diveLines, so the rewrite has just what survives the
    // file: gases rounded to one decimal, and the use field.
    const auto written = parseSubsurfaceFile(diveText, SubsurfaceFileKind::dive).lines;
    const auto gases = SelkarToSubsurfaceMapper::cylinderGasesOf(written);
    const auto rewrite = SelkarToSubsurfaceMapper::pairCylinders(gases, mixes, samples, tanks);
    EXPECT_EQ(rewrite.lineOfMix, push.lineOfMix);
    EXPECT_EQ(rewrite.lineOfTank, push.lineOfTank);
    // The Dive file is already written at this point. A line added here would give the
    // Divecomputer file a cylinder index that the Dive file does not have.
    EXPECT_TRUE(rewrite.ownLines.empty()) << "a rewrite adds no line to the file";
    // Samples and events name cylinders by index, so comparing the whole text also catches a wrong
    // index that the pairings above would not show.
    EXPECT_EQ(render(mapper.divecomputerLines(dive, mixes, samples, rewrite)), render(mapped.divecomputerLines));

    std::vector<const CylinderLine*> cylinders;
    for (const auto& line : written)
        if (const auto* cylinder = std::get_if<CylinderLine>(&line))
            cylinders.push_back(cylinder);
    std::set<std::size_t> used;
    // Counts the diluent tanks met so far, the current one included. A diluent tank may go without
    // a line only if there are fewer diluent lines than this count; with no gases listed, 0 < 1
    // holds.
    std::size_t diluentTanks = 0;
    for (std::size_t t = 0; t < tanks.size(); ++t) {
        SCOPED_TRACE("tank " + std::to_string(t));
        const auto& tank = tanks[t];
        diluentTanks += tank.usage == kb::model::TankUsage::diluent ? 1 : 0;
        const auto line = push.lineOfTank[t];
        if (!line) {
            const auto diluents = std::count_if(gases.begin(), gases.end(), [](const auto& g) { return g.diluent; });
            EXPECT_EQ(static_cast<int>(tank.usage), static_cast<int>(kb::model::TankUsage::diluent))
                << "only a diluent of no listed gas has no line";
            EXPECT_LT(static_cast<std::size_t>(diluents), diluentTanks);
            continue;
        }
        // Recorded and skipped, because the index is used on both vectors below. A fatal ASSERT is
        // not possible in a function that returns a value.
        if (*line >= cylinders.size()) {
            ADD_FAILURE() << "line " << *line << " of " << cylinders.size();
            continue;
        }
        // insert() reports false for a line already taken. Two tanks on one line would overwrite
        // each other's start and end.
        EXPECT_TRUE(used.insert(*line).second) << "line " << *line << " carries two tanks";
        const auto& gas = gases[*line];
        if (tank.usage == kb::model::TankUsage::oxygen) {
            EXPECT_TRUE(gas.oxygen);
        }
        if (tank.usage == kb::model::TankUsage::diluent) {
            EXPECT_TRUE(gas.diluent);
        }
        // Bailout gas is breathed off the loop, so its pressures must not land on a line marked as
        // diluent or oxygen.
        if (tank.usage == kb::model::TankUsage::sidemount) {
            EXPECT_FALSE(gas.diluent || gas.oxygen) << "a bailout on the loop's line";
        }
        if (tank.beginBar > 0) {
            EXPECT_EQ(cylinders[*line]->get("start"), SelkarToSubsurfaceMapper::fixedText(tank.beginBar, 1) + "bar");
        }
    }
    return push;
}

} // namespace

// The push writes a line per gas and one for each tank whose gas has none;
// a Divecomputer file written again later pairs against the lines the push
// wrote and must find the same: the loop's oxygen and diluent first, a
// bailout (sidemount) tank on an open-circuit gas that is not the loop's
// oxygen, else on a line of its own, so its pressures are always written.
TEST(SelkarToSubsurfaceMapperTest, TheRewritePairsEveryTankAsThePushDid)
{
    using kb::model::makeGasMix;
    using kb::model::TankUsage;
    using Lines = std::vector<std::optional<std::size_t>>;
    // The small fall from 220 to 219 is enough: the tests look for the first pressure, 220.000bar,
    // which the first sample writes.
    const auto bailout = tankOf(0, TankUsage::sidemount, 220, 219);
    const auto oxygen = tankOf(1, TankUsage::oxygen, 190, 170);
    const auto diluent = tankOf(2, TankUsage::diluent, 200, 180);
    const struct {
        const char* why;
        std::vector<kb::model::DiveGasMixPtr> mixes;
        std::vector<kb::model::DiveTank> tanks;
        Lines lines; ///< each tank's
        // The number after the colon is the cylinder line, so it has to match the bailout's entry
        // in lines.
        const char* bailoutSample; ///< the bailout's first pressure in the Divecomputer file
    } cases[] = {
        {"closed circuit listing only its diluent; bailout, oxygen, diluent in transmitter order",
         {makeGasMix(21, 0, true)},
         {bailout, oxygen, diluent},
         Lines{2, 1, 0},
         " 220.000bar:2"},
        {"the same with an empty gas list", {}, {bailout, oxygen, diluent}, Lines{1, 0, std::nullopt}, " 220.000bar:1"},
        {"an oxygen gas listed goes to the oxygen tank, not the bailout taken first",
         {makeGasMix(21, 0, true), makeGasMix(100, 0)},
         {bailout, oxygen, diluent},
         Lines{2, 1, 0},
         " 220.000bar:2"},
        {"a bailout gas listed",
         {makeGasMix(10, 50, true), makeGasMix(21, 35)},
         {bailout, oxygen, diluent},
         Lines{1, 2, 0},
         " 220.000bar:1"},
        {"two bailouts and no open-circuit gas: each on a line of the diluent's gas",
         {makeGasMix(18, 45, true)},
         {diluent, bailout, tankOf(3, TankUsage::sidemount, 210, 208), oxygen},
         Lines{0, 2, 3, 1},
         " 220.000bar:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto dive = ccrDive();
        const auto samples = pairingSamples({0, 0, 0, 0}, c.tanks, std::vector<int>(c.tanks.size(), -1));
        const auto pairing = checkRewritePairsAsThePush(dive, c.mixes, samples, c.tanks);
        EXPECT_EQ(pairing.lineOfTank, c.lines);
        const std::string divecomputer =
            render(SelkarToSubsurfaceMapper().mapDive(nullptr, {}, dive, c.mixes, samples, c.tanks).divecomputerLines);
        EXPECT_NE(divecomputer.find(c.bailoutSample), std::string::npos) << divecomputer;
    }
}

// The same over generated dives: any gases (none at all, diluents, oxygen,
// gaps), tanks of every use in any transmitter order, breathed and drawn
// in any way.
TEST(SelkarToSubsurfaceMapperTest, GeneratedTankListsPairAlikeOnPushAndRewrite)
{
    // The seed is fixed, so one build repeats the same dives. The distributions and shuffle are
    // not fixed by the standard, so another standard library may draw other dives from the same
    // seed.
    std::mt19937 random(87004);
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int n = 0; n < 600; ++n) {
        SCOPED_TRACE("dive " + std::to_string(n));
        auto dive = ccrDive();
        dive.diveMode = pick(0, 1) == 0 ? 0 : 1;
        std::vector<kb::model::DiveGasMixPtr> mixes;
        for (int m = pick(0, 4); m > 0; --m) {
            switch (pick(0, 5)) {
            case 0:
                // At most 32% oxygen and 50% helium, so the sum stays below 100%. The factor of 0
                // or 1 leaves about half of the diluents without helium.
                mixes.push_back(kb::model::makeGasMix(pick(10, 32), pick(0, 1) * pick(10, 50), true));
                break;
            case 1:
                mixes.push_back(kb::model::makeGasMix(100, 0));
                break;
            case 2:
                mixes.push_back(nullptr); // a gap in the list
                break;
            default:
                // Few distinct gases, so that tanks and lines share them.
                mixes.push_back(kb::model::makeGasMix(pick(0, 1) == 0 ? 21 : 50, 0));
                break;
            }
        }
        std::vector<std::uint8_t> breathed;
        // At least 1, so that an empty gas list still gives pick() a valid range. Its samples then
        // breathe index 0, which names no gas.
        const int gases = std::max(1, static_cast<int>(mixes.size()));
        for (int span = pick(1, 4); span > 0; --span) {
            const auto gas = static_cast<std::uint8_t>(pick(0, gases - 1));
            for (int i = pick(1, 8); i > 0; --i)
                breathed.push_back(gas);
        }
        // Taking slots from a shuffled list keeps them distinct within a dive. With at most four
        // gases, some slots lie past the end of the gas list.
        std::vector<int> channels{0, 1, 2, 3, 4, 5};
        std::shuffle(channels.begin(), channels.end(), random);
        std::vector<kb::model::DiveTank> tanks;
        std::vector<int> drawnOn;
        for (int t = pick(0, 5); t > 0; --t) {
            // Starts fall in separate bands, 100 to 109 for the first tank, 110 to 119 for the
            // second and so on, so the start on a line tells which tank it belongs to. The end is
            // at least 40 bar.
            const double begin = 100 + 10 * static_cast<double>(tanks.size()) + pick(0, 9);
            tanks.push_back(tankOf(channels[tanks.size()], static_cast<kb::model::TankUsage>(pick(0, 3)), begin,
                                   begin - pick(0, 60)));
            // Pushed in step with the tank, as pairingSamples needs. It may name a gas the dive
            // does not breathe, which leaves that tank's column flat.
            drawnOn.push_back(pick(-1, gases - 1));
        }
        checkRewritePairsAsThePush(dive, mixes, pairingSamples(breathed, tanks, drawnOn), tanks);
        // The checks in the helper record failures without stopping, so the loop ends here after
        // the first bad dive, whose number is in the trace.
        if (testing::Test::HasFailure())
            return;
    }
}
