/*
 * Runs a dive computer session by joining three layers kept in one Link: the BLE io, the protocol
 * that drives requests over it, and the session core that decides what to request. connect()
 * builds them, and the reads run one session operation each and then take its result. A download
 * needs the log base kept by readDeviceInfo(); it runs as a detached coroutine that moves the
 * session's events into a queue. Coroutines hold their own reference to the Link, because
 * disconnect() drops the transport's.
 */
#include "shearwater/ble/shearwater_ble_transport.h"

#include <QDebug>
#include <QTimer>

#include <stdexcept>

#include "shearwater/ble/central_ble_io.h"
#include "shearwater/ble/core/protocol_exception.h"
#include "shearwater/ble/core/shearwater_session_core.h"
#include "shearwater/ble/shearwater_protocol.h"

namespace kb::shearwater {

// Shared with a running download, so that the stream can finish even when
// the transport lets go of its link.
struct ShearwaterBleTransport::Link {
    // Members are destroyed in reverse order, so keep this one first: the protocol refers to
    // `*io`, and the session is built on the protocol's core.
    std::shared_ptr<BleIo> io;
    std::unique_ptr<ShearwaterProtocol> protocol;
    std::unique_ptr<ShearwaterSessionCore> session;
};

ShearwaterBleTransport::ShearwaterBleTransport()
    : ShearwaterBleTransport(Options{})
{
}

ShearwaterBleTransport::ShearwaterBleTransport(Options options)
    : m_options(std::move(options))
{
    if (!m_options.ioFactory)
        m_options.ioFactory = [](const QBluetoothDeviceInfo& device) { return std::make_shared<CentralBleIo>(device); };
}

ShearwaterBleTransport::~ShearwaterBleTransport() = default;

QCoro::Task<void> ShearwaterBleTransport::connect(QBluetoothDeviceInfo device)
{
    auto link = std::make_shared<Link>();
    link->io = m_options.ioFactory(device);
    m_link = link;
    co_await link->io->connect();
    // Made only after the link is up. Until then, and after a failed connect, the null protocol
    // makes requireProtocol() throw.
    link->protocol = std::make_unique<ShearwaterProtocol>(*link->io, m_options.replyLimit);
    link->session = std::make_unique<ShearwaterSessionCore>(link->protocol->core(), bleDebugLogSink(), consoleSink());
}

ShearwaterBleTransport::Link& ShearwaterBleTransport::requireProtocol()
{
    if (!m_link || !m_link->protocol)
        throw std::logic_error("ShearwaterBleTransport: not connected");
    return *m_link;
}

QCoro::Task<DeviceInfo> ShearwaterBleTransport::readDeviceInfo()
{
    // Keeps the Link alive across the co_await, since `l` is a plain reference and m_link may be
    // reset in the meantime.
    auto link = m_link;
    Link& l = requireProtocol();
    co_await l.protocol->run(*l.session, l.session->startReadDeviceInfo(l.protocol->nowMs()));
    m_deviceInfo = l.session->takeDeviceInfo();
    // A copy: the coroutine's return moves from what it is handed, which
    // would leave the kept device info without its serial and firmware.
    co_return DeviceInfo(*m_deviceInfo);
}

QCoro::Task<std::vector<ManifestEntry>> ShearwaterBleTransport::readManifest(std::optional<Fingerprint> fingerprint)
{
    auto link = m_link;
    Link& l = requireProtocol();
    co_await l.protocol->run(*l.session, l.session->startReadManifest(fingerprint, l.protocol->nowMs()));
    co_return l.session->takeManifest();
}

std::shared_ptr<DownloadEventQueue> ShearwaterBleTransport::downloadDives(std::vector<ManifestEntry> entries)
{
    auto link = m_link;
    // Copied when the stream is created, so identity read or forgotten later does not affect this
    // download.
    const std::optional<std::uint32_t> logBase =
        m_deviceInfo ? std::optional<std::uint32_t>(m_deviceInfo->logBaseAddress) : std::nullopt;
    const auto interval = m_options.priorityInterval;
    auto queue = std::make_shared<DownloadEventQueue>();
    std::weak_ptr<DownloadEventQueue> weakQueue = queue;
    // The producer holds the queue; the queue starts the producer on listen.
    queue->setOnListen([link, weakQueue, entries = std::move(entries), logBase, interval]() mutable {
        auto q = weakQueue.lock();
        if (!q)
            return;
        // Checked when the consumer first listens, so a missing connect or identity reaches it as
        // the stream's error and not as an exception from downloadDives().
        if (!link || !link->protocol || !logBase) {
            q->addError(
                std::make_exception_ptr(std::logic_error("downloadDives needs connect and readDeviceInfo first")));
            return;
        }
        (void)runDownload(link, q, std::move(entries), *logBase, interval);
    });
    return queue;
}

QCoro::Task<void> ShearwaterBleTransport::runDownload(std::shared_ptr<Link> link,
                                                      std::shared_ptr<DownloadEventQueue> queue,
                                                      std::vector<ManifestEntry> entries, std::uint32_t logBase,
                                                      std::chrono::milliseconds priorityInterval)
{
    ShearwaterSessionCore& session = *link->session;
    // Moves what the session has gathered so far into the queue; on a cancelled queue add() drops
    // the events while the download goes on.
    auto flushEvents = [&session, queue] {
        for (auto& event : session.takeEvents())
            queue->add(std::move(event));
    };
    QTimer priorityTimer;
    std::exception_ptr failure;
    try {
        auto first = session.startDownloadDives(entries, logBase, link->protocol->nowMs());
        // Without a first request nothing is sent; the code below still passes on any events and
        // closes the stream.
        if (first) {
            // Asked for once up front, because the timer first fires after a full interval, 6 s by
            // default.
            co_await link->io->requestHighPriority();
            priorityTimer.setInterval(priorityInterval);
            // A raw pointer is enough here: the `link` parameter outlives the timer, which is a
            // local of the same coroutine.
            BleIo* io = link->io.get();
            QObject::connect(&priorityTimer, &QTimer::timeout, io, [io] { (void)io->requestHighPriority(); });
            priorityTimer.start();
            flushEvents();
            co_await link->protocol->run(session, std::move(*first), flushEvents);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    priorityTimer.stop();
    // Has to come before addError(), which closes the queue: events added after that would be
    // dropped, and dives finished before the failure would be lost.
    flushEvents();
    if (failure)
        queue->addError(failure);
    // Does nothing after addError(), which has already closed the queue; otherwise this marks the
    // normal end.
    queue->close();
}

QCoro::Task<void> ShearwaterBleTransport::disconnect()
{
    auto link = m_link;
    if (link && link->protocol) {
        try {
            const Bytes goodbye(1, 0x00);
            co_await link->protocol->wdbi(goodbye);
        } catch (...) {
            // the dive computer may already be gone; the link is closed anyway
        }
    }
    if (link && link->io)
        co_await link->io->disconnect();
    m_link.reset();
    m_deviceInfo.reset();
}

} // namespace kb::shearwater
