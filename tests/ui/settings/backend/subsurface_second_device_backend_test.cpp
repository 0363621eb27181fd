// Two devices of one account on the test backend, each with its own dive
// log, Subsurface clone and record of what its log and the repository last
// agreed on, against one repository on the loopback git server. The first
// device imports the repository and takes an edit made in Subsurface; the
// second, whose log came from the cloud and which has no record, takes
// Subsurface's next edit just as the first would: nothing pushed, nothing
// said to have changed on both sides. So does the first device once its
// log is cleared (signed out) and comes back from the cloud.
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_dao.h"
#include "data/db/dao/equipment_dao.h"
#include "platform/git_ssl_certs.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "sync/cloud/sync_device.h"
#include "sync/subsurface_git/bootstrap_data_source.h"
#include "support/qt/git_https_server.h"
#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "ui/shell/subsurface_push_message.h"

namespace kb::ui {
namespace {

using test::GitHttpsServer;
using test::runTask;
using test::spinUntil;

const QString kNoReply = QStringLiteral("no-reply@keelbright.invalid");
const QString kSite = QStringLiteral("name \"Blue Hole\"\ndescription \"\"\nnotes \"\"\ngps 30.000010 34.000010\n");

/// The repository's three dives, a day apart from `firstStart`, each with
/// the facts Subsurface holds and naming one site: its files by path.
QList<std::pair<QString, QString>> factfulRepository(std::int64_t firstStart)
{
    QList<std::pair<QString, QString>> files{
        {QStringLiteral("00-Subsurface"),
         QStringLiteral("version 3\ndivecomputerid \"Shearwater Petrel 3\" deviceid=0badcafe serial=\"b89641e4\"\n")},
        {QStringLiteral("01-Divesites/Site-0badc0de"), kSite}};
    for (int n = 1; n <= 3; ++n) {
        const auto segments = subsurface::SelkarToSubsurfaceMapper::folderSegments(firstStart + (n - 1) * 86400);
        const QString folder = QString::fromStdString(segments[0] + "/" + segments[1] + "/" + segments[2]);
        files.append({folder + QStringLiteral("/Dive-%1").arg(n),
                      QStringLiteral("duration 0:40 min\ndivesiteid 0badc0de\ndivemaster \"Dee\"\nbuddy \"Ann, Bob\"\n"
                                     "suit \"Drysuit %1\"\nnotes \"Drift %1\"\n")
                          .arg(n)});
        files.append({folder + QStringLiteral("/Divecomputer"),
                      QStringLiteral("model \"Shearwater Petrel 3\"\ndeviceid 0badcafe\nkeyvalue \"Serial\" "
                                     "\"b89641e4\"\n  0:10 3.5m\n  0:20 5.0m\n")});
    }
    return files;
}

/// One device: the account's sync and app databases on a lane of the test
/// backend, its dive stores, its Subsurface account and its orchestrator
/// (the application's, over its own clone folder).
struct SubsurfaceDevice {
    SubsurfaceDevice(const test::TestBackendLane& lane, const GitHttpsServer& server)
        : cloud(lane)
        , dives(cloud.app, cloud.sync, cloud.sessions)
        , annotations(cloud.sync, cloud.sessions)
        , equipment(cloud.sync, cloud.sessions)
        , config{server.host(), kNoReply}
    {
        keys.values.insert(QStringLiteral("subsurface_email"), GitHttpsServer::kUser.toUtf8());
        keys.values.insert(QStringLiteral("subsurface_password"), GitHttpsServer::kPassword.toUtf8());
        orchestrator = std::make_shared<subsurface::SubsurfaceSyncOrchestrator>(
            credentials, std::make_shared<subsurface::DaoSubsurfaceSyncDataSource>(dives, annotations, equipment),
            cloneBase(), config);
    }

    [[nodiscard]] QString cloneBase() const
    {
        return QString::fromStdString(cloud.dir.path().string()) + QStringLiteral("/subsurface_clone");
    }

