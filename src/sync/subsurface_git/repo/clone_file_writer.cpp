#include "sync/subsurface_git/repo/clone_file_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kb::subsurface {
namespace {

[[noreturn]] void refuse(const QString& relativePath, const QString& reason)
{
    throw CloneWriteException(QStringLiteral("cannot write %1 in the clone: %2").arg(relativePath, reason));
}

QString pathProblem(const QString& relativePath)
{
    if (relativePath.isEmpty())
        return QStringLiteral("empty path");
    if (relativePath.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute path");
    for (const QChar c : relativePath) {
        if (c == QLatin1Char('\\'))
            return QStringLiteral("backslash in path");
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("control character in path");
    }
    for (const QString& segment : relativePath.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QStringLiteral("path leaves its folder");
        if (segment.compare(QLatin1String(".git"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("path inside .git");
    }
    return {};
}

} // namespace

void writeCloneFile(const QString& cloneDir, const QString& relativePath, const QByteArray& content)
{
    if (const QString problem = pathProblem(relativePath); !problem.isEmpty())
        refuse(relativePath, problem);
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    QString current = cloneDir;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        current += QLatin1Char('/') + segments[i];
        const QFileInfo info(current);
        if (info.isSymLink())
            refuse(relativePath, QStringLiteral("%1 is a symbolic link").arg(segments.mid(0, i + 1).join('/')));
        if (info.exists()) {
            if (!info.isDir())
                refuse(relativePath, QStringLiteral("%1 is not a folder").arg(segments.mid(0, i + 1).join('/')));
        } else if (!QDir().mkdir(current)) {
            refuse(relativePath, QStringLiteral("cannot create folder %1").arg(segments.mid(0, i + 1).join('/')));
        }
    }
    const QString target = cloneDir + QLatin1Char('/') + relativePath;
    const QFileInfo targetInfo(target);
    if (targetInfo.isSymLink())
        refuse(relativePath, QStringLiteral("the file is a symbolic link"));
    if (targetInfo.exists() && !targetInfo.isFile())
        refuse(relativePath, QStringLiteral("not a regular file"));
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        refuse(relativePath, file.errorString());
    if (file.write(content) != content.size() || !file.commit())
        refuse(relativePath, file.errorString());
}

} // namespace kb::subsurface
