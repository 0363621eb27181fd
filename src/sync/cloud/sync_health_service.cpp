#include "sync/cloud/sync_health_service.h"

#include "sync/cloud/backend_client.h"
#include "sync/cloud/sync_health_client.h"
#include "sync/cloud/sync_status_source.h"
#include "util/error_text.h"

#include <QPointer>

#include <algorithm>

namespace kb::cloud {

SyncHealthService::SyncHealthService(std::shared_ptr<SyncHealthClient> client, std::chrono::milliseconds interval,
                                     std::shared_ptr<platform::FlowClock> clock, QObject* parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_interval(interval)
    , m_clock(clock ? std::move(clock) : platform::FlowClock::system())
{
}

SyncHealthService::~SyncHealthService() = default;

void SyncHealthService::start()
{
    if (m_timer || m_disposed)
        return;
    arm();
    (void)pollOnce();
}

void SyncHealthService::stop() { m_timer.reset(); }

void SyncHealthService::dispose()
{
    stop();
    m_stallTimer.reset();
    m_disposed = true;
}

QDateTime SyncHealthService::now() const { return QDateTime::fromMSecsSinceEpoch(m_clock->nowMs(), Qt::UTC); }

void SyncHealthService::followUploads(SyncStatusSource& source)
{
    connect(&source, &SyncStatusSource::statusChanged, this,
            [this](const SyncStatusSnapshot& status) { onUploadStatus(status); });
    onUploadStatus(source.currentStatus());
}

void SyncHealthService::onUploadStatus(const SyncStatusSnapshot& status)
{
    if (m_disposed)
        return;
    m_uploadStatus = status;
    reviewStall(false);
}

void SyncHealthService::reviewStall(bool refresh)
{
    m_stallTimer.reset();
    if (m_disposed || !m_uploadStatus)
        return;
    const QDateTime now = this->now();
    std::optional<UploadStall> stall = uploadStallOf(*m_uploadStatus, now);
    if (stall) {
        m_stallTimer = m_clock->startTimer(kStallRefresh, [this] { reviewStall(true); });
    } else if (m_uploadStatus->uploadFailingSince && m_uploadStatus->uploadError) {
        // Failing, not for long yet: looked at again when it would count.
        const qint64 left = kUploadStallAfter.count() - m_uploadStatus->uploadFailingSince->msecsTo(now);
        m_stallTimer =
            m_clock->startTimer(std::chrono::milliseconds(std::max<qint64>(left, 1)), [this] { reviewStall(false); });
    }
    if (stall == m_stall && !(refresh && stall))
        return;
    m_stall = std::move(stall);
    emit changed();
}

void SyncHealthService::arm()
{
    m_timer = m_clock->startTimer(m_interval, [this] { tick(); });
}

void SyncHealthService::tick()
{
    // The one-shot timer has fired: the next one is armed before the poll
    // starts, so a poll that stops the service also ends the periodic run.
    arm();
    (void)pollOnce();
}

QCoro::Task<void> SyncHealthService::pollOnce()
{
    QPointer<SyncHealthService> self(this);
    // The client lives as long as this poll, whatever becomes of the service.
    std::shared_ptr<SyncHealthClient> client = m_client;
    std::optional<SyncHealthSnapshot> rated;
    std::exception_ptr failure;
    try {
        auto fetching = client->fetch();
        std::vector<SyncHealthSlot> allSlots = co_await std::move(fetching);
        rated = SyncHealthSnapshot::fromSlots(std::move(allSlots));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_disposed)
        co_return;
    if (failure) {
        util::logFailure("SyncHealthService poll", failure);
        m_snapshot = SyncHealthSnapshot::failedAfter(m_snapshot);
    } else {
        m_snapshot = std::move(rated);
    }
    emit changed();
}

QMetaObject::Connection followBackendSession(SyncHealthService& service, BackendClient& backend)
{
    if (backend.currentSession())
        service.start();
    // The client outlives the service in the application; the guard covers
    // a client that goes first.
    QPointer<BackendClient> client(&backend);
    return QObject::connect(&backend, &BackendClient::authStateChanged, &service, [&service, client] {
        if (client && client->currentSession())
            service.start();
        else
            service.stop();
    });
}

} // namespace kb::cloud
