/*
 * Translates between the bridge's text lines and typed messages. parseBridgeMessage cuts off the
 * first word and hands the rest to a parser for that kind of line, which yields either a complete
 * message or BridgeUnknown. BridgeRecordAssembler then gathers REC, W, H and END messages into one
 * BridgeRecord, so it must see them in the order they arrived. The format functions build the
 * outgoing lines, and bridgeRowId derives the id a record is saved under. Parsing works on views
 * into the caller's line; text is copied into strings when a message is built.
 */
#include "analyzer/protocol/bridge_protocol.h"

#include <charconv>
#include <utility>

#include "util/digest.h"

namespace kb::analyzer {
namespace {

// Spaces are not merged: "a  b" with two spaces gives "a", "" and "b", and a present but empty
// rest gives one empty token. The views point into the caller's line and must not outlive it.
std::vector<std::string_view> tokens(std::optional<std::string_view> rest)
{
    std::vector<std::string_view> out;
    if (!rest)
        return out;
    std::string_view text = *rest;
    for (;;) {
        const auto space = text.find(' ');
        // Without a further space this takes the whole remainder, so the last token is stored
        // before the loop ends.
        out.push_back(text.substr(0, space));
        if (space == std::string_view::npos)
            break;
        text.remove_prefix(space + 1);
    }
    return out;
}

/// Key-value pairs of the tokens from `first` on; the first occurrence of a
/// key counts, and tokens without a key are ignored.
class KeyValues {
public:
    KeyValues(const std::vector<std::string_view>& tokens, std::size_t first)
    {
        for (std::size_t i = first; i < tokens.size(); ++i) {
            const auto equals = tokens[i].find('=');
            // "=5" has an empty key and is dropped, but "fw=" is kept with an empty value, so
            // callers that need text must also check nonEmpty.
            if (equals == std::string_view::npos || equals == 0)
                continue;
            const auto key = tokens[i].substr(0, equals);
            // Only the first equals sign separates: "a=b=c" gives key "a" and value "b=c".
            if (!find(key))
                m_pairs.emplace_back(key, tokens[i].substr(equals + 1));
        }
    }

