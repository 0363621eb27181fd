// Commits a folder written by a test or benchmark as someone else's
// repository: git init, add and commit, with another diver as author.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>

namespace kb::test {

/// Runs git in `workdir` as "Other Diver"; true when it ended with 0 within
/// `limit`.
inline bool runGitAsOtherDiver(const QStringList& arguments, const QString& workdir, std::chrono::milliseconds limit)
{
    QProcess git;
    git.setWorkingDirectory(workdir);
    git.setProcessChannelMode(QProcess::MergedChannels);
    git.start(QStringLiteral("git"),
              QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Other Diver"), QStringLiteral("-c"),
                          QStringLiteral("user.email=other@example.com"), QStringLiteral("-c"),
                          QStringLiteral("init.defaultBranch=master")} +
                  arguments);
    return git.waitForFinished(static_cast<int>(limit.count())) && git.exitStatus() == QProcess::NormalExit &&
        git.exitCode() == 0;
}

/// Makes `root` a repository whose one commit ("log") holds everything in
/// it; each git step may take `limitPerStep`.
inline bool commitTreeAsOtherDiver(const std::filesystem::path& root, std::chrono::milliseconds limitPerStep)
{
    const QString path = QString::fromStdString(root.string());
    return runGitAsOtherDiver({QStringLiteral("init"), QStringLiteral("--quiet")}, path, limitPerStep) &&
        runGitAsOtherDiver({QStringLiteral("add"), QStringLiteral("-A")}, path, limitPerStep) &&
        runGitAsOtherDiver({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"),
                            QStringLiteral("log")},
                           path, limitPerStep);
}

} // namespace kb::test
