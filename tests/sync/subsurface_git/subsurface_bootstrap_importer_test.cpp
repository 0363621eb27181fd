// The one-time import of a whole Subsurface repository, cloned from the HTTPS
// git server on loopback into a real local log. The repository's files are
// written by our export mapper from a second log and committed by git's
// command line.
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"

#include "platform/git_ssl_certs.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "support/qt/git_https_server.h"
#include "sync/subsurface_git/repository_history.h"
#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"
#include "sync/subsurface_git/subsurface_sync_data_source.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "subsurface_test_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kb::subsurface;
using kb::test::GitHttpsServer;
using kb::test::runTask;

namespace {

// Passed to the test repositories and to SubsurfaceCloudConfig alike, so the importer and the sync
// commit under the same address.
const QString kImportNoReply = QStringLiteral("no-reply@keelbright.invalid");
// Unix seconds. 1710066600 is 19792 whole days plus 37800 s, which is 10:30 UTC. The folder names
// in the tests spell the same times, so a changed constant needs its folder name changed too.
constexpr std::int64_t kMar10 = 1710066600; // 2024-03-10 10:30:00 UTC
constexpr std::int64_t kMar15 = 1710498600; // 2024-03-15 10:30:00 UTC
constexpr std::int64_t kMar16 = kMar15 + 86400;

/// The Dive and Divecomputer texts our export writes for a dive of `source`.
std::pair<QString, QString> exported(kb::test::SubsurfaceTestLog& source, const std::string& id)
{
    // Dereferenced without a check: the id has to come from a store() on this same log.
    const kb::db::Dive row = *source.dives.getDive(id);
    // Empty for a dive stored without withNotes, such as the trip dive below; the mapper then gets
    // a null annotation.
    const std::optional<kb::model::DiveAnnotation> annotation = source.annotations.get(id);
    // The gas mixes and tanks go through the orchestrator's own decoders, so the seeded files come
    // from the same stored JSON columns a real sync would read.
    const MappedDive mapped = SelkarToSubsurfaceMapper().mapDive(
        annotation ? &*annotation : nullptr, {}, row, SubsurfaceSyncOrchestrator::decodeGasMixes(row.gasMixesJson),
        *source.dives.getSamples(id), SubsurfaceSyncOrchestrator::decodeTanks(row.tanksJson));
    // Each half is serialised alone because the repository keeps them as two files in one folder.
    return {QString::fromStdString(serializeSubsurfaceFile({mapped.diveLines})),
            QString::fromStdString(serializeSubsurfaceFile({mapped.divecomputerLines}))};
}

// Stores the dive and gives it an annotation holding just these notes. Calling it for the same
// dive in two logs sets up one dive with differing notes, which is how the tests tell whose notes
// survived an import.
std::string withNotes(kb::test::SubsurfaceTestLog& log, const kb::model::ConvertedDive& dive, const std::string& notes)
{
    const std::string id = log.store(dive);
    kb::model::DiveAnnotation annotation(id, kb::model::EpochMillis{}, kb::model::EpochMillis{});
    annotation.notes = notes;
    log.annotations.upsert(annotation);
    return id;
}

// Turns the exception's dynamic type into a tag for the expected strings. A pointer dynamic_cast
// gives null on a mismatch, so an error that is none of the three subclasses ends as [general], as
// the held lock does.
QString kindOf(const SubsurfaceBootstrapException& error)
{
    if (dynamic_cast<const AuthFailedBootstrapException*>(&error))
        return QStringLiteral("[auth]");
    if (dynamic_cast<const NoCredentialsBootstrapException*>(&error))
        return QStringLiteral("[no-credentials]");
    if (dynamic_cast<const PlatformNotSupportedBootstrapException*>(&error))
        return QStringLiteral("[platform]");
    return QStringLiteral("[general]");
}

// Flattens the event queue into one string per event, so a test compares the whole sequence, order
// and count included, in a single assertion.
QStringList describe(const std::vector<SubsurfaceBootstrapEvent>& events)
{
    QStringList out;
    for (const auto& event : events) {
        // The last branch has no test on the type: it takes whatever alternative is left and reads
        // its error member. A new event type without one stops the build here until it gets its
        // own branch.
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                // T is the decayed type because decltype(e) is a const reference and would match
                // none of the event structs.
                if constexpr (std::is_same_v<T, CloningRepo>)
                    out << QStringLiteral("cloning");
                else if constexpr (std::is_same_v<T, WalkingRepo>)
                    out << QStringLiteral("walking %1").arg(e.total);
                else if constexpr (std::is_same_v<T, ImportingDive>)
                    out << QStringLiteral("%1/%2 %3").arg(e.index).arg(e.total).arg(e.label);
                else if constexpr (std::is_same_v<T, BootstrapDone>)
                    out << QStringLiteral("done %1 imported, %2 present, %3 unmappable")
                                .arg(e.result.imported)
                                .arg(e.result.alreadyPresent)
                                .arg(e.result.unmappable) +
                            (e.result.locksRemoved ? QStringLiteral("; ") + *e.result.locksRemoved : QString());
                else
                    out << QStringLiteral("failed %1 %2").arg(kindOf(*e.error), e.error->toString());
            },
            event);
    }
    return out;
}

