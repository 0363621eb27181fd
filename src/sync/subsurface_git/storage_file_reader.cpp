/*
 * Turns one file into parsed lines or a worded refusal. The checks on kind and size come first,
 * then a bounded read, the UTF-8 check and the parser; the first step that fails sets the problem
 * and leaves the lines empty. What the parser throws as a standard exception ends here as text, so
 * a caller tests the lines instead of catching.
 */
#include "sync/subsurface_git/storage_file_reader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "sync/subsurface_git/format/repository_layout.h"
#include "sync/subsurface_git/format/subsurface_format_exception.h"

namespace kb::subsurface {

StorageFileRead readStorageFile(const QString& path, SubsurfaceFileKind kind)
{
    StorageFileRead read;
    const QFileInfo info(path);
    // isFile() follows a link to its target, so a link needs the test of its own.
    if (info.isSymLink() || !info.isFile()) {
        read.problem = "is not a plain file";
        return read;
    }
    if (info.size() > kMaxStorageFileBytes) {
        read.problem = "larger than " + std::to_string(kMaxStorageFileBytes / (1024 * 1024)) + " MiB (" +
            std::to_string(info.size()) + " bytes)";
        return read;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.problem = "cannot be read: " + file.errorString().toStdString();
        return read;
    }
    // Ask for what the file holds (asking for the bound would allocate it for
    // every file); one byte more tells a file that grew since it was sized.
    const QByteArray bytes = file.read(std::min<qint64>(info.size(), kMaxStorageFileBytes) + 1);
    if (file.error() != QFileDevice::NoError) {
        read.problem = "cannot be read: " + file.errorString().toStdString();
        return read;
    }
    // A file sized at 100 bytes is asked for 101; getting all 101 means it grew, and the text may
    // be cut off.
    if (bytes.size() > info.size()) {
        read.problem = "changed while it was read";
        return read;
    }
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!isValidUtf8(text)) {
        read.problem = "not valid UTF-8";
        return read;
    }
    try {
        read.lines = parseSubsurfaceFile(text, kind).lines;
    } catch (const SubsurfaceFormatException& error) {
        read.problem = (error.line() ? "line " + std::to_string(*error.line()) + ": " : std::string()) + error.what();
    } catch (const std::exception& error) {
        read.problem = error.what();
    }
    return read;
}

} // namespace kb::subsurface
