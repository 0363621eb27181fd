// A dive computer simulated at the protocol level: it takes the fragments the
// application writes and answers with the fragments of the real reply bytes
// (identity reads, manifest pages of 48 records, compressed and XOR-encoded
// dive logs block by block, end of data), with faults to inject. Tests and
// benchmarks talk to it through the same LinkExchange conversation as the
// real link.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shearwater/ble/core/link_exchange.h"
#include "shearwater/ble/core/manifest.h"

namespace kb::shearwater {

enum class SimulatedFault {
    none,
    silence, ///< no reply to the chosen block request
    wrongBlockNumber, ///< the chosen block comes back with the next number
    wrongReplyCode, ///< the chosen block comes back as 0x75 instead of 0x76
    nak, ///< the chosen block is refused with `nakCode`
    shortIdentity, ///< 0x8050 answers one byte and 0x8021 three
    endlessManifest, ///< every manifest page holds 48 dive records
    endlessDive, ///< the chosen dive's stream is zero runs without an end marker
};

struct SimulatedFaultPlan {
    SimulatedFault kind = SimulatedFault::none;
    int download = 1; ///< which compressed download (1-based); 0 for every one
    int block = 1; ///< which block request of that download (1-based)
    std::uint8_t nakCode = 0x31;
};

class SimulatedDiveComputer {
public:
    struct Config {
        std::string serial = "B89641E4";
        std::string firmware = "V103 DiveCAN";
        std::uint16_t hardwareId = 0xB407;
        std::uint32_t logBase = 0x80000000u; ///< as reported by 0x8021
        std::size_t blockSize = 240; ///< compressed bytes per block reply, at most 250
    };

    SimulatedDiveComputer();
    explicit SimulatedDiveComputer(Config config);

    /// Stores a dive (its decompressed log) as the newest one: it is listed
    /// first in the manifest, and its compressed log is laid after the
    /// previous dive's. Returns its manifest entry.
    ManifestEntry addDive(std::uint16_t diveNumber, std::uint32_t timestamp, const Bytes& log);
    /// Lists a deleted-dive record as the newest record.
    void addDeletedRecord(std::uint16_t diveNumber);
    void setFault(SimulatedFaultPlan fault) { m_fault = fault; }

    /// One fragment written by the application. Returns the notification
    /// fragments of the reply once the request's fragments are complete;
    /// nothing while incomplete or when a fault keeps the device silent.
    [[nodiscard]] std::vector<Bytes> receive(std::span<const std::uint8_t> fragment);

    /// Every request payload received, in order.
    [[nodiscard]] const std::vector<Bytes>& requests() const { return m_requests; }
    /// The manifest records, newest first.
    [[nodiscard]] const std::vector<ManifestEntry>& manifest() const { return m_manifest; }
    /// The decompressed log stored at this log-relative start address.
    [[nodiscard]] const Bytes* diveLog(std::uint32_t startAddress) const;
    [[nodiscard]] const Config& config() const { return m_config; }

    /// XOR-encodes then LRE-compresses a log the way the device stores it.
    [[nodiscard]] static Bytes compress(std::span<const std::uint8_t> log);
    /// LRE-encodes without the XOR step (literals, zero runs, end marker).
    [[nodiscard]] static Bytes lreEncode(std::span<const std::uint8_t> data);

private:
    struct Stored {
        Bytes log;
        Bytes compressed;
    };
    struct Session {
        bool active = false;
        bool manifest = false;
        bool endless = false;
        Bytes data;
        std::size_t offset = 0;
        int blocks = 0;
        int download = 0; ///< 1-based number among compressed downloads; 0 for plain
    };

    std::optional<Bytes> answer(const Bytes& payload);
    std::optional<Bytes> answerBlock(std::uint8_t number);
    Bytes manifestPage(int page) const;
    bool faultHere(SimulatedFault kind) const;

    Config m_config;
    std::vector<ManifestEntry> m_manifest;
    std::map<std::uint32_t, Stored> m_dives; ///< keyed by log-relative start address
    std::uint32_t m_nextStart = 0x1000;
    std::vector<Bytes> m_pending; ///< fragments of an incomplete request
    std::vector<Bytes> m_requests;
    SimulatedFaultPlan m_fault;
    Session m_session;
    int m_compressedDownloads = 0;
    int m_manifestPage = 0;
    bool m_manifestCursorLive = false;
};

/// Runs one operation of `core` to its end against `sim`, as a link with no
/// latency would: writes, reply, next request. `clockMs` is a fake clock
/// advanced by `msPerReply` for every reply; when the simulator stays silent
/// it jumps by the reply time-out and the core throws its time-out error.
void runAgainst(LinkExchange& core, LinkRequest first, SimulatedDiveComputer& sim, std::int64_t& clockMs,
                std::int64_t msPerReply = 0);

} // namespace kb::shearwater