// Runs real imports against one HTTPS server shared by the suite. Each test gets its own log, key
// store and server repository, seeds that repository first, and then calls runImport as often as
// it needs; repeated calls in a test meet the same clone and the same log.
class SubsurfaceBootstrapImporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A failure here is kept as text rather than asserted, and SetUp turns it into a failure
        // of each test with the reason. The certificate is handed to git only after a successful
        // start, and before the first clone needs it.
        s_server = new GitHttpsServer;
        s_startError = s_server->start();
        if (s_startError.isEmpty()) {
            if (const auto problem = kb::platform::configureGitSslCerts({s_server->certificate().toStdString()}))
                s_startError = QString::fromStdString(*problem);
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a server
        // that did not start.
        ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        store.values.insert(QStringLiteral("subsurface_email"), GitHttpsServer::kUser.toUtf8());
        store.values.insert(QStringLiteral("subsurface_password"), GitHttpsServer::kPassword.toUtf8());
        // The test's name is also its repository's name, which keeps tests on the shared server
        // out of each other's commits.
        remote = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Only names the folder; the import creates it. One test relies on its absence to show that
    // nothing has run yet.
    [[nodiscard]] QString baseDir() const { return log.folder(QStringLiteral("subsurface_clone")); }

    // Makes a new importer over the same log, credentials and clone folder, so a second call
    // stands for a later run of the application and not for a reused object.
    std::shared_ptr<SubsurfaceBootstrapImporter> importer()
    {
        SubsurfaceRepoFactory factory = [this](const QString& dir, const QString& remoteUrl,
                                               std::shared_ptr<SubsurfaceCredentialsSource> source) {
            // Checks the address and folder the importer worked out from the account, then opens
            // the test's own repository instead of that address. The checks are not fatal, so the
            // import goes on and its events still show up.
            EXPECT_EQ(remoteUrl, QStringLiteral("https://%1/git/diver+keel@example.com").arg(s_server->host()));
            EXPECT_EQ(dir, baseDir() + QStringLiteral("/diver+keel@example.com-bootstrap"));
            return std::make_unique<SubsurfaceRepo>(dir, s_server->urlFor(remote), QStringLiteral("Selkar"),
                                                    kImportNoReply, std::move(source));
        };
        return std::make_shared<SubsurfaceBootstrapImporter>(
            credentials, baseDir(), std::make_shared<DaoBootstrapDataSource>(log.dives, log.annotations),
            SubsurfaceToSelkarMapper{}, SubsurfaceCloudConfig{s_server->host(), kImportNoReply}, std::move(factory));
    }

    /// The events of one import, one per line.
    std::string runImport()
    {
        // The shared pointer to the importer is gone when this statement ends, before an event is
        // read, so the import itself must keep alive what it works with.
        const auto events = importer()->import();
        const QStringList described = describe(runTask(events->drain()));
        // The queue must be closed as well as drained; a listener on an open queue would wait for
        // events that never come.
        EXPECT_TRUE(events->isClosed());
        return described.join(QLatin1Char('\n')).toStdString();
    }

    static inline GitHttpsServer* s_server = nullptr;
    static inline QString s_startError;

    kb::test::SubsurfaceTestLog log;
    kb::test::MemoryKeyStore store;
    // Declared after store, which its initialiser uses; members are built in order of declaration.
    // It reads through that same store, so a test that changes store.values changes the account
    // for the next import.
    std::shared_ptr<SecureStorageSubsurfaceCredentials> credentials =
        std::make_shared<SecureStorageSubsurfaceCredentials>(store);
    QString remote;
};

