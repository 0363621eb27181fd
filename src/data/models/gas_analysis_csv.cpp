#include "data/models/gas_analysis_csv.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "analysis/gas/gas_naming.h"
#include "util/civil_date.h"
#include "util/number_text.h"

namespace kb::model {
namespace {

constexpr std::array<std::string_view, 16> kHeader{
    "time",    "cylinder",     "diver",  "mix",    "o2",          "he",       "mod_1_1",      "mod_1_4",
    "mod_1_6", "pressure_bar", "temp_c", "stable", "desired_mix", "gas_role", "analysed_for", "needs_signoff",
};

// The ppO2 limits of the three MOD columns, bar: the usual working, bottom
// and deco limits.
constexpr std::array<double, 3> kModPpo2s{1.1, 1.4, 1.6};

std::string padded(std::int64_t value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

std::string oneDecimalOrEmpty(double value)
{
    return std::isfinite(value) ? util::fixedDecimals(value, 1) : std::string();
}

std::string oneDecimalOrEmpty(const std::optional<double>& value)
{
    return value ? oneDecimalOrEmpty(*value) : std::string();
}

std::string modField(const GasAnalysis& analysis, double ppo2)
{
    const double mod = analysis.modAt(ppo2);
    return std::isfinite(mod) && mod > 0 ? util::fixedDecimals(mod, 1) : std::string();
}

void appendField(std::string& line, std::string_view field)
{
    if (!line.empty())
        line += ',';
    line += '"';
    for (char c : field) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

std::string csvLine(std::span<const std::string> fields)
{
    std::string line;
    for (const auto& field : fields)
        appendField(line, field);
    return line;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// A text the user typed, made inert for spreadsheets: one that starts like a
// formula ("=", "+", "-", "@", a tab or a carriage return) gets a leading
// apostrophe, so that opening the file never runs it. Numbers, times and
// flags are written by the export itself and stay as they are.
std::string inertText(std::string text)
{
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(text.begin(), '\'');
    return text;
}

} // namespace

std::string isoUtcMillis(EpochMillis time)
{
    // Calendar arithmetic on int64 days (the proleptic Gregorian
    // civil-from-days conversion), because std::chrono::year stops at
    // +-32767 while a stored epoch-millisecond value may hold anything.
    constexpr std::int64_t kMsPerDay = 86'400'000;
    const std::int64_t ms = time.time_since_epoch().count();
    std::int64_t days = ms / kMsPerDay;
    std::int64_t msOfDay = ms % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    const util::CivilDate date = util::civilFromDays(days);
    const std::int64_t year = date.year;
    const std::int64_t month = date.month;
    const std::int64_t day = date.day;

    std::string text;
    if (year >= 0 && year <= 9999)
        text = padded(year, 4);
    else
        text = (year < 0 ? "-" : "+") + padded(year < 0 ? -year : year, 6);
    text += '-' + padded(month, 2);
    text += '-' + padded(day, 2);
    text += 'T' + padded(msOfDay / 3'600'000, 2);
    text += ':' + padded(msOfDay / 60'000 % 60, 2);
    text += ':' + padded(msOfDay / 1000 % 60, 2);
    text += '.' + padded(msOfDay % 1000, 3);
    return text + 'Z';
}

std::string gasAnalysesToCsv(std::span<const GasAnalysis> analyses)
{
    std::string csv;
    std::string header;
    for (std::string_view name : kHeader)
        appendField(header, name);
    csv += header;
    csv += '\n';

    for (const GasAnalysis& a : analyses) {
        const auto wanted = a.desiredMix();
        const std::array<std::string, 16> fields{
            isoUtcMillis(a.analysedAt),
            inertText(a.cylinderDisplay().value_or("")),
            inertText(a.analysedBy.value_or("")),
            inertText(analysis::gasMixName(a.o2Percent, a.hePercent)),
            oneDecimalOrEmpty(a.o2Percent),
            oneDecimalOrEmpty(a.hePercent),
            modField(a, kModPpo2s[0]),
            modField(a, kModPpo2s[1]),
            modField(a, kModPpo2s[2]),
            oneDecimalOrEmpty(a.fillPressureBar),
            oneDecimalOrEmpty(a.tempC),
            boolText(a.stable),
            inertText(wanted ? wanted->name() : std::string()),
            std::string(gasRoleDbText(a.gasRole)),
            inertText(a.analysedFor.value_or("")),
            boolText(a.needsSignoff),
        };
        csv += csvLine(fields);
        csv += '\n';
    }
    return csv;
}

} // namespace kb::model
