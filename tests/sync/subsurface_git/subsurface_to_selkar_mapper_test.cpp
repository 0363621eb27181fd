/*
 * Tests the import of Subsurface dive, divecomputer and site texts into a dive with samples, tanks
 * and an annotation. Hand-written lines go through import() and the result is compared with
 * expected figures, including held values, defaults and damaged numbers. A full dive is also
 * exported, serialized to text, parsed and imported again, and compared within the precision the
 * text keeps. The last tests build dives with pairingDive(), and checkEveryTankOnItsOwnLine()
 * follows each tank from its exported cylinder line and sensor column back to the imported tank.
 * The clock is fixed, and start time and dive number are passed in rather than read from the
 * lines, so expected ids can be computed.
 */
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/format/unit_parsing.h"
#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"

using namespace kb::subsurface;
using kb::model::DiveMode;
using kb::model::ShearwaterModel;
using kb::model::TankUsage;
using testing::ElementsAre;
using testing::FloatEq;
using testing::Pointwise;

namespace {

// 2024-03-09T07:05:00Z.
const kb::model::EpochSeconds kStart{std::chrono::seconds(1709967900)};
// The clock handed to the mapper in import(). A fixed value lets the annotation's creation and
// update times be compared exactly.
const kb::model::EpochMillis kMapperNow{std::chrono::milliseconds(1765000000000)};

// Keeps just the lines of the parse result, so a test that cares about other parts of that result
// has to call parseSubsurfaceFile itself.
std::vector<SsLine> lines(std::string_view text, SubsurfaceFileKind kind)
{
    return parseSubsurfaceFile(text, kind).lines;
}

// Parses the texts and maps them with the start fixed at kStart. A null `site` reaches the mapper
// as a null pointer, which differs from a site file without lines. `siteLines` is a named local
// because the mapper gets its address and it must outlive the call.
ImportedSubsurfaceDive import(std::string_view dive, std::string_view divecomputer, const char* site = nullptr,
                              std::int64_t number = 1)
{
    const auto siteLines = site != nullptr ? lines(site, SubsurfaceFileKind::site) : std::vector<SsLine>{};
    return SubsurfaceToSelkarMapper([] { return kMapperNow; })
        .mapDive(lines(dive, SubsurfaceFileKind::dive), lines(divecomputer, SubsurfaceFileKind::divecomputer),
                 site != nullptr ? &siteLines : nullptr, kStart, number);
}

// Pointwise can't deduce a container type from a bare braced list, and FloatEq needs float
// elements. Going through this function gives both, and lets whole numbers be written without a
// suffix.
std::vector<float> floats(std::initializer_list<float> values) { return values; }

} // namespace

// The sample lines name a value when it changes, so the import has to carry the last one forward.
// Events lie between samples on purpose: the setpoint at 0:05 first shows at 0:10, and the gas
// change at 0:15 first shows at 0:20.
TEST(SubsurfaceToSelkarMapperTest, RebuildsHeldSamplesFromSparseLines)
{
    const auto imported = import("cylinder vol=12.0l workpressure=232.0bar o2=21.0%\n"
                                 "cylinder o2=50.0%\n",
                                 "event 0:05 type=20 flags=0 name=\"SP change\" value=1300\n"
                                 "event 0:15 type=25 flags=6 name=\"gaschange\" cylinder=1\n"
                                 "event 0:15 type=23 name=\"heading\" value=90\n"
                                 "  0:00 0.0m ndl=5:00\n"
                                 "  0:10 3.2m 17.0°C 200.0bar\n"
                                 "  0:20 5.1m stopdepth=6.0m stoptime=2:00 po2=1.0bar\n"
                                 "  0:30 5.0m ndl=4:00\n");
    const auto& dive = imported.converted.dive;
    const auto& s = imported.converted.samples;

    EXPECT_EQ(s.sampleCount, 4);
    // Taken from the spacing of the sample lines: 0:10 less 0:00 is 10 s, or 10000 ms.
    EXPECT_EQ(s.sampleIntervalMs, 10000);
    EXPECT_EQ(dive.sampleIntervalMs, 10000);
    EXPECT_THAT(s.depth, Pointwise(FloatEq(), floats({0.0F, 3.2F, 5.1F, 5.0F})));
    // Samples before the first reading stay at 0 and are not filled backwards; from 0:10 on the
    // 17.0 is held.
    EXPECT_THAT(s.temperature, Pointwise(FloatEq(), floats({0, 17, 17, 17})));
    ASSERT_EQ(s.tankPressures.size(), 1U);
    EXPECT_THAT(s.tankPressures[0], Pointwise(FloatEq(), floats({0, 200, 200, 200})));
    // The setpoint from the first sample at or after its event, then the po2 field.
    EXPECT_THAT(s.setpoint, Pointwise(FloatEq(), floats({0, 1.3F, 1.0F, 1.0F})));
    // The cylinder number of the gas change becomes the gas index: 0 for the samples at 0:00 and
    // 0:10, then 1 from 0:20.
    EXPECT_THAT(s.gasMixIdx, ElementsAre(0, 0, 1, 1));
    // One column serves both the no-stop time and the stop time: ndl=5:00 gives 300, held at 0:10,
    // then stoptime=2:00 gives 120 and ndl=4:00 gives 240.
    EXPECT_THAT(s.decoTime, ElementsAre(300, 300, 120, 240));
    // The stop depth must fall back to 0 when a line with a no-stop time follows the stop. Holding
    // the 6 m would leave a ceiling on a diver who has none.
    EXPECT_THAT(s.decoDepth, Pointwise(FloatEq(), floats({0, 0, 6, 0})));
    EXPECT_THAT(s.status, ElementsAre(0, 0, 0, 0));

    // One tank for the cylinder with pressures; the second mix has none.
    ASSERT_EQ(dive.gasMixes.size(), 2U);
    EXPECT_EQ(dive.gasMixes[1]->o2, 50);
    ASSERT_EQ(dive.tanks.size(), 1U);
    EXPECT_EQ(dive.tanks[0].slot, 0);
    // The column starts with a 0 from before the first reading. The tank's start is the first real
    // pressure, 200, and must not pick up that 0.
    EXPECT_EQ(dive.tanks[0].beginBar, 200);
    EXPECT_EQ(dive.tanks[0].endBar, 200);
    // Without a description on the cylinder line the tank is named after its gas, here 21% oxygen
    // without helium.
    EXPECT_EQ(dive.tanks[0].name, "Air");
    EXPECT_EQ(dive.tanks[0].maxBar, 232);

    // Without duration, manual time or depth lines: the samples decide.
    EXPECT_EQ(dive.duration, std::chrono::seconds(40));
    // Four samples of 10 s count as 40 s, although the last sample is at 0:30: the last interval
    // belongs to the dive too.
    EXPECT_EQ(dive.endTime, kStart + std::chrono::seconds(40));
    EXPECT_FLOAT_EQ(static_cast<float>(dive.maxDepth), 5.1F);
    // No serial line was given, so the id is built with serial 0, the default dive number 1 of
    // import() and the start in seconds.
    EXPECT_EQ(dive.id, kb::model::generateDiveId(0, 1, 1709967900));
}

