// One press of "Sync now" or "Push to Subsurface Cloud": make sure the
// diver's Subsurface Cloud repository is cloned, bring the clone in line with
// the remote (fast-forward; our own never-pushed commits are dropped and
// written again), plan the files from the local dives, write them, commit and
// push, and record which dives went up. A push the remote refuses because it
// moved is tried again after a fresh pull, three attempts in all.
//
// Two syncs of the same clone folder never run at once: a second call while
// one runs joins it and gets the same result or failure. Reading the clone
// and planning run on worker threads; the local dives are read on the UI
// thread in short slices, so the window never stalls on a large log.
#pragma once

#include "sync/subsurface_git/repo/subsurface_repo_factory.h"
#include "sync/subsurface_git/repository_history.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "sync/subsurface_git/subsurface_sync.h"
#include "sync/subsurface_git/subsurface_sync_data_source.h"
#include "sync/subsurface_git/sync_planner.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kb::subsurface {

class SubsurfaceSyncOrchestrator : public SubsurfaceSync,
                                   public std::enable_shared_from_this<SubsurfaceSyncOrchestrator> {
public:
    /// Now, in whole epoch seconds.
    using Clock = std::function<std::int64_t()>;

    static constexpr int kMaxPushAttempts = 3;

    /// `baseDirectory` is the data folder's Subsurface clone folder; each
    /// account's clone is the folder named by its e-mail inside it. `config`
    /// gives the git host and the committer address (the account's e-mail
    /// when it has none); `factory` (by default the application's over
    /// `config`) builds each sync's repository.
    SubsurfaceSyncOrchestrator(std::shared_ptr<SubsurfaceCredentialsSource> credentials,
                               std::shared_ptr<SubsurfaceSyncDataSource> dataSource, QString baseDirectory,
                               SubsurfaceCloudConfig config = SubsurfaceCloudConfig::fromBuild(),
                               SubsurfaceRepoFactory factory = {}, Clock clock = {});

    /// Fails with NoCredentialsException (nothing on disk touched), the other
    /// SubsurfaceSyncException kinds, or whatever else went wrong unchanged.
    QCoro::Task<SubsurfaceSyncResult> syncNow() override;

    /// The address the sync commits under: the configured one, else the
    /// account's e-mail.
    [[nodiscard]] static QString committerEmailFor(const SubsurfaceCloudConfig& config, const QString& accountEmail);
    /// "Keelbright sync — " and n, " dive" and "s" unless n is 1.
    [[nodiscard]] static QString commitMessage(std::int64_t n);
    /// The gas mixes of a dive row's JSON text; empty for "" or anything
    /// that is not a list of {"o2": int, "he": int, "dil": bool}.
    [[nodiscard]] static std::vector<model::DiveGasMixPtr> decodeGasMixes(std::string_view text);
    /// The tanks of a dive row's JSON text; empty for none, "" or anything
    /// that does not read as a list of tanks.
    [[nodiscard]] static std::vector<model::DiveTank> decodeTanks(const std::optional<std::string>& text);
    /// The full bundle of one local dive for the planner (samples and all),
    /// or none when the dive has no samples (it is left out of the sync).
    [[nodiscard]] static std::optional<SelkarDiveBundle> bundleFor(SubsurfaceSyncDataSource& source, db::Dive dive,
                                                                   const std::vector<db::DiveComputer>& computers);

    /// How many of `deleted` (dives deleted here) the repository still holds:
    /// a dive folder there starts in the dive's second.
    [[nodiscard]] static std::int64_t deletedDivesKept(std::span<const db::Dive> deleted,
                                                       const RemoteSnapshotData& snapshot);

    /// The plan of every local dive that has samples against the snapshot:
    /// the local dives are read on the UI thread in slices that let the
    /// window turn in between, the plan is made on a worker. Samples, gases,
    /// tanks and cylinders are read only for the dives the plan builds from
    /// them (new ones, and those written again for a setpoint change), so a
    /// sync with nothing to write reads no samples. The live dives without
    /// samples go to the plan as dives left out, to follow a site edit; with
    /// a `repository` (its identity, repositoryIdentity()), the site facts
    /// the log last knew there go with them; with the `cloneDir` the
    /// snapshot was read from, the earlier files of the sites it knows
    /// nothing of that differ here. `withoutSamples`, when given, gets the
    /// dive-computer dive numbers of the live dives left out for want of
    /// samples.
    /// `records` are what this device recorded of the dives (see
    /// DiveFactsRecord); with the `cloneDir`, what the plan cannot judge by
    /// them is judged by the repository's history, read in one walk within
    /// the history budget. A walk that runs out of it leaves the plan as
    /// the records alone make it, and `historyNotRead`, when given, gets the
    /// sentence that says so. A walk the diver cancels fails the sync with
    /// NoAnswerSyncException; one stopped by stopLongWork() fails it too.
    QCoro::Task<SyncPlan> planLocalDives(std::shared_ptr<const RemoteSnapshotData> snapshot, QString repository = {},
                                         std::vector<LeftOutDive>* withoutSamples = nullptr, QString cloneDir = {},
                                         std::shared_ptr<const DiveFactsRecords> records = {},
                                         std::optional<QString>* historyNotRead = nullptr);

    /// The watch each sync's network steps report to and can be cancelled
    /// through; without one they still end after the default time without
    /// an answer.
    void setNetworkWatch(GitNetworkWatch* watch) { m_networkWatch = watch; }

    /// The longest a sync reads the repository's history for (by default
    /// kHistoryBudget): past it, the sync decides without the history.
    void setHistoryBudget(std::chrono::milliseconds budget) { m_historyBudget = budget; }
    static constexpr std::chrono::milliseconds kHistoryBudget{std::chrono::seconds(30)};

    /// Ends the walk of the history a sync runs now, and any later one, at
    /// its next step: the owner tears the sync down (the application
    /// closes) and waits for no worker. Also done on destruction.
    void stopLongWork() { m_stopLongWork->store(true); }
    ~SubsurfaceSyncOrchestrator() override { stopLongWork(); }

private:
    /// The history's past of `dives` and `sites`, read on a git worker inside
    /// the network watch (Cancel ends it) within the history budget.
    QCoro::Task<RepositoryPast> readPast(QString cloneDir, std::set<std::int64_t> dives, std::set<std::string> sites);
    QCoro::Task<SubsurfaceSyncResult> syncClone(QString email, QString folder);
    /// syncClone's work once the clone's leftover locks are gone.
    QCoro::Task<SubsurfaceSyncResult> syncUnlockedClone(SubsurfaceRepo& repo, QString email, QString folder);
    QCoro::Task<SubsurfaceSyncResult> planAndPush(SubsurfaceRepo& repo, QString folder);
    /// Every local dive's bundle, as planLocalDives reads it: those the sync
    /// plans, then those it leaves out; the dive numbers of the dives left
    /// out for want of samples go into `withoutSamples`.
    QCoro::Task<std::pair<std::vector<SelkarDiveBundle>, std::vector<SelkarDiveBundle>>>
    bundles(std::shared_ptr<const RemoteSnapshotData> snapshot, std::vector<LeftOutDive>* withoutSamples);

    std::shared_ptr<SubsurfaceCredentialsSource> m_credentials;
    std::shared_ptr<SubsurfaceSyncDataSource> m_dataSource;
    QString m_baseDirectory;
    SubsurfaceCloudConfig m_config;
    SyncPlanner m_planner;
    SubsurfaceRepoFactory m_factory;
    Clock m_clock;
    QPointer<GitNetworkWatch> m_networkWatch;
    std::chrono::milliseconds m_historyBudget = kHistoryBudget;
    std::shared_ptr<std::atomic<bool>> m_stopLongWork = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kb::subsurface
