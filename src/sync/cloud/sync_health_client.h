// Where the sync health service reads the replication slots from: the
// backend's "sync_health_check" procedure, or a stand-in in tests.
#pragma once

#include "sync/cloud/sync_health_slot.h"

#include <QCoro/QCoroTask>

#include <vector>

namespace kb::cloud {

class BackendClient;

class SyncHealthClient {
public:
    virtual ~SyncHealthClient() = default;
    /// The slots of one report, in its order. Throws on any failure (a
    /// BackendError from the call, std::invalid_argument for a malformed
    /// report); the service that awaits it catches.
    virtual QCoro::Task<std::vector<SyncHealthSlot>> fetch() = 0;
};

class SupabaseSyncHealthClient : public SyncHealthClient {
public:
    /// `backend` must outlive every fetch.
    explicit SupabaseSyncHealthClient(BackendClient& backend);

    /// Calls "sync_health_check" without arguments; its answer must be a
    /// list of objects, each read with SyncHealthSlot::fromJson.
    QCoro::Task<std::vector<SyncHealthSlot>> fetch() override;

private:
    BackendClient& m_backend;
};

} // namespace kb::cloud
