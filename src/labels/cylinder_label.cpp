/*
 * Turns a gas analysis into the texts and numbers of a cylinder sticker. fromAnalysis() chooses
 * the mix name, the ppO2 limit and the depths and stores them as plain values; the text methods
 * then only format what is stored. Names can come from the wanted mix, but depths are computed
 * from the measured oxygen by limitDepthMeters(). testLabel() feeds a fixed analysis through the
 * same path, so it follows every change made there.
 */
#include "labels/cylinder_label.h"

#include <cmath>
#include <ctime>
#include <string_view>

#include "analysis/gas/gas_naming.h"
#include "analysis/gas/mix_grading.h"
#include "util/number_text.h"

namespace kb::labels {

namespace {

constexpr const char* kDash = "\xE2\x80\x93"; // U+2013

// Used for the printed percentages and for the comparison in limitDepthMeters(), so both see the
// same rounded value.
std::string oneDecimal(double value) { return util::fixedDecimals(value, 1); }

/// The UTF-8 bytes of the bidirectional controls: the marks U+200E, U+200F
/// and U+061C, the embeddings and overrides U+202A to U+202E and the
/// isolates U+2066 to U+2069. On a sticker they would turn the initials
/// around (a right-to-left override prints "AB" as "BA"); text of a
/// right-to-left script still reads right to left without them.
std::size_t bidiControlLengthAt(std::string_view text, std::size_t i)
{
    // char may be signed, and a negative value would never equal 0xD8 or 0xE2.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (i + 1 < text.size() && byte(i) == 0xD8 && byte(i + 1) == 0x9C)
        return 2;
    if (i + 2 < text.size() && byte(i) == 0xE2) {
        const unsigned char b1 = byte(i + 1);
        const unsigned char b2 = byte(i + 2);
        // The dash U+2013 is E2 80 93 and shares the first two bytes, so the third has to be
        // tested exactly.
        if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE)))
            return 3;
        if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)
            return 3;
    }
    return 0;
}