// Three gas changes fall on 0:10. The change to cylinder 1 follows the one to cylinder 2 and
// replaces it, and cylinder 256 is passed over. Cut down to a byte, 256 would become 0 and wrongly
// put the diver back on the first gas.
TEST(SubsurfaceToSelkarMapperTest, EventsOfOneSecondApplyInFileOrder)
{
    const auto imported = import("",
                                 "event 0:10 name=\"gaschange\" cylinder=2\n"
                                 "event 0:10 type=25 cylinder=1\n"
                                 "event 0:10 type=25 cylinder=256\n"
                                 "event 0:20 type=20 value=x\n"
                                 "  0:00 1.0m\n"
                                 "  0:10 2.0m\n");
    EXPECT_THAT(imported.converted.samples.gasMixIdx, ElementsAre(0, 1));
    // The setpoint event has no readable number and lies after the last sample, so the column
    // stays at 0.
    EXPECT_THAT(imported.converted.samples.setpoint, Pointwise(FloatEq(), floats({0, 0})));
}

// The texts give cell pressures in bar, while the model keeps millivolts and a factor in bar per
// millivolt. Millivolts are the pressure divided by the factor, and the calibration in bar per
// volt is divided by 1000 first, so 20.0 becomes 0.02.
TEST(SubsurfaceToSelkarMapperTest, CellsFromSensorCalibrations)
{
    const std::string samples = "keyvalue \"Sensor 2 calibration [bar / V]\" \"20.0\"\n"
                                "keyvalue \"Sensor 4 calibration [bar / V]\" \"30.0\"\n"
                                "  0:00 1.0m sensor1=1.05bar sensor2=1.0bar\n";
    const auto ccr = import("", "dctype CCR\n" + samples);
    // Sensor 2 has its own factor, and sensors 1 and 3 are filled with the default 0.021 because
    // at least one calibration is present. Sensor 4 must not add a fourth entry: the model has
    // three cells.
    EXPECT_THAT(ccr.converted.dive.sensorCalibration, ElementsAre(0.021, 0.02, 0.021));
    // 1.05 bar / 0.021 is 50 mV with the default factor.
    EXPECT_FLOAT_EQ(ccr.converted.samples.cellMv0[0], 50.0F);
    // 1.0 bar / 0.02 is also 50 mV, but with the calibration from the text; the default factor
    // would give about 47.6.
    EXPECT_FLOAT_EQ(ccr.converted.samples.cellMv1[0], 50.0F);
    EXPECT_FLOAT_EQ(ccr.converted.samples.cellMv2[0], 0.0F);
    EXPECT_EQ(ccr.converted.dive.diveMode, DiveMode::cc);

    // Open circuit keeps no calibration on the dive; its cells still count.
    const auto oc = import("", samples);
    EXPECT_TRUE(oc.converted.dive.sensorCalibration.empty());
    EXPECT_EQ(oc.converted.dive.diveMode, DiveMode::ocTec);
    EXPECT_FLOAT_EQ(oc.converted.samples.cellMv1[0], 50.0F);

    // No calibration at all: the default factor for every cell.
    const auto plain = import("", "dctype SCR\n  0:00 1.0m sensor3=0.21bar\n");
    EXPECT_TRUE(plain.converted.dive.sensorCalibration.empty());
    // 0.21 bar / 0.021 is 10 mV. The dive's calibration list stays empty, so the default is used
    // for the sum without being stored as if the dive computer had reported it.
    EXPECT_FLOAT_EQ(plain.converted.samples.cellMv2[0], 10.0F);
}

// Each cylinder line gives a gas, but a tank needs a pressure from somewhere, so the two lists can
// differ in length. Tanks are therefore found by their slot, which is the number of the cylinder
// line.
TEST(SubsurfaceToSelkarMapperTest, TanksAndGasesFromCylinderLines)
{
    const auto imported = import("cylinder o2=32.0% start=200.0bar end=50.0bar\n"
                                 "cylinder o2=21.0% start=180.0bar use=\"diluent\"\n"
                                 "cylinder o2=18.0% he=45.0% end=40.0bar use=oxygen\n"
                                 "cylinder o2=50.0% description=\"deco\"\n"
                                 "cylinder description=\"  \" start=10bar\n",
                                 "  0:00 1.0m\n");
    const auto& dive = imported.converted.dive;
    ASSERT_EQ(dive.gasMixes.size(), 5U);
    // The use "diluent" marks the gas itself as well as the tank, while "oxygen" marks the tank
    // alone. The use is read with quotes, as on this line, or without, as on the next.
    EXPECT_TRUE(dive.gasMixes[1]->dil);
    EXPECT_FALSE(dive.gasMixes[2]->dil);
    EXPECT_EQ(dive.gasMixes[2]->he, 45);
    // The fourth cylinder has no pressure anywhere: a gas without a tank.
    ASSERT_EQ(dive.tanks.size(), 4U);
    EXPECT_EQ(dive.tanks[0].name, "EAN32");
    EXPECT_EQ(dive.tanks[0].beginBar, 200);
    EXPECT_EQ(dive.tanks[0].endBar, 50);
    // A cylinder line without a use leaves the usage at none; it is not guessed from the gas.
    EXPECT_EQ(dive.tanks[0].usage, TankUsage::none);
    EXPECT_EQ(dive.tanks[1].name, "Air");
    EXPECT_EQ(dive.tanks[1].usage, TankUsage::diluent);
    // A line with a start but no end reads as 0 at the end. The start is not copied over, which
    // would look like a tank that was carried but not used.
    EXPECT_EQ(dive.tanks[1].endBar, 0);
    // A gas with helium is named by its oxygen and helium percentages, and a nitrox mix by its
    // oxygen percentage, as with EAN32 above.
    EXPECT_EQ(dive.tanks[2].name, "18/45");
    EXPECT_EQ(dive.tanks[2].usage, TankUsage::oxygen);
    EXPECT_EQ(dive.tanks[2].slot, 2);
    // The fourth line made no tank, so the fourth tank belongs to the fifth line and has slot 4,
    // not 3.
    EXPECT_EQ(dive.tanks[3].slot, 4);
    // A description of blanks alone counts as none, and a missing oxygen share counts as air, so
    // the gas gives the name.
    EXPECT_EQ(dive.tanks[3].name, "Air");

    // No cylinder line at all: one gas, air.
    const auto bare = import("duration 10:00 min\n", "");
    ASSERT_EQ(bare.converted.dive.gasMixes.size(), 1U);
    EXPECT_EQ(bare.converted.dive.gasMixes[0]->o2, 21);
    EXPECT_TRUE(bare.converted.dive.tanks.empty());
    EXPECT_EQ(bare.converted.samples.sampleCount, 0);
    // Without two samples there is no spacing to measure, so the interval falls back to 10 s.
    EXPECT_EQ(bare.converted.dive.sampleIntervalMs, 10000);
    EXPECT_EQ(bare.converted.dive.duration, std::chrono::seconds(600));
    EXPECT_EQ(bare.converted.dive.maxDepth, 0);
}

