// The first sync after an upgrade from an earlier release, on the generated
// 8,000-dive repository (trips, same-second pairs, 400 sites, buddies on
// every dive, notes on three in four), as that release left it: its one-time
// import read a clone git had given Windows line ends (no quoted text: no
// buddy, suit, divemaster, note or site name), and it synced one edit made
// here (a suit) with a commit of its own, keeping a record of the facts it
// wrote, keyed "git-root:" and the repository's first commit as that release
// keyed them.
// The benchmark writes that state directly, then runs today's sync twice
// over HTTPS against the tests' loopback git server (lighttpd running
// git-http-backend, started here and stopped by its pid), through the
// application's repository factory and a GitNetworkWatch at its real limits
// (notice after 30 s of a network step, give-up after 60 s more of silence,
// floor 1 KB/s over two minutes). The first sync clones the repository and
// checks out its thousands of files: local work that must not count against
// the network, so no notice and no stop may come of it.
//
// It fails unless the first sync pushes nothing, adds no commit, leaves the
// remote's branch where it was (every fact of the repository kept) and ends
// without a network step stopped. Counters: each sync's wall time, the
// dives the first took the repository's facts for, dives pushed and commits
// added, the watch's notices and the steps it stopped, the network steps
// with the longest one's whole time and its network part, the records still
// keyed "git-root:" before the first sync and after each, and the dives
// whose notes and buddies the log holds before and after. KB_BENCH_SMOKE
// shrinks the repository to 200 dives.
//
// Release build, this machine shared with other builds, 8,000 dives:
//   see the report of the change that added it (figures depend on the load).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "data/db/sync/powersync_database.h"
#include "platform/git_ssl_certs.h"
#include "qt_bench_app.h"
#include "support/qt/git_commit_tree.h"
#include "support/qt/git_https_server.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/subsurface_repo_generator.h"
#include "sync/subsurface_git/bootstrap_data_source.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/repo/git_network_wait.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_sync_data_source.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "sync/subsurface_git/subsurface_test_log.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"
#include "util/json.h"

