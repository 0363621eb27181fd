/*
 * Turns the typed lines back into text. The renderFromFields methods build a line from its fields
 * alone and ignore any kept source; lineText is the place here that prefers the source and renders
 * only when there is none. Decoded values pass through quoteString on the way out, while values
 * held as written are copied unchanged.
 */
#include "sync/subsurface_git/format/ss_line.h"

#include <stdexcept>

#include "sync/subsurface_git/format/quoting.h"

namespace kb::subsurface {

namespace {

// Puts a blank before each pair, so callers add no separator and an empty list adds nothing. An
// empty value still gets its equals sign, as in "key=".
void appendFields(std::string& out, const SsFieldList& fields)
{
    for (const auto& field : fields) {
        out += ' ';
        out += field.key;
        out += '=';
        out += field.value;
    }
}

// The head brings its own trailing blank. Empty parts are kept, so {"a", "", "b"} gives two blanks
// between a and b, matching how splitAtBlanks cuts them.
std::string joinedAfter(std::string_view head, const std::vector<std::string>& parts)
{
    std::string out(head);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += parts[i];
    }
    return out;
}

} // namespace

std::string SampleLine::renderFromFields() const
{
    // Samples line up in a column of six: "  0:10", " 12:30", "100:00".
    constexpr std::size_t kTimeWidth = 6;
    std::string out;
    // The sizes are unsigned, so without this test a longer time would wrap the subtraction.
    // "0:10" gets two blanks, "100:00" none.
    if (time.size() < kTimeWidth)
        out.append(kTimeWidth - time.size(), ' ');
    out += time;
    for (const auto& value : values) {
        out += ' ';
        out += value;
    }
    appendFields(out, fields);
    return out;
}

std::string EventLine::renderFromFields() const
{
    std::string out = "event " + time;
    appendFields(out, fields);
    return out;
}

std::string PrefsLine::renderFromFields() const { return joinedAfter("prefs ", parts); }

std::string UnitsLine::renderFromFields() const { return joinedAfter("units ", parts); }

std::string WeightsystemLine::renderFromFields() const
{
    std::string out = "weightsystem";
    appendFields(out, fields);
    return out;
}

std::string CylinderLine::renderFromFields() const
{
    std::string out = "cylinder";
    appendFields(out, fields);
    return out;
}

// A bare word gives an empty string, not none; a quoted value comes back with its quotes.
std::optional<std::string> CylinderLine::get(std::string_view key) const
{
    for (const auto& field : fields)
        if (field.key == key)
            return field.value;
    return std::nullopt;
}

std::string FingerprintLine::renderFromFields() const
{
    std::string out = "fingerprint";
    appendFields(out, fields);
    return out;
}

std::string DivecomputerIdLine::renderFromFields() const
{
    std::string out = "divecomputerid " + quoteString(model);
    appendFields(out, fields);
    return out;
}

std::string TankSensorMappingLine::renderFromFields() const
{
    return "tanksensormapping " + quoteString(firstValue) + ' ' + quoteString(secondValue);
}

std::string KeyvaluePairLine::renderFromFields() const
{
    return "keyvalue " + quoteString(key) + ' ' + quoteString(value);
}

std::string GeoLine::renderFromFields() const
{
    return "geo cat " + cat + " origin " + origin + ' ' + quoteString(name);
}

std::string GpsLine::renderFromFields() const { return "gps " + latitude + ' ' + longitude; }

std::string TagsLine::renderFromFields() const
{
    std::string out = "tags ";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quoteString(tags[i]);
    }
    return out;
}

std::string QuotedLine::renderFromFields() const { return keyword + ' ' + quoteString(value); }

std::string FlagLine::renderFromFields() const { return keyword; }

std::string ScalarLine::renderFromFields() const { return keyword + ' ' + value; }

std::string RawLine::renderFromFields() const { throw std::logic_error("RawLine has no source"); }

const std::optional<std::string>& lineSource(const SsLine& line)
{
    // The written return type matters: a plain lambda would return a copy, and the caller would
    // get a reference to a dead temporary.
    return std::visit([](const auto& l) -> const std::optional<std::string>& { return l.source; }, line);
}

std::string lineText(const SsLine& line)
{
    return std::visit([](const auto& l) { return l.source ? *l.source : l.renderFromFields(); }, line);
}

} // namespace kb::subsurface