// Explicit header lines must win over what the samples or the manual time would give. The texts
// disagree on purpose: 45:30 against a manual 50:00, and a maximum of 30.5 m against a sample at
// 40.0 m.
TEST(SubsurfaceToSelkarMapperTest, DiveHeaderFromTheDivecomputerFile)
{
    const auto imported = import("duration 45:30 min\n",
                                 "model \"Shearwater Perdix 2\"\n"
                                 "lastmanualtime 50:00 min\n"
                                 "maxdepth 30.5m\n"
                                 "surfacepressure 1.0136bar\n"
                                 "salinity 1025g/l\n"
                                 "keyvalue \"Serial\" \"1234ABCD\"\n"
                                 "keyvalue \"Logversion\" \"14(PNF)\"\n"
                                 "keyvalue \"Deco model\" \"GF 30/70\"\n"
                                 "keyvalue \"Configured stack time [hh:mm:ss]\" \"3:00:00\"\n"
                                 "keyvalue \"Remaining stack time at end [hh:mm:ss]\" \"2:00:00\"\n"
                                 "  0:00 40.0m\n",
                                 nullptr, 12);
    const auto& dive = imported.converted.dive;
    EXPECT_EQ(dive.dcModel, ShearwaterModel::perdix2);
    // The serial is read as hexadecimal text, and the id depends on it: another reading would give
    // the same dive a new id on import.
    EXPECT_EQ(dive.dcSerial, 0x1234abcd);
    EXPECT_EQ(dive.dcDiveNumber, 12);
    EXPECT_EQ(dive.id, kb::model::generateDiveId(0x1234abcd, 12, 1709967900));
    // 45 x 60 + 30 is 2730 seconds, from the dive's "duration" line.
    EXPECT_EQ(dive.duration, std::chrono::seconds(2730));
    EXPECT_EQ(dive.maxDepth, 30.5);
    // 1.0136 bar is 1013.6 mbar and rounds to 1014; cutting off the fraction would give 1013.
    EXPECT_EQ(dive.atmosphericPressureMbar, 1014);
    EXPECT_EQ(dive.waterDensity, 1025);
    // The leading digits of "14(PNF)" are taken and the text after them is ignored.
    EXPECT_EQ(dive.logVersion, 14);
    EXPECT_EQ(dive.gfLow, 30);
    EXPECT_EQ(dive.gfHigh, 70);
    EXPECT_EQ(dive.configuredStackSeconds, 10800);
    // The text has no line for the stack time at the start. That stays unset rather than 0,
    // because 0 would mean a stack already used up.
    EXPECT_EQ(dive.stackRemainingAtStartSeconds, std::nullopt);
    EXPECT_EQ(dive.stackRemainingAtEndSeconds, 7200);
    EXPECT_FALSE(dive.utcOffsetMinutes.has_value());

    // Model names have to match in full and in case. "Shearwater Perdix 3" must not pass as a
    // Perdix because it begins like one, and the lower-case name is unknown as well.
    struct Case {
        std::string model;
        ShearwaterModel expected;
    };
    const Case models[] = {{"Shearwater Perdix AI", ShearwaterModel::perdixAi},
                           {"Shearwater Peregrine TX", ShearwaterModel::peregrineTx},
                           {"Shearwater Perdix 3", ShearwaterModel::unknown},
                           {"shearwater perdix", ShearwaterModel::unknown}};
    for (const auto& c : models)
        EXPECT_EQ(import("", "model \"" + c.model + "\"\n").converted.dive.dcModel, c.expected) << c.model;
    EXPECT_EQ(import("", "").converted.dive.dcModel, ShearwaterModel::unknown);

    // Without "duration" the manual time counts; defaults fill the rest.
    const auto manual = import("", "lastmanualtime 50:00 min\nsalinity salty\n");
    EXPECT_EQ(manual.converted.dive.duration, std::chrono::seconds(3000));
    // "salty" has no number to read, so the density takes its default just as if the line were
    // missing.
    EXPECT_EQ(manual.converted.dive.waterDensity, 1000);
    EXPECT_EQ(manual.converted.dive.atmosphericPressureMbar, 1013);
    EXPECT_EQ(manual.converted.dive.dcSerial, 0);
}

// Covers how repeated, empty and out-of-range lines are settled. Repeated notes replace one
// another, while buddy and weight lines add up.
TEST(SubsurfaceToSelkarMapperTest, AnnotationFromDiveAndSiteLines)
{
    const auto imported = import("rating 7\n"
                                 "visibility 0\n"
                                 "current 3\n"
                                 "airtemp 24.3°C\n"
                                 "watertemp 18.0°C\n"
                                 "watertemp 64F\n"
                                 "tags \"wreck\", \"deep\"\n"
                                 "buddy \"Kim, Lee,\"\n"
                                 "buddy \" Kim \"\n"
                                 "divemaster \"\"\n"
                                 "notes \"first\"\n"
                                 "notes \"Line \\\"one\\\"\nline two\"\n"
                                 "weightsystem weight=4.0kg description=\"belt \\\"A\\\"\"\n"
                                 "weightsystem weight=heavy description=\"ignored\"\n"
                                 "weightsystem weight=1.5kg\n",
                                 "", "name \"Blue Hole\"\ngps 12.345679 x\n");
    ASSERT_TRUE(imported.annotation.has_value());
    const auto& a = *imported.annotation;
    EXPECT_EQ(a.diveId, imported.converted.dive.id);
    EXPECT_EQ(a.createdAt, kMapperNow);
    EXPECT_EQ(a.updatedAt, kMapperNow);
    // A rating above the scale is brought down to 5, so a 7 still counts as the best rating.
    EXPECT_EQ(a.rating, 5);
    // For visibility a 0 means not rated, so the field stays unset.
    EXPECT_EQ(a.visibility, std::nullopt);
    EXPECT_EQ(a.current, 3);
    EXPECT_EQ(a.airTempC, 24.3);
    EXPECT_EQ(a.waterTempC, std::nullopt) << "a later unreadable temperature clears it";
    EXPECT_THAT(a.tags, ElementsAre("wreck", "deep"));
    // Names are split at commas and trimmed, and the empty piece after the last comma is dropped.
    // The same name on a second line is kept, so Kim appears twice.
    EXPECT_THAT(a.buddies, ElementsAre("Kim", "Lee", "Kim"));
    // An empty quoted text counts as no divemaster, not as one with an empty name.
    EXPECT_EQ(a.divemaster, std::nullopt);
    // The second notes line replaces the first. Its escaped quotes are resolved and its line break
    // stays part of the text.
    EXPECT_EQ(a.notes, "Line \"one\"\nline two");
    // The weight "heavy" is no number, so that entry is dropped along with its description. A
    // weight without a description keeps an empty one.
    EXPECT_THAT(a.weights, ElementsAre(kb::model::Weight{4.0, "belt \"A\""}, kb::model::Weight{1.5, ""}));
    EXPECT_EQ(a.siteName, "Blue Hole");
    EXPECT_EQ(a.siteLatitude, 12.345679);
    // The two coordinates are read separately: an unreadable longitude does not take the latitude
    // with it.
    EXPECT_EQ(a.siteLongitude, std::nullopt);

    // Rating 0, only a site id and no site file: nothing to annotate.
    EXPECT_FALSE(import("rating 0\ndivesiteid 1234abcd\n", "").annotation.has_value());
}

