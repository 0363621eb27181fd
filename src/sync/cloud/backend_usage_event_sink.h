// Usage events into the backend's usage_events table, one REST insert each.
#pragma once

#include "platform/usage/usage_tracker.h"

namespace kb::cloud {

class BackendClient;

class BackendUsageEventSink : public platform::UsageEventSink {
public:
    explicit BackendUsageEventSink(BackendClient& client);

    /// Starts the insert without waiting; `done` gets the error text, if any.
    void insert(const platform::UsageEvent& event, Done done) override;

private:
    BackendClient& m_client;
};

} // namespace kb::cloud
