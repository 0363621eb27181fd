// A history as long as years of a diver's edits, made in seconds: the
// commits are written straight into the repository by git fast-import, one
// version of a dive's file each.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace kb::test {

/// The notes line of version `n` of the dive in a long history.
inline QByteArray versionNotes(int n) { return "notes \"v" + QByteArray::number(n) + "\"\n"; }

/// Commits on master of the repository at `gitDir` (a bare one or a
/// working tree's), after what it holds: first `base` (path, text), then
/// `versions` commits each writing `divePath` as `diveText(n)` for n = 1..,
/// where version 2 is instead a file of `hugeBytes` (none when 0). Ends
/// with the branch at the last version.
inline void writeLongHistory(const QString& gitDir, const QList<std::pair<QString, QString>>& base,
                             const QString& divePath, int versions, qint64 hugeBytes,
                             const std::function<QByteArray(int)>& diveText)
{
    QByteArray stream;
    int time = 1'700'000'000;
    const auto commit = [&](const QByteArray& message) {
        stream += "commit refs/heads/master\ncommitter Subsurface <s@example.com> " + QByteArray::number(++time) +
            " +0000\ndata " + QByteArray::number(message.size()) + "\n" + message + "\n";
    };
    const auto file = [&](const QString& path, const QByteArray& text) {
        stream += "M 100644 inline " + path.toUtf8() + "\ndata " + QByteArray::number(text.size()) + "\n" + text + "\n";
    };
    commit("base");
    for (const auto& [path, text] : base)
        file(path, text.toUtf8());
    for (int n = 1; n <= versions; ++n) {
        commit("v" + QByteArray::number(n));
        if (n == 2 && hugeBytes > 0)
            file(divePath, "notes \"" + QByteArray(hugeBytes, 'x') + "\"\n");
        else
            file(divePath, diveText(n));
    }
    QProcess importer;
    importer.setWorkingDirectory(gitDir);
    importer.start(QStringLiteral("git"), {QStringLiteral("fast-import"), QStringLiteral("--quiet")});
    ASSERT_TRUE(importer.waitForStarted());
    importer.write(stream);
    importer.closeWriteChannel();
    ASSERT_TRUE(importer.waitForFinished(120'000));
    ASSERT_EQ(importer.exitCode(), 0) << importer.readAllStandardError().toStdString();
}

} // namespace kb::test