    /// The one-time import of the repository into this log.
    void importRepository()
    {
        auto importer = std::make_shared<subsurface::SubsurfaceBootstrapImporter>(
            credentials, cloneBase(), std::make_shared<subsurface::DaoBootstrapDataSource>(dives, annotations),
            subsurface::SubsurfaceToSelkarMapper{}, config);
        const auto events = importer->import();
        for (const auto& event : runTask(events->drain())) {
            if (const auto* failed = std::get_if<subsurface::BootstrapFailed>(&event))
                FAIL() << failed->error->what();
        }
    }

    subsurface::SubsurfaceSyncResult sync() { return runTask(orchestrator->syncNow()); }

    /// The live dive ids, earliest start first.
    [[nodiscard]] std::vector<std::string> diveIds()
    {
        auto all = dives.getAllDives();
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
        std::vector<std::string> ids;
        for (const auto& dive : all)
            ids.push_back(dive.id);
        return ids;
    }
    [[nodiscard]] std::vector<std::string> buddies(const std::string& diveId)
    {
        const auto annotation = annotations.get(diveId);
        return annotation ? annotation->buddies : std::vector<std::string>{};
    }
    /// Every dive of `ids` is here with its samples and `buddy` as its
    /// first dive's buddy list.
    [[nodiscard]] bool holds(const std::vector<std::string>& ids, const std::string& buddy)
    {
        const std::set<std::string> withSamples = dives.idsWithSamples();
        for (const std::string& id : ids) {
            if (!withSamples.contains(id) || !annotations.get(id))
                return false;
        }
        return buddies(ids.front()) == std::vector<std::string>{buddy};
    }

