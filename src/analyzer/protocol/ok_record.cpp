/*
 * Decides what becomes of one OK press. recordToAnalysis parses the held line, skips unreadable
 * readings and air, replays the window to judge stability, settles the time of the press and then
 * whether the page's setup applies. Desired mix, gas role, printing, sign-off and feedback follow
 * from that. liveStateFor uses the same sensor and air limits for the live reading, so display and
 * log agree only while both keep them equal.
 */
#include "analyzer/protocol/ok_record.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "analysis/gas/gas_naming.h"
#include "analysis/gas/mix_grading.h"
#include "analyzer/protocol/solo_line.h"
#include "analyzer/protocol/stability_detector.h"

namespace kb::analyzer {
namespace {

// The parameter is unsigned char because isspace is undefined for negative values, which UTF-8
// bytes can be where char is signed.
bool hasText(const std::optional<std::string>& text)
{
    return text && std::any_of(text->begin(), text->end(), [](unsigned char c) { return !std::isspace(c); });
}

// Turns the NaN of an unreadable sensor into none, so it is not stored as a number.
std::optional<double> finite(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

/// The analyzer's clock reads local wall time; none when the calendar fields
/// name no real moment.
std::optional<model::EpochMillis> localToInstant(const AnalyzerLocalTime& local)
{
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0.
    fields.tm_year = local.year - 1900;
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return model::EpochMillis(std::chrono::seconds(seconds));
}

/// "yyyy-MM-dd HH:mm" in local time.
std::string localMinuteText(model::EpochMillis instant)
{
    const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
    std::tm fields{};
    if (localtime_r(&seconds, &fields) == nullptr)
        return {};
    char text[32];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
    return std::string(text, length);
}

/// `offsetMs` − `firstMs` as microseconds, or none when it does not fit: the
/// offsets come from the peer, any 64-bit value is possible.
std::optional<std::chrono::microseconds> elapsedSince(std::int64_t firstMs, std::int64_t offsetMs)
{
    std::int64_t ms = 0;
    std::int64_t us = 0;
    if (__builtin_sub_overflow(offsetMs, firstMs, &ms) || __builtin_mul_overflow(ms, std::int64_t{1000}, &us))
        return std::nullopt;
    return std::chrono::microseconds(us);
}

/// An offset that has a place on the microsecond time line at all.
bool offsetFits(std::int64_t offsetMs) { return elapsedSince(0, offsetMs).has_value(); }

// Replays the window through a fresh detector on a time line that starts at the first usable
// offset, then adds the held reading at offset 0; only that last verdict counts. With a first
// offset of -5000 the held reading lands at 5,000,000 microseconds.
bool isStableAtPress(const BridgeRecord& record, const AnalyzerReading& held)
{
    StabilityDetector detector;
    // Lines whose offsets do not fit are ignored, the first such line too:
    // one absurd offset must not move every other line off the time line.
    std::optional<std::int64_t> first;
    for (const auto& line : record.window) {
        if (offsetFits(line.offsetMs)) {
            first = line.offsetMs;
            break;
        }
    }
    const std::int64_t origin = first.value_or(0);
    for (const auto& line : record.window) {
        const auto elapsed = elapsedSince(origin, line.offsetMs);
        // Both checks are needed: an offset outside the range can still lie close enough to the
        // origin for the difference to fit.
        if (!elapsed || !offsetFits(line.offsetMs))
            continue;
        if (const auto reading = parseSoloLine(line.line))
            (void)detector.add(reading->o2, reading->he, *elapsed);
    }
    const auto heldAt = elapsedSince(origin, 0);
    if (!heldAt)
        return false;
    return detector.add(held.o2, held.he, *heldAt) == ReadingStability::stable;
}

} // namespace

std::string OkLogResult::toString() const
{
    std::string out = "OkLogResult(FeedbackCode.";
    out.append(feedbackCodeName(code)).append(", \"").append(text).append("\", id: ");
    out.append(analysisId.value_or("null")).append(", complete: ").append(complete ? "true" : "false");
    if (duplicate)
        out.append(", already saved");
    return out + ")";
}

std::optional<BridgeLiveView> liveStateFor(const std::optional<AnalyzerReading>& reading, ReadingStability stability)
{
    if (!reading)
        return std::nullopt;
    // Tested before the air range, so a sensor error is never shown as air. An oxygen value of
    // zero counts as unreadable too.
    if (!std::isfinite(reading->o2) || !(reading->o2 > 0) || !std::isfinite(reading->he) ||
        stability == ReadingStability::sensorError)
        return BridgeLiveView{BridgeLiveState::sensorError, std::nullopt};
    // A slightly negative helium value is treated as none, both for the air test and for the name.
    const double he = std::max(reading->he, 0.0);
    if (reading->o2 >= 20.5 && reading->o2 <= 21.5 && he < 1)
        return BridgeLiveView{BridgeLiveState::air, std::nullopt};
    return BridgeLiveView{stability == ReadingStability::stable ? BridgeLiveState::stable : BridgeLiveState::settling,
                          analysis::gasMixName(reading->o2, he)};
}

RecordOutcome recordToAnalysis(bool live, std::string_view source, const BridgeClock& clock, model::EpochMillis now,
                               const BridgeRecord& record, const LogOnOkSetup& setup,
                               model::CaptureSource captureSource)
{
    const auto held = parseSoloLine(record.heldLine);
    // Without a usable held reading nothing is saved, whatever the window contains.
    if (!held || !std::isfinite(held->o2) || !(held->o2 > 0) || !std::isfinite(held->he))
        return SkipRecord{FeedbackCode::error, "NO READING"};
    const double o2 = held->o2;
    const double he = std::max(held->he, 0.0);
    // 20.9 with 0.4 helium is air and not logged; 20.9 with 1.0 helium is not air and goes on.
    if (o2 >= 20.5 && o2 <= 21.5 && he < 1)
        return SkipRecord{FeedbackCode::skipped, "AIR - NOT LOGGED"};

    const bool stable = isStableAtPress(record, *held);

    // Uptime restarts with each boot, so the two uptimes can be compared only when the boot
    // counters agree.
    const bool sameBoot = record.bootCounter == clock.bootCounter;
    // Uptimes come from the peer: an age that does not fit, or that would
    // date the press before the epoch's range, is no age at all.
    std::optional<std::int64_t> ageMs;
    if (std::int64_t age = 0; !__builtin_sub_overflow(clock.uptimeMs, record.uptimeMs, &age))
        ageMs = age;
    std::optional<model::EpochMillis> sameBootAt;
    if (sameBoot && ageMs) {
        std::int64_t at = 0;
        // A press that seems to lie ahead of the clock has a negative age; it is raised to 0 so
        // the analysis is not dated in the future. With clock uptime 95,000 and record uptime
        // 83,000 the press is dated 12 seconds before now.
        if (!__builtin_sub_overflow(now.time_since_epoch().count(), std::max<std::int64_t>(*ageMs, 0), &at))
            sameBootAt = model::EpochMillis(std::chrono::milliseconds(at));
    }
    model::EpochMillis analysedAt = now;
    std::optional<std::string> timeNote;
    // Sources in order of preference: uptime within the same boot, the bridge's wall clock, the
    // analyzer's own clock, and last the time of processing, which adds a note.
    if (sameBootAt)
        analysedAt = *sameBootAt;
    else if (record.wallClockMs != 0)
        analysedAt = model::EpochMillis(std::chrono::milliseconds(record.wallClockMs));
    else if (const auto instant = held->analyzerTime ? localToInstant(*held->analyzerTime) : std::nullopt)
        analysedAt = *instant;
    else
        timeNote = "Time of OK unknown; delivered " + localMinuteText(now);

    // sameBootAt is set only when ageMs is, so the dereference always has a value. An age of
    // exactly 30,000 still takes the setup.
    const bool setupUsed = live && record.live && sameBootAt && *ageMs <= kSetupMaxAgeMs;

    model::NewGasAnalysis analysis;
    analysis.gasRole = model::GasRole::bailout;
    std::optional<std::string> setupNotes;
    if (setupUsed) {
        // A blank name counts as no name, which later rules out printing and requires sign-off.
        if (hasText(setup.analysedBy))
            analysis.analysedBy = setup.analysedBy;
        // A mix chosen by the user outranks the automatic pick, and the pick may find none, which
        // leaves the desired mix empty.
        if (setup.wantedMix)
            analysis.desiredMix = setup.wantedMix;
        else if (setup.automaticMix) {
            if (const auto pick = analysis::pickDesiredMix(setup.blendTarget, o2, he))
                analysis.desiredMix = pick->mix;
        }
        if (setup.gasRole)
            analysis.gasRole = *setup.gasRole;
        else {
            // The desired mix decides before the measured one: 30.4 measured against a wanted 30
            // is still diluent, while 30.4 without a desired mix is bailout.
            const double roleO2 = analysis.desiredMix ? analysis.desiredMix->o2 : o2;
            analysis.gasRole = roleO2 > 30 ? model::GasRole::bailout : model::GasRole::diluent;
        }
        analysis.analysedFor = setup.analysedFor;
        analysis.cylinderId = setup.cylinderId;
        analysis.fillPressureBar = setup.fillPressureBar;
        if (hasText(setup.notes))
            setupNotes = setup.notes;
    }

    bool good = false;
    bool mismatch = false;
    if (analysis.desiredMix) {
        const auto level = analysis::gradeMix(analysis.desiredMix->o2, analysis.desiredMix->he, o2, he).level;
        // Orange still counts as good; any other level is a mismatch.
        good = level == analysis::MixMatchLevel::match || level == analysis::MixMatchLevel::orange;
        mismatch = !good;
    }
    const bool named = analysis.analysedBy.has_value();
    // Without a desired mix there is nothing to compare, so its absence does not prevent printing.
    const bool print = setupUsed && setup.printOnOk && setup.printReady && named && (!analysis.desiredMix || good);
    // Sign-off is waived in one case only: the setup was used, a name is set, nothing is printed
    // and there is no mismatch. A printed analysis still needs it.
    analysis.needsSignoff = (!print && setupUsed && named) ? mismatch : true;

    const std::string mixName = analysis::gasMixName(o2, he);
    FeedbackCode code = FeedbackCode::saved;
    std::string text = mixName;
    if (print)
        code = FeedbackCode::printed;
    else if (mismatch)
        code = FeedbackCode::check, text = "MISMATCH";
    else if (!setupUsed)
        text = "SIGN OFF LATER";
    else if (!named)
        text = "NO NAME SET";

    // The time note is kept even when the setup brings its own notes; it goes on a line below
    // them.
    if (setupNotes && timeNote)
        analysis.notes = *setupNotes + "\n" + *timeNote;
    else if (setupNotes)
        analysis.notes = setupNotes;
    else
        analysis.notes = timeNote;

    analysis.analysedAt = analysedAt;
    analysis.o2Percent = o2;
    analysis.hePercent = he;
    analysis.tempC = finite(held->gasTemperature);
    analysis.baroHpa = finite(held->ambientPressure);
    // Taken from the setup even when setupUsed is false, unlike the fields set in the block above.
    analysis.modPpo2s = setup.modPpo2s;
    analysis.stable = stable;
    analysis.captureSource = captureSource;
    // The same source and record id pair that bridgeRowId hashes, kept here in readable form.
    analysis.bridgeRecordId = std::string(source) + "/" + record.recordId;

    return SaveRecord{code, std::move(text), bridgeRowId(source, record.recordId), std::move(analysis), print, setupUsed};
}

} // namespace kb::analyzer
