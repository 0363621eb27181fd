/*
 * Sends each usage event as one row through BackendClient and reports the outcome by callback.
 * insert() builds the row at once and starts a coroutine that nobody awaits, so the client must
 * outlive the inserts in flight.
 */
#include "sync/cloud/backend_usage_event_sink.h"

#include "sync/cloud/backend_client.h"

namespace kb::cloud {
namespace {

QJsonObject eventRow(const platform::UsageEvent& event)
{
    return QJsonObject{{QStringLiteral("owner_id"), event.ownerId},
                       {QStringLiteral("event_name"), event.eventName},
                       {QStringLiteral("properties"), event.properties}};
}

// Row and callback are taken by value because the coroutine outlives the caller's arguments.
// Returned errors and exceptions both become the text passed to the callback.
QCoro::Task<void> insertEvent(BackendClient& client, QJsonObject row, platform::UsageEventSink::Done done)
{
    std::optional<QString> error;
    try {
        const BackendResult<void> result = co_await client.insert(QString::fromUtf8("usage_events"), std::move(row));
        if (!result)
            error = result.error().text();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Called outside the try block, so an exception from the callback is not taken for a failed
    // insert and reported a second time.
    if (done)
        done(error);
}

} // namespace

BackendUsageEventSink::BackendUsageEventSink(BackendClient& client)
    : m_client(client)
{
}

void BackendUsageEventSink::insert(const platform::UsageEvent& event, Done done)
{
    insertEvent(m_client, eventRow(event), std::move(done));
}

} // namespace kb::cloud
