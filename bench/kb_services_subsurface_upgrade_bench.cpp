// The first sync after an upgrade from an earlier release, on the generated
// 8,000-dive repository (trips, same-second pairs, 400 sites, every dive with
// buddies and notes), as that release left it: its one-time import read a
// clone git had given Windows line ends (no quoted text: no buddy, suit,
// divemaster, note or site name), and it synced one edit made here (a suit)
// with a commit of its own, keeping a record of the facts it wrote. The
// benchmark times today's first sync over a bare copy of that repository
// and fails unless it pushes nothing and adds no commit. Counters: the
// sync's wall time, the dives it took the repository's facts for, and how
// long the second sync (nothing to do) takes. KB_BENCH_SMOKE shrinks the
// repository to 200 dives.
//
// Release build, this machine shared with other builds, 8,000 dives:
//   see the report of the change that added it (figures depend on the load).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "data/db/sync/powersync_database.h"
#include "qt_bench_app.h"
#include "support/qt/git_commit_tree.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/subsurface_repo_generator.h"
#include "sync/subsurface_git/bootstrap_data_source.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/repository_history.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_sync_data_source.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "sync/subsurface_git/subsurface_test_log.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"
#include "util/json.h"

namespace {

namespace ss = kb::subsurface;

int upgradeBenchDives() { return std::getenv("KB_BENCH_SMOKE") != nullptr ? 200 : 8000; }

/// The account, as the keyring holds it.
std::shared_ptr<ss::SubsurfaceCredentialsSource> upgradeBenchCredentials()
{
    static kb::test::MemoryKeyStore store;
    store.values.insert(QStringLiteral("subsurface_email"), QByteArrayLiteral("bench@example.com"));
    store.values.insert(QStringLiteral("subsurface_password"), QByteArrayLiteral("pw"));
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

/// The log and the remote as the earlier release left them.
struct UpgradeBenchState {
    kb::test::SubsurfaceTestLog log;
    std::filesystem::path dir = log.dir.path();
    QString bare;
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
    if (const auto identity = ss::repositoryIdentity(clone))
        store.rememberImportedSiteFacts(*identity, sites);
}

UpgradeBenchState* upgradeBenchState()
{
    static UpgradeBenchState* made = [] {
        auto* state = new UpgradeBenchState;
        const auto source = state->dir / "generated";
        kb::test::SubsurfaceRepoSpec spec;
        spec.dives = upgradeBenchDives();
        spec.samplesPerDive = 24;
        spec.sites = 400;
        (void)kb::test::writeSubsurfaceRepository(source, spec);
        const QString sourcePath = QString::fromStdString(source.string());
        state->bare = QString::fromStdString((state->dir / "remote.git").string());
        const QString importClone = QString::fromStdString((state->dir / "clones" / "bench@example.com-bootstrap").string());
        const QString work = QString::fromStdString((state->dir / "work").string());
        if (!kb::test::commitTreeAsOtherDiver(source, std::chrono::minutes(10)) ||
            !upgradeBenchGit({QStringLiteral("clone"), QStringLiteral("--quiet"), QStringLiteral("--bare"), sourcePath,
                              state->bare},
                             QString::fromStdString(state->dir.string())) ||
            !upgradeBenchGit({QStringLiteral("-c"), QStringLiteral("core.autocrlf=true"), QStringLiteral("clone"),
                              QStringLiteral("--quiet"), state->bare, importClone},
                             QString::fromStdString(state->dir.string()))) {
            state->failure = QStringLiteral("git could not make the repository");
            return state;
        }
        importAsAnEarlierRelease(*state, importClone);

        // One dive's suit edited here, and that release's commit of it: its
        // writing kept the repository's lines where the log had nothing.
        std::vector<kb::db::Dive> all = state->log.dives.getAllDives();
        if (all.empty()) {
            state->failure = QStringLiteral("the import stored nothing");
            return state;
        }
        const kb::db::Dive& edited = all[all.size() / 2];
        kb::model::DiveAnnotation annotation =
            state->log.annotations.get(edited.id).value_or(kb::model::DiveAnnotation(edited.id, {}, {}));
        annotation.suit = "Semi-dry";
        state->log.annotations.upsert(annotation);
        if (!upgradeBenchGit({QStringLiteral("clone"), QStringLiteral("--quiet"), state->bare, work},
                             QString::fromStdString(state->dir.string()))) {
            state->failure = QStringLiteral("git could not clone the remote");
            return state;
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
            state->failure = QStringLiteral("the edited dive's file was not found");
            return state;
        }
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        file.close();
        lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("suit ")); });
        lines.append(QStringLiteral("suit \"Semi-dry\""));
        const QByteArray written = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(written) != written.size()) {
            state->failure = QStringLiteral("the edited dive's file could not be written");
            return state;
        }
        file.close();
        if (!upgradeBenchGit({QStringLiteral("-c"), QStringLiteral("user.name=Keelbright"), QStringLiteral("commit"),
                              QStringLiteral("--quiet"), QStringLiteral("-am"), QStringLiteral("Keelbright sync — 1 dive")},
                             work) ||
            !upgradeBenchGit({QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("origin"),
                              QStringLiteral("HEAD:master")},
                             work)) {
            state->failure = QStringLiteral("git could not push the earlier release's commit");
            return state;
        }
        // Its record: the facts it wrote, kept after its push.
        kb::util::Json facts = kb::util::Json::object();
        for (const auto& [key, text] :
             ss::diveFactsOf(ss::parseSubsurfaceFile(written.toStdString(), ss::SubsurfaceFileKind::dive).lines))
            facts[key] = text;
        if (const auto identity = ss::repositoryIdentity(importClone))
            state->log.sync->writeTransaction([&](kb::db::SyncWriteContext& tx) {
                tx.execute("INSERT INTO subsurface_dive_facts (repository, dive_id, facts) VALUES (?, ?, ?)",
                           {kb::db::SqlValue(*identity), kb::db::SqlValue(edited.id),
                            kb::db::SqlValue(kb::util::toCompactJson(facts))});
            });
        return state;
    }();
    return made;
}