namespace {

namespace ss = kb::subsurface;
using kb::test::GitHttpsServer;

int upgradeBenchDives() { return std::getenv("KB_BENCH_SMOKE") != nullptr ? 200 : 8000; }

/// The account the loopback server knows, as the keyring holds it.
std::shared_ptr<ss::SubsurfaceCredentialsSource> upgradeBenchCredentials()
{
    static kb::test::MemoryKeyStore store;
    store.values.insert(QStringLiteral("subsurface_email"), GitHttpsServer::kUser.toUtf8());
    store.values.insert(QStringLiteral("subsurface_password"), GitHttpsServer::kPassword.toUtf8());
    return std::make_shared<ss::SecureStorageSubsurfaceCredentials>(store);
}

/// Runs git in `dir` as another diver; its output (trimmed), or none on failure.
std::optional<QString> upgradeBenchGit(const QStringList& arguments, const QString& dir)
{
    QProcess git;
    git.setWorkingDirectory(dir);
    git.start(QStringLiteral("git"),
              QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Other Diver"), QStringLiteral("-c"),
                          QStringLiteral("user.email=other@example.com")} +
                  arguments);
    if (!git.waitForFinished(600'000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

/// The server, the log and the remote as the earlier release left them.
/// The server comes first and goes last: it serves until the log is gone.
struct UpgradeBenchState {
    GitHttpsServer server;
    kb::test::SubsurfaceTestLog log;
    std::filesystem::path dir = log.dir.path();
    QString clones = QString::fromStdString((dir / "clones").string());
    QString bare;
    /// The earlier release's key of its records: "git-root:" and the id of
    /// the commit the branch starts from.
    std::string earlierKey;
    QString failure;
    std::int64_t stored = 0;
};

/// The one-time import as the earlier release ran it over a CRLF clone.
void importAsAnEarlierRelease(UpgradeBenchState& state, const QString& clone)
{
    ss::DaoBootstrapDataSource store(state.log.dives, state.log.annotations);
    ss::KnownSiteFacts sites;
    for (const auto& folder : ss::SubsurfaceBootstrapImporter::enumerateDiveFolders(clone)) {
        const auto parsed = ss::SubsurfaceBootstrapImporter::parseDiveFolder(folder);
        if (!parsed)
            continue;
        const auto siteId = ss::SubsurfaceToSelkarMapper::divesiteIdOf(parsed->diveLines);
        const auto siteLines = siteId ? ss::SubsurfaceBootstrapImporter::readSiteFile(clone, *siteId) : std::nullopt;
        const ss::ImportedSubsurfaceDive mapped = ss::SubsurfaceToSelkarMapper().mapDive(
            parsed->diveLines, parsed->divecomputerLines, siteLines ? &*siteLines : nullptr,
            kb::model::EpochSeconds(std::chrono::seconds(parsed->start)), parsed->diveNumber);
        if (!store.importDive(mapped.converted))
            continue;
        ++state.stored;
        if (mapped.annotation)
            store.upsertAnnotation(*mapped.annotation);
        if (siteId && mapped.annotation)
            sites[*siteId] = {mapped.annotation->siteName, mapped.annotation->siteLatitude,
                              mapped.annotation->siteLongitude};
    }
    store.rememberImportedSiteFacts(state.earlierKey, sites);
}

/// Starts the server and writes the state the earlier release left; the
/// failure, if any, in `state.failure`.
void makeUpgradeBenchState(UpgradeBenchState& state)
{
    if (const QString error = state.server.start(); !error.isEmpty()) {
        state.failure = QStringLiteral("the loopback git server did not start: ") + error;
        return;
    }
    if (const auto problem = kb::platform::configureGitSslCerts({state.server.certificate().toStdString()})) {
        state.failure = QStringLiteral("libgit2 cannot trust the loopback server: ") + QString::fromStdString(*problem);
        return;
    }
    const QString email = GitHttpsServer::kUser;
    const QString url = ss::SubsurfaceRepo::urlForEmail(email, state.server.host());
    const QString dir = QString::fromStdString(state.dir.string());
    const auto source = state.dir / "generated";
    kb::test::SubsurfaceRepoSpec spec;
    spec.dives = upgradeBenchDives();
    spec.samplesPerDive = 24;
    spec.sites = 400;
    (void)kb::test::writeSubsurfaceRepository(source, spec);
    const QString sourcePath = QString::fromStdString(source.string());
    // The diver's repository, where the server serves the account's URL.
    state.bare = state.server.barePath(email);
    const QString importClone = state.clones + QLatin1Char('/') + email + QStringLiteral("-bootstrap");
    const QString work = dir + QStringLiteral("/work");
    if (!kb::test::commitTreeAsOtherDiver(source, std::chrono::minutes(10)) ||
        !upgradeBenchGit({QStringLiteral("clone"), QStringLiteral("--quiet"), QStringLiteral("--bare"), sourcePath,
                          state.bare},
                         dir) ||
        !upgradeBenchGit({QStringLiteral("-c"), QStringLiteral("core.autocrlf=true"), QStringLiteral("clone"),
                          QStringLiteral("--quiet"), state.bare, importClone},
                         dir) ||
        // That release cloned from the server: its clone names the URL.
        !upgradeBenchGit({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), url},
                         importClone)) {
        state.failure = QStringLiteral("git could not make the repository");
        return;
    }
    const std::optional<QString> root =
        upgradeBenchGit({QStringLiteral("rev-list"), QStringLiteral("--first-parent"), QStringLiteral("--max-parents=0"),
                         QStringLiteral("HEAD")},
                        importClone);
    if (!root || root->isEmpty()) {
        state.failure = QStringLiteral("git could not name the repository's first commit");
        return;
    }
    state.earlierKey = "git-root:" + root->toStdString();
    importAsAnEarlierRelease(state, importClone);

    // One dive's suit edited here, and that release's commit of it: its
    // writing kept the repository's lines where the log had nothing.
    std::vector<kb::db::Dive> all = state.log.dives.getAllDives();
    if (all.empty()) {
        state.failure = QStringLiteral("the import stored nothing");
        return;
    }
    const kb::db::Dive& edited = all[all.size() / 2];
    kb::model::DiveAnnotation annotation =
        state.log.annotations.get(edited.id).value_or(kb::model::DiveAnnotation(edited.id, {}, {}));
    annotation.suit = "Semi-dry";
    state.log.annotations.upsert(annotation);
    if (!upgradeBenchGit({QStringLiteral("clone"), QStringLiteral("--quiet"), state.bare, work}, dir)) {
        state.failure = QStringLiteral("git could not clone the remote");
        return;
    }
    QString diveFile;
    for (const auto& folder : ss::SubsurfaceBootstrapImporter::enumerateDiveFolders(work)) {
        const auto parsed = ss::SubsurfaceBootstrapImporter::parseDiveFolder(folder);
        if (parsed && parsed->start == edited.startTime) {
            diveFile = folder.path + QStringLiteral("/Dive-") + QString::number(parsed->diveNumber);
            break;
        }
    }
    QFile file(diveFile);
    if (diveFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        state.failure = QStringLiteral("the edited dive's file was not found");
        return;
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    file.close();
    lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("suit ")); });
    lines.append(QStringLiteral("suit \"Semi-dry\""));
    const QByteArray written = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(written) != written.size()) {
        state.failure = QStringLiteral("the edited dive's file could not be written");
        return;
    }
    file.close();
    if (!upgradeBenchGit({QStringLiteral("-c"), QStringLiteral("user.name=Keelbright"), QStringLiteral("commit"),
                          QStringLiteral("--quiet"), QStringLiteral("-am"), QStringLiteral("Keelbright sync — 1 dive")},
                         work) ||
        !upgradeBenchGit({QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("origin"),
                          QStringLiteral("HEAD:master")},
                         work)) {
        state.failure = QStringLiteral("git could not push the earlier release's commit");
        return;
    }
    // Its record: the facts it wrote, kept after its push.
    kb::util::Json facts = kb::util::Json::object();
    for (const auto& [key, text] :
         ss::diveFactsOf(ss::parseSubsurfaceFile(written.toStdString(), ss::SubsurfaceFileKind::dive).lines))
        facts[key] = text;
    state.log.sync->writeTransaction([&](kb::db::SyncWriteContext& tx) {
        tx.execute("INSERT INTO subsurface_dive_facts (repository, dive_id, facts) VALUES (?, ?, ?)",
                   {kb::db::SqlValue(state.earlierKey), kb::db::SqlValue(edited.id),
                    kb::db::SqlValue(kb::util::toCompactJson(facts))});
    });
}

