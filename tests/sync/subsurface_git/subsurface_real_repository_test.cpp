// A diver's real-shaped repository (every dive-folder form, trips across a
// year end, same-second pairs, no "Serial" lines, six-decimal sites), made by
// the shared generator and committed with git's command line: the one-time
// import stores every dive once, and the sync right after it writes nothing
// back but what the diver edits.
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"

#include "support/qt/git_commit_tree.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/subsurface_repo_generator.h"
#include "sync/subsurface_git/format/repository_layout.h"
#include "sync/subsurface_git/remote_snapshot.h"
#include "sync/subsurface_git/subsurface_sync_data_source.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "site_references.h"
#include "subsurface_test_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <QProcess>

using namespace kb::subsurface;
using kb::test::runTask;
using testing::ElementsAre;

namespace {

namespace fs = std::filesystem;

bool realRepoCommit(const fs::path& root) { return kb::test::commitTreeAsOtherDiver(root, std::chrono::seconds(60)); }

void realRepoWrite(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// The application's data source, noting each dive whose samples it reads.
class RealRepoCountingSource : public DaoSubsurfaceSyncDataSource {
public:
    explicit RealRepoCountingSource(kb::test::SubsurfaceTestLog& log)
        : DaoSubsurfaceSyncDataSource(log.dives, log.annotations, log.equipment)
    {
    }
    std::optional<kb::model::SampleSet> getSamples(const std::string& diveId) override
    {
        samplesRead.push_back(diveId);
        return DaoSubsurfaceSyncDataSource::getSamples(diveId);
    }
    std::vector<std::string> samplesRead;
};

class SubsurfaceRealRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.values.insert(QStringLiteral("subsurface_email"), QByteArray("diver@example.com"));
        store.values.insert(QStringLiteral("subsurface_password"), QByteArray("secret"));
    }

    /// The generated repository, committed; `change` edits it first.
    void makeRemote(const std::function<void(const fs::path&)>& change = {})
    {
        generated = kb::test::writeSubsurfaceRepository(remoteRoot(), kb::test::SubsurfaceRepoSpec{});
        if (change)
            change(remoteRoot());
        ASSERT_TRUE(realRepoCommit(remoteRoot()));
    }

    [[nodiscard]] fs::path remoteRoot() const { return log.dir.path() / "remote"; }

    /// One import into the local log: its closing result.
    SubsurfaceBootstrapResult runImport()
    {
        const QString remote = QString::fromStdString(remoteRoot().string());
        SubsurfaceRepoFactory factory = [remote](const QString& dir, const QString&,
                                                 std::shared_ptr<SubsurfaceCredentialsSource> source) {
            return std::make_unique<SubsurfaceRepo>(dir, remote, QStringLiteral("Selkar"),
                                                    QStringLiteral("no-reply@keelbright.invalid"), std::move(source));
        };
        auto importer = std::make_shared<SubsurfaceBootstrapImporter>(
            credentials, log.folder(QStringLiteral("subsurface_clone")),
            std::make_shared<DaoBootstrapDataSource>(log.dives, log.annotations), SubsurfaceToSelkarMapper{},
            SubsurfaceCloudConfig{QStringLiteral("cloud.invalid"), QStringLiteral("no-reply@keelbright.invalid")},
            std::move(factory));
        const auto events = importer->import();
        std::optional<SubsurfaceBootstrapResult> result;
        std::int64_t lastIndex = 0;
        for (const auto& event : runTask(events->drain())) {
            if (const auto* done = std::get_if<BootstrapDone>(&event))
                result = done->result;
            else if (const auto* failed = std::get_if<BootstrapFailed>(&event))
                ADD_FAILURE() << failed->error->what();
            else if (const auto* progress = std::get_if<ImportingDive>(&event)) {
                EXPECT_EQ(progress->index, lastIndex + 1) << "progress moves one folder at a time";
                lastIndex = progress->index;
            }
        }
        EXPECT_TRUE(result.has_value());
        return result.value_or(SubsurfaceBootstrapResult{});
    }