    [[nodiscard]] std::optional<std::string_view> find(std::string_view key) const
    {
        for (const auto& [k, v] : m_pairs)
            if (k == key)
                return v;
        return std::nullopt;
    }

private:
    std::vector<std::pair<std::string_view, std::string_view>> m_pairs;
};

// from_chars would accept a leading minus by itself; this check keeps "-5" out of unsigned fields
// and "--5" out of signed ones.
bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Digits beyond the 64-bit range give none instead of a wrapped value. Negating afterwards cannot
// overflow, because the largest value parsed is 9223372036854775807; the price is that the lowest
// 64-bit number is rejected.
std::optional<std::int64_t> parseDigits(std::string_view digits, bool negative)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

// Takes the result of KeyValues::find directly, so a missing key and a malformed value both end as
// none.
std::optional<std::int64_t> unsignedValue(std::optional<std::string_view> value)
{
    if (!value || !allDigits(*value))
        return std::nullopt;
    return parseDigits(*value, false);
}

// "-250" loses its sign, passes the digit check as "250" and comes back as -250. A lone "-" leaves
// nothing and is rejected, as is "+5".
std::optional<std::int64_t> signedValue(std::string_view value)
{
    const bool negative = !value.empty() && value.front() == '-';
    if (negative)
        value.remove_prefix(1);
    if (!allDigits(value))
        return std::nullopt;
    return parseDigits(value, negative);
}

// An empty optional compares unequal to any text, so a missing key falls through to none without a
// check of its own.
std::optional<bool> flagValue(std::optional<std::string_view> value)
{
    if (value == "1")
        return true;
    if (value == "0")
        return false;
    return std::nullopt;
}

std::optional<bool> onOffValue(std::optional<std::string_view> value)
{
    if (value == "on")
        return true;
    if (value == "off")
        return false;
    return std::nullopt;
}

bool nonEmpty(std::optional<std::string_view> value) { return value && !value->empty(); }

// The id has to come first and bare. A first token such as "boot=3" means the id was left out, so
// an id can never contain an equals sign.
std::optional<std::string_view> recordId(const std::vector<std::string_view>& tokens)
{
    if (tokens.empty() || tokens.front().empty() || tokens.front().find('=') != std::string_view::npos)
        return std::nullopt;
    return tokens.front();
}

BridgeMessage parseHello(std::optional<std::string_view> rest)
{
    // The token vector is a temporary, but KeyValues copies the views out of it, and those point
    // into the line itself.
    const KeyValues kv(tokens(rest), 0);
    const auto proto = unsignedValue(kv.find("proto"));
    const auto bridge = kv.find("bridge");
    const auto boot = unsignedValue(kv.find("boot"));
    const auto up = unsignedValue(kv.find("up"));
    const auto solo = flagValue(kv.find("solo"));
    const auto batt = unsignedValue(kv.find("batt"));
    const auto pending = unsignedValue(kv.find("pending"));
    // These tests ask whether a value was readable, not whether it is true: rec=off and solo=0
    // both pass. fw, epoch, rec and vbus must be present and well formed although the message does
    // not carry them.
    if (!proto || !nonEmpty(kv.find("fw")) || !nonEmpty(bridge) || !nonEmpty(kv.find("epoch")) || !boot || !up ||
        !solo || !onOffValue(kv.find("rec")) || !onOffValue(kv.find("vbus")) || !batt || !pending)
        return BridgeUnknown{};
    return BridgeHello{*proto, std::string(*bridge), *boot, *up, *solo, *batt, *pending};
}

BridgeMessage parseStatus(std::optional<std::string_view> rest)
{
    const KeyValues kv(tokens(rest), 0);
    const auto solo = flagValue(kv.find("solo"));
    const auto batt = unsignedValue(kv.find("batt"));
    const auto up = unsignedValue(kv.find("up"));
    // data and pending are required for a valid status line but are not passed on.
    if (!solo || !flagValue(kv.find("data")) || !unsignedValue(kv.find("pending")) || !batt || !up)
        return BridgeUnknown{};
    return BridgeStatus{*solo, *batt, *up};
}

BridgeMessage parseWindow(std::optional<std::string_view> rest)
{
    if (!rest)
        return BridgeUnknown{};
    // Only the first space splits, so the analyzer line keeps its own spaces: "-250 a b" gives
    // offset -250 and line "a b".
    const auto space = rest->find(' ');
    if (space == std::string_view::npos)
        return BridgeUnknown{};
    const auto offset = signedValue(rest->substr(0, space));
    if (!offset)
        return BridgeUnknown{};
    return BridgeWindowLine{*offset, std::string(rest->substr(space + 1))};
}

BridgeMessage parseRecordStart(std::optional<std::string_view> rest)
{
    const auto all = tokens(rest);
    const auto id = recordId(all);
    if (!id)
        return BridgeUnknown{};
    // Starts at 1 to step over the id.
    const KeyValues kv(all, 1);
    const auto boot = unsignedValue(kv.find("boot"));
    const auto up = unsignedValue(kv.find("up"));
    const auto wall = unsignedValue(kv.find("wall"));
    const auto live = flagValue(kv.find("live"));
    if (!boot || !up || !wall || !live)
        return BridgeUnknown{};
    return BridgeRecordStart{std::string(*id), *boot, *up, *wall, *live};
}

BridgeMessage parseRecordEnd(std::optional<std::string_view> rest)
{
    // Tokens after the id are ignored.
    const auto id = recordId(tokens(rest));
    if (!id)
        return BridgeUnknown{};
    return BridgeRecordEnd{std::string(*id)};
}

/// Each line break (CR LF, CR or LF) becomes one space.
std::string singleLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // Skips the LF of a CR LF pair, so "a\r\nb" becomes "a b" with one space, not two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out.push_back(' ');
        } else if (c == '\n') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

/// The first `count` code points of UTF-8 text.
std::string_view firstCodePoints(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a code point; any other byte starts one. The cut
        // falls at the start of the code point after the last wanted one, so that one keeps all
        // its bytes. With count 1, the bytes C3 A9 21 are cut after A9.
        if ((byte & 0xC0) != 0x80) {
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

} // namespace

BridgeMessage parseBridgeMessage(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    const auto space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    // None means there was no space at all, which differs from an empty rest: "L" alone is
    // unknown, while "L " is a live line with empty text.
    const std::optional<std::string_view> rest =
        space == std::string_view::npos ? std::nullopt : std::optional(line.substr(space + 1));

    if (word == "HELLO")
        return parseHello(rest);
    if (word == "ST")
        return parseStatus(rest);
    if (word == "L")
        return rest ? BridgeMessage(BridgeLiveLine{std::string(*rest)}) : BridgeMessage(BridgeUnknown{});
    if (word == "H")
        return rest ? BridgeMessage(BridgeHeldLine{std::string(*rest)}) : BridgeMessage(BridgeUnknown{});
    if (word == "W")
        return parseWindow(rest);
    if (word == "REC")
        return parseRecordStart(rest);
    if (word == "END")
        return parseRecordEnd(rest);
    return BridgeUnknown{};
}

// Returns a record only for the END that matches the open REC. Greeting, status, live and unknown
// messages leave the open record untouched.
std::optional<BridgeRecord> BridgeRecordAssembler::add(const BridgeMessage& message)
{
    if (const auto* start = std::get_if<BridgeRecordStart>(&message)) {
        // A new REC replaces a record still open; the unfinished one is lost.
        m_open = OpenRecord{*start, {}, {}};
        return std::nullopt;
    }
    if (const auto* window = std::get_if<BridgeWindowLine>(&message)) {
        if (m_open) {
            if (m_open->window.size() == kMaxWindowLines)
                m_open->window.erase(m_open->window.begin());
            m_open->window.push_back(*window);
        }
        return std::nullopt;
    }
    if (const auto* held = std::get_if<BridgeHeldLine>(&message)) {
        // A held line outside a record is dropped, and a second one within the record replaces the
        // first.
        if (m_open)
            m_open->heldLine = held->line;
        return std::nullopt;
    }
    if (const auto* end = std::get_if<BridgeRecordEnd>(&message)) {
        // The record is closed before the ids are compared, so an END with a different id discards
        // it too, and later lines are ignored until the next REC.
        auto open = std::exchange(m_open, std::nullopt);
        if (!open || open->start.recordId != end->recordId)
            return std::nullopt;
        return BridgeRecord{std::move(open->start.recordId), open->start.bootCounter, open->start.uptimeMs,
                            open->start.wallClockMs,         open->start.live,        std::move(open->window),
                            std::move(open->heldLine)};
    }
    return std::nullopt;
}

// These words go out in the STATE line, so changing one changes the protocol.
std::string_view bridgeLiveStateToken(BridgeLiveState state)
{
    switch (state) {
    case BridgeLiveState::settling:
        return "settling";
    case BridgeLiveState::stable:
        return "stable";
    case BridgeLiveState::sensorError:
        return "sensor_error";
    case BridgeLiveState::air:
        return "air";
    }
    // Reached only by a value that is none of the enumerators.
    return "settling";
}

// The names are sent in the FB line and also appear in OkLogResult::toString.
std::string_view feedbackCodeName(FeedbackCode code)
{
    switch (code) {
    case FeedbackCode::printed:
        return "printed";
    case FeedbackCode::saved:
        return "saved";
    case FeedbackCode::check:
        return "check";
    case FeedbackCode::skipped:
        return "skipped";
    case FeedbackCode::error:
        return "error";
    }
    return "error";
}

std::string formatTime(std::int64_t localMicrosSinceEpoch)
{
    std::int64_t ms = localMicrosSinceEpoch / 1000;
    // Integer division rounds toward zero, so a negative time with a remainder is moved down by
    // one: -1500 gives -1 with remainder -500, and then -2.
    if (localMicrosSinceEpoch % 1000 < 0)
        --ms;
    return "TIME " + std::to_string(ms);
}

std::string formatConfig(bool recordOn, bool vbusOn)
{
    return std::string("CFG rec=") + (recordOn ? "on" : "off") + " vbus=" + (vbusOn ? "on" : "off");
}

std::string formatState(BridgeLiveState state, const std::optional<std::string>& mixText)
{
    std::string line = "STATE ";
    line += bridgeLiveStateToken(state);
    // A line break inside the mix text would otherwise end the STATE line early.
    if (mixText && !mixText->empty())
        line += " " + singleLine(*mixText);
    return line;
}

std::string formatAck(std::string_view recordId) { return "ACK " + std::string(recordId); }

std::string formatFeedback(std::string_view recordId, FeedbackCode code, std::string_view text)
{
    constexpr std::size_t kDisplayWidth = 24;
    // Flattening comes before the cut, so a CR LF pair uses one of the 24 places. The limit covers
    // the text alone, not the id or the code name.
    const std::string flat = singleLine(text);
    std::string line = "FB ";
    line.append(recordId).append(" ").append(feedbackCodeName(code)).append(" ");
    line.append(firstCodePoints(flat, kDisplayWidth));
    return line;
}

// A version 5 UUID is a hash of namespace and name, so any change to the prefix, the separator or
// the namespace gives known records new ids that no longer match the saved ones.
std::string bridgeRowId(std::string_view source, std::string_view recordId)
{
    std::string name = "keelbright-bridge:";
    name.append(source).append("/").append(recordId);
    return util::uuidV5(util::kUuidUrlNamespace, name);
}

std::string bridgeProtocolMismatchText(std::int64_t version)
{
    return "Bridge firmware speaks protocol " + std::to_string(version) + ". Update the app or the bridge.";
}

} // namespace kb::analyzer