/// One number the log's database gives.
std::int64_t upgradeBenchCount(kb::db::PowerSyncDatabase& sync, std::string_view sql)
{
    return sync.get(sql).integer("n");
}

/// The records of what the repository held that are still keyed as the
/// earlier release keyed them.
std::int64_t upgradeBenchGitRootRecords(kb::db::PowerSyncDatabase& sync)
{
    return upgradeBenchCount(sync, "SELECT COUNT(*) AS n FROM subsurface_dive_facts "
                                   "WHERE repository LIKE 'git-root:%'") +
        upgradeBenchCount(sync, "SELECT COUNT(*) AS n FROM subsurface_site_facts WHERE repository LIKE 'git-root:%'");
}

/// What the watch shows while the syncs run: its notices (a step has run
/// for the notice time), the steps it ended, and how long each step ran in
/// all and on the network alone. Sampled at each change and every 50 ms: a
/// step can be stopped only after a minute or more without an answer or
/// under the floor, so none ends unseen.
class UpgradeBenchWatchProbe {
public:
    explicit UpgradeBenchWatchProbe(ss::GitNetworkWatch& watch)
        : m_watch(watch)
    {
        m_clock.start();
        QObject::connect(&watch, &ss::GitNetworkWatch::changed, &m_context, [this] {
            if (m_watch.stalled() && !m_stalled) {
                ++notices;
                lastNotice = m_watch.stallText();
            }
            m_stalled = m_watch.stalled();
            sample();
        });
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { sample(); });
        m_timer.start(50);
    }

    void sample()
    {
        const double now = static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
        for (auto& [wait, seen] : m_steps)
            if (!seen.finished && std::ranges::find(m_watch.running(), wait) == m_watch.running().end()) {
                seen.finished = true;
                seen.last = now;
            }
        for (const std::shared_ptr<ss::GitNetworkWait>& wait : m_watch.running()) {
            const auto at = m_steps.try_emplace(wait, Seen{now, now}).first;
            at->second.last = now;
            at->second.network =
                std::max(at->second.network, static_cast<double>(wait->running().count()) / 1000.0);
        }
    }

    [[nodiscard]] std::int64_t steps() const { return static_cast<std::int64_t>(m_steps.size()); }
    /// Steps that ended other than by finishing: given up, too slow, or
    /// kept only by the server's reports (or cancelled, which nobody does here).
    [[nodiscard]] std::int64_t stops() const
    {
        return std::ranges::count_if(m_steps, [](const auto& entry) {
            return entry.first->ended() != ss::GitNetworkWait::End::none;
        });
    }
    [[nodiscard]] double longestStep() const
    {
        double longest = 0;
        for (const auto& [wait, seen] : m_steps)
            longest = std::max(longest, seen.last - seen.first);
        return longest;
    }
    [[nodiscard]] double longestNetwork() const
    {
        double longest = 0;
        for (const auto& [wait, seen] : m_steps)
            longest = std::max(longest, seen.network);
        return longest;
    }

    std::int64_t notices = 0;
    QString lastNotice;

private:
    struct Seen {
        double first = 0; ///< seconds since the probe began
        double last = 0;
        double network = 0; ///< the longest network part the step showed
        bool finished = false;
    };

    ss::GitNetworkWatch& m_watch;
    QObject m_context;
    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_stalled = false;
    std::map<std::shared_ptr<ss::GitNetworkWait>, Seen> m_steps;
};

