// One device of an account for the replication tests: its own sync and app
// databases in a temporary folder, a backend client on a lane of the test
// backend, the upload connector and the replication client, wired as
// start-up wires them.
#pragma once

#include "sync/cloud/cloud_test_support.h"

#include "data/db/app_database.h"
#include "data/db/sync/powersync_database.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "sync/cloud/brinemoor_backend_connector.h"
#include "sync/cloud/local_crud_quarantine.h"
#include "sync/cloud/powersync_replication_client.h"
#include "sync/cloud/supabase_auth_session_source.h"
#include "sync/cloud/supabase_client_rest_uploader.h"
#include "util/debug_log.h"

#include <QUuid>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kb::test {

/// Captures the debug lines written while it lives.
class CapturedLines {
public:
    CapturedLines()
    {
        m_previous = util::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLines() { util::setDebugLogSink(m_previous); }
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;

    [[nodiscard]] int count(const std::string& part) const
    {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

    std::vector<std::string> lines;

private:
    util::DebugLogSink m_previous;
};

struct SyncDevice {
    /// REST calls (sign-in, uploads) go to `restLane`, the replication
    /// stream to `streamLane` (the same lane unless a test splits them).
    SyncDevice(const TestBackendLane& restLane, const TestBackendLane& streamLane,
               cloud::ReplicationClientOptions options = fastRetries())
        : sync(dir.file("powersync.db"))
        , app(dir.file("brinemoor.sqlite"))
        , rig(restLane.config())
        , sessions(rig.client)
        , uploader(rig.client)
        , quarantine(app)
        , connector(std::make_shared<cloud::BrinemoorBackendConnector>(
              sessions, uploader, quarantine, streamLane.config().backendUrl.toStdString()))
        , client(std::make_shared<cloud::PowerSyncReplicationClient>(sync, rig.http, std::move(options)))
    {
        sync.setReplicationLink(client);
    }
    explicit SyncDevice(const TestBackendLane& lane, cloud::ReplicationClientOptions options = fastRetries())
        : SyncDevice(lane, lane, std::move(options))
    {
    }
    ~SyncDevice()
    {
        // An upload in flight ends before the device goes: its request would
        // be left waiting, unfreed, on a client that is gone.
        (void)spinUntil([&] { return !sync.currentStatus().uploading; }, 5000);
        sync.disconnect();
        sync.setReplicationLink(nullptr);
    }

    static cloud::ReplicationClientOptions fastRetries()
    {
        cloud::ReplicationClientOptions options;
        options.firstRetry = std::chrono::milliseconds(50);
        options.maxRetry = std::chrono::milliseconds(400);
        options.random = [] { return 0.0; };
        return options;
    }

    std::string signUp(QString* email = nullptr)
    {
        user = rig.signUpFresh(email).user.id.toStdString();
        return user;
    }
    std::string signIn(const QString& email)
    {
        const auto result = QCoro::waitFor(rig.client.signInWithPassword(email, kPassword));
        if (!result || !result.value().session)
            ADD_FAILURE() << "sign-in failed";
        else
            user = result.value().session->user.id.toStdString();
        return user;
    }
    std::optional<std::string> connect() { return runTask(sync.connect(connector)); }

    bool waitConnectedAndSynced(int limitMs = 10000)
    {
        return spinUntil(
            [&] {
                const db::PowerSyncStatus status = sync.currentStatus();
                return status.connected && status.lastSyncedAtMs.has_value() && !status.downloading;
            },
            limitMs);
    }

    std::optional<db::SqlRow> row(const std::string& table, const std::string& id)
    {
        return sync.getOptional("SELECT * FROM " + table + " WHERE id = ?", {id});
    }
    std::int64_t count(const std::string& table)
    {
        return sync.get("SELECT COUNT(*) AS n FROM " + table).integer("n");
    }
    std::int64_t queued() { return count("ps_crud"); }

    TempDir dir;
    db::PowerSyncDatabase sync;
    db::AppDatabase app;
    ClientRig rig;
    cloud::SupabaseAuthSessionSource sessions;
    cloud::SupabaseClientRestUploader uploader;
    cloud::LocalCrudQuarantine quarantine;
    std::shared_ptr<cloud::BrinemoorBackendConnector> connector;
    std::shared_ptr<cloud::PowerSyncReplicationClient> client;
    std::string user;
};

} // namespace kb::test
