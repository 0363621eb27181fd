// A power cut at each point where a sync writes the clone. The clone lives
// on an ext4 file system of its own, on a loop device over a file; the sync
// runs in another process that is ended at the point, and the file under the
// loop device is copied as it is then: it holds what the file system sent
// to its disk (what was flushed, and whatever its journal committed with
// it), not what was still in memory. Mounted again (its journal replayed,
// as after a real cut), the copy must let the next sync complete with
// nothing lost.
//
// The file system commits its journal only when asked (commit=600) and
// does not flush a file renamed over another by itself (noauto_da_alloc),
// so nothing reaches the copy that the sync and libgit2 did not flush.
// Needs root, the loop driver and ext4; skipped, saying why, without them.
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "subsurface_repo_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace kb::subsurface;
using kb::test::GitHttpsServer;
using kb::test::runTask;

namespace power_cut {

/// Runs a system tool; its error output (or why it did not run) when it
/// failed, else empty. Its output goes to `out`.
QString tool(const QString& program, const QStringList& arguments, QString* out = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" did not finish");
    }
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
            (error.isEmpty() ? process.errorString() : error);
    }
    return {};
}

/// An ext4 file system on a loop device over `image`, mounted at `folder`
/// while the object lives.
class LoopDisk {
public:
    LoopDisk() = default;
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    ~LoopDisk() { detach(); }

    /// Makes a new file system in `image` (`megabytes` large) when `format`.
    QString attach(const QString& image, const QString& folder, bool format, int megabytes = 96)
    {
        if (format) {
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(qint64(megabytes) << 20))
                return QStringLiteral("cannot make ") + image;
            file.close();
            if (QString problem =
                    tool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image});
                !problem.isEmpty())
                return problem;
        }
        if (QString problem =
                tool(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image}, &m_device);
            !problem.isEmpty())
            return problem;
        QDir().mkpath(folder);
        if (QString problem = tool(QStringLiteral("mount"),
                                   {QStringLiteral("-t"), QStringLiteral("ext4"), QStringLiteral("-o"),
                                    QStringLiteral("commit=600,noauto_da_alloc"), m_device, folder});
            !problem.isEmpty()) {
            tool(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
            m_device.clear();
            return problem;
        }
        m_folder = folder;
        return {};
    }
    void detach()
    {
        if (!m_folder.isEmpty()) {
            EXPECT_EQ(tool(QStringLiteral("umount"), {m_folder}), QString());
        }
        if (!m_device.isEmpty()) {
            EXPECT_EQ(tool(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device}), QString());
        }
        m_folder.clear();
        m_device.clear();
    }
    /// Flushes everything written so far: what came before the sync under
    /// test is on the disk.
    void flush() const
    {
        const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::syncfs(fd), 0);
        ::close(fd);
    }

private:
    QString m_device;
    QString m_folder;
};

/// Why a power cut cannot be made here, or empty when it can.
QString unavailable(const QString& scratch)
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a loop device and a mount");
    for (const char* needed : {"losetup", "mkfs.ext4", "mount", "umount"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(needed)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(needed),
                                           {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")})
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(needed));
    }
    LoopDisk probe;
    const QString problem =
        probe.attach(scratch + QStringLiteral("/probe.img"), scratch + QStringLiteral("/probe"), true, 16);
    return problem.isEmpty() ? QString() : QStringLiteral("no ext4 on a loop device here: ") + problem;
}

struct CutPoint {
    const char* point;
    int times;
    bool fastForward = false; ///< the one-time import's pull instead of the sync's
};

std::string cutName(const ::testing::TestParamInfo<CutPoint>& info)
{
    std::string name = info.param.point;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name + '_' + std::to_string(info.param.times) + (info.param.fastForward ? "_fast_forward" : "");
}

/// Runs the sync's steps on `clone` in another process (the crash tests'
/// step runner), ended at `cut`; its last line.
QString syncCutAt(const QString& clone, const QString& url, const QString& certificate, const CutPoint& cut)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KB_REPO_STEP_CLONE"), clone);
    environment.insert(QStringLiteral("KB_REPO_STEP_URL"), url);
    environment.insert(QStringLiteral("KB_REPO_STEP_CERTIFICATE"), certificate);
    environment.insert(QStringLiteral("KB_REPO_STEP_END_AT"),
                       QString::fromUtf8(cut.point) + QLatin1Char(':') + QString::number(cut.times));
    if (cut.fastForward)
        environment.insert(QStringLiteral("KB_REPO_STEP_FAST_FORWARD"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SubsurfaceRepoStep.*")});
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<no end>");
    }
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("ending at ")))
            return line;
    }
    return QStringLiteral("<no answer> ") + QString::fromUtf8(process.readAllStandardError()).right(2000);
}

} // namespace power_cut

class SubsurfaceRepoPowerCutTest : public SubsurfaceRepoFixture,
                                   public ::testing::WithParamInterface<power_cut::CutPoint> {
protected:
    static inline std::optional<QString> s_unavailable;
};

