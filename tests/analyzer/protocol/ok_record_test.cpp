/*
 * Checks how a held analyzer line becomes either a skip or a stored analysis with a short feedback
 * text. Most tests build a BridgeRecord, pass it to recordToAnalysis with a fixed clock and a
 * fixed current time, and unwrap the outcome with save(). The clock's uptime minus the record's
 * uptime is the age of the press, which both dates the analysis and limits the use of the setup.
 * The last two tests cover the log text of a result and the live view of a reading.
 */
#include "analyzer/protocol/ok_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ctime>
#include <string>

#include "support/scoped_time_zone.h"

using namespace kb::analyzer;
using kb::model::CaptureSource;
using kb::model::DesiredMix;
using kb::model::EpochMillis;
using kb::model::GasRole;
using namespace std::chrono_literals;

namespace {

using kb::test::ScopedTimeZone;

// 2024-05-01 08:00:00 UTC.
const EpochMillis kNow{1714550400000ms};

// std::to_string writes six decimals, so line(32) is "He 0.000000 O2 32.000000 %". It carries no
// temperature, pressure or time; a test that needs them adds them itself.
std::string line(double o2, double he = 0.0) { return "He " + std::to_string(he) + " O2 " + std::to_string(o2) + " %"; }

// The defaults fit kClock: boot 0 and an uptime 5 s before the clock's, so a plain record counts
// as a fresh live press. The window starts empty.
BridgeRecord record(const std::string& held, std::int64_t uptimeMs = 100'000, std::int64_t boot = 0, bool live = true)
{
    return BridgeRecord{"r1", boot, uptimeMs, 0, live, {}, held};
}

// Initials are set because a press without them is saved as NO NAME SET and needs a sign-off,
// which would mask what the other tests look at.
LogOnOkSetup namedSetup()
{
    LogOnOkSetup setup;
    setup.analysedBy = "AB";
    setup.modPpo2s = {1.4, 1.6};
    return setup;
}

const BridgeClock kClock{0, 105'000};

// A wrong alternative fails the test without ending it: std::get would throw on a SkipRecord, so a
// default SaveRecord comes back and the caller's later checks run against that.
SaveRecord save(const RecordOutcome& outcome)
{
    EXPECT_TRUE(std::holds_alternative<SaveRecord>(outcome));
    return std::holds_alternative<SaveRecord>(outcome) ? std::get<SaveRecord>(outcome) : SaveRecord{};
}

} // namespace

TEST(OkRecordTest, SkipsWithoutAReadingAndRoomAir)
{
    struct Case {
        std::string held;
        FeedbackCode code;
        const char* text;
    };
    // Zero oxygen and starred helium count as no reading just like starred oxygen, so a good O2 of
    // 32.0 does not rescue a line whose He is unknown. Helium of 0.5, or even -3.0, beside about
    // 21 % O2 is still room air.
    const Case cases[] = {
        {"", FeedbackCode::error, "NO READING"},
        {"O2 **.* %", FeedbackCode::error, "NO READING"},
        {"O2 0.0 %", FeedbackCode::error, "NO READING"},
        {"He ** O2 32.0 %", FeedbackCode::error, "NO READING"},
        {line(21.0, 0.5), FeedbackCode::skipped, "AIR - NOT LOGGED"},
        {line(20.5, -3.0), FeedbackCode::skipped, "AIR - NOT LOGGED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        const auto outcome =
            recordToAnalysis(true, "usb", kClock, kNow, record(c.held), namedSetup(), CaptureSource::usbOk);
        ASSERT_TRUE(std::holds_alternative<SkipRecord>(outcome));
        EXPECT_EQ(std::get<SkipRecord>(outcome).code, c.code);
        EXPECT_EQ(std::get<SkipRecord>(outcome).text, c.text);
    }
    // Just outside the air band on one gas at a time: 21.6 O2 without helium, or 1.0 helium at
    // 21.0 O2, is enough to be saved.
    for (const auto& held : {line(21.6), line(21.0, 1.0)})
        EXPECT_TRUE(std::holds_alternative<SaveRecord>(
            recordToAnalysis(true, "usb", kClock, kNow, record(held), namedSetup(), CaptureSource::usbOk)))
            << held;
}

TEST(OkRecordTest, SetupUsedOnlyForAFreshLivePressOfThisBoot)
{
    struct Case {
        const char* name;
        bool live;
        BridgeRecord rec;
        bool setupUsed;
    };
    // Ages follow from kClock: 105'000 - 75'000 is exactly 30 s and still fresh, 105'000 - 74'999
    // is 1 ms too old. The last three rows take a press 1 s old and break one condition each: the
    // boot, the caller's live flag or the record's own.
    const Case cases[] = {
        {"fresh", true, record(line(32), 104'000), true},
        {"30 s old", true, record(line(32), 75'000), true},
        {"30.001 s old", true, record(line(32), 74'999), false},
        {"other boot", true, record(line(32), 104'000, 1), false},
        {"not live", false, record(line(32), 104'000), false},
        {"record not live", true, record(line(32), 104'000, 0, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = namedSetup();
        // With a cylinder beside the name, the checks can tell a setup refused as a whole from one
        // that loses just the name.
        setup.cylinderId = "cyl-1";
        const auto saved = save(recordToAnalysis(c.live, "B1", kClock, kNow, c.rec, setup, CaptureSource::bridgeOk));
        EXPECT_EQ(saved.setupUsed, c.setupUsed);
        EXPECT_EQ(saved.analysis.analysedBy.has_value(), c.setupUsed);
        EXPECT_EQ(saved.analysis.cylinderId.has_value(), c.setupUsed);
        EXPECT_EQ(saved.analysis.modPpo2s, (std::vector<double>{1.4, 1.6})); // kept either way
        // A refused setup still leads to a saved record, but one that nobody has signed. The role
        // then comes from the gas, and 32 % O2 gives bailout.
        if (!c.setupUsed) {
            EXPECT_EQ(saved.text, "SIGN OFF LATER");
            EXPECT_EQ(saved.analysis.gasRole, GasRole::bailout);
            EXPECT_TRUE(saved.analysis.needsSignoff);
        }
        EXPECT_EQ(saved.analysisId, bridgeRowId("B1", "r1"));
        EXPECT_EQ(saved.analysis.bridgeRecordId, "B1/r1");
        EXPECT_EQ(saved.analysis.captureSource, CaptureSource::bridgeOk);
    }
}

TEST(OkRecordTest, FeedbackNameMixAndPrinting)
{
    struct Case {
        const char* name;
        std::optional<std::string> by;
        std::optional<DesiredMix> wanted;
        bool printOnOk;
        bool printReady;
        double o2;
        FeedbackCode code;
        const char* text;
        bool print;
        bool needsSignoff;
    };
    // Printing takes a name, printOnOk, printReady and no mismatch; each row that does not print
    // lacks at least one of them. Three spaces count as no name. The label is rounded, 32.4 to
    // EAN32, while 35.5 against a wanted 32 is 3.5 off, so MISMATCH replaces the label and a
    // sign-off is needed despite the name.
    const Case cases[] = {
        {"blank initials", std::string("   "), std::nullopt, true, true, 32, FeedbackCode::saved, "NO NAME SET", false,
         true},
        {"no name, no print", std::nullopt, std::nullopt, true, true, 32, FeedbackCode::saved, "NO NAME SET", false,
         true},
        {"named, saved", std::string("AB"), std::nullopt, false, false, 32, FeedbackCode::saved, "EAN32", false, false},
        {"printed", std::string("AB"), DesiredMix{32, 0}, true, true, 32.4, FeedbackCode::printed, "EAN32", true, true},
        {"printer not ready", std::string("AB"), DesiredMix{32, 0}, true, false, 32.4, FeedbackCode::saved, "EAN32",
         false, false},
        {"red mismatch", std::string("AB"), DesiredMix{32, 0}, true, true, 35.5, FeedbackCode::check, "MISMATCH", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogOnOkSetup setup;
        setup.analysedBy = c.by;
        setup.wantedMix = c.wanted;
        setup.printOnOk = c.printOnOk;
        setup.printReady = c.printReady;
        const auto saved =
            save(recordToAnalysis(true, "usb", kClock, kNow, record(line(c.o2)), setup, CaptureSource::usbOk));
        EXPECT_EQ(saved.code, c.code);
        EXPECT_EQ(saved.text, c.text);
        EXPECT_EQ(saved.print, c.print);
        EXPECT_EQ(saved.analysis.needsSignoff, c.needsSignoff);
    }
}

TEST(OkRecordTest, AutomaticMixAndRole)
{
    auto setup = namedSetup();
    // The wanted mix is now picked from the measurement: 18.2/44.6 lands on 18/45 and 50.3 on
    // 50/0. The setup names no role, so it is derived too.
    setup.automaticMix = true;
    auto saved =
        save(recordToAnalysis(true, "usb", kClock, kNow, record(line(18.2, 44.6)), setup, CaptureSource::usbOk));
    EXPECT_EQ(saved.analysis.desiredMix, (DesiredMix{18, 45}));
    EXPECT_EQ(saved.analysis.gasRole, GasRole::diluent);

    saved = save(recordToAnalysis(true, "usb", kClock, kNow, record(line(50.3)), setup, CaptureSource::usbOk));
    EXPECT_EQ(saved.analysis.desiredMix, (DesiredMix{50, 0}));
    EXPECT_EQ(saved.analysis.gasRole, GasRole::bailout);

    // Nothing close enough: no wanted mix; the measured O2 picks the role.
    saved = save(recordToAnalysis(true, "usb", kClock, kNow, record(line(26.0)), setup, CaptureSource::usbOk));
    EXPECT_FALSE(saved.analysis.desiredMix);
    // 26.0 counts as diluent, whereas the 32 % records of the setup test come out as bailout, so
    // the boundary lies between the two.
    EXPECT_EQ(saved.analysis.gasRole, GasRole::diluent);

    // A role chosen in the setup outranks the derived one: the same 18.2/44.6 gave diluent above.
    setup.gasRole = GasRole::bailout;
    saved = save(recordToAnalysis(true, "usb", kClock, kNow, record(line(18.2, 44.6)), setup, CaptureSource::usbOk));
    EXPECT_EQ(saved.analysis.gasRole, GasRole::bailout);
}

TEST(OkRecordTest, TimeOfThePress)
{
    // The analyzer's time text names no zone and the note prints local time, so without a fixed
    // zone the results would depend on the machine. Berlin is two hours ahead of UTC in May, which
    // is why kNow, 08:00 UTC, shows as 10:00 in the note.
    ScopedTimeZone zone("Europe/Berlin");
    // Same boot: now minus the age; a negative age counts as 0.
    auto saved =
        save(recordToAnalysis(true, "usb", kClock, kNow, record(line(32), 95'000), namedSetup(), CaptureSource::usbOk));
    EXPECT_EQ(saved.analysis.analysedAt, kNow - 10s);
    saved = save(
        recordToAnalysis(true, "usb", kClock, kNow, record(line(32), 200'000), namedSetup(), CaptureSource::usbOk));
    // The record's 200'000 lies 95 s beyond the clock's 105'000; without the floor at 0 the press
    // would be dated into the future.
    EXPECT_EQ(saved.analysis.analysedAt, kNow);

    // Another boot: the bridge's wall clock, else the analyzer's own local
    // clock, else now with a note (and none of the setup's notes).
    auto other = record(line(32), 1'000, 7);
    // Uptimes of boot 7 and boot 0 have no common start, so their difference is no age and another
    // source must date the press.
    other.wallClockMs = 1714500000000;
    saved = save(recordToAnalysis(true, "B1", kClock, kNow, other, namedSetup(), CaptureSource::bridgeOk));
    EXPECT_EQ(saved.analysis.analysedAt, EpochMillis(1714500000000ms));

    // A wall clock of 0 means none is known, which lets the time at the end of the held line take
    // over.
    other.wallClockMs = 0;
    other.heldLine = line(32) + " 2024/05/01 09:30:00";
    saved = save(recordToAnalysis(true, "B1", kClock, kNow, other, namedSetup(), CaptureSource::bridgeOk));
    EXPECT_EQ(saved.analysis.analysedAt, EpochMillis(1714548600000ms)); // 07:30 UTC
    EXPECT_FALSE(saved.analysis.notes);

    other.heldLine = line(32);
    auto setup = namedSetup();
    setup.notes = "after fill";
    saved = save(recordToAnalysis(true, "B1", kClock, kNow, other, setup, CaptureSource::bridgeOk));
    EXPECT_EQ(saved.analysis.analysedAt, kNow);
    EXPECT_EQ(saved.analysis.notes, "Time of OK unknown; delivered 2024-05-01 10:00");

    // With the setup used, its notes come first.
    saved = save(recordToAnalysis(true, "usb", kClock, kNow, record(line(32)), setup, CaptureSource::usbOk));
    EXPECT_EQ(saved.analysis.notes, "after fill");
}

TEST(OkRecordTest, StabilityOverTheWindowAndHeldValues)
{
    auto rec = record(line(32.0) + " Ti 21.4 ~C 1013.2 hPa");
    for (int s = -25; s < 0; ++s)
        rec.window.push_back({s * 1000, line(32.0)});
    // An unreadable line must neither count as a sensor error nor start the window over; either
    // would spoil the verdict of the 25 even lines before it.
    rec.window.push_back({-500, "noise"});
    auto saved = save(recordToAnalysis(true, "usb", kClock, kNow, rec, namedSetup(), CaptureSource::usbOk));
    EXPECT_TRUE(saved.analysis.stable);
    EXPECT_EQ(saved.analysis.tempC, 21.4);
    EXPECT_EQ(saved.analysis.baroHpa, 1013.2);

    // This keeps the lines at -25, -24 and -23 s: equal values alone do not make a reading stable.
    rec.window.resize(3); // too few lines in the window
    saved = save(recordToAnalysis(true, "usb", kClock, kNow, rec, namedSetup(), CaptureSource::usbOk));
    EXPECT_FALSE(saved.analysis.stable);

    // Stars for the temperature and pressure: none, not NaN.
    saved = save(
        recordToAnalysis(true, "usb", kClock, kNow, record("O2 32.0 Ti ** hPa"), namedSetup(), CaptureSource::usbOk));
    // The one starred token stands after Ti and before hPa and so serves as the value of both
    // fields.
    EXPECT_FALSE(saved.analysis.tempC);
    EXPECT_FALSE(saved.analysis.baroHpa);
}

TEST(OkRecordTest, PeerOffsetsAndUptimesThatDoNotFitAreIgnored)
{
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    auto rec = record(line(32.0));
    for (int s = -25; s < 0; ++s)
        rec.window.push_back({s * 1000, line(32.0)});
    // Absurd offsets first, among and after the good lines: none of them may
    // move the good lines off the time line or make the verdict garbage.
    rec.window.insert(rec.window.begin(), {kMin, line(32.0)});
    // kMin / 1000 - 1 is the first negative offset whose product with 1000 no longer fits in 64
    // bits; kMax / 1000 + 1 below is its positive counterpart. The line lands after the first
    // absurd one and four good ones, and its O2 of 40 would upset a window of 32s if it counted.
    rec.window.insert(rec.window.begin() + 5, {kMin / 1000 - 1, line(40.0)});
    rec.window.push_back({kMax, line(50.0)});
    rec.window.push_back({kMax / 1000 + 1, line(50.0)});
    auto saved = save(recordToAnalysis(true, "B1", kClock, kNow, rec, namedSetup(), CaptureSource::bridgeOk));
    EXPECT_TRUE(saved.analysis.stable);

    // Nothing but absurd offsets: too few lines to judge, not stable.
    rec.window = {{kMin, line(32.0)}, {kMax, line(32.0)}, {-1, line(32.0)}};
    saved = save(recordToAnalysis(true, "B1", kClock, kNow, rec, namedSetup(), CaptureSource::bridgeOk));
    EXPECT_FALSE(saved.analysis.stable);

    // An uptime whose age does not fit dates nothing and takes no setup.
    for (const std::int64_t uptime : {kMin, kMax, kMin + 1}) {
        SCOPED_TRACE(uptime);
        for (const BridgeClock clock : {kClock, BridgeClock{0, kMax}, BridgeClock{0, kMin}}) {
            const auto press = record(line(32.0), uptime);
            const auto outcome = recordToAnalysis(true, "B1", clock, kNow, press, namedSetup(), CaptureSource::bridgeOk);
            saved = save(outcome);
            // Not each pair is out of range: 105'000 - kMin overflows, but kMax against a clock of
            // kMax is an age of 0. A missing name is therefore a condition here and not an
            // expectation.
            if (!saved.analysis.analysedBy) {
                EXPECT_EQ(saved.text, "SIGN OFF LATER");
                EXPECT_TRUE(saved.analysis.needsSignoff);
            }
            EXPECT_LE(saved.analysis.analysedAt, kNow);
        }
    }
}

TEST(OkRecordTest, ResultTextForLogs)
{
    // The last flag adds "already saved", and a missing id prints as null. The second result has
    // the flag off and ends after complete.
    OkLogResult result{FeedbackCode::error, "SAVE FAILED", std::nullopt, false, {}, true};
    EXPECT_EQ(result.toString(),
              "OkLogResult(FeedbackCode.error, \"SAVE FAILED\", id: null, complete: false, already saved)");
    result = {FeedbackCode::printed, "EAN32", std::string("x"), true, {}, false};
    EXPECT_EQ(result.toString(), "OkLogResult(FeedbackCode.printed, \"EAN32\", id: x, complete: true)");
}

TEST(OkRecordTest, LiveStateShownOnTheBridge)
{
    auto reading = [](double o2, double he) {
        kb::analyzer::AnalyzerReading r;
        r.o2 = o2;
        r.he = he;
        return std::optional(r);
    };
    const double nan = std::nan("");
    EXPECT_EQ(liveStateFor(std::nullopt, ReadingStability::stable), std::nullopt);
    // Air ends at the same helium values as for a saved press: 0.5 beside 21.0 O2 is air, 1.0 is
    // already Tx21/1. Slightly negative helium, -0.4, is treated as none.
    EXPECT_EQ(liveStateFor(reading(21.0, 0.5), ReadingStability::stable), (BridgeLiveView{BridgeLiveState::air, {}}));
    EXPECT_EQ(liveStateFor(reading(21.0, 1.0), ReadingStability::stable),
              (BridgeLiveView{BridgeLiveState::stable, "Tx21/1"}));
    EXPECT_EQ(liveStateFor(reading(32.0, -0.4), ReadingStability::settling),
              (BridgeLiveView{BridgeLiveState::settling, "EAN32"}));
    // A bad value outranks the verdict passed in: zero O2, or NaN in either gas, gives sensorError
    // although the caller says stable. The check after the loop is the reverse, a good reading
    // with a sensorError verdict.
    for (const auto& bad : {reading(0, 0), reading(nan, 0), reading(32, nan)})
        EXPECT_EQ(liveStateFor(bad, ReadingStability::stable), (BridgeLiveView{BridgeLiveState::sensorError, {}}));
    EXPECT_EQ(liveStateFor(reading(32, 0), ReadingStability::sensorError)->state, BridgeLiveState::sensorError);
}