// Four folders count as dives and notes.txt does not. The folder of 20 January comes first by its
// time and has no Divecomputer file, so it is unmappable; 10 March is in the log already; 15 March
// and the trip's dive on 16 March are new. That gives 2 imported, 1 present and 1 unmappable.
TEST_F(SubsurfaceBootstrapImporterTest, ImportsDayAndTripFoldersInStartOrderAndLeavesPresentDivesAlone)
{
    kb::test::SubsurfaceTestLog source;
    const std::string early = withNotes(source, kb::test::subsurfaceTestDive(4, kMar10), "from the repository");
    const std::string day = withNotes(source, kb::test::subsurfaceTestDive(1, kMar15), "day folder");
    const std::string trip = source.store(kb::test::subsurfaceTestDive(2, kMar16));
    const auto [earlyDive, earlyComputer] = exported(source, early);
    const auto [dayDive, dayComputer] = exported(source, day);
    const auto [tripDive, tripComputer] = exported(source, trip);
    s_server->createSeeded(remote,
                           {
                               {QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")},
                               // Listed first, started last: unmappable without a Divecomputer file.
                               {QStringLiteral("2024/01/20-Wed-08=00=00/Dive-9"), dayDive},
                               {QStringLiteral("2024/03/10-Sun-10=30=00/Dive-1"), earlyDive},
                               {QStringLiteral("2024/03/10-Sun-10=30=00/Divecomputer"), earlyComputer},
                               // Two Dive files: the higher number counts.
                               {QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), QStringLiteral("garbage \"\n")},
                               {QStringLiteral("2024/03/15-Fri-10=30=00/Dive-3"), dayDive},
                               {QStringLiteral("2024/03/15-Fri-10=30=00/Divecomputer-0b"), QStringLiteral("x\n")},
                               {QStringLiteral("2024/03/15-Fri-10=30=00/Divecomputer"), dayComputer},
                               // A trip's dive one level deeper.
                               {QStringLiteral("2024/03/16-Reef/2024-03-16-Sat-10=30=00/Dive-2"), tripDive},
                               {QStringLiteral("2024/03/16-Reef/2024-03-16-Sat-10=30=00/Divecomputer"), tripComputer},
                               {QStringLiteral("2024/03/notes.txt"), QStringLiteral("not a folder\n")},
                           });

    // The local log already holds the earliest dive, with the diver's own notes and raw log.
    const std::string local = withNotes(log, kb::test::subsurfaceTestDive(4, kMar10), "written here");

    // An unmappable folder is labelled with its path, the others with the number in their Dive
    // file's name: the dive of 15 March shows as #3 because Dive-3 wins over Dive-1.
    EXPECT_EQ(runImport(),
              "cloning\n"
              "walking 4\n"
              "1/4 2024/01/20-Wed-08=00=00\n"
              "2/4 Dive #1\n"
              "3/4 Dive #3\n"
              "4/4 Dive #2\n"
              "done 2 imported, 1 present, 1 unmappable");
    // The repository's copy of this dive says "from the repository"; a present dive keeps its
    // local notes and raw bytes.
    EXPECT_EQ(log.annotations.get(local)->notes, "written here");
    EXPECT_EQ(log.rawLog(local), (kb::db::Bytes{1, 2, 3}));

    // Newest first: index 0 is the trip's dive, 1 the day folder's, and 2 the one that was there
    // before.
    const std::vector<kb::db::Dive> dives = log.dives.getAllDives();
    ASSERT_EQ(dives.size(), 3U);
    EXPECT_EQ(dives[0].startTime, kMar16);
    EXPECT_EQ(dives[1].startTime, kMar15);
    EXPECT_EQ(dives[1].parserVersion, -1);
    // These notes come from Dive-3, which also proves that the unreadable Dive-1 beside it was not
    // used.
    EXPECT_EQ(log.annotations.get(dives[1].id)->notes, "day folder");
    EXPECT_TRUE(log.dives.getSamples(dives[0].id).has_value());

    // A second run pulls the same clone and finds everything there.
    EXPECT_TRUE(runImport().ends_with("\ndone 0 imported, 3 present, 1 unmappable"));
}

