// What the tests of the git operations on a clone share: the loopback HTTPS
// git server (lighttpd running git-http-backend, see git_https_server.h) the
// suite starts once, an account read through the keyring adapter over an
// in-memory store, and a sync's git steps as the orchestrator runs them.
//
// Kept in an anonymous namespace, as they were in the one file that held
// them: each test file gets its own copy, and a unity batch that includes
// two of the files gets one.
#pragma once

#include "sync/subsurface_git/repo/subsurface_repo.h"

#include "platform/git_ssl_certs.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "support/qt/git_https_server.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace {

const QString kCommitter = QStringLiteral("Keelbright");
const QString kNoReply = QStringLiteral("no-reply@keelbright.invalid");

inline QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

/// Runs `task` and gives the GitException it failed with (by its text form,
/// which names the type), or "<no failure>".
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        kb::test::runTask(std::move(task));
    } catch (const kb::subsurface::GitException& error) {
        if (qEnvironmentVariableIsSet("KB_PRINT_GIT_FAILURES"))
            std::fprintf(stderr, "failure: %s\n", error.what());
        return error.toString();
    }
    return QStringLiteral("<no failure>");
}

class SubsurfaceRepoFixture : public ::testing::Test {
protected:
    using GitHttpsServer = kb::test::GitHttpsServer;
    using SubsurfaceRepo = kb::subsurface::SubsurfaceRepo;

    static void SetUpTestSuite()
    {
        s_server = new GitHttpsServer;
        s_startError = s_server->start();
        if (s_startError.isEmpty())
            trustServer();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static void trustServer()
    {
        if (const auto problem = kb::platform::configureGitSslCerts({s_server->certificate().toStdString()}))
            s_startError = QString::fromStdString(*problem);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        setPassword(GitHttpsServer::kPassword);
    }

    void setPassword(const QString& password)
    {
        store.values.insert(QStringLiteral("subsurface_email"), GitHttpsServer::kUser.toUtf8());
        store.values.insert(QStringLiteral("subsurface_password"), password.toUtf8());
    }

    [[nodiscard]] QString clonePath(const QString& name) const
    {
        return QString::fromStdString(temp.path().string()) + QStringLiteral("/clones/") + name;
    }

    /// A remote of three files: the format's, one a sync may remove and a
    /// dive's.
    static void seedSmallRemote(const QString& name)
    {
        s_server->createSeeded(
            name,
            {{QStringLiteral("00-Subsurface"), QStringLiteral("version 3\n")},
             {QStringLiteral("gone.txt"), QStringLiteral("soon gone\n")},
             {QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), QStringLiteral("duration 30:00 min\n")}});
    }

    SubsurfaceRepo repoFor(const QString& name, const QString& folder = {}) const
    {
        return SubsurfaceRepo(clonePath(folder.isEmpty() ? name : folder), s_server->urlFor(name), kCommitter, kNoReply,
                              credentials);
    }

    /// Writes, stages and commits one file; gives the commit id.
    QString commitFile(SubsurfaceRepo& repo, const QString& path, const QString& text)
    {
        repo.writeFile(path, text.toUtf8());
        kb::test::runTask(repo.stageAll());
        const std::optional<QString> id = kb::test::runTask(repo.commit(QStringLiteral("Keelbright sync — 1 dive")));
        EXPECT_TRUE(id.has_value());
        return id.value_or(QString());
    }

    [[nodiscard]] QString localHead(const SubsurfaceRepo& repo) const
    {
        return s_server->git(
            {QStringLiteral("-C"), repo.localDir(), QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    }

    static inline GitHttpsServer* s_server = nullptr;
    static inline QString s_startError;

    kb::test::TempDir temp;
    kb::test::MemoryKeyStore store;
    std::shared_ptr<kb::subsurface::SecureStorageSubsurfaceCredentials> credentials =
        std::make_shared<kb::subsurface::SecureStorageSubsurfaceCredentials>(store);
};

/// The files the sync writes in these tests: a dive of the log, its dive
/// computer, and the top-level file.
inline QList<std::pair<QString, QByteArray>> ourFiles()
{
    const QString dive = QStringLiteral("2024/03/15-Fri-10=30=00/");
    return {{QStringLiteral("00-Subsurface"), QByteArray("version 3\nautogroup\n").repeated(40)},
            {dive + QStringLiteral("Dive-1"), QByteArray("duration 40:00 min\nnotes \"ours\"\n").repeated(120)},
            {dive + QStringLiteral("Divecomputer"), QByteArray("model \"Keel\"\n  0:10 1.0m\n").repeated(200)}};
}

/// One sync's git steps, as the orchestrator runs them: the sync's pull,
/// the writes, stage, commit and push. `fastForward`: the plain pull the
/// one-time import uses instead.
inline void syncSteps(kb::subsurface::SubsurfaceRepo& repo, bool fastForward = false)
{
    using kb::subsurface::SubsurfaceRepo;
    kb::test::runTask(
        repo.pull(fastForward ? SubsurfaceRepo::LocalCommits::Keep : SubsurfaceRepo::LocalCommits::DropOwn));
    for (const auto& [path, content] : ourFiles())
        repo.writeFile(path, content);
    kb::test::runTask(repo.stageAll());
    kb::test::runTask(repo.commit(QStringLiteral("Keelbright sync — 1 dive")));
    kb::test::runTask(repo.push());
}

/// Subsurface's side: 150 new site files, two changed tracked files and a
/// removed one, committed elsewhere and pushed.
inline void subsurfaceMovesOn(kb::test::GitHttpsServer& server, const QString& name, const QString& workRoot)
{
    QList<std::pair<QString, QString>> files;
    for (int i = 0; i < 150; ++i)
        files.append({QStringLiteral("01-Divesites/Site-%1").arg(0x10000000 + i, 8, 16, QLatin1Char('0')),
                      QStringLiteral("name \"Site %1\"\ngps 12.%2 34.5\n").arg(i).arg(i, 6, 10, QLatin1Char('0'))});
    files.append({QStringLiteral("2023/01/01-Sun-09=00=00/Dive-7"), QStringLiteral("duration 30:00 min\nrating 5\n")});
    files.append({QStringLiteral("00-Subsurface"), QStringLiteral("version 3\nsubsurface\n")});
    server.commitElsewhere(name, files);
    const QString work = workRoot + QStringLiteral("/remove-") + name;
    server.git({QStringLiteral("clone"), QStringLiteral("--quiet"), server.barePath(name), work});
    server.git({QStringLiteral("rm"), QStringLiteral("--quiet"), QStringLiteral("gone.txt")}, work);
    server.git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("Remove")},
               work);
    server.git({QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("origin"), QStringLiteral("HEAD")},
               work);
}

} // namespace
