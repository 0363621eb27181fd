// The text lines the analyzer bridge and the application exchange: what the
// bridge sends (greeting, status, live and held analyzer lines, the window
// of an OK press between REC and END) and what the application answers
// (time, configuration, live on/off, state, acknowledgement, feedback).
// Pure text processing; nothing here throws for any input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kb::analyzer {

/// The protocol version this application speaks.
inline constexpr std::int64_t kBridgeProtocolVersion = 1;

struct BridgeHello {
    std::int64_t protocolVersion = 0;
    std::string bridgeId;
    std::int64_t bootCounter = 0;
    std::int64_t uptimeMs = 0;
    bool solo = false;
    std::int64_t battery = 0;
    std::int64_t pendingCount = 0;
    friend bool operator==(const BridgeHello&, const BridgeHello&) = default;
};

struct BridgeStatus {
    bool solo = false;
    std::int64_t battery = 0;
    std::int64_t uptimeMs = 0;
    friend bool operator==(const BridgeStatus&, const BridgeStatus&) = default;
};

struct BridgeLiveLine {
    std::string line;
    friend bool operator==(const BridgeLiveLine&, const BridgeLiveLine&) = default;
};

struct BridgeHeldLine {
    std::string line;
    friend bool operator==(const BridgeHeldLine&, const BridgeHeldLine&) = default;
};

/// One analyzer line around an OK press; the offset is relative to the held
/// line, zero or negative for the lines before it.
struct BridgeWindowLine {
    std::int64_t offsetMs = 0;
    std::string line;
    friend bool operator==(const BridgeWindowLine&, const BridgeWindowLine&) = default;
};

struct BridgeRecordStart {
    std::string recordId;
    std::int64_t bootCounter = 0;
    std::int64_t uptimeMs = 0;
    /// Milliseconds since the epoch; 0 when the bridge had no time.
    std::int64_t wallClockMs = 0;
    bool live = false;
    friend bool operator==(const BridgeRecordStart&, const BridgeRecordStart&) = default;
};

struct BridgeRecordEnd {
    std::string recordId;
    friend bool operator==(const BridgeRecordEnd&, const BridgeRecordEnd&) = default;
};

/// Any line that is none of the above or is malformed; consumers ignore it.
struct BridgeUnknown {
    friend bool operator==(const BridgeUnknown&, const BridgeUnknown&) = default;
};

using BridgeMessage = std::variant<BridgeHello, BridgeStatus, BridgeLiveLine, BridgeHeldLine, BridgeWindowLine,
                                   BridgeRecordStart, BridgeRecordEnd, BridgeUnknown>;

/// One assembled OK press.
struct BridgeRecord {
    std::string recordId;
    std::int64_t bootCounter = 0;
    std::int64_t uptimeMs = 0;
    std::int64_t wallClockMs = 0;
    bool live = false;
    std::vector<BridgeWindowLine> window;
    /// Empty when no H line came.
    std::string heldLine;
    friend bool operator==(const BridgeRecord&, const BridgeRecord&) = default;
};

/// Never fails: malformed input gives BridgeUnknown.
[[nodiscard]] BridgeMessage parseBridgeMessage(std::string_view line);

/// Joins the lines of one OK press. At most one record is open; live lines
/// and status messages may interleave with it.
class BridgeRecordAssembler {
public:
    /// The bridge may stream for as long as it likes between REC and END; an
    /// open record keeps only its newest lines so a runaway or hostile peer
    /// cannot grow it without bound.
    static constexpr std::size_t kMaxWindowLines = 1024;

    [[nodiscard]] std::optional<BridgeRecord> add(const BridgeMessage& message);
    [[nodiscard]] bool hasOpenRecord() const { return m_open.has_value(); }

private:
    struct OpenRecord {
        BridgeRecordStart start;
        std::vector<BridgeWindowLine> window;
        std::string heldLine;
    };
    std::optional<OpenRecord> m_open;
};

/// What the application shows on the bridge about the live reading.
enum class BridgeLiveState { settling, stable, sensorError, air };

[[nodiscard]] std::string_view bridgeLiveStateToken(BridgeLiveState state);

/// The kind of feedback a processed OK press gets; the names go to the
/// bridge.
enum class FeedbackCode { printed, saved, check, skipped, error };

[[nodiscard]] std::string_view feedbackCodeName(FeedbackCode code);

inline constexpr std::string_view kBridgeLiveOn = "LIVE ON";
inline constexpr std::string_view kBridgeLiveOff = "LIVE OFF";

/// "TIME " + local time in whole milliseconds since the epoch (floored).
[[nodiscard]] std::string formatTime(std::int64_t localMicrosSinceEpoch);
[[nodiscard]] std::string formatConfig(bool recordOn, bool vbusOn);
[[nodiscard]] std::string formatState(BridgeLiveState state, const std::optional<std::string>& mixText);
[[nodiscard]] std::string formatAck(std::string_view recordId);
/// The text's line breaks become spaces; then it is cut to its first 24
/// characters (code points, so a multi-byte character is never split).
[[nodiscard]] std::string formatFeedback(std::string_view recordId, FeedbackCode code, std::string_view text);

/// The id an OK record is saved under: the same record from the same source
/// always gets the same id, so a record delivered twice is saved once.
[[nodiscard]] std::string bridgeRowId(std::string_view source, std::string_view recordId);

/// "Bridge firmware speaks protocol N. Update the app or the bridge."
[[nodiscard]] std::string bridgeProtocolMismatchText(std::int64_t version);

} // namespace kb::analyzer