void BM_FirstSyncAfterAnEarlierReleasesLossyImport(benchmark::State& state)
{
    benchApplication<QCoreApplication>();
    UpgradeBenchState& upgraded = *upgradeBenchState();
    kb::test::SubsurfaceTestLog& log = upgraded.log;
    if (!upgraded.failure.isEmpty()) {
        state.SkipWithError(upgraded.failure.toStdString().c_str());
        return;
    }
    ss::SubsurfaceRepoFactory factory = [bare = upgraded.bare](const QString& localDir, const QString&,
                                                          std::shared_ptr<ss::SubsurfaceCredentialsSource> credentials) {
        return std::make_unique<ss::SubsurfaceRepo>(localDir, bare, QStringLiteral("Keelbright"),
                                                    QStringLiteral("no-reply@example.invalid"), std::move(credentials));
    };
    auto orchestrator = std::make_shared<ss::SubsurfaceSyncOrchestrator>(
        upgradeBenchCredentials(),
        std::make_shared<ss::DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment),
        QString::fromStdString((upgraded.dir / "clones").string()),
        ss::SubsurfaceCloudConfig{QStringLiteral("bench.invalid"), QStringLiteral("no-reply@example.invalid")},
        std::move(factory));
    const auto commits = [&upgraded] {
        return upgradeBenchGit({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("master")},
                               upgraded.bare)
            .value_or(QStringLiteral("-1"))
            .toInt();
    };
    const int before = commits();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ss::SubsurfaceSyncResult first;
        ss::SubsurfaceSyncResult second;
        try {
            first = kb::test::runTask(orchestrator->syncNow());
            state.counters["first_sync_s"] = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            clock.restart();
            second = kb::test::runTask(orchestrator->syncNow());
            state.counters["second_sync_s"] = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        state.counters["dives"] = static_cast<double>(upgraded.stored);
        state.counters["taken"] = static_cast<double>(first.taken);
        state.counters["pushed"] = static_cast<double>(first.pushed + second.pushed);
        state.counters["commits_added"] = commits() - before;
        if (first.pushed != 0 || second.pushed != 0 || commits() != before)
            state.SkipWithError("the first sync after the upgrade pushed");
    }
}

} // namespace

BENCHMARK(BM_FirstSyncAfterAnEarlierReleasesLossyImport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