// Values from a damaged text must not decide how much memory is taken or overflow an integer.
// Out-of-range sensor numbers are dropped, and numbers too large for their integer field fall back
// to what a missing line would give.
TEST(SubsurfaceToSelkarMapperTest, DamagedNumbersNeverReachTheColumnsOrIntegers)
{
    // A sensor index far beyond the 255 tank columns a dive may have is
    // ignored rather than allocating a column for every index below it.
    const auto wide = import("",
                             "  0:00 1.0m 200bar:4000000000 180bar:255 150bar:-1\n"
                             "  0:10 1.0m 170bar:1\n");
    // Sensors 4000000000, 255 and -1 are dropped, so the highest one left is 1 and two columns are
    // enough.
    EXPECT_EQ(wide.converted.samples.tankPressures.size(), 2U);
    // Sensor 1 first reports on the second line, so its column is padded with 0 in front to keep
    // one entry per sample.
    EXPECT_THAT(wide.converted.samples.tankPressures[1], Pointwise(FloatEq(), floats({0, 170})));
    const auto edge = import("", "  0:00 1.0m 200bar:254\n");
    // 254 is the highest sensor accepted, and with columns counted from 0 it makes 255 of them.
    EXPECT_EQ(edge.converted.samples.tankPressures.size(), 255U);

    // Numbers that can't be rounded to the model's integers read as absent.
    const auto huge = import("cylinder workpressure=1e300bar o2=9e18% he=nan% start=inf\n",
                             "surfacepressure 1e300bar\n"
                             "salinity 99999999999g/l\n"
                             "keyvalue \"Deco model\" \"GF 30/99999999999\"\n"
                             "  0:00 1e300m tts=99999999999:00 cns=1e308%\n"
                             "  9999999999999999:00 1.0m\n");
    const auto& dive = huge.converted.dive;
    ASSERT_EQ(dive.gasMixes.size(), 1U);
    // 9e18 percent can't be rounded to the model's integer, so the cylinder reads as if no oxygen
    // share were given, which is air.
    EXPECT_EQ(dive.gasMixes[0]->o2, 21);
    EXPECT_EQ(dive.gasMixes[0]->he, 0);
    // An infinite start is no pressure, and without one the cylinder gives a gas but no tank.
    EXPECT_TRUE(dive.tanks.empty());
    EXPECT_EQ(dive.atmosphericPressureMbar, 1013);
    EXPECT_EQ(dive.waterDensity, 1000);
    // The two gradient factors are read one by one: the good 30 is kept although the number after
    // the slash is too large and becomes 0.
    EXPECT_EQ(dive.gfLow, 30);
    EXPECT_EQ(dive.gfHigh, 0);
    EXPECT_EQ(huge.converted.samples.tts[0], 0);
    EXPECT_TRUE(std::isinf(huge.converted.samples.depth[0]));
    // 9999999999999999 minutes are about 6e17 seconds, which still fit 64 bits, but the same span
    // in milliseconds, about 6e20, does not.
    EXPECT_EQ(dive.sampleIntervalMs, 10000) << "an interval that overflows milliseconds is not taken";
}