// The sync cut at the point by a power loss: the next sync completes, with
// Subsurface's files and ours all in the repository, our commit on the
// remote once, the clone clean and nothing taken for the diver's work.
TEST_P(SubsurfaceRepoPowerCutTest, TheNextSyncCompletesWithNothingLost)
{
    const QString root = QString::fromStdString(temp.path().string());
    if (!s_unavailable)
        s_unavailable = power_cut::unavailable(root);
    if (!s_unavailable->isEmpty())
        GTEST_SKIP() << "no power cut can be made here: " << s_unavailable->toStdString();
    const power_cut::CutPoint& cut = GetParam();
    const QString name = QStringLiteral("power-cut-") + QString::fromStdString(power_cut::cutName({cut, 0}));
    const QString disk = root + QStringLiteral("/disk");
    const QString clone = disk + QStringLiteral("/clone");
    power_cut::LoopDisk before;
    ASSERT_EQ(before.attach(root + QStringLiteral("/disk.img"), disk, true), QString());

    seedSmallRemote(name);
    {
        SubsurfaceRepo repo(clone, s_server->urlFor(name), kCommitter, kNoReply, credentials);
        runTask(repo.ensureCloned());
        syncSteps(repo);
    }
    subsurfaceMovesOn(*s_server, name, root + QStringLiteral("/work"));
    const QString remoteBefore = s_server->remoteHead(name);
    before.flush();

    ASSERT_EQ(power_cut::syncCutAt(clone, s_server->urlFor(name), s_server->certificate(), cut),
              QStringLiteral("ending at ") + QString::fromUtf8(cut.point));
    // The cut: the disk as it is now, without what only memory holds.
    ASSERT_EQ(power_cut::tool(QStringLiteral("cp"),
                              {QStringLiteral("--sparse=always"), root + QStringLiteral("/disk.img"),
                               root + QStringLiteral("/after-cut.img")}),
              QString());
    before.detach();
    power_cut::LoopDisk after;
    ASSERT_EQ(after.attach(root + QStringLiteral("/after-cut.img"), disk, false), QString());

    SubsurfaceRepo repo(clone, s_server->urlFor(name), kCommitter, kNoReply, credentials);
    // As the orchestrator does first: the dead process's locks go.
    EXPECT_NO_THROW(repo.removeStaleLocks());
    try {
        syncSteps(repo);
    } catch (const std::exception& error) {
        FAIL() << "the next sync stopped: " << error.what();
    }
    const auto inClone = [&](const QStringList& arguments) { return s_server->git(arguments, clone); };
    EXPECT_EQ(s_server->remoteHead(name), localHead(repo));
    EXPECT_EQ(inClone({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")}), QString());
    EXPECT_EQ(
        inClone({QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), remoteBefore, QStringLiteral("HEAD")}),
        QString());
    EXPECT_EQ(s_server->git({QStringLiteral("-C"), s_server->barePath(name), QStringLiteral("rev-list"),
                             QStringLiteral("--count"), QStringLiteral("--author=") + kNoReply,
                             remoteBefore + QStringLiteral("..master")}),
              QStringLiteral("1"));
    EXPECT_EQ(inClone({QStringLiteral("fsck"), QStringLiteral("--no-progress")}), QString());
    EXPECT_EQ(readFile(clone + QStringLiteral("/01-Divesites/Site-10000095")),
              QStringLiteral("name \"Site 149\"\ngps 12.000149 34.5\n"));
    EXPECT_EQ(readFile(clone + QStringLiteral("/2023/01/01-Sun-09=00=00/Dive-7")),
              QStringLiteral("duration 30:00 min\nrating 5\n"));
    EXPECT_FALSE(QFileInfo::exists(clone + QStringLiteral("/gone.txt")));
    for (const auto& [path, content] : ourFiles())
        EXPECT_EQ(readFile(clone + QLatin1Char('/') + path), QString::fromUtf8(content)) << path.toStdString();
    // Nothing was set aside: a clone flushed in order stays readable.
    EXPECT_FALSE(repo.setAsideNote().has_value()) << repo.setAsideNote()->toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    EveryPoint, SubsurfaceRepoPowerCutTest,
    ::testing::Values(power_cut::CutPoint{"fetched", 1}, power_cut::CutPoint{"checkout noted", 1},
                      power_cut::CutPoint{"checkout file", 1}, power_cut::CutPoint{"checkout file", 75},
                      power_cut::CutPoint{"checked out", 1}, power_cut::CutPoint{"checkout file", 75, true},
                      power_cut::CutPoint{"checked out", 1, true}, power_cut::CutPoint{"write noted", 2},
                      power_cut::CutPoint{"write unfinished", 2}, power_cut::CutPoint{"written", 3},
                      power_cut::CutPoint{"changes judged", 1}, power_cut::CutPoint{"staged", 1},
                      power_cut::CutPoint{"commit tree written", 1}, power_cut::CutPoint{"committed", 1},
                      power_cut::CutPoint{"push packing", 1}, power_cut::CutPoint{"push sending", 1},
                      power_cut::CutPoint{"push accepted", 1}),
    power_cut::cutName);
