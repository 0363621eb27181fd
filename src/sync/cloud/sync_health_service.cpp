#include "sync/cloud/sync_health_service.h"

#include "sync/cloud/backend_client.h"
#include "sync/cloud/sync_health_client.h"
#include "util/error_text.h"

#include <QPointer>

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
    m_disposed = true;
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
