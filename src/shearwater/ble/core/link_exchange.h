// The I/O-free side of one request/reply conversation with the dive
// computer. A driver (the Qt link, or a test loop with a fake clock) writes
// the fragments it is given, tells when they are written, waits for the
// reply's fragments and hands them back, until the operation finishes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shearwater/ble/core/link_framing.h"

namespace kb::shearwater {

/// What the driver does next: discard stale received fragments when asked,
/// write these fragments one after another, then wait for one reply.
struct LinkRequest {
    bool drainFirst = false;
    std::vector<Bytes> fragments;
};

/// Every reply must arrive within this many milliseconds of its request
/// being written, block replies included.
inline constexpr std::int64_t kReplyTimeoutMs = 5000;

/// Receives the protocol's BLE debug log lines and its console diagnostics.
using LogSink = std::function<void(const std::string& line)>;

class LinkExchange {
public:
    virtual ~LinkExchange() = default;

    /// The driver has discarded the stale fragments (when the request asked
    /// for it) and is about to write the current request: lines that belong
    /// after the drain's own log line are logged now.
    virtual void requestStarting() = 0;
    /// The fragments of the current request are written.
    virtual void requestWritten(std::int64_t nowMs) = 0;
    /// The fragments of one reply arrived. Returns the next request, or none
    /// when the operation finished (its result is then ready). Throws
    /// ProtocolException on a failed operation, which is then abandoned.
    [[nodiscard]] virtual std::optional<LinkRequest> onReply(const std::vector<Bytes>& fragments,
                                                             std::int64_t nowMs) = 0;
    /// The driver's wait for the reply ran out: abandons the operation and
    /// throws the time-out ProtocolException.
    [[noreturn]] virtual void onReplyTimeout() = 0;
    /// Throws as onReplyTimeout when kReplyTimeoutMs have passed since the
    /// request was written and no reply came; otherwise nothing.
    virtual void checkTimeout(std::int64_t nowMs) = 0;
    /// The link failed under the operation: forget it without a result.
    virtual void abandon() = 0;
};

} // namespace kb::shearwater
