#include "sync/subsurface_git/subsurface_sync_orchestrator.h"

#include "sync/subsurface_git/record_keys.h"
#include "sync/subsurface_git/remote_snapshot.h"
#include "sync/subsurface_git/repo/git_failure.h"
#include "sync/subsurface_git/repo/git_network_wait.h"
#include "sync/subsurface_git/repo/git_worker_pool.h"
#include "sync/subsurface_git/repository_history.h"
#include "sync/subsurface_git/worker_call.h"
#include "util/debug_log.h"
#include "util/error_text.h"
#include "util/json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <exception>

namespace kb::subsurface {
namespace {

/// A push the remote refused as not a fast-forward: the sync pulls and tries
/// again. Never leaves the orchestrator.
struct RetryablePushConflict {
    PullConflictException error;
};

/// The syncs running now, by clone folder; a sync of a folder in this table
/// joins the running one. Touched on the UI thread only.
QHash<QString, QFuture<SubsurfaceSyncResult>>& runningSyncs()
{
    static QHash<QString, QFuture<SubsurfaceSyncResult>> running;
    return running;
}

QString lockKey(const QString& folder) { return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); }

std::int64_t systemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Throws again the failure being handled, with `note` (what was done to
/// the clone before it) added to its message; as it is without one.
[[noreturn]] void rethrowSaying(const std::optional<QString>& note)
{
    if (!note)
        throw;
    const auto said = [&note](const SubsurfaceSyncException& e) { return withNote(e.message(), note); };
    try {
        throw;
    } catch (const NoCredentialsException&) {
        throw;
    } catch (const NoAnswerSyncException& e) {
        throw NoAnswerSyncException(said(e));
    } catch (const AuthFailedSyncException& e) {
        throw AuthFailedSyncException(said(e));
    } catch (const UnresolvedConflictException& e) {
        throw UnresolvedConflictException(said(e));
    } catch (const PlatformNotSupportedSyncException& e) {
        throw PlatformNotSupportedSyncException(said(e));
    } catch (const SubsurfaceSyncException& e) {
        throw SubsurfaceSyncException(said(e));
    } catch (const GitException& e) {
        throw SubsurfaceSyncException(said(SubsurfaceSyncException(e.message())));
    } catch (const std::exception& e) {
        throw SubsurfaceSyncException(said(SubsurfaceSyncException(QString::fromUtf8(e.what()))));
    }
}

/// The records a commit's pending facts replaced: a push refused or
/// rejected puts them back before anything is tried again, so that no
/// later plan reads a write that never went up as one that may have.
struct ReplacedRecords {
    DiveFactsRecords dives; ///< a dive without a record before: an empty one
    KnownSiteFacts sitesAgreed; ///< sites that had no pending facts: the agreed ones, settled again
    KnownSiteFacts sitesPending; ///< sites whose pending facts the commit replaced
};

/// The sites' records the written sites replace, as stored before the commit.
void noteReplacedSites(SubsurfaceSyncDataSource& source, const std::string& repository,
                       const std::set<std::string>& writtenSites, ReplacedRecords& replaced)
{
    const KnownSiteFacts known = source.knownSiteFacts(repository);
    const KnownSiteFacts pending = source.pendingSiteFacts(repository);
    for (const std::string& siteId : writtenSites) {
        if (const auto found = pending.find(siteId); found != pending.end())
            replaced.sitesPending.emplace(siteId, found->second);
        else if (const auto agreed = known.find(siteId); agreed != known.end())
            replaced.sitesAgreed.emplace(siteId, agreed->second);
    }
}

void restoreReplaced(SubsurfaceSyncDataSource& source, const std::string& repository, const ReplacedRecords& replaced)
{
    try {
        if (!replaced.dives.empty())
            source.recordDiveFacts(repository, replaced.dives);
        if (!replaced.sitesAgreed.empty() || !replaced.sitesPending.empty())
            source.recordSiteFacts(repository, replaced.sitesAgreed, replaced.sitesPending);
    } catch (const std::exception& error) {
        // The history's order still tells the write never arrived.
        util::debugLog(std::string("Subsurface sync: restoring the records a refused push replaced failed: ") +
                       error.what());
    }
}

} // namespace

SubsurfaceSyncOrchestrator::SubsurfaceSyncOrchestrator(std::shared_ptr<SubsurfaceCredentialsSource> credentials,
                                                       std::shared_ptr<SubsurfaceSyncDataSource> dataSource,
                                                       QString baseDirectory, SubsurfaceCloudConfig config,
                                                       SubsurfaceRepoFactory factory, Clock clock)
    : m_credentials(std::move(credentials))
    , m_dataSource(std::move(dataSource))
    , m_baseDirectory(std::move(baseDirectory))
    , m_config(std::move(config))
    , m_planner(SelkarToSubsurfaceMapper{})
    , m_factory(std::move(factory))
    , m_clock(clock ? std::move(clock) : Clock(systemSeconds))
{
}

QString SubsurfaceSyncOrchestrator::committerEmailFor(const SubsurfaceCloudConfig& config, const QString& accountEmail)
{
    const QString configured = config.committerEmail.trimmed();
    return configured.isEmpty() ? accountEmail : configured;
}

QString SubsurfaceSyncOrchestrator::commitMessage(std::int64_t n)
{
    return QStringLiteral("Keelbright sync — %1 dive%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

std::vector<model::DiveGasMixPtr> SubsurfaceSyncOrchestrator::decodeGasMixes(std::string_view text)
{
    if (text.empty())
        return {};
    try {
        return model::gasMixesFromJsonText(text);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<model::DiveTank> SubsurfaceSyncOrchestrator::decodeTanks(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return {};
    try {
        const util::Json json = util::parseJson(*text);
        if (!json.is_array())
            return {};
        std::vector<model::DiveTank> tanks;
        for (const util::Json& item : json)
            tanks.push_back(model::DiveTank::fromJson(item));
        return tanks;
    } catch (const std::exception&) {
        return {};
    }
}

QCoro::Task<SubsurfaceSyncResult> SubsurfaceSyncOrchestrator::syncNow()
{
    // The shell owns the orchestrator; a sync still running when the window
    // goes keeps it (and its data source) until it ends.
    const std::shared_ptr<SubsurfaceSyncOrchestrator> keepAlive = weak_from_this().lock();

    // Without a server nothing else matters: say that first.
    if (m_config.gitHost.isEmpty())
        throw SubsurfaceSyncException(SubsurfaceCloudConfig::noHostText());
    auto reading = readSavedAccount(*m_credentials);
    const SavedAccountRead account = co_await std::move(reading);
    if (account.keyringProblem)
        throw SubsurfaceSyncException(*account.keyringProblem);
    const std::optional<SubsurfaceCredentials>& credentials = account.credentials;
    if (!credentials || credentials->email.isEmpty() || credentials->password.isEmpty())
        throw NoCredentialsException();
    // The e-mail names a folder and a URL path segment: refuse what would
    // lead either elsewhere before anything is made.
    if (const std::optional<QString> problem = SubsurfaceRepo::emailProblem(credentials->email))
        throw SubsurfaceSyncException(*problem);

    const QString folder = m_baseDirectory + QLatin1Char('/') + credentials->email;
    const QString key = lockKey(folder);
    auto& running = runningSyncs();
    if (const auto it = running.constFind(key); it != running.cend()) {
        QFuture<SubsurfaceSyncResult> joined = *it;
        SubsurfaceSyncResult result = co_await joined;
        co_return result;
    }

    auto promise = std::make_shared<QPromise<SubsurfaceSyncResult>>();
    promise->start();
    running.insert(key, promise->future());
    std::optional<SubsurfaceSyncResult> result;
    std::exception_ptr error;
    try {
        auto sync = syncClone(credentials->email, folder);
        result = co_await std::move(sync);
    } catch (...) {
        error = std::current_exception();
    }
    running.remove(key);
    if (error) {
        promise->setException(error);
        promise->finish();
        std::rethrow_exception(error);
    }
    promise->addResult(*result);
    promise->finish();
    SubsurfaceSyncResult done = *result; // a copy: QCoro moves from what co_return gets
    co_return done;
}

QCoro::Task<SubsurfaceSyncResult> SubsurfaceSyncOrchestrator::syncClone(QString email, QString folder)
{
    if (!QDir().mkpath(folder))
        throw SubsurfaceSyncException(QStringLiteral("cannot create the clone folder %1").arg(folder));
    const QString remoteUrl = SubsurfaceRepo::urlForEmail(email, m_config.gitHost);
    // Without a committer address of its own the sync commits under the
    // account's: a Subsurface Cloud account is an e-mail address.
    const SubsurfaceRepoFactory factory = m_factory
        ? m_factory
        : defaultRepoFactory(SubsurfaceCloudConfig{m_config.gitHost, committerEmailFor(m_config, email)});
    const std::unique_ptr<SubsurfaceRepo> repo = factory(folder, remoteUrl, m_credentials);
    // The instance lock and this folder's entry in the running syncs keep any
    // other git work off the clone: a lock file there now was left by a write
    // cut short (a quit, a crash, a power loss) and would fail every sync,
    // unless it is young enough to belong to a git run by hand there.
    std::optional<QString> locksRemoved;
    try {
        locksRemoved = repo->staleLocksNote(repo->removeStaleLocks());
    } catch (const GitException& e) {
        throw SubsurfaceSyncException(e.message());
    }
    repo->setNetworkWatch(m_networkWatch);
    // A lock removed is said whatever the sync then does: a stop (hand
    // work, no answer) says it as a completed sync does.
    try {
        auto rest = syncUnlockedClone(*repo, email, folder);
        SubsurfaceSyncResult result = co_await std::move(rest);
        result.locksRemoved = joinedNotes(locksRemoved, repo->setAsideNote());
        co_return result;
    } catch (...) {
        rethrowSaying(joinedNotes(locksRemoved, repo->setAsideNote()));
    }
}

QCoro::Task<SubsurfaceSyncResult> SubsurfaceSyncOrchestrator::syncUnlockedClone(SubsurfaceRepo& repo, QString email,
                                                                                QString folder)
{
    const bool hadClone = repo.isAlreadyCloned();
    try {
        auto clone = repo.ensureCloned();
        co_await std::move(clone);
    } catch (const GitNoAnswerException& e) {
        throw NoAnswerSyncException(e.message());
    } catch (const PlatformNotSupportedException& e) {
        throw PlatformNotSupportedSyncException(e.message());
    } catch (const GitAuthException& e) {
        throw AuthFailedSyncException(e.message());
    } catch (const GitException& e) {
        throw SubsurfaceSyncException(cloneFailedText(e.message()));
    }

    // The records go by the clone's remote and branch, known before the
    // pull (and before any commit).
    auto identify = runOnWorker([folder] { return repositoryIdentity(folder); });
    const std::optional<std::string> identity = co_await std::move(identify);
    const QString importClone = m_baseDirectory + QLatin1Char('/') + email + QStringLiteral("-bootstrap");
    const bool importCloned = QFileInfo(importClone + QStringLiteral("/.git")).isDir();

    // Site facts an earlier release kept by the account's e-mail were read
    // from the clone that was here before this sync, or from the one-time
    // import's clone where the sync never made one: they go to the
    // repository of this remote.
    if (identity && (hadClone || importCloned) && m_dataSource->hasAccountSiteFacts(email.toStdString()))
        m_dataSource->adoptAccountSiteFacts(email.toStdString(), *identity);

    // Records an earlier release kept by the repository's first commit move
    // to the remote's key now, while the clone still holds the history they
    // were read from: the pull below follows a history the diver rewrote
    // and forced up, after which no walk finds that commit. A failure
    // leaves them for the next sync.
    if (identity) {
        RecordKeyStore store{[source = m_dataSource] { return source->hasFirstCommitRecords(); },
                             [source = m_dataSource](const std::string& from, const std::string& to) {
                                 return source->moveRecords(from, to);
                             }};
        auto moving = moveFirstCommitRecords({folder, importClone}, *identity, std::move(store));
        (void)co_await std::move(moving);
    }

    // Our own commits that never reached the remote (a sync that failed after
    // its commit) are dropped and their dives written again by the plan, on
    // top of whatever the remote holds now; anyone else's work stops the sync,
    // in words that name it for the diver (a conflict's fixed text would not).
    try {
        auto pull = repo.pull(SubsurfaceRepo::LocalCommits::DropOwn);
        co_await std::move(pull);
    } catch (const HandWorkException& e) {
        throw SubsurfaceSyncException(e.message());
    } catch (const GitNoAnswerException& e) {
        throw NoAnswerSyncException(e.message());
    } catch (const GitAuthException& e) {
        throw AuthFailedSyncException(e.message());
    } catch (const PullConflictException&) {
        throw UnresolvedConflictException(
            QStringLiteral("remote has diverged and cannot fast-forward; manual reconciliation required"));
    } catch (const GitException& e) {
        throw SubsurfaceSyncException(QStringLiteral("pull failed: ") + e.message());
    }

    int rejected = 0;
    std::optional<UnresolvedConflictException> kept;
    while (rejected < kMaxPushAttempts) {
        try {
            auto attempt = planAndPush(repo, folder);
            SubsurfaceSyncResult result = co_await std::move(attempt);
            co_return result;
        } catch (const RetryablePushConflict&) {
            ++rejected;
        }
        kept.emplace(QStringLiteral("push rejected after %1 attempt(s)").arg(rejected));
        // The rejected commit is ours and never reached the remote: the pull
        // drops it, and the next attempt plans on the remote's new state.
        try {
            auto pull = repo.pull(SubsurfaceRepo::LocalCommits::DropOwn);
            co_await std::move(pull);
        } catch (const HandWorkException& e) {
            throw SubsurfaceSyncException(e.message());
        } catch (const GitNoAnswerException& e) {
            throw NoAnswerSyncException(e.message());
        } catch (const PullConflictException&) {
            throw UnresolvedConflictException(
                QStringLiteral("remote diverged and cannot fast-forward after push rejection"));
        } catch (const GitAuthException& e) {
            throw AuthFailedSyncException(e.message());
        } catch (const GitException& e) {
            throw SubsurfaceSyncException(QStringLiteral("pull during retry failed: ") + e.message());
        }
    }
    throw *kept;
}

std::optional<SelkarDiveBundle> SubsurfaceSyncOrchestrator::bundleFor(SubsurfaceSyncDataSource& source, db::Dive dive,
                                                                      const std::vector<db::DiveComputer>& computers)
{
    std::optional<model::SampleSet> samples = source.getSamples(dive.id);
    if (!samples)
        return std::nullopt;
    SelkarDiveBundle bundle;
    bundle.samples = std::move(*samples);
    bundle.annotation = source.getAnnotation(dive.id);
    bundle.cylindersByMixIndex = source.cylindersByMixIndex(dive.id);
    bundle.gasMixes = decodeGasMixes(dive.gasMixesJson);
    bundle.tanks = decodeTanks(dive.tanksJson);
    bundle.diveComputers = computers;
    bundle.dive = std::move(dive);
    return bundle;
}

QCoro::Task<std::pair<std::vector<SelkarDiveBundle>, std::vector<SelkarDiveBundle>>>
SubsurfaceSyncOrchestrator::bundles(std::shared_ptr<const RemoteSnapshotData> snapshot,
                                    std::vector<LeftOutDive>* withoutSamples)
{
    // The stores live on the UI thread; a slice of reads is kept well under
    // the time a window may stall before the next turn of the event loop.
    constexpr auto kSlice = std::chrono::milliseconds(40);
    // Each read over the whole log gets a turn of the window of its own.
    const std::vector<db::DiveComputer> computers = m_dataSource->listAllDiveComputers();
    std::vector<db::Dive> dives = m_dataSource->getAllDives();
    auto afterDives = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(afterDives);
    std::unordered_map<std::string, model::DiveAnnotation> annotations = m_dataSource->liveAnnotations();
    auto afterAnnotations = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(afterAnnotations);
    const std::set<std::string> withSamples = m_dataSource->diveIdsWithSamples();
    const std::set<std::string> needing = SyncPlanner::divesNeedingSamples(dives, *snapshot);
    auto afterKeys = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(afterKeys);
    std::vector<SelkarDiveBundle> bundles;
    bundles.reserve(dives.size());
    std::vector<SelkarDiveBundle> leftOut;
    auto sliceStart = std::chrono::steady_clock::now();
    for (db::Dive& dive : dives) {
        if (!withSamples.contains(dive.id)) {
            // Left out until its samples arrive; the result names it, so the
            // diver never reads "up to date" while it differs.
            if (withoutSamples != nullptr)
                withoutSamples->push_back({dive.id, dive.dcDiveNumber});
            // Not synced, but it names a site all the same: an edit of that
            // site from another dive must reach it.
            if (const auto found = annotations.find(dive.id); found != annotations.end()) {
                SelkarDiveBundle other;
                other.annotation = std::move(found->second);
                other.dive = std::move(dive);
                leftOut.push_back(std::move(other));
            }
            continue;
        }
        if (needing.contains(dive.id)) {
            if (auto bundle = bundleFor(*m_dataSource, std::move(dive), computers))
                bundles.push_back(std::move(*bundle));
        } else {
            // Compared by its row and annotation only.
            SelkarDiveBundle bundle;
            if (const auto found = annotations.find(dive.id); found != annotations.end())
                bundle.annotation = std::move(found->second);
            bundle.diveComputers = computers;
            bundle.dive = std::move(dive);
            bundles.push_back(std::move(bundle));
        }
        if (std::chrono::steady_clock::now() - sliceStart > kSlice) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await std::move(pause);
            sliceStart = std::chrono::steady_clock::now();
        }
    }
    co_return std::pair{std::move(bundles), std::move(leftOut)};
}

std::int64_t SubsurfaceSyncOrchestrator::deletedDivesKept(std::span<const db::Dive> deleted,
                                                          const RemoteSnapshotData& snapshot)
{
    // The second alone decides, as it does for a live dive the repository
    // holds without a folder of its own: whichever computer's folder it is,
    // deleting here left it there.
    return std::count_if(deleted.begin(), deleted.end(), [&snapshot](const db::Dive& dive) {
        return snapshot.occupiedStartTimes.contains(dive.startTime);
    });
}

QCoro::Task<RepositoryPast> SubsurfaceSyncOrchestrator::readPast(QString cloneDir, std::set<std::int64_t> dives,
                                                                 std::set<std::string> sites)
{
    // Local work, yet as long as the history is: the watch shows it and its
    // Cancel ends it, as it does a network step.
    const std::shared_ptr<GitNetworkWait> wait =
        m_networkWatch ? m_networkWatch->begin() : std::make_shared<GitNetworkWait>();
    wait->setLocalWork(QStringLiteral("Reading the history of the Subsurface repository"));
    wait->networkStarts();
    PastWalkLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + m_historyBudget;
    limits.stopped = [wait, stop = m_stopLongWork] {
        return wait->ended() != GitNetworkWait::End::none || stop->load() || longGitWorkStopped();
    };
    // On the git pool, never the global one the application waits for at
    // its end; and it ends at the next step when told to.
    QFuture<RepositoryPast> reading =
        QtConcurrent::run(&gitWorkerPool(), [cloneDir, dives = std::move(dives), sites = std::move(sites), limits] {
            try {
                return repositoryPast(cloneDir, dives, sites, limits);
            } catch (const std::exception& error) {
                util::debugLog(std::string("Subsurface sync: reading the history failed: ") + error.what());
                RepositoryPast none;
                none.complete = false;
                return none;
            }
        });
    RepositoryPast past = co_await std::move(reading);
    if (m_networkWatch)
        m_networkWatch->finish(wait);
    if (wait->ended() == GitNetworkWait::End::cancelled)
        throw NoAnswerSyncException(wait->endText());
    if (m_stopLongWork->load() || longGitWorkStopped())
        throw SubsurfaceSyncException(QStringLiteral("the sync was stopped while it read the repository's history"));
    co_return past;
}

QCoro::Task<SyncPlan> SubsurfaceSyncOrchestrator::planLocalDives(
    std::shared_ptr<const RemoteSnapshotData> snapshot, QString repository, std::vector<LeftOutDive>* withoutSamples,
    QString cloneDir, std::shared_ptr<const DiveFactsRecords> records, std::optional<QString>* historyNotRead)
{
    auto collect = bundles(snapshot, withoutSamples);
    auto [planned, leftOut] = co_await std::move(collect);
    auto local = std::make_shared<const std::vector<SelkarDiveBundle>>(std::move(planned));
    auto context = std::make_shared<LocalSiteContext>();
    context->leftOut = std::move(leftOut);
    if (!repository.isEmpty()) {
        context->known = m_dataSource->knownSiteFacts(repository.toStdString());
        context->pendingSites = m_dataSource->pendingSiteFacts(repository.toStdString());
    }
    if (records)
        context->diveRecords = *records;
    // The planner is pure: it runs on a worker over inputs nothing else touches.
    auto planning = runOnWorker(
        [planner = m_planner, snapshot, local, context] { return planner.plan(*local, *snapshot, *context); });
    SyncPlan plan = co_await std::move(planning);
    // Where the records alone cannot tell whose a fact is (a dive or site
    // this device has no record of that differs, a fact both sides changed,
    // a write of ours the repository does not hold now), what the
    // repository's history held decides: read in one walk, only then, and
    // planned again with it.
    if (!cloneDir.isEmpty() && (!plan.sitesNeedingPast.empty() || !plan.divesNeedingPast.empty())) {
        auto reading = readPast(cloneDir, plan.divesNeedingPast, plan.sitesNeedingPast);
        RepositoryPast past = co_await std::move(reading);
        if (!past.complete) {
            // Part of the past would tell wrongly that a value was never
            // held: the plan stays as the records alone make it.
            if (historyNotRead)
                *historyNotRead =
                    QStringLiteral("The history of the Subsurface repository could not be read within %1 s; this "
                                   "sync decided without it")
                        .arg(std::max<std::int64_t>(1,
                                                    std::chrono::ceil<std::chrono::seconds>(m_historyBudget).count()));
            co_return plan;
        }
        context->past = std::move(past.sites);
        context->pastDives = std::move(past.dives);
        context->pastDiveSteps = std::move(past.diveSteps);
        context->pastSiteSteps = std::move(past.siteSteps);
        context->pastRead = true;
        auto again = runOnWorker(
            [planner = m_planner, snapshot, local, context] { return planner.plan(*local, *snapshot, *context); });
        plan = co_await std::move(again);
    }
    co_return plan;
}

QCoro::Task<SubsurfaceSyncResult> SubsurfaceSyncOrchestrator::planAndPush(SubsurfaceRepo& repo, QString folder)
{
    auto read = runOnWorker([folder] { return RemoteSnapshot::read(folder); });
    auto snapshot = std::make_shared<const RemoteSnapshotData>(co_await std::move(read));
    // Records go by the repository's remote and branch, whatever its history.
    auto identify = runOnWorker([folder] { return repositoryIdentity(folder); });
    const std::optional<std::string> identity = co_await std::move(identify);
    SubsurfaceSyncResult result;

    // What this device recorded of each dive: by content alone, so it stays
    // true whatever happened to the history. A table the sync cannot keep
    // its record in is named, and the sync goes on without records.
    DiveFactsTable table;
    if (identity) {
        table = m_dataSource->diveFactsRecords(*identity);
    } else {
        auto looking = runOnWorker([folder] { return originUrlUnreadable(folder); });
        if (co_await std::move(looking))
            table.problem = "the clone's origin URL is not one git can read, so nothing is recorded under it";
    }
    bool recording = !table.problem.has_value();
    if (table.problem)
        result.recordProblem = QString::fromStdString(*table.problem);
    bool recordingSites = true;
    if (const std::optional<std::string> problem = m_dataSource->siteFactsProblem()) {
        recordingSites = false;
        if (!result.recordProblem)
            result.recordProblem = QString::fromStdString(*problem);
    }
    const auto recordFailed = [&result](const char* what, const std::exception& error) {
        util::debugLog(std::string("Subsurface sync: recording ") + what + " failed: " + error.what());
        if (!result.recordProblem)
            result.recordProblem = QString::fromUtf8(error.what());
    };
    auto records = std::make_shared<const DiveFactsRecords>(table.records);

    std::vector<LeftOutDive> withoutSamples;
    auto planning =
        planLocalDives(snapshot, recordingSites ? QString::fromStdString(identity.value_or(std::string())) : QString(),
                       &withoutSamples, folder, records, &result.historyNotRead);
    const SyncPlan plan = co_await std::move(planning);
    result.withoutSamples = static_cast<std::int64_t>(withoutSamples.size());
    result.withoutSamplesDives = std::move(withoutSamples);
    result.unchanged = plan.stats.unchangedDives;
    result.aborted = plan.aborted;
    result.heldBack = plan.stats.heldBackDives;
    result.unreadableLeft = static_cast<std::int64_t>(plan.skippedPaths.size());
    // The result says where the two logs still differ: a dive deleted here
    // stays in the repository, which this sync never deletes from.
    result.deletedHereKept = deletedDivesKept(m_dataSource->getDeletedDives(), *snapshot);

    // Every dive the plan read is recorded as the snapshot holds it: what
    // the two logs agree on once this sync has taken what changed there. A
    // dive that takes facts gets its record with them, in one transaction:
    // a take refused (the dive saved here meanwhile) keeps the record it
    // had, so the next sync sees Subsurface's change as one again.
    const bool keepsRecords = recording && identity.has_value();
    std::unordered_set<std::string> takers;
    for (const DiveTake& take : plan.diveTakes)
        takers.insert(take.diveId);
    DiveFactsRecords current = table.records;
    DiveFactsRecords takenRecords;
    DiveFactsRecords readRecords;
    if (keepsRecords) {
        for (const auto& [diveId, facts] : plan.repositoryFacts) {
            DiveFactsRecord record{facts, std::nullopt, true, true};
            if (takers.contains(diveId)) {
                takenRecords.emplace(diveId, std::move(record));
                continue;
            }
            const auto stored = current.find(diveId);
            if (stored != current.end() && stored->second == record)
                continue;
            current.insert_or_assign(diveId, record);
            readRecords.emplace(diveId, std::move(record));
        }
    }
    std::unordered_set<std::string> took;
    if (!plan.diveTakes.empty()) {
        try {
            result.taken = m_dataSource->takeRepositoryFacts(plan.diveTakes, keepsRecords ? *identity : std::string(),
                                                             takenRecords, &took);
        } catch (const std::exception& error) {
            if (!keepsRecords)
                throw;
            // The record could not go with the take: the take goes alone.
            recordFailed("the facts taken", error);
            recording = false;
            took.clear();
            result.taken = m_dataSource->takeRepositoryFacts(plan.diveTakes, {}, {}, &took);
            takenRecords.clear();
        }
        std::erase_if(takenRecords, [&took](const auto& entry) { return !took.contains(entry.first); });
        result.takesRefused = static_cast<std::int64_t>(plan.diveTakes.size()) - result.taken;
    }
    if (recording && !readRecords.empty()) {
        try {
            m_dataSource->recordDiveFacts(*identity, readRecords);
        } catch (const std::exception& error) {
            recordFailed("the facts read", error);
            recording = false;
        }
    }
    for (const auto& [diveId, record] : takenRecords)
        current.insert_or_assign(diveId, record); // as far as a write of ours goes, below

    // The other dives of an edited site take its new facts before anything
    // goes up: were the push to fail, the next sync still writes the edit,
    // not their old facts. (A site Subsurface changed, or took off a dive,
    // reaches the dives that still hold what this log knew there, with
    // nothing to write; those count as taken.)
    if (!plan.siteCarries.empty()) {
        const std::unordered_set<std::string> carried = m_dataSource->carrySiteFacts(plan.siteCarries);
        for (const SiteCarry& carry : plan.siteCarries)
            if (carry.fromSubsurface && carried.contains(carry.diveId) && !took.contains(carry.diveId))
                took.insert(carry.diveId), ++result.taken;
    }

    // Facts both sides changed: the log's are written, and the result says so.
    {
        std::unordered_map<std::string, std::int64_t> numbers;
        std::map<std::string, std::vector<std::string>> keysOf;
        for (const KeptFact& kept : plan.keptOverRepository) {
            std::vector<std::string>& keys = keysOf[kept.diveId];
            if (std::find(keys.begin(), keys.end(), kept.key) == keys.end())
                keys.push_back(kept.key);
        }
        if (!keysOf.empty()) {
            for (const db::Dive& dive : m_dataSource->getAllDives())
                if (keysOf.contains(dive.id))
                    numbers.emplace(dive.id, dive.dcDiveNumber);
            for (auto& [diveId, keys] : keysOf)
                result.keptOverSubsurface.push_back({diveId, numbers[diveId], std::move(keys)});
        }
    }

    // The sites' facts are recorded as the plan leaves them: those it writes
    // as pending, with the commit that carries them and before its push (so
    // a push cut short after it went through leaves a record the next sync
    // finds held), the others as agreed.
    std::set<std::string> writtenSites;
    for (const PlannedFile& file : plan.fileWrites)
        if (file.path.starts_with("01-Divesites/Site-"))
            writtenSites.insert(file.path.substr(std::string_view("01-Divesites/Site-").size()));
    const auto recordSites = [&](bool committed) -> QCoro::Task<void> {
        if (!recordingSites || !identity)
            co_return;
        KnownSiteFacts agreed;
        KnownSiteFacts pending;
        for (const auto& [siteId, facts] : plan.siteFacts)
            (committed && writtenSites.contains(siteId) ? pending : agreed).emplace(siteId, facts);
        try {
            m_dataSource->recordSiteFacts(*identity, agreed, pending);
        } catch (const std::exception& error) {
            recordFailed("the sites' facts", error);
        }
    };
    // Nothing to write is nothing to commit: even a repository without any
    // commit yet gets none (it would hold nothing of the diver's).
    if (plan.fileWrites.empty()) {
        co_await recordSites(false);
        co_return result;
    }
    try {
        // All at once: the journal notes them with one flush.
        std::vector<std::pair<QString, QByteArray>> files;
        files.reserve(plan.fileWrites.size());
        for (const PlannedFile& file : plan.fileWrites)
            files.emplace_back(QString::fromStdString(file.path), QByteArray::fromStdString(file.text));
        repo.writeFiles(files);
    } catch (const HandWorkException& e) {
        throw SubsurfaceSyncException(e.message());
    }

    try {
        auto stage = repo.stageAll();
        co_await std::move(stage);
    } catch (const HandWorkException& e) {
        throw SubsurfaceSyncException(e.message());
    } catch (const GitException& e) {
        throw SubsurfaceSyncException(stepFailedText(QStringLiteral("stage"), e.message(), QStringLiteral("stageAll")));
    }

    const std::int64_t n = plan.stats.newDives + plan.stats.updatedDives;
    std::optional<QString> commitId;
    try {
        auto commit = repo.commit(commitMessage(n));
        commitId = co_await std::move(commit);
    } catch (const HandWorkException& e) {
        throw SubsurfaceSyncException(e.message());
    } catch (const GitException& e) {
        throw SubsurfaceSyncException(stepFailedText(QStringLiteral("commit"), e.message(), QStringLiteral("commit")));
    }
    if (!commitId) {
        co_await recordSites(false);
        co_return result;
    }
    // The facts written go on record as pending before the push: they count
    // once the repository holds them, whatever commit carries them then, so
    // a push refused leaves no record that says more than the repository
    // does, and one accepted and then cut short leaves one that counts. A
    // dive whose take was refused keeps the record it had: its facts here
    // are not the ones the plan wrote from.
    ReplacedRecords replaced;
    if (recording && identity) {
        DiveFactsRecords pending;
        for (const std::string& diveId : plan.pushedDiveIds) {
            const auto written = plan.diveFacts.find(diveId);
            if (written == plan.diveFacts.end() || (takers.contains(diveId) && !took.contains(diveId)))
                continue;
            DiveFactsRecord record;
            if (const auto found = current.find(diveId); found != current.end())
                record = found->second;
            // Refused, the push leaves the record this sync found, unless the
            // log took facts meanwhile (its record then says what it took):
            // what this sync read of a dive it writes was never agreed on.
            DiveFactsRecord restored;
            if (took.contains(diveId))
                restored = record;
            else if (const auto before = table.records.find(diveId); before != table.records.end())
                restored = before->second;
            replaced.dives.emplace(diveId, std::move(restored));
            record.pending = written->second;
            record.pendingHeldHere = true;
            pending.emplace(diveId, std::move(record));
        }
        try {
            m_dataSource->recordDiveFacts(*identity, pending);
        } catch (const std::exception& error) {
            recordFailed("the facts written", error);
        }
    }
    if (recordingSites && identity) {
        try {
            noteReplacedSites(*m_dataSource, *identity, writtenSites, replaced);
        } catch (const std::exception& error) {
            recordFailed("the sites' facts", error);
        }
    }
    co_await recordSites(true);

    // A push refused or rejected went nowhere: the records go back to what
    // they were. One that got no answer may have gone through, and keeps
    // them: the history's order tells the next sync.
    const auto refused = [&] {
        if (identity)
            restoreReplaced(*m_dataSource, *identity, replaced);
    };
    try {
        auto push = repo.push();
        co_await std::move(push);
    } catch (const GitNoAnswerException& e) {
        throw NoAnswerSyncException(e.message());
    } catch (const PullConflictException& e) {
        refused();
        throw RetryablePushConflict{e};
    } catch (const GitAuthException& e) {
        refused();
        throw AuthFailedSyncException(e.message());
    } catch (const GitException& e) {
        refused();
        throw SubsurfaceSyncException(stepFailedText(QStringLiteral("push"), e.message(), QStringLiteral("push")));
    }
    if (!plan.pushedDiveIds.empty())
        m_dataSource->markSubsurfaceUploaded(plan.pushedDiveIds, m_clock());
    result.pushed = n;
    co_return result;
}

} // namespace kb::subsurface