    /// The sync plan of the local log against the repository as it is, as
    /// the sync makes it; counts the dives whose samples it read.
    SyncPlan planNow()
    {
        auto source = std::make_shared<RealRepoCountingSource>(log);
        auto orchestrator = std::make_shared<SubsurfaceSyncOrchestrator>(
            credentials, source, log.folder(QStringLiteral("subsurface_sync")),
            SubsurfaceCloudConfig{QStringLiteral("cloud.invalid"), QStringLiteral("no-reply@keelbright.invalid")});
        auto snapshot = std::make_shared<const RemoteSnapshotData>(
            RemoteSnapshot::read(QString::fromStdString(remoteRoot().string())));
        SyncPlan plan = runTask(orchestrator->planLocalDives(snapshot));
        samplesRead = source->samplesRead;
        return plan;
    }

    kb::test::SubsurfaceTestLog log;
    kb::test::MemoryKeyStore store;
    std::shared_ptr<SecureStorageSubsurfaceCredentials> credentials =
        std::make_shared<SecureStorageSubsurfaceCredentials>(store);
    kb::test::GeneratedSubsurfaceRepo generated;
    std::vector<std::string> samplesRead; ///< by the last planNow, in order
};

TEST_F(SubsurfaceRealRepositoryTest, ImportStoresEveryDiveOnceAndTheNextSyncWritesOnlyTheEdit)
{
    makeRemote();
    const auto total = static_cast<std::int64_t>(generated.dives.size());
    // The generator's shapes are all there.
    const auto has = [this](auto predicate) {
        return std::any_of(generated.dives.begin(), generated.dives.end(), predicate);
    };
    ASSERT_TRUE(has([](const auto& d) { return d.inTrip && d.folder.starts_with("2018/12/") && d.start > 1546300800; }))
        << "a trip across the year end";
    ASSERT_TRUE(has([](const auto& d) { return !d.inTrip && d.folder.find('~') != std::string::npos; }));
    ASSERT_TRUE(has([](const auto& d) { return d.inTrip && d.folder.size() - d.folder.rfind('/') - 1 == 15; }))
        << "a trip dive named by the day alone";

    const SubsurfaceBootstrapResult first = runImport();
    EXPECT_EQ(first.imported, total) << "every folder, same-second pairs included";
    EXPECT_EQ(first.alreadyPresent, 0);
    EXPECT_EQ(first.unmappable, 0);
    EXPECT_TRUE(first.unreadableFolders.empty());
    EXPECT_EQ(static_cast<std::int64_t>(log.dives.getAllDives().size()), total);

    const SubsurfaceBootstrapResult second = runImport();
    EXPECT_EQ(second.imported, 0);
    EXPECT_EQ(second.alreadyPresent, total);
    EXPECT_EQ(static_cast<std::int64_t>(log.dives.getAllDives().size()), total);

    // The two sites a few decimetres apart stay two sites, each with its own dives.
    const auto& [near, annex] = generated.closeSiteIds;
    int onNear = 0;
    int onAnnex = 0;
    for (const auto& dive : generated.dives) {
        if (dive.siteId != near && dive.siteId != annex)
            continue;
        const auto annotation = log.annotations.get(kb::model::generateDiveId(0, dive.number, dive.start));
        ASSERT_TRUE(annotation.has_value());
        EXPECT_EQ(annotation->siteName, dive.siteId == near ? "Site 0" : "Site 0 annex") << dive.folder;
        ++(dive.siteId == near ? onNear : onAnnex);
    }
    ASSERT_GT(onNear, 0);
    ASSERT_GT(onAnnex, 0);

    // Right after the import the sync has nothing to write: no dive pushed
    // back as new, no Dive, Divecomputer or site file rewritten, although
    // the repository writes temperatures, weights, pressures and depths
    // more finely than we do, holds setpoint changes and two sites of one
    // rounded position.
    const SyncPlan quiet = planNow();
    const auto countWritten = [&quiet](std::string_view part) {
        return std::count_if(quiet.fileWrites.begin(), quiet.fileWrites.end(),
                             [part](const PlannedFile& file) { return file.path.find(part) != std::string::npos; });
    };
    EXPECT_EQ(countWritten("/Dive-"), 0) << "Dive files rewritten";
    EXPECT_EQ(countWritten("/Divecomputer"), 0) << "Divecomputer files rewritten";
    EXPECT_EQ(countWritten("01-Divesites/"), 0) << "site files rewritten";
    std::vector<std::string> written;
    for (const auto& file : quiet.fileWrites)
        written.push_back(file.path);
    EXPECT_THAT(written, ElementsAre());
    EXPECT_EQ(quiet.stats.newDives, 0);
    EXPECT_EQ(quiet.stats.updatedDives, 0);
    EXPECT_EQ(quiet.stats.unchangedDives, total);
    EXPECT_THAT(quiet.pushedDiveIds, ElementsAre());
    EXPECT_TRUE(quiet.aborted.empty());
    EXPECT_THAT(samplesRead, ElementsAre()) << "nothing to write: no dive's samples are read";

    // A real change of a finely written figure rewrites that dive's file
    // alone, and in it that line alone.
    const auto fine = std::find_if(generated.dives.begin(), generated.dives.end(),
                                   [](const auto& d) { return d.number % 2 == 0 && d.number % 5 == 0; });
    ASSERT_NE(fine, generated.dives.end());
    const std::string fineId = kb::model::generateDiveId(0, fine->number, fine->start);
    auto warmer = log.annotations.get(fineId);
    ASSERT_TRUE(warmer.has_value());
    ASSERT_TRUE(warmer->waterTempC.has_value());
    const double asImported = *warmer->waterTempC;
    warmer->waterTempC = asImported + 1.5;
    log.annotations.upsert(*warmer);
    const std::string finePath = fine->folder + "/Dive-" + std::to_string(fine->number);
    std::string fineText;
    {
        std::ifstream in(remoteRoot() / finePath, std::ios::binary);
        fineText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto lineAt = fineText.find("watertemp ");
    ASSERT_NE(lineAt, std::string::npos);
    const auto lineEnd = fineText.find('\n', lineAt);
    const std::string expected = fineText.substr(0, lineAt) + "watertemp " +
        SelkarToSubsurfaceMapper::fixedText(*warmer->waterTempC, 1) + "°C" + fineText.substr(lineEnd);
    const SyncPlan warmed = planNow();
    ASSERT_EQ(warmed.fileWrites.size(), 1U);
    EXPECT_EQ(warmed.fileWrites[0].path, finePath);
    EXPECT_EQ(warmed.fileWrites[0].text, expected);
    EXPECT_THAT(warmed.pushedDiveIds, ElementsAre(fineId));
    EXPECT_EQ(warmed.stats.updatedDives, 1);
    EXPECT_THAT(samplesRead, ElementsAre()) << "its setpoint change stays Subsurface's: no samples are read";
    warmer->waterTempC = asImported;
    log.annotations.upsert(*warmer);

    // One edit of the second dive of a same-second pair inside a trip: only
    // its Dive file, at the path it has.
    const auto twin = std::find_if(generated.dives.begin(), generated.dives.end(), [](const auto& d) {
        return d.inTrip && d.folder.find('~', d.folder.rfind('/')) != std::string::npos;
    });
    ASSERT_NE(twin, generated.dives.end());
    const std::string id = kb::model::generateDiveId(0, twin->number, twin->start);
    auto annotation = log.annotations.get(id);
    ASSERT_TRUE(annotation.has_value());
    annotation->notes = "Edited here";
    log.annotations.upsert(*annotation);

    const SyncPlan edited = planNow();
    ASSERT_EQ(edited.fileWrites.size(), 1U);
    EXPECT_EQ(edited.fileWrites[0].path, twin->folder + "/Dive-" + std::to_string(twin->number));
    EXPECT_THAT(edited.fileWrites[0].text, testing::HasSubstr("notes \"Edited here\"\n"));
    EXPECT_THAT(edited.pushedDiveIds, ElementsAre(id));
    EXPECT_EQ(edited.stats.newDives, 0);
    EXPECT_THAT(samplesRead, ElementsAre()) << "an edit of the notes needs no samples";

    // A dive downloaded since is new to the repository: its samples, and
    // only its, are read, and it goes into a folder of its own.
    const std::int64_t later = std::max_element(generated.dives.begin(), generated.dives.end(),
                                                [](const auto& a, const auto& b) { return a.start < b.start; })
                                   ->start +
        86400;
    const std::string downloaded = log.store(kb::test::subsurfaceTestDive(9001, later));
    const SyncPlan withNew = planNow();
    EXPECT_THAT(samplesRead, ElementsAre(downloaded));
    EXPECT_EQ(withNew.stats.newDives, 1);
    const auto segments = SelkarToSubsurfaceMapper::folderSegments(later);
    const std::string folder = segments[0] + "/" + segments[1] + "/" + segments[2];
    ASSERT_NE(withNew.file(folder + "/Divecomputer"), nullptr);
    EXPECT_THAT(*withNew.file(folder + "/Divecomputer"), testing::HasSubstr(" 15.0m"));
}

// The sites of the repository's dives as a diver edits them after the
// import: a name-only site several dives share renamed on one of them, a
// positioned one moved, a site given to a dive that had none. Each edit
// reaches the site file the dive's Dive file names (or a new one the Dive
// file then names), and no plan leaves a site file no dive refers to.
TEST_F(SubsurfaceRealRepositoryTest, SiteEditsReachTheSitesTheDivesNameAndNoOtherSiteFile)
{
    std::string nameOnly;
    std::string siteless;
    makeRemote([&](const fs::path& root) {
        nameOnly = generated.siteIds[1];
        realRepoWrite(root / "01-Divesites" / ("Site-" + nameOnly), "name \"Site 1\"\ndescription \"Generated\"\n");
        const auto& dive = generated.dives[2];
        siteless = dive.folder + "/Dive-" + std::to_string(dive.number);
        std::ifstream in(root / siteless, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const auto at = text.find("divesiteid ");
        text.erase(at, text.find('\n', at) - at + 1);
        realRepoWrite(root / siteless, text);
    });
    ASSERT_EQ(runImport().imported, static_cast<std::int64_t>(generated.dives.size()));
    const auto remote = RemoteSnapshot::read(QString::fromStdString(remoteRoot().string()));
    const auto idOf = [](const kb::test::GeneratedSubsurfaceDive& dive) {
        return kb::model::generateDiveId(0, dive.number, dive.start);
    };
    const auto firstOn = [this](const std::string& site) {
        return *std::find_if(generated.dives.begin(), generated.dives.end(),
                             [&site](const auto& d) { return d.siteId == site; });
    };
    ASSERT_GT(std::count_if(generated.dives.begin(), generated.dives.end(),
                            [&](const auto& d) { return d.siteId == nameOnly; }),
              1)
        << "the name-only site is shared";
    const auto checkedPlan = [&] {
        SyncPlan plan = planNow();
        EXPECT_THAT(kb::test::plannedSitesNoDiveNames(plan, remote), ElementsAre());
        return plan;
    };
    const auto paths = [](const SyncPlan& plan) {
        std::vector<std::string> out;
        for (const auto& file : plan.fileWrites)
            out.push_back(file.path);
        return out;
    };
    EXPECT_THAT(paths(checkedPlan()), ElementsAre());

    // Renamed on one of the dives sharing it.
    const std::string renamedId = idOf(firstOn(nameOnly));
    auto renamed = log.annotations.get(renamedId).value();
    ASSERT_EQ(renamed.siteName, "Site 1");
    ASSERT_FALSE(renamed.siteLatitude.has_value());
    const auto before = renamed;
    renamed.siteName = "Hidden Cove";
    log.annotations.upsert(renamed);
    const SyncPlan rename = checkedPlan();
    EXPECT_THAT(paths(rename), ElementsAre("01-Divesites/Site-" + nameOnly));
    EXPECT_EQ(rename.fileWrites[0].text, "name \"Hidden Cove\"\ndescription \"Generated\"\n");
    EXPECT_THAT(rename.pushedDiveIds, ElementsAre(renamedId));
    log.annotations.upsert(before);

    // Moved.
    const std::string positioned = generated.siteIds[3];
    const std::string movedId = idOf(firstOn(positioned));
    auto moved = log.annotations.get(movedId).value();
    const auto unmoved = moved;
    moved.siteLatitude = *moved.siteLatitude + 0.01;
    log.annotations.upsert(moved);
    const SyncPlan move = checkedPlan();
    EXPECT_THAT(paths(move), ElementsAre("01-Divesites/Site-" + positioned));
    log.annotations.upsert(unmoved);

    // Given to the dive without one: its Dive file names the new site.
    const std::string givenId = idOf(generated.dives[2]);
    auto given = log.annotations.get(givenId).value_or(kb::model::DiveAnnotation(givenId, {}, {}));
    ASSERT_FALSE(given.siteName.has_value());
    given.siteName = "Ras Mohammed";
    given.siteLatitude = 27.73;
    given.siteLongitude = 34.25;
    log.annotations.upsert(given);
    const std::string newSite = *SelkarToSubsurfaceMapper::siteIdFor(given);
    const SyncPlan give = checkedPlan();
    EXPECT_THAT(paths(give), ElementsAre(siteless, "01-Divesites/Site-" + newSite));
    EXPECT_THAT(give.fileWrites[0].text, testing::HasSubstr("\ndivesiteid " + newSite + "\n"));
}

/// The output of git run in `workdir`, trimmed; empty when it failed.
QString realRepoGit(const QStringList& arguments, const fs::path& workdir)
{
    QProcess git;
    git.setWorkingDirectory(QString::fromStdString(workdir.string()));
    git.start(QStringLiteral("git"), arguments);
    if (!git.waitForFinished(60000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return {};
    return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

std::string realRepoRead(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every site of the repository named by several dives, at six-decimal
// positions. Right after the one-time import the sync writes nothing; a
// site moved or renamed from one of its dives goes up in one commit and
// stays so over the syncs after it; the site's other dives show the edit;
// and what was not edited (the other coordinate, every other site) keeps
// the repository's own text.
TEST_F(SubsurfaceRealRepositoryTest, ASiteEditFromOneOfItsDivesGoesUpOnceAndTheNextSyncsWriteNothing)
{
    makeRemote();
    const auto divesOf = [this](const std::string& site) {
        std::vector<std::string> ids;
        for (const auto& dive : generated.dives)
            if (dive.siteId == site)
                ids.push_back(kb::model::generateDiveId(0, dive.number, dive.start));
        return ids;
    };
    for (const auto& site : generated.siteIds)
        ASSERT_GE(divesOf(site).size(), 2U) << "site " << site << " is shared";
    ASSERT_EQ(runImport().imported, static_cast<std::int64_t>(generated.dives.size()));

    // The syncs push to a bare copy of the repository.
    const fs::path bare = log.dir.path() / "remote.git";
    ASSERT_TRUE(kb::test::runGitAsOtherDiver(
        {QStringLiteral("clone"), QStringLiteral("--bare"), QStringLiteral("--quiet"),
         QString::fromStdString(remoteRoot().string()), QString::fromStdString(bare.string())},
        QString::fromStdString(log.dir.path().string()), std::chrono::seconds(60)));
    const QString target = QString::fromStdString(bare.string());
    SubsurfaceRepoFactory factory = [target](const QString& dir, const QString&,
                                             std::shared_ptr<SubsurfaceCredentialsSource> source) {
        return std::make_unique<SubsurfaceRepo>(dir, target, QStringLiteral("Selkar"),
                                                QStringLiteral("no-reply@keelbright.invalid"), std::move(source));
    };
    auto sync = std::make_shared<SubsurfaceSyncOrchestrator>(
        credentials, std::make_shared<DaoSubsurfaceSyncDataSource>(log.dives, log.annotations, log.equipment),
        log.folder(QStringLiteral("subsurface_sync")),
        SubsurfaceCloudConfig{QStringLiteral("cloud.invalid"), QStringLiteral("no-reply@keelbright.invalid")},
        std::move(factory));
    const auto commits = [&bare] {
        return realRepoGit({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("master")}, bare)
            .toInt();
    };
    const auto siteText = [&bare](const std::string& site) {
        return realRepoGit(
                   {QStringLiteral("show"), QStringLiteral("master:01-Divesites/Site-") + QString::fromStdString(site)},
                   bare)
                   .toStdString() +
            "\n";
    };
    const auto siteFile = [this](const std::string& site) {
        return realRepoRead(remoteRoot() / "01-Divesites" / ("Site-" + site));
    };
    const int imported = commits();
    ASSERT_GT(imported, 0);
    EXPECT_EQ(runTask(sync->syncNow()).pushed, 0);
    EXPECT_EQ(commits(), imported) << "nothing to write right after the import";

    const auto editedOnceOverThreeSyncs = [&](const std::string& diveId,
                                              const std::function<void(kb::model::DiveAnnotation&)>& edit) {
        auto annotation = log.annotations.get(diveId).value();
        edit(annotation);
        log.annotations.upsert(annotation);
        const int before = commits();
        std::vector<std::int64_t> pushed;
        for (int i = 0; i < 3; ++i)
            pushed.push_back(runTask(sync->syncNow()).pushed);
        EXPECT_THAT(pushed, ElementsAre(1, 0, 0));
        EXPECT_EQ(commits(), before + 1);
    };

    // Moved north from one of its dives: the longitude stays as written.
    const std::string moved = generated.siteIds[3];
    const std::vector<std::string> movedDives = divesOf(moved);
    const std::string movedText = siteFile(moved);
    ASSERT_THAT(movedText, testing::EndsWith("gps -31.084025 152.829274\n"));
    editedOnceOverThreeSyncs(movedDives[1], [](kb::model::DiveAnnotation& a) { a.siteLatitude = -31.05; });
    EXPECT_EQ(siteText(moved), "name \"Site 3\"\ndescription \"Generated\"\ngps -31.050000 152.829274\n");
    for (const auto& id : movedDives)
        EXPECT_EQ(log.annotations.get(id)->siteLatitude, -31.05) << id;

    // Renamed from one of its dives: the position stays as written.
    const std::string renamed = generated.siteIds[1];
    const std::vector<std::string> renamedDives = divesOf(renamed);
    std::string renamedText = siteFile(renamed);
    editedOnceOverThreeSyncs(renamedDives.back(), [](kb::model::DiveAnnotation& a) { a.siteName = "Site 1 wall"; });
    renamedText.replace(0, renamedText.find('\n'), "name \"Site 1 wall\"");
    EXPECT_EQ(siteText(renamed), renamedText);
    for (const auto& id : renamedDives)
        EXPECT_EQ(log.annotations.get(id)->siteName, "Site 1 wall") << id;

    for (const auto& site : generated.siteIds) {
        if (site != moved && site != renamed) {
            EXPECT_EQ(siteText(site), siteFile(site)) << "site " << site << " as the repository wrote it";
        }
    }
}

TEST_F(SubsurfaceRealRepositoryTest, FoldersThatCannotBeReadAreCountedAndNamed)
{
    std::string broken;
    std::string oversized;
    makeRemote([&](const fs::path& root) {
        // An unterminated quote in one dive's Dive file, and a Divecomputer
        // file larger than any dive log (its start reads fine) in another.
        broken = generated.dives[3].folder;
        realRepoWrite(root / broken / ("Dive-" + std::to_string(generated.dives[3].number)), "notes \"never closed\n");
        oversized = generated.dives[12].folder;
        const auto divecomputer = root / oversized / "Divecomputer";
        std::string text = "model \"Shearwater Petrel 3\"\n";
        const std::string sample = "  0:10 3.5m 12.0°C ndl=99:00\n";
        while (static_cast<std::int64_t>(text.size()) <= kMaxStorageFileBytes)
            text += sample;
        realRepoWrite(divecomputer, text);
    });

    const SubsurfaceBootstrapResult result = runImport();
    const auto total = static_cast<std::int64_t>(generated.dives.size());
    EXPECT_EQ(result.imported, total - 2);
    EXPECT_EQ(result.imported + result.alreadyPresent + result.unmappable, total) << "every folder is counted";
    EXPECT_EQ(result.unmappable, 2);
    EXPECT_THAT(result.unreadableFolders,
                ElementsAre(QString::fromStdString(broken), QString::fromStdString(oversized)));
}

} // namespace
