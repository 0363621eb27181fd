// The bridge's OK path: assembles the bridge's records, saves each through
// the shared processor, acknowledges it once it is safely stored (so the
// bridge forgets it), sends the short feedback the bridge displays, and
// publishes the outcome. Records are handled one at a time in END order.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analyzer/bridge/bridge_state_reporter.h"
#include "analyzer/bridge/ok_logger.h"
#include "analyzer/bridge/ok_record_processor.h"

namespace kb::analyzer {

class BridgeOkHandler : public OkLogger {
    Q_OBJECT
public:
    struct Clocks {
        /// Time elapsed since the handler was created.
        std::function<std::chrono::microseconds()> monotonic;
        /// The current time.
        std::function<model::EpochMillis()> wall;
    };

    /// `processor` must outlive the handler; `live` tells whether this
    /// bridge is the connected transport; empty clocks use the system's.
    BridgeOkHandler(const OkRecordProcessor& processor, BridgeSendFunction send, std::function<bool()> live,
                    OkErrorReporter report, Clocks clocks = {}, QObject* parent = nullptr);

    /// Every message of the bridge, after its last HELLO when there is one.
    void onMessage(const BridgeMessage& message);
    QCoro::Task<void> dispose() override;

    [[nodiscard]] const std::optional<std::string>& bridgeId() const { return m_bridgeId; }
    [[nodiscard]] bool hasClockAnchor() const { return m_anchor.has_value(); }

Q_SIGNALS:
    void drained();

private:
    struct Anchor {
        std::chrono::microseconds elapsed;
        std::int64_t bootCounter;
        std::int64_t uptimeMs;
    };
    struct Queued {
        BridgeRecord record;
        std::string bridgeId;
    };

    QCoro::Task<void> drain();
    QCoro::Task<void> handle(BridgeRecord record, std::string bridgeId);
    QCoro::Task<void> sendReporting(std::string line);
    [[nodiscard]] BridgeClock clockNow() const;
    void report(std::exception_ptr error) const;

    const OkRecordProcessor& m_processor;
    BridgeSendFunction m_send;
    std::function<bool()> m_live;
    OkErrorReporter m_report;
    Clocks m_clocks;
    BridgeRecordAssembler m_assembler;
    std::optional<std::string> m_bridgeId;
    std::optional<Anchor> m_anchor;
    std::deque<Queued> m_queue;
    bool m_draining = false;
    bool m_disposed = false;
    bool m_closed = false;
};

} // namespace kb::analyzer