// Sends a fully filled dive out through the exporter and back through the text. Values are chosen
// so that a fallback shows: figures the importer could derive from the samples differ from those
// in the row.
TEST(SubsurfaceToSelkarMapperTest, ExportThenImportKeepsEveryWrittenField)
{
    constexpr std::int64_t kSerial = 0x1234abcd;
    constexpr int kCount = 90;
    kb::db::Dive row;
    // The importer computes the id anew from serial, number and start, so it matches at the end
    // only if the serial comes through the text unchanged.
    row.id = kb::model::generateDiveId(kSerial, 12, 1709967900);
    row.dcSerial = kSerial;
    row.dcDiveNumber = 12;
    row.startTime = 1709967900;
    // The 90 samples of 10 s cover 900 s, so a duration taken from the samples instead of the
    // header would be noticed.
    row.durationSeconds = 2730;
    // The deepest samples lie at 44 x 0.7 = 30.8 m, so 30.5 m can only come back from the header
    // line.
    row.maxDepthMm = 30500;
    row.diveMode = 0; // cc
    row.gfLow = 30;
    row.gfHigh = 70;
    row.atmosphericPressureMbar = 1013;
    row.waterDensity = 1025;
    row.logVersion = 14;
    row.dcModel = 7;
    // Three different factors, so that cells swapped on the way would not go unnoticed.
    row.sensorCalibrationJson = "[0.0215,0.0205,0.021]";
    row.configuredStackSeconds = 10800;
    row.stackRemainingAtStartSeconds = 9000;
    row.stackRemainingAtEndSeconds = 7200;
    row.sampleIntervalMs = 10000;

    kb::model::SampleSet s;
    s.sampleCount = kCount;
    s.sampleIntervalMs = 10000;
    s.tankPressures.resize(2);
    for (int i = 0; i < kCount; ++i) {
        const auto f = static_cast<float>(i);
        // Rises to sample 44 and falls again from 45, both at 30.8 m, and ends at 0 with sample
        // 89.
        s.depth.push_back(i < 45 ? f * 0.7F : (89 - f) * 0.7F);
        s.temperature.push_back(20.0F - f * 0.05F);
        s.ppo2.push_back(i < 10 ? 0.7F : 1.3F);
        s.cellMv0.push_back(i < 10 ? 33.0F : 60.0F + f / 10);
        s.cellMv1.push_back(i < 10 ? 34.0F : 62.0F);
        s.cellMv2.push_back(i < 10 ? 33.5F : 61.0F);
        s.setpoint.push_back(i < 10 ? 0.7F : 1.3F);
        s.cns.push_back(f * 0.002F);
        // No stop, a stop at 3 m, clear with the same no-stop time as
        // before, then the same stop again.
        const bool stop = (i >= 50 && i < 60) || i >= 70;
        s.decoDepth.push_back(stop ? 3.0F : 0.0F);
        s.decoTime.push_back(stop ? 120 : 300);
        s.tts.push_back(i * 2);
        s.gasMixIdx.push_back(i < 40 ? 0 : 1);
        // Falls by 0.25 bar a sample, from 200 to 177.75. The other tank stays at 190 until the
        // gas change at sample 40 and ends at 183.875. These figures have at most three decimals,
        // the precision checked below.
        s.tankPressures[0].push_back(200.0F - f / 4);
        s.tankPressures[1].push_back(i < 40 ? 190.0F : 190.0F - (f - 40) / 8);
        s.status.push_back(0);
    }
    const std::vector<kb::model::DiveGasMixPtr> mixes{kb::model::makeGasMix(10, 50, true),
                                                      kb::model::makeGasMix(100, 0)};
    kb::model::DiveTank dil;
    dil.slot = 0;
    dil.usage = TankUsage::diluent;
    dil.beginBar = 200;
    // Taken from the last sample so that the tank's own figure and its column agree; with two
    // different ends the comparison below would have no single right answer.
    dil.endBar = s.tankPressures[0].back();
    kb::model::DiveTank oxygen;
    oxygen.slot = 1;
    oxygen.usage = TankUsage::oxygen;
    oxygen.beginBar = 190;
    oxygen.endBar = s.tankPressures[1].back();
    kb::db::Cylinder cylinder;
    // Quotes and a backslash in the label test that the writer escapes them and the parser undoes
    // exactly that.
    cylinder.label = "3L \"dil\" \\ A";
    cylinder.volumeLiters = 3;
    cylinder.workingPressureBar = 300;
    kb::model::DiveAnnotation a(row.id, {}, {});
    a.siteName = "Blue Hole";
    // Has a seventh decimal on purpose: it may be lost in the text, which the tolerance on the
    // coordinates below allows for.
    a.siteLatitude = 12.3456789;
    a.siteLongitude = -45.6789012;
    a.notes = "Turtle \"Tim\"\nsecond line";
    a.divemaster = "Ana";
    a.buddies = {"Kim", "Lee"};
    a.tags = {"wreck"};
    a.rating = 4;
    a.suit = "7mm";
    a.visibility = 3;
    a.chill = 2;
    a.airTempC = 24.25;
    a.waterTempC = -1.5;
    a.weights = {kb::model::Weight{4.0, "belt \"A\""}};

    const SelkarToSubsurfaceMapper exporter;
    // Just the tank at 0 gets a cylinder with a label and a working pressure; the oxygen tank has
    // to come through without one.
    const auto mapped = exporter.mapDive(&a, {{0, cylinder}}, row, mixes, s, {dil, oxygen});
    const auto site = exporter.mapSite(a);
    ASSERT_TRUE(site.has_value());
    // Goes through serialized text rather than handing over the line objects, so that writing and
    // parsing are tested too. The temporary string behind c_str() lives until the whole call has
    // returned, so the pointer stays valid.
    const auto imported =
        import(serializeSubsurfaceFile({mapped.diveLines}), serializeSubsurfaceFile({mapped.divecomputerLines}),
               serializeSubsurfaceFile({site->lines}).c_str(), 12);

    const auto& dive = imported.converted.dive;
    EXPECT_EQ(dive.id, row.id);
    EXPECT_EQ(dive.dcSerial, kSerial);
    EXPECT_EQ(dive.dcDiveNumber, 12);
    EXPECT_EQ(dive.startTime, kStart);
    EXPECT_EQ(dive.duration, std::chrono::seconds(2730));
    EXPECT_EQ(dive.endTime, kStart + std::chrono::seconds(2730));
    EXPECT_DOUBLE_EQ(dive.maxDepth, 30.5);
    EXPECT_EQ(dive.diveMode, DiveMode::cc);
    EXPECT_EQ(dive.gfLow, 30);
    EXPECT_EQ(dive.gfHigh, 70);
    EXPECT_EQ(dive.atmosphericPressureMbar, 1013);
    EXPECT_EQ(dive.waterDensity, 1025);
    EXPECT_EQ(dive.logVersion, 14);
    EXPECT_EQ(dive.dcModel, ShearwaterModel::perdixAi);
    EXPECT_EQ(dive.sampleIntervalMs, 10000);
    EXPECT_THAT(dive.sensorCalibration, ElementsAre(0.0215, 0.0205, 0.021));
    EXPECT_EQ(dive.configuredStackSeconds, 10800);
    EXPECT_EQ(dive.stackRemainingAtStartSeconds, 9000);
    EXPECT_EQ(dive.stackRemainingAtEndSeconds, 7200);
    ASSERT_EQ(dive.gasMixes.size(), 2U);
    for (std::size_t i = 0; i < mixes.size(); ++i) {
        EXPECT_EQ(dive.gasMixes[i]->o2, mixes[i]->o2);
        EXPECT_EQ(dive.gasMixes[i]->he, mixes[i]->he);
        EXPECT_EQ(dive.gasMixes[i]->dil, mixes[i]->dil);
    }
    ASSERT_EQ(dive.tanks.size(), 2U);
    EXPECT_EQ(dive.tanks[0].name, cylinder.label);
    EXPECT_EQ(dive.tanks[0].maxBar, 300);
    // The label and working pressure were checked above because they come from the cylinder; the
    // rest is compared with the tanks that were exported.
    for (const auto& [got, want] : {std::pair{dive.tanks[0], dil}, std::pair{dive.tanks[1], oxygen}}) {
        EXPECT_EQ(got.slot, want.slot);
        EXPECT_EQ(got.usage, want.usage);
        EXPECT_NEAR(got.beginBar, want.beginBar, 0.00051);
        EXPECT_NEAR(got.endBar, want.endBar, 0.00051);
    }

    const auto& r = imported.converted.samples;
    ASSERT_EQ(r.sampleCount, kCount);
    ASSERT_EQ(r.tankPressures.size(), 2U);
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const auto k = static_cast<std::size_t>(i);
        // The tolerances are half a step of the decimals kept, plus a little room for float
        // rounding: 0.051 for one decimal, 0.0051 for two and 0.00051 for three. Whole numbers
        // such as times and gas indices must match exactly.
        EXPECT_NEAR(r.depth[k], s.depth[k], 0.051);
        EXPECT_NEAR(r.temperature[k], s.temperature[k], 0.051);
        EXPECT_NEAR(r.ppo2[k], s.ppo2[k], 0.0051);
        EXPECT_NEAR(r.cellMv0[k], s.cellMv0[k], 0.051);
        EXPECT_NEAR(r.cellMv1[k], s.cellMv1[k], 0.051);
        EXPECT_NEAR(r.cellMv2[k], s.cellMv2[k], 0.051);
        EXPECT_NEAR(r.setpoint[k], s.setpoint[k], 0.051);
        EXPECT_NEAR(r.cns[k], s.cns[k], 0.0051);
        EXPECT_NEAR(r.decoDepth[k], s.decoDepth[k], 0.051);
        EXPECT_EQ(r.decoTime[k], s.decoTime[k]);
        EXPECT_EQ(r.tts[k], s.tts[k]);
        EXPECT_EQ(r.gasMixIdx[k], s.gasMixIdx[k]);
        EXPECT_EQ(r.status[k], s.status[k]);
        EXPECT_NEAR(r.tankPressures[0][k], s.tankPressures[0][k], 0.00051);
        EXPECT_NEAR(r.tankPressures[1][k], s.tankPressures[1][k], 0.00051);
    }

    ASSERT_TRUE(imported.annotation.has_value());
    const auto& b = *imported.annotation;
    EXPECT_EQ(b.siteName, a.siteName);
    // Half of the sixth decimal, so a coordinate rounded to six decimals passes and one with fewer
    // does not have to.
    EXPECT_NEAR(*b.siteLatitude, *a.siteLatitude, 0.0000005);
    EXPECT_NEAR(*b.siteLongitude, *a.siteLongitude, 0.0000005);
    EXPECT_EQ(b.notes, a.notes);
    EXPECT_EQ(b.divemaster, a.divemaster);
    EXPECT_EQ(b.buddies, a.buddies);
    EXPECT_EQ(b.tags, a.tags);
    EXPECT_EQ(b.rating, a.rating);
    EXPECT_EQ(b.suit, a.suit);
    EXPECT_EQ(b.visibility, a.visibility);
    // Wave size, current and surge were not set before the export, so these checks make sure that
    // an unset rating does not come back as a number.
    EXPECT_EQ(b.wavesize, a.wavesize);
    EXPECT_EQ(b.current, a.current);
    EXPECT_EQ(b.surge, a.surge);
    EXPECT_EQ(b.chill, a.chill);
    EXPECT_NEAR(*b.airTempC, *a.airTempC, 0.051);
    // -1.5 has one decimal and comes back exactly, sign included, unlike the 24.25 before it,
    // which needs a tolerance.
    EXPECT_EQ(b.waterTempC, a.waterTempC);
    EXPECT_EQ(b.weights, a.weights);
}

