// Turning one OK press of the analyzer (held over USB, or assembled by the
// bridge) into a gas analysis to save, or a reason to skip it, with the
// short feedback the analyzer page shows and the bridge displays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analyzer/protocol/analyzer_reading.h"
#include "analyzer/protocol/bridge_protocol.h"
#include "analyzer/protocol/reading_stability.h"
#include "data/models/desired_mix.h"
#include "data/models/gas_analysis.h"
#include "data/models/gas_analysis_enums.h"
#include "data/models/model_time.h"

namespace kb::analyzer {

/// What the analyzer page prepared for the next press.
struct LogOnOkSetup {
    std::optional<std::string> analysedBy;
    /// None means automatic.
    std::optional<model::DesiredMix> wantedMix;
    /// None means automatic.
    std::optional<model::GasRole> gasRole;
    bool automaticMix = false;
    /// The recent blend target offered to this press (offered only once).
    std::optional<model::DesiredMix> blendTarget;
    std::optional<std::string> analysedFor;
    bool printOnOk = false;
    /// A label printer is set up and usable.
    bool printReady = false;
    std::optional<std::string> cylinderId;
    std::optional<double> fillPressureBar;
    std::optional<std::string> notes;
    std::vector<double> modPpo2s;
};

/// The setup record handed to the processor; the default is what the loggers
/// use when the page gives none.
struct OkSetupRecord {
    int copies = 1;
    LogOnOkSetup setup;
};

struct OkLogResult {
    FeedbackCode code = FeedbackCode::error;
    std::string text;
    std::optional<std::string> analysisId;
    /// Saved and needing no sign-off.
    bool complete = false;
    OkSetupRecord setupRecord;
    /// The record had been saved before.
    bool duplicate = false;
    /// The press was tied to the live connection and the saved analysis took
    /// the setup (cylinder, fill pressure, notes). Otherwise the setup record
    /// only says what was offered: nothing of it was taken.
    bool setupUsed = false;

    /// For logs: OkLogResult(FeedbackCode.saved, "EAN32", id: …, complete: false).
    [[nodiscard]] std::string toString() const;
};

/// The clock of the OK source as it stands when the record is processed.
struct BridgeClock {
    std::int64_t bootCounter = 0;
    std::int64_t uptimeMs = 0;
};

struct SaveRecord {
    FeedbackCode code = FeedbackCode::saved;
    std::string text;
    std::string analysisId;
    model::NewGasAnalysis analysis;
    bool print = false;
    /// The analysis took the page's setup.
    bool setupUsed = false;
};

struct SkipRecord {
    FeedbackCode code = FeedbackCode::skipped;
    std::string text;
};

using RecordOutcome = std::variant<SaveRecord, SkipRecord>;

/// A press older than this, from another boot or not tied to the live
/// connection is saved without the page's setup, to be signed off later.
inline constexpr std::int64_t kSetupMaxAgeMs = 30'000;

/// `now` is the time of processing; `live` says the OK source is the
/// connected transport; `source` is "usb" or the bridge's id. Local calendar
/// times (the analyzer's own clock, the "delivered" note) use the process's
/// time zone.
[[nodiscard]] RecordOutcome recordToAnalysis(bool live, std::string_view source, const BridgeClock& clock,
                                             model::EpochMillis now, const BridgeRecord& record,
                                             const LogOnOkSetup& setup, model::CaptureSource captureSource);

struct BridgeLiveView {
    BridgeLiveState state = BridgeLiveState::settling;
    std::optional<std::string> mixText;
    friend bool operator==(const BridgeLiveView&, const BridgeLiveView&) = default;
};

/// What the bridge's display shows about the live reading: none without a
/// reading; sensor error for an unreadable sensor; air without a mix; else
/// stable or settling with the mix name.
[[nodiscard]] std::optional<BridgeLiveView> liveStateFor(const std::optional<AnalyzerReading>& reading,
                                                         ReadingStability stability);

} // namespace kb::analyzer