    test::SyncDevice cloud;
    db::DiveDao dives;
    db::DiveAnnotationsDao annotations;
    db::EquipmentDao equipment;
    test::MemoryKeyStore keys;
    std::shared_ptr<subsurface::SecureStorageSubsurfaceCredentials> credentials =
        std::make_shared<subsurface::SecureStorageSubsurfaceCredentials>(keys);
    subsurface::SubsurfaceCloudConfig config;
    std::shared_ptr<subsurface::SubsurfaceSyncOrchestrator> orchestrator;
};

/// A Dive file of `server`'s repository with the line of `line`'s key
/// replaced by `line` (or added), committed there as Subsurface would.
void inSubsurface(const GitHttpsServer& server, const QString& path, const QString& line)
{
    const QString key = line.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ');
    QStringList lines = server
                            .git({QStringLiteral("-C"), server.barePath(GitHttpsServer::kUser), QStringLiteral("show"),
                                  QStringLiteral("master:") + path})
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([&key](const QString& held) { return held.startsWith(key); });
    lines.append(line);
    server.commitElsewhere(GitHttpsServer::kUser, {{path, lines.join(QLatin1Char('\n')) + QLatin1Char('\n')}});
}

/// What the result says, as the Sync tab and the shell show it.
QString outcomeText(const subsurface::SubsurfaceSyncResult& result)
{
    return subsurfacePushOutcome(result, [](const std::string&) { return std::optional<std::int64_t>(); }).text();
}

// A device whose log came from the cloud has no record of what the log and
// the repository agreed on. Subsurface's next edit of a fact the first
// device took from Subsurface is judged by content (a fact the log holds
// that the repository's history of the dive held is no edit made here):
// taken, with nothing pushed and nothing said to have changed on both
// sides. The first device, cleared and signed in again, likewise.
TEST(SubsurfaceSecondDeviceBackend, ADeviceWhoseLogCameFromTheCloudTakesSubsurfacesNextEditAsTheFirstDoes)
{
    test::TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    GitHttpsServer server;
    const QString startError = server.start();
    ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
    if (const auto problem = platform::configureGitSslCerts({server.certificate().toStdString()}))
        FAIL() << *problem;
    // Dive ids follow the dives' starts, and the backend keeps every id an
    // account once wrote: a start of this run's own.
    const std::int64_t firstStart = 1'500'000'000 + 86400 * QRandomGenerator::global()->bounded(3000);
    const auto repository = factfulRepository(firstStart);
    server.createSeeded(GitHttpsServer::kUser, repository);
    const QString dive1 = repository[2].first;
    const auto head = [&server] { return server.remoteHead(GitHttpsServer::kUser); };

    SubsurfaceDevice first(lane, server);
    QString email;
    first.cloud.signUp(&email);
    ASSERT_NO_FATAL_FAILURE(first.importRepository());
    const std::vector<std::string> ids = first.diveIds();
    ASSERT_EQ(ids.size(), 3U);
    ASSERT_EQ(first.cloud.connect(), std::nullopt);
    EXPECT_EQ(first.sync().pushed, 0);
    // Subsurface's edit of dive 1's buddy, synced on `device`: taken, nothing
    // written over it and no commit. Gives Subsurface's head.
    const auto takesSubsurfacesEdit = [&](SubsurfaceDevice& device, const char* buddy) {
        inSubsurface(server, dive1, QStringLiteral("buddy \"%1\"").arg(QLatin1String(buddy)));
        const QString theirs = head();
        const subsurface::SubsurfaceSyncResult result = device.sync();
        EXPECT_EQ(result.pushed, 0);
        EXPECT_EQ(result.taken, 1);
        EXPECT_TRUE(result.keptOverSubsurface.empty());
        EXPECT_FALSE(outcomeText(result).contains(QStringLiteral("changed both here")))
            << outcomeText(result).toStdString();
        EXPECT_EQ(head(), theirs) << "no commit";
        EXPECT_EQ(device.buddies(ids[0]), std::vector<std::string>{buddy});
        return theirs;
    };

    inSubsurface(server, dive1, QStringLiteral("buddy \"First\""));
    const subsurface::SubsurfaceSyncResult took = first.sync();
    EXPECT_EQ(took.pushed, 0);
    EXPECT_EQ(took.taken, 1);
    ASSERT_EQ(first.buddies(ids[0]), std::vector<std::string>{"First"});
    ASSERT_TRUE(spinUntil([&] { return first.cloud.queued() == 0; }, 20000)) << "the log reaches the cloud";

    {
        SCOPED_TRACE("a second device, its log from the cloud");
        SubsurfaceDevice second(lane, server);
        second.cloud.signIn(email);
        ASSERT_EQ(second.cloud.connect(), std::nullopt);
        ASSERT_TRUE(spinUntil([&] { return second.holds(ids, "First"); }, 30000));
        const QString theirs = takesSubsurfacesEdit(second, "Second");
        EXPECT_EQ(second.annotations.get(ids[1])->suit, "Drysuit 2");
        ASSERT_TRUE(spinUntil([&] { return second.cloud.queued() == 0; }, 20000));
        // The first device has the take through the cloud; its next sync
        // finds the two logs agree.
        ASSERT_TRUE(spinUntil([&] { return first.holds(ids, "Second"); }, 30000));
        const subsurface::SubsurfaceSyncResult agreed = first.sync();
        EXPECT_EQ(agreed.pushed, 0);
        EXPECT_EQ(head(), theirs);
    }
    {
        SCOPED_TRACE("the first device cleared (signed out) and signed in again");
        first.cloud.sync.disconnectAndClear();
        ASSERT_TRUE(runTask(first.cloud.rig.client.signOut()));
        ASSERT_TRUE(first.diveIds().empty());
        first.cloud.signIn(email);
        ASSERT_EQ(first.cloud.connect(), std::nullopt);
        ASSERT_TRUE(spinUntil([&] { return first.holds(ids, "Second"); }, 30000));
        (void)takesSubsurfacesEdit(first, "Third");
        ASSERT_TRUE(spinUntil([&] { return first.cloud.queued() == 0; }, 20000));
    }
}

} // namespace
} // namespace kb::ui