std::string withoutBidiControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Going byte by byte does not split other characters: in valid UTF-8 the bytes D8 and E2 occur
    // only at the start of one.
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t skip = bidiControlLengthAt(text, i)) {
            i += skip;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    // The controls go first, since a space behind a mark would otherwise escape the trimming. Text
    // made only of controls and blanks ends up as none.
    const std::string visible = withoutBidiControls(*text);
    const std::string_view trimmed = util::trimAscii(visible);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::optional<int> limitDepthMeters(std::optional<int> wantedO2, double measuredO2, double ppo2)
{
    const double f = measuredO2 / 100.0;
    // Written as a negation so that NaN is turned away together with zero and negative values.
    if (!(f > 0))
        return std::nullopt;
    // Pressure rises by 1 bar per 10 m from 1 bar at the surface: 20.6 % at 1.6 bar gives (1.6 /
    // 0.206 - 1) * 10 = 67.67 m.
    const double exact = (ppo2 / f - 1.0) * 10.0;
    if (!std::isfinite(exact) || exact < 0)
        return std::nullopt;
    if (wantedO2) {
        // Rounded first, so 32.04 % counts as the 32 that was wanted, while 32.1 % is richer.
        const auto measuredAtOneDecimal = util::parseFiniteDouble(oneDecimal(measuredO2));
        // No rounding up for a richer mix: 33.0 % for a wanted 32 at 1.4 bar gives 32.42 and so 32
        // m, where the 3 m steps would give 33. The small addend keeps a depth such as 29.9999999
        // from losing a metre.
        if (measuredAtOneDecimal && *measuredAtOneDecimal > *wantedO2)
            return static_cast<int>(std::floor(exact + 0.000001));
    }
    // Subtracting half a step before ceil sends a tie to the shallower side: 34.5 gives 33 m and
    // 34.6 gives 36 m. For 67.67 it gives 69 m, which would be 1.63 bar at 20.6 %, so the loop
    // below steps back to 66 m.
    double n = std::ceil((exact - 1.5 - 0.000001) / 3.0);
    if (n < 0)
        n = 0;
    // Rounding to the nearest step may go deeper than asked for 1.4 or 1.1,
    // but never past 1.6 bar.
    while (n > 0 && (3.0 * n / 10.0 + 1.0) * f > 1.600000001)
        n -= 1;
    return static_cast<int>(3 * n);
}

std::string depthText(std::optional<int> meters) { return meters ? std::to_string(*meters) + " m" : kDash; }

std::string labelDateText(model::EpochMillis at)
{
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor, not a plain cast, so that times before 1970 do not round up into the next second.
    const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
    std::tm local{};
    // The day depends on the time zone of the machine. A failed conversion gives an empty text.
    if (!localtime_r(&seconds, &local))
        return {};
    // tm_year counts from 1900, so 126 becomes 26; a year such as 2005 needs the zero added below.
    const int yy = (local.tm_year + 1900) % 100;
    std::string text = std::to_string(local.tm_mday) + " " + kMonths[local.tm_mon] + " ";
    if (yy < 10)
        text += "0";
    return text + std::to_string(yy);
}

CylinderLabel CylinderLabel::fromAnalysis(const model::GasAnalysis& analysis, bool use14ForDeeperMixes)
{
    CylinderLabel label;
    label.kind = analysis.gasRole == model::GasRole::diluent ? CylinderLabelKind::diluent : CylinderLabelKind::bailout;

    const std::optional<model::DesiredMix> wanted = analysis.desiredMix();
    // The wanted mix names the label unless the measured gas is graded `hard` against it. In that
    // case, or without a wanted mix, the measured gas gives the name and wantedO2 stays empty, so
    // the depth is rounded to 3 m steps.
    const bool useWanted = wanted && analysis::gradeMix(wanted->o2, wanted->he, analysis.o2Percent,
                                                        analysis.hePercent)
                                             .level != analysis::MixMatchLevel::hard;
    std::optional<int> wantedO2;
    double decidingO2 = 0;
    if (useWanted) {
        label.mixName = analysis::gasMixName(wanted->o2, wanted->he);
        decidingO2 = wanted->o2;
        wantedO2 = wanted->o2;
    } else {
        label.mixName = analysis::gasMixName(analysis.o2Percent, analysis.hePercent);
        // 49.5 % becomes 50 and therefore gets 1.6 bar below, not 1.4.
        decidingO2 = std::round(analysis.o2Percent); // halves away from zero
    }

    label.initials = trimmedOrNone(analysis.analysedBy);
    if (analysis.hePercent >= 1)
        label.hePercent = analysis.hePercent;
    // A diluent keeps 1.1 whatever the setting says; for a bailout the setting lowers the limit
    // only below 50 % oxygen.
    if (label.kind == CylinderLabelKind::diluent)
        label.headlinePpo2 = 1.1;
    else
        label.headlinePpo2 = use14ForDeeperMixes && decidingO2 < 50 ? 1.4 : 1.6;
    label.limitDepth = limitDepthMeters(wantedO2, analysis.o2Percent, label.headlinePpo2);
    if (label.kind == CylinderLabelKind::diluent) {
        label.depthAt13 = limitDepthMeters(wantedO2, analysis.o2Percent, 1.3);
        label.depthAt16 = limitDepthMeters(wantedO2, analysis.o2Percent, 1.6);
    }
    label.o2Percent = analysis.o2Percent;
    label.analysedAt = analysis.analysedAt;
    return label;
}

// With these values the headline is 66 m at 1.6 bar, or 57 m at 1.4 bar when the setting is on.
CylinderLabel CylinderLabel::testLabel(model::EpochMillis printedAt, bool use14ForDeeperMixes)
{
    model::GasAnalysis analysis;
    analysis.id = "test-label";
    analysis.analysedAt = printedAt;
    analysis.o2Percent = 20.6;
    analysis.hePercent = 33.8;
    analysis.stable = true;
    analysis.targetO2Percent = 21;
    analysis.targetHePercent = 35;
    analysis.gasRole = model::GasRole::bailout;
    analysis.captureSource = model::CaptureSource::screen;
    return fromAnalysis(analysis, use14ForDeeperMixes);
}

// The bare number without a unit, unlike depthText().
std::string CylinderLabel::headlineText() const { return limitDepth ? std::to_string(*limitDepth) : kDash; }

std::string CylinderLabel::headlineCaption() const
{
    return std::string(kind == CylinderLabelKind::diluent ? "TOD " : "MOD ") + oneDecimal(headlinePpo2);
}

std::optional<std::string> CylinderLabel::barTag() const
{
    if (kind == CylinderLabelKind::diluent)
        return std::string("DIL");
    return std::nullopt;
}

std::string CylinderLabel::footerLeft() const
{
    std::string text = "O2 " + oneDecimal(o2Percent);
    // Left out when fromAnalysis() stored no helium, so 0.9 % does not appear and 1.0 % does.
    if (hePercent)
        text += "  He " + oneDecimal(*hePercent);
    return text;
}

std::string CylinderLabel::footerRight() const { return labelDateText(analysedAt); }

std::optional<std::string> CylinderLabel::diluentLeft() const
{
    if (kind != CylinderLabelKind::diluent)
        return std::nullopt;
    return oneDecimal(1.3) + ": " + depthText(depthAt13);
}

std::optional<std::string> CylinderLabel::diluentRight() const
{
    if (kind != CylinderLabelKind::diluent)
        return std::nullopt;
    return "MOD " + oneDecimal(1.6) + ": " + depthText(depthAt16);
}

} // namespace kb::labels
