// The replication client's connector to the backend: it hands out the
// signed-in user's token as the replication credentials, and uploads the
// queued local changes one REST request each, in queue order. A child row
// refused because its parent is missing at the backend gets the parent sent
// first; a change refused for good is set aside in the quarantine; anything
// else leaves the whole batch queued for the next upload.
#pragma once

#include "data/db/sync/powersync_database.h"
#include "sync/cloud/backend_error.h"
#include "util/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kb::cloud {

class CrudQuarantine;
class SessionSource;
class SupabaseRestUploader;

struct BrinemoorBackendConnectorOptions {
    /// Epoch milliseconds now; the system clock when empty.
    std::function<std::int64_t()> nowMs;
};

class BrinemoorBackendConnector : public db::PowerSyncBackendConnector {
public:
    /// Changes per upload.
    static constexpr int kBatchLimit = 100;
    /// A session that expires sooner than this is refreshed first.
    static constexpr std::int64_t kRefreshMarginSeconds = 300;

    /// One row of the sync database by table and id, as a map from column
    /// name to value, or none when there is no such row.
    using ParentLoader = std::function<std::optional<util::Json>(const std::string& table, const std::string& id)>;

    BrinemoorBackendConnector(SessionSource& sessions, SupabaseRestUploader& uploader, CrudQuarantine& quarantine,
                              std::string endpoint, BrinemoorBackendConnectorOptions options = {});

    /// The endpoint with the current session's token, user and expiry. A
    /// session that expires within five minutes is refreshed first; none when
    /// signed out, or when the session has expired and the refresh failed.
    QCoro::Task<std::optional<db::PowerSyncCredentials>> fetchCredentials() override;

    /// Replays the next batch (at most 100 changes) and completes it. On a
    /// failure the batch stays queued; the failure is logged and answered.
    QCoro::Task<std::optional<std::string>> uploadData(db::PowerSyncDatabase& database) override;

    /// Applies the changes one after the other: each is sent, repaired and
    /// sent again, dropped (its parent is missing locally too) or
    /// quarantined. Throws CrudUploadException at the first change that can
    /// be none of these (the later ones stay unsent), or the quarantine's own
    /// error when a refused change could not be set aside.
    QCoro::Task<void> replayCrud(std::vector<db::CrudEntry> changes, ParentLoader loadParent);

    /// A refusal that no retry can mend: constraint and value errors, and
    /// the HTTP statuses 400, 409, 413 and 422.
    [[nodiscard]] static bool isPermanent(const QString& code);

private:
    struct HealOutcome {
        bool missingLocally = false;
        bool uploadedAny = false;
    };

    QCoro::Task<BackendResult<void>> applyOp(const db::CrudEntry& change);
    QCoro::Task<HealOutcome> healMissingParents(const db::CrudEntry& change, const ParentLoader& loadParent);
    [[nodiscard]] bool isOwnIdHeldByAnother(const db::CrudEntry& change, const BackendError& error) const;
    [[nodiscard]] std::int64_t nowMs() const;

    SessionSource& m_sessions;
    SupabaseRestUploader& m_uploader;
    CrudQuarantine& m_quarantine;
    std::string m_endpoint;
    BrinemoorBackendConnectorOptions m_options;
};

} // namespace kb::cloud