void BM_FirstSyncAfterAnEarlierReleasesLossyImport(benchmark::State& state)
{
    benchApplication<QCoreApplication>();
    // Made for this run and removed after it (the server stopped by its pid,
    // the folders deleted): a whole repository, its clones and a log.
    auto upgraded = std::make_unique<UpgradeBenchState>();
    makeUpgradeBenchState(*upgraded);
    if (!upgraded->failure.isEmpty()) {
        state.SkipWithError(upgraded->failure.toStdString().c_str());
        return;
    }
    kb::test::SubsurfaceTestLog& log = upgraded->log;
    ss::GitNetworkWatch watch;
    auto orchestrator = std::make_shared<ss::SubsurfaceSyncOrchestrator>(
        upgradeBenchCredentials(),
        std::make_shared<ss::DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment),
        upgraded->clones,
        ss::SubsurfaceCloudConfig{upgraded->server.host(), QStringLiteral("no-reply@example.invalid")});
    orchestrator->setNetworkWatch(&watch);
    const auto head = [&upgraded] {
        return upgradeBenchGit({QStringLiteral("rev-parse"), QStringLiteral("master")}, upgraded->bare)
            .value_or(QString());
    };
    const auto commits = [&upgraded] {
        return upgradeBenchGit({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("master")},
                               upgraded->bare)
            .value_or(QStringLiteral("-1"))
            .toInt();
    };
    const auto withNotes = [&log] {
        return upgradeBenchCount(*log.sync, "SELECT COUNT(*) AS n FROM dive_annotations "
                                            "WHERE deleted_at IS NULL AND notes IS NOT NULL AND notes != ''");
    };
    const auto withBuddies = [&log] {
        return upgradeBenchCount(*log.sync,
                                 "SELECT COUNT(*) AS n FROM dive_annotations WHERE deleted_at IS NULL AND "
                                 "buddies_json IS NOT NULL AND buddies_json NOT IN ('', '[]')");
    };
    const QString headBefore = head();
    const int before = commits();
    state.counters["dives"] = static_cast<double>(upgraded->stored);
    state.counters["git_root_records_before"] = static_cast<double>(upgradeBenchGitRootRecords(*log.sync));
    state.counters["log_notes_before"] = static_cast<double>(withNotes());
    state.counters["log_buddies_before"] = static_cast<double>(withBuddies());
    UpgradeBenchWatchProbe probe(watch);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ss::SubsurfaceSyncResult first;
        ss::SubsurfaceSyncResult second;
        try {
            first = kb::test::runTask(orchestrator->syncNow());
            state.counters["first_sync_s"] = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            state.PauseTiming();
            state.counters["git_root_records_after_first"] =
                static_cast<double>(upgradeBenchGitRootRecords(*log.sync));
            state.ResumeTiming();
            clock.restart();
            second = kb::test::runTask(orchestrator->syncNow());
            state.counters["second_sync_s"] = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        } catch (const std::exception& error) {
            probe.sample();
            state.counters["slow_notices"] = static_cast<double>(probe.notices);
            state.counters["stops"] = static_cast<double>(probe.stops());
            state.SkipWithError(error.what());
            return;
        }
        probe.sample();
        state.PauseTiming();
        state.counters["taken"] = static_cast<double>(first.taken);
        state.counters["pushed"] = static_cast<double>(first.pushed + second.pushed);
        state.counters["commits_added"] = commits() - before;
        state.counters["remote_head_kept"] = head() == headBefore ? 1 : 0;
        state.counters["git_root_records_after_second"] = static_cast<double>(upgradeBenchGitRootRecords(*log.sync));
        state.counters["log_notes_after"] = static_cast<double>(withNotes());
        state.counters["log_buddies_after"] = static_cast<double>(withBuddies());
        state.counters["slow_notices"] = static_cast<double>(probe.notices);
        state.counters["stops"] = static_cast<double>(probe.stops());
        state.counters["network_steps"] = static_cast<double>(probe.steps());
        state.counters["longest_step_s"] = probe.longestStep();
        state.counters["longest_network_s"] = probe.longestNetwork();
        if (!probe.lastNotice.isEmpty())
            state.SetLabel("last notice: " + probe.lastNotice.toStdString());
        if (first.pushed != 0 || second.pushed != 0 || commits() != before || head() != headBefore)
            state.SkipWithError("the first sync after the upgrade changed the repository");
        else if (probe.stops() != 0)
            state.SkipWithError("a network step of the sync was stopped");
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_FirstSyncAfterAnEarlierReleasesLossyImport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