// The import keeps what it read by the repository's remote and branch; run
// again over records an earlier release kept by its clone's first commit,
// it moves them to that key before its pull.
TEST_F(SubsurfaceBootstrapImporterTest, RecordsGoByTheRemoteAndAnEarlierReleasesMoveThereBeforeThePull)
{
    kb::test::SubsurfaceTestLog source;
    const auto [dive, computer] = exported(source, withNotes(source, kb::test::subsurfaceTestDive(1, kMar15), "Drift"));
    s_server->createSeeded(remote,
                           {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")},
                            {QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1"), dive},
                            {QStringLiteral("2024/03/15-Fri-10=30=00/Divecomputer"), computer}});
    EXPECT_TRUE(runImport().ends_with("\ndone 1 imported, 0 present, 0 unmappable"));
    const QString clone = baseDir() + QStringLiteral("/diver+keel@example.com-bootstrap");
    // The key is made of the branch and the normalised address, so it can be worked out here
    // without asking the clone.
    const std::string key = "remote:master " + normalisedRemoteUrl(s_server->urlFor(remote).toStdString());
    EXPECT_EQ(repositoryIdentity(clone), key);
    const auto rowsUnder = [this](const std::string& repository) {
        return log.sync
            ->get("SELECT COUNT(*) AS n FROM subsurface_dive_facts WHERE repository = ?",
                  {kb::db::SqlValue(repository)})
            .integer("n");
    };
    // Fatal, because the rest of the test moves this one row and would prove nothing without it.
    ASSERT_EQ(rowsUnder(key), 1);

    // Puts the records back under the older key. The update needs no WHERE, since this log has
    // imported from one repository only.
    const std::string oldKey = *firstCommitIdentity(clone);
    log.sync->execute("UPDATE subsurface_dive_facts SET repository = ?", {kb::db::SqlValue(oldKey)});
    EXPECT_TRUE(runImport().ends_with("\ndone 0 imported, 1 present, 0 unmappable"));
    // Zero and one together show a move: had the import merely read the dive again under the new
    // key, the old row would still be counted.
    EXPECT_EQ(rowsUnder(oldKey), 0);
    EXPECT_EQ(rowsUnder(key), 1);
}

TEST_F(SubsurfaceBootstrapImporterTest, StartsOnTheNextTurnAndReportsEveryFailureOnce)
{
    s_server->createSeeded(remote, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")}});
    // The returned queue is still empty here; the work starts once runTask lets the event loop
    // turn. With no dive folders the walk reports 0 and the import still ends with a done event.
    const auto events = importer()->import();
    EXPECT_FALSE(QFileInfo::exists(baseDir())) << "nothing runs before the caller gets the queue";
    EXPECT_EQ(describe(runTask(events->drain())).join(QLatin1Char('\n')).toStdString(),
              "cloning\nwalking 0\ndone 0 imported, 0 present, 0 unmappable");

    // The clone is there already: the pull is what the server refuses.
    store.values.insert(QStringLiteral("subsurface_password"), QByteArray("wrong"));
    const std::string auth = runImport();
    EXPECT_TRUE(auth.starts_with("cloning\nfailed [auth] SubsurfaceBootstrapException: fetch failed: ")) << auth;
    // "cloning" and its line break take up positions 0 to 7, so a search from 9 starts inside the
    // failure line. Another line break would mean a further event.
    EXPECT_EQ(auth.find('\n', 9), std::string::npos) << "one failure ends the queue";

    // With no account the import fails before it announces a clone, hence no "cloning" line.
    store.values.clear();
    EXPECT_EQ(runImport(),
              "failed [no-credentials] SubsurfaceBootstrapException: No Subsurface Cloud credentials saved");
}

// The import's clone follows the sync's lock rule: a lock nobody holds goes
// at once, young as it is; one a process working there holds stays and
// stops the import, named with its holder.
TEST_F(SubsurfaceBootstrapImporterTest, AGitLockInTheImportsCloneGoesOnlyWhenNobodyHoldsIt)
{
    // Whether someone holds a lock is read from the process table, so without a full view of it
    // neither half of the test can be decided.
    if (!processTableCanTell(QStringLiteral("/proc")))
        GTEST_SKIP() << "this process cannot see the others here (no /proc, or a process namespace of its own)";
    s_server->createSeeded(remote, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")}});
    ASSERT_TRUE(runImport().ends_with("done 0 imported, 0 present, 0 unmappable"));
    const QString clone = baseDir() + QStringLiteral("/diver+keel@example.com-bootstrap");
    const QString lock = clone + QStringLiteral("/.git/index.lock");
    // The temporary QFile closes at the end of the statement, leaving an empty lock file that no
    // process has open.
    QFile(lock).open(QIODevice::WriteOnly);
    EXPECT_TRUE(runImport().ends_with("done 0 imported, 0 present, 0 unmappable; Removed a leftover git lock "
                                      "(.git/index.lock) that no process of yours held; git run by another user or "
                                      "in a container can't be seen"));
    EXPECT_FALSE(QFileInfo::exists(lock));

    QFile(lock).open(QIODevice::WriteOnly);
    QProcess holder;
    // Set before the start, since it is the working directory that makes sleep a holder: it never
    // opens the lock file.
    holder.setWorkingDirectory(clone);
    holder.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    // The expected message needs the process id, which exists only once the process has started.
    ASSERT_TRUE(holder.waitForStarted(5000));
    // Compared whole: the import stops before "cloning" and leaves the lock where it is.
    EXPECT_EQ(runImport(),
              QStringLiteral("failed [general] SubsurfaceBootstrapException: the clone is in use: %1 is "
                             "held by sleep (process %2) working in the clone; let it finish or close "
                             "it, then try again")
                  .arg(lock)
                  .arg(holder.processId())
                  .toStdString());
    EXPECT_TRUE(QFileInfo::exists(lock));
    holder.kill();
    holder.waitForFinished(5000);
}

// Takes a site name the whole way round: typed in one log, pushed by the sync, checked in the
// repository's files, then imported into a second log.
TEST_F(SubsurfaceBootstrapImporterTest, ASiteKnownByNameAloneGoesUpWithoutPositionAndComesBackByName)
{
    s_server->createSeeded(remote, {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")}});
    kb::test::SubsurfaceTestLog source;
    const std::string id = source.store(kb::test::subsurfaceTestDive(1, kMar15));
    kb::model::DiveAnnotation typed(id, kb::model::EpochMillis{}, kb::model::EpochMillis{});
    typed.siteName = "Zenobia";
    source.annotations.upsert(typed);

    // The diver's push from the log that has the site.
    SubsurfaceRepoFactory factory = [this](const QString& dir, const QString&,
                                           std::shared_ptr<SubsurfaceCredentialsSource> credentialsSource) {
        // Ignores the address it is given and opens the test's repository, so the push lands where
        // runImport later reads.
        return std::make_unique<SubsurfaceRepo>(dir, s_server->urlFor(remote), QStringLiteral("Selkar"), kImportNoReply,
                                                std::move(credentialsSource));
    };
    const auto sync = std::make_shared<SubsurfaceSyncOrchestrator>(
        credentials, std::make_shared<DaoSubsurfaceSyncDataSource>(source.dives, source.annotations, source.equipment),
        source.folder(QStringLiteral("subsurface_sync")), SubsurfaceCloudConfig{s_server->host(), kImportNoReply},
        std::move(factory));
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 1);

    // What reached the repository: the site file with its name and no gps
    // line, and the dive referring to it.
    const QString pushed = source.folder(QStringLiteral("cli"));
    // Cloned by git's command line straight from the bare repository, so the checks see what the
    // server holds and not the sync's own working copy.
    s_server->git({QStringLiteral("clone"), QStringLiteral("--quiet"), s_server->barePath(remote), pushed});
    const auto siteId = SelkarToSubsurfaceMapper::siteIdFor(typed);
    ASSERT_TRUE(siteId.has_value());
    const auto readPushed = [&pushed](const QString& relative) {
        QFile file(pushed + QLatin1Char('/') + relative);
        // A missing file gives a visible marker, so it can't be mistaken for an empty one in the
        // failure text.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
    };
    EXPECT_EQ(readPushed(QStringLiteral("01-Divesites/Site-") + QString::fromStdString(*siteId)),
              "name \"Zenobia\"\ndescription \"\"\nnotes \"\"\n");
    // The line break after the id makes the match cover the whole id, not the start of a longer
    // one.
    EXPECT_NE(readPushed(QStringLiteral("2024/03/15-Fri-10=30=00/Dive-1")).find("divesiteid " + *siteId + "\n"),
              std::string::npos);

    // A fresh import elsewhere gives the dive its site's name back, without
    // a position.
    EXPECT_EQ(runImport(), "cloning\nwalking 1\n1/1 Dive #1\ndone 1 imported, 0 present, 0 unmappable");
    // The id comes from the source log, yet finds the dive in the importing log: an imported dive
    // gets the same id.
    const auto restored = log.annotations.get(id);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->siteName, "Zenobia");
    // An unknown position must stay empty; zeros would be a real place on the map.
    EXPECT_FALSE(restored->siteLatitude.has_value());
    EXPECT_FALSE(restored->siteLongitude.has_value());
}

// Covers what the parser insists on: a four-digit year, a two-digit month, a three-letter weekday
// and equals signs in the time. Digits are not range-checked against the calendar, so day 32 rolls
// over into the next month.
TEST(SubsurfaceBootstrapFolders, DayFolderNamesSpellUtcTimes)
{
    const struct {
        const char* year;
        const char* month;
        const char* name;
        std::optional<std::int64_t> start;
    } cases[] = {
        {"2024", "03", "15-Fri-10=30=00", kMar15},
        {"2024", "01", "32-Xyz-00=00=00", 1706745600}, // day 32 of January is 1 February
        {"2024", "03", "15-fri-10=30=00", kMar15}, // the weekday plays no part
        {"24", "03", "15-Fri-10=30=00", std::nullopt},
        {"2024", "3", "15-Fri-10=30=00", std::nullopt},
        {"2024", "03", "15-Fri-10:30:00", std::nullopt},
        {"2024", "03", "15-Friday-10=30=00", std::nullopt},
    };
    // The trace names the folder in a failure; without it every case would report the same line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubsurfaceBootstrapImporter::parseDayFolderName(
                      QString::fromLatin1(c.year), QString::fromLatin1(c.month), QString::fromLatin1(c.name)),
                  c.start);
    }
}

} // namespace
