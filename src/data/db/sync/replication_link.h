// The network half of the replication client, as the sync database sees it:
// the database hands it the backend connector on connect and stops it on
// disconnect. It lives with the cloud code, so this layer never links the
// network; start-up installs it.
#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>

namespace kb::db {

class PowerSyncBackendConnector;

class ReplicationLink {
public:
    virtual ~ReplicationLink() = default;

    /// Fetches credentials and, with some, starts uploading the queue and
    /// streaming the account's changes. Answers the failure's text when no
    /// connection could be started (no credentials). A connect that a later
    /// connect or disconnect overtook answers no failure and starts nothing.
    virtual QCoro::Task<std::optional<std::string>> connect(std::shared_ptr<PowerSyncBackendConnector> connector) = 0;

    /// Stops at once: no stream, no upload, no retry stays scheduled. An
    /// upload already sent finishes on its own without touching the state.
    virtual void disconnect() = 0;
};

} // namespace kb::db