// An id with a path separator is refused as a whole rather than cut down to its harmless part,
// since a shortened id could name a different site. Blanks around a good id are removed, and the
// first of two ids counts.
TEST(SubsurfaceToSelkarMapperTest, ASiteIdThatCouldNameAnotherFileNamesNone)
{
    const struct {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {
        {"divesiteid  1a2b3c4d \n", "1a2b3c4d"},
        {"duration 40:00 min\ndivesiteid 00ff\ndivesiteid 11ee\n", "00ff"},
        {"divesiteid ../00-Subsurface\n", std::nullopt},
        {"divesiteid a/b\n", std::nullopt},
        {"divesiteid a\\b\n", std::nullopt},
        {"duration 40:00 min\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto lines = parseSubsurfaceFile(c.text, SubsurfaceFileKind::dive).lines;
        EXPECT_EQ(SubsurfaceToSelkarMapper::divesiteIdOf(lines), c.id);
    }
}

namespace {

constexpr int kWholeDive = -1; ///< a tank drawn on all dive long (the loop's gases, cooling)

/// A tank of a generated dive: its pressure falls from `begin` to `end`
/// over the samples that breathe gas `drawnOn` (every sample for kWholeDive).
struct DrawnTank {
    // The transmitter channel, which need not be the tank's place in the list: a dive may use
    // channels 1, 4 and 5.
    int slot = 0;
    TankUsage usage = TankUsage::none;
    double begin = 0;
    double end = 0;
    int drawnOn = kWholeDive;
};

/// A new dive of ours with these gases, breathed in these spans (gas index,
/// samples), and these tanks with a pressure column each.
struct PairingDive {
    kb::db::Dive row;
    std::vector<kb::model::DiveGasMixPtr> mixes;
    kb::model::SampleSet samples;
    // Tank t belongs to samples.tankPressures[t]. The two lists run in parallel and are not
    // indexed by slot.
    std::vector<kb::model::DiveTank> tanks;
};

// Lays the spans end to end as samples, then gives each tank a pressure column that falls while
// its gas is breathed and is level otherwise. The exporter can thus tell from the columns which
// gas a tank without a use was feeding.
PairingDive pairingDive(bool closedCircuit, std::vector<kb::model::DiveGasMixPtr> mixes,
                        const std::vector<std::pair<int, int>>& spans, const std::vector<DrawnTank>& tanks)
{
    PairingDive d;
    d.row.id = kb::model::generateDiveId(0x2468ace0, 7, 1709967900);
    d.row.dcSerial = 0x2468ace0;
    d.row.dcDiveNumber = 7;
    d.row.startTime = 1709967900;
    d.row.durationSeconds = 600;
    d.row.maxDepthMm = 30000;
    d.row.diveMode = closedCircuit ? 0 : 1;
    d.row.atmosphericPressureMbar = 1013;
    d.row.waterDensity = 1025;
    d.row.logVersion = 14;
    d.row.sampleIntervalMs = 10000;
    d.mixes = std::move(mixes);
    auto& s = d.samples;
    s.sampleIntervalMs = 10000;
    for (const auto& [gas, count] : spans)
        for (int i = 0; i < count; ++i) {
            s.gasMixIdx.push_back(static_cast<std::uint8_t>(gas));
            // Depths run from 5 to 29 m and start over, which gives a changing column without any
            // bearing on the tanks.
            s.depth.push_back(static_cast<float>(5 + s.depth.size() % 25));
        }
    s.sampleCount = static_cast<std::int64_t>(s.depth.size());
    for (const auto& spec : tanks) {
        // Tells whether the tank loses pressure at sample i: throughout for kWholeDive, else while
        // its gas is breathed.
        const auto drawn = [&](std::size_t i) { return spec.drawnOn == kWholeDive || s.gasMixIdx[i] == spec.drawnOn; };
        std::size_t total = 0;
        // Starts at 1 because sample 0 shows the full starting pressure, and a drop is needed just
        // for the samples after it.
        for (std::size_t i = 1; i < s.depth.size(); ++i)
            total += drawn(i) ? 1 : 0;
        std::vector<float> column;
        std::size_t sofar = 0;
        for (std::size_t i = 0; i < s.depth.size(); ++i) {
            sofar += i > 0 && drawn(i) ? 1 : 0;
            // The part of the drop reached so far. For a tank falling from 200 to 140 on a gas
            // breathed in the last 10 of 40 samples, `total` is 10: sample 29 still has 200,
            // sample 30 has 194 and sample 39 has 140. With no sample to draw on, the share stays
            // 0 and the pressure level, which avoids dividing by zero.
            const double share = total == 0 ? 0 : static_cast<double>(sofar) / static_cast<double>(total);
            // Whole milli-bar steps, so that the written texts are exact.
            column.push_back(
                static_cast<float>(std::round((spec.begin - (spec.begin - spec.end) * share) * 1000) / 1000));
        }
        s.tankPressures.push_back(std::move(column));
        kb::model::DiveTank tank;
        tank.slot = spec.slot;
        tank.usage = spec.usage;
        // Read back from the column rather than from `spec`, so the tank's figures equal its first
        // and last sample even after rounding to float.
        tank.beginBar = s.tankPressures.back().front();
        tank.endBar = s.tankPressures.back().back();
        d.tanks.push_back(tank);
    }
    return d;
}

/// The pressure each sample holds for every sensor index the Divecomputer
/// file names, held from line to line as a reader holds it.
std::map<std::int64_t, std::vector<double>> heldPressures(const std::vector<SsLine>& divecomputer)
{
    std::map<std::int64_t, std::vector<double>> held;
    // Counts sample lines alone, since events and header lines in between take up no place in the
    // columns.
    std::size_t row = 0;
    for (const auto& line : divecomputer) {
        const auto* sample = std::get_if<SampleLine>(&line);
        if (sample == nullptr)
            continue;
        // Sensors already known first get their last value once more, so a line that does not name
        // them leaves the pressure held. back() is valid because a sensor is given at least one
        // value as soon as it enters the map.
        for (auto& [sensor, values] : held)
            values.push_back(values.back());
        // Starts after the first value, which is the depth of the sample line.
        for (std::size_t v = 1; v < sample->values.size(); ++v) {
            const auto pressure = parsePressureBar(sample->values[v]);
            if (!pressure || !pressure->sensor)
                continue;
            auto& values = held[*pressure->sensor];
            // For a sensor named for the first time this fills the rows before it with 0. For a
            // known one the size is already right, because the loop above has added this row.
            values.resize(row + 1, 0.0);
            values[row] = pressure->bar;
        }
        ++row;
    }
    return held;
}

/// Checks that every tank of `d` has its start, end and every sample
/// pressure on one cylinder line (`expected` gives each tank's line when
/// not empty; else each tank of a usage must be on a line of its gas), and
/// that the import of the files gives every tank back its own figures.
void checkEveryTankOnItsOwnLine(const PairingDive& d, const std::vector<std::size_t>& expected)
{
    // No annotation and no cylinders are passed, so the lines follow from the gases, samples and
    // tanks alone.
    const auto mapped = SelkarToSubsurfaceMapper().mapDive(nullptr, {}, d.row, d.mixes, d.samples, d.tanks);
    const std::string diveText = serializeSubsurfaceFile({mapped.diveLines});
    const std::string divecomputerText = serializeSubsurfaceFile({mapped.divecomputerLines});
    SCOPED_TRACE(diveText);
    std::vector<CylinderLine> cylinders;
    for (const auto& line : lines(diveText, SubsurfaceFileKind::dive))
        if (const auto* cylinder = std::get_if<CylinderLine>(&line))
            cylinders.push_back(*cylinder);
    const auto held = heldPressures(lines(divecomputerText, SubsurfaceFileKind::divecomputer));
    const auto imported = import(diveText, divecomputerText).converted;

    // Cylinder lines already matched to a tank. Two tanks can't share one line, and at the end any
    // sensor outside this set belongs to no tank.
    std::set<std::size_t> carried;
    for (std::size_t t = 0; t < d.tanks.size(); ++t) {
        SCOPED_TRACE("tank " + std::to_string(t));
        const auto& tank = d.tanks[t];
        std::optional<std::size_t> line;
        // Finds the tank's line by its start and end as written with one decimal, so tanks of one
        // dive must differ in at least one of the two. In the fixed cases several start at 200 bar
        // but end differently.
        for (std::size_t c = 0; c < cylinders.size(); ++c)
            if (cylinders[c].get("start") == SelkarToSubsurfaceMapper::fixedText(tank.beginBar, 1) + "bar" &&
                cylinders[c].get("end") == SelkarToSubsurfaceMapper::fixedText(tank.endBar, 1) + "bar" &&
                !carried.contains(c))
                line = c;
        ASSERT_TRUE(line.has_value()) << "its start and end are on no line";
        if (!expected.empty()) {
            EXPECT_EQ(*line, expected[t]);
        }
        carried.insert(*line);
        const auto read = SubsurfaceToSelkarMapper::parseCylinderLine(cylinders[*line]);
        // An oxygen tank must not land on a mix, even when the dive lists no pure oxygen and a
        // line has to be added for it.
        if (tank.usage == TankUsage::oxygen) {
            EXPECT_EQ(read.o2Percent, 100);
        }
        if (tank.usage == TankUsage::diluent) {
            EXPECT_EQ(read.use, "diluent");
        }

        const auto& column = d.samples.tankPressures[t];
        // In the sample lines a tank is named by the number of its cylinder line, not by the
        // channel it had on the dive computer.
        const auto sensor = held.find(static_cast<std::int64_t>(*line));
        ASSERT_NE(sensor, held.end()) << "its samples are on no line";
        // Comparing lengths first makes sure that the columns cover the same samples; the loop
        // below could otherwise read past the shorter one.
        ASSERT_EQ(sensor->second.size(), column.size());
        for (std::size_t i = 0; i < column.size(); ++i)
            ASSERT_NEAR(sensor->second[i], column[i], 0.0006) << "sample " << i;

        // Read back: the tank of that line has this tank's figures.
        const auto back = std::find_if(imported.dive.tanks.begin(), imported.dive.tanks.end(),
                                       [&line](const auto& other) { return other.slot == static_cast<int>(*line); });
        // After the import the slot is the cylinder line, not the original channel: the diluent
        // tank from channel 4 comes back with slot 0.
        ASSERT_NE(back, imported.dive.tanks.end());
        EXPECT_NEAR(back->beginBar, tank.beginBar, 0.0006);
        EXPECT_NEAR(back->endBar, tank.endBar, 0.0006);
        if (tank.usage == TankUsage::oxygen || tank.usage == TankUsage::diluent) {
            EXPECT_EQ(back->usage, tank.usage);
        }
        // Columns follow the order of the imported tanks, so the tank's position in that list is
        // needed here and not its slot.
        const auto k = static_cast<std::size_t>(back - imported.dive.tanks.begin());
        ASSERT_LT(k, imported.samples.tankPressures.size());
        for (std::size_t i = 0; i < column.size(); ++i)
            ASSERT_NEAR(imported.samples.tankPressures[k][i], column[i], 0.0006) << "sample " << i;
    }
    // The opposite check: a sensor in the samples that no tank accounts for would be pressure
    // written to a wrong line.
    for (const auto& [sensor, values] : held)
        EXPECT_TRUE(carried.contains(static_cast<std::size_t>(sensor))) << "samples of no tank on line " << sensor;
}

} // namespace

// A tank's start, end and every sample pressure go on the cylinder line of
// the gas it holds, and the import gives each tank back its own figures:
// an oxygen or diluent tank by its use, sidemount tanks with the gas
// breathed, a tank without a use with the gas breathed while its pressure
// falls, else the gas its channel names, else the next open-circuit gas no
// tank holds.
TEST(SubsurfaceToSelkarMapperTest, EveryTanksStartEndAndSamplesGoOnTheLineOfItsGasAndComeBack)
{
    using kb::model::makeGasMix;
    const auto diluent = [](int o2, int he) { return makeGasMix(o2, he, true); };
    const struct {
        const char* why;
        bool closedCircuit;
        std::vector<kb::model::DiveGasMixPtr> mixes;
        std::vector<std::pair<int, int>> spans;
        std::vector<DrawnTank> tanks;
        // A number beyond the dive's gases stands for a line the exporter had to add. With two
        // gases and {2, 0}, the first tank gets a third line of its own and the second one takes
        // the first gas.
        std::vector<std::size_t> lines; ///< the cylinder line of each tank
    } cases[] = {
        {"closed circuit, oxygen on the first channel, with an oxygen mix",
         true,
         {diluent(10, 50), makeGasMix(100, 0)},
         {{0, 40}},
         {{0, TankUsage::oxygen, 190, 170}, {1, TankUsage::diluent, 210, 160}},
         {1, 0}},
        {"closed circuit, oxygen on the first channel, without an oxygen mix",
         true,
         {diluent(21, 35), makeGasMix(50, 0)},
         {{0, 40}},
         {{0, TankUsage::oxygen, 195, 155}, {1, TankUsage::diluent, 200, 180}},
         {2, 0}},
        {"a bailout tank on channel 1, bailed out onto at the end",
         true,
         {diluent(10, 50), makeGasMix(18, 45)},
         {{0, 30}, {1, 10}},
         {{1, TankUsage::none, 200, 140, 1}, {4, TankUsage::diluent, 200, 170}, {5, TankUsage::oxygen, 200, 160}},
         {1, 0, 2}},
        {"a bailout tank on channel 2, never breathed",
         true,
         {diluent(10, 50), makeGasMix(18, 45)},
         {{0, 40}},
         {{0, TankUsage::diluent, 200, 170}, {1, TankUsage::oxygen, 200, 160}, {2, TankUsage::none, 207, 204}},
         {0, 2, 1}},
        {"closed circuit listing only its diluent, a bailout on the first channel: a line of its own",
         true,
         {diluent(21, 0)},
         {{0, 40}},
         {{0, TankUsage::sidemount, 220, 219}, {1, TankUsage::oxygen, 190, 170}, {2, TankUsage::diluent, 200, 180}},
         {2, 1, 0}},
        {"sidemount: both tanks hold the gas breathed",
         false,
         {makeGasMix(32, 0), makeGasMix(50, 0)},
         {{0, 30}, {1, 10}},
         {{0, TankUsage::sidemount, 200, 110, 0}, {1, TankUsage::sidemount, 205, 100, 0}},
         {0, 2}},
        {"open circuit, tanks in gas order",
         false,
         {makeGasMix(21, 0), makeGasMix(50, 0)},
         {{0, 30}, {1, 10}},
         {{0, TankUsage::none, 200, 80, 0}, {1, TankUsage::none, 200, 150, 1}},
         {0, 1}},
        {"open circuit, the first transmitter unused",
         false,
         {makeGasMix(21, 0), makeGasMix(50, 0)},
         {{0, 30}, {1, 10}},
         {{1, TankUsage::none, 200, 80, 0}, {2, TankUsage::none, 200, 150, 1}},
         {0, 1}},
        {"open circuit, two tanks of back gas and a deco gas no tank holds",
         false,
         {makeGasMix(21, 0), makeGasMix(50, 0)},
         {{0, 30}, {1, 10}},
         {{0, TankUsage::none, 200, 110, 0}, {1, TankUsage::none, 210, 130, 0}},
         {0, 2}},
        {"open circuit, the deco tank on the first channel",
         false,
         {makeGasMix(21, 0), makeGasMix(50, 0)},
         {{0, 30}, {1, 10}},
         {{0, TankUsage::none, 200, 150, 1}, {1, TankUsage::none, 200, 80, 0}},
         {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        checkEveryTankOnItsOwnLine(pairingDive(c.closedCircuit, c.mixes, c.spans, c.tanks), c.lines);
    }
}

// The same over generated dives: any gases, tanks, channels and breathing,
// every tank on a line of its own with all of its figures, and back.
TEST(SubsurfaceToSelkarMapperTest, GeneratedDivesKeepEveryTankOnItsOwnLine)
{
    // The fixed seed repeats the same dives from run to run. The standard leaves the distributions
    // and the shuffle to the library, so a failing dive number may mean another dive on another
    // platform.
    std::mt19937 random(20240309);
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE("dive " + std::to_string(n));
        const bool closedCircuit = pick(0, 1) == 1;
        std::vector<kb::model::DiveGasMixPtr> mixes;
        // The diluent goes first and is there on closed circuit even if no other gas follows. Open
        // circuit draws at least one gas below, so the list is not empty when the spans pick from
        // it.
        if (closedCircuit)
            mixes.push_back(kb::model::makeGasMix(pick(10, 21), pick(0, 50), true));
        for (int m = pick(closedCircuit ? 0 : 1, 3); m > 0; --m)
            mixes.push_back(pick(0, 3) == 0 ? kb::model::makeGasMix(100, 0) : kb::model::makeGasMix(pick(18, 80), 0));
        std::vector<std::pair<int, int>> spans;
        // A gas may come up in several spans. With at least three samples in a span, a tank drawn
        // on its gas has samples after the first to fall over, so it does reach its end pressure.
        for (int s = pick(1, 4); s > 0; --s)
            spans.emplace_back(pick(0, static_cast<int>(mixes.size()) - 1), pick(3, 15));
        // Tank n takes the nth shuffled channel, which keeps channels distinct but in no useful
        // order. At most five tanks are added, two with a use and three without, so six channels
        // are enough.
        std::vector<int> channels{0, 1, 2, 3, 4, 5};
        std::shuffle(channels.begin(), channels.end(), random);
        std::vector<DrawnTank> tanks;
        const auto add = [&](TankUsage usage, int drawnOn) {
            // Every tank starts at its own pressure, so its line is known by it.
            const double begin = 150 + 20 * static_cast<double>(tanks.size()) + pick(0, 15);
            // Starts lie in separate ranges, 150 to 165 for the first tank, 170 to 185 for the
            // second and so on. The drop is 1 to 120 bar, so an end stays at 30 bar or more.
            tanks.push_back({channels[tanks.size()], usage, begin, begin - pick(1, 120), drawnOn});
        };
        if (closedCircuit && pick(0, 3) > 0)
            add(TankUsage::oxygen, kWholeDive);
        if (closedCircuit && pick(0, 3) > 0)
            add(TankUsage::diluent, kWholeDive);
        // Sidemount tanks come as a pair drawn on the same gas, which forces two lines for one
        // gas.
        if (!closedCircuit && pick(0, 4) == 0) {
            add(TankUsage::sidemount, spans.front().first);
            add(TankUsage::sidemount, spans.front().first);
        }
        for (int t = pick(0, 3); t > 0 && tanks.size() < channels.size(); --t) {
            const auto span = static_cast<std::size_t>(pick(0, static_cast<int>(spans.size()) - 1));
            // One in three of these tanks falls all dive long, so its pressure does not point to a
            // single gas; the others follow the gas of a random span.
            add(TankUsage::none, pick(0, 2) == 0 ? kWholeDive : spans[span].first);
        }
        // No line numbers are given for random dives, so the check is that each tank has a line to
        // itself that fits its use.
        checkEveryTankOnItsOwnLine(pairingDive(closedCircuit, mixes, spans, tanks), {});
        // A failed ASSERT leaves just the helper it stands in. Without this test the loop would go
        // on and bury the first failing dive under later ones.
        if (testing::Test::HasFatalFailure())
            return;
    }
}
