/*
 * Saves a copy of a file where the user chooses. Both entry points go through saveCopy(), which
 * asks for a target, suggesting the file's own name in the documents folder, and passes it to
 * copyTo(). Failures travel back as error text.
 */
#include "ui/settings/save_dialog_share_service.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>

namespace kb::ui {

SaveDialogShareService::SaveDialogShareService(QWidget* parent, AskTarget ask)
    : m_parent(parent)
    , m_ask(std::move(ask))
{
}

// Keeps only the error, so a cancelled dialog and a successful copy look the same here; saveCopy()
// also gives the path.
QCoro::Task<std::optional<QString>> SaveDialogShareService::shareFile(std::filesystem::path file, QString subject,
                                                                      QString text)
{
    const repair::SavedCopy saved = co_await saveCopy(std::move(file), std::move(subject), std::move(text));
    co_return saved.error;
}

QCoro::Task<repair::SavedCopy> SaveDialogShareService::saveCopy(std::filesystem::path file, QString subject,
                                                                 QString text)
{
    (void)text; // a save dialog has no place for a message
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QString::fromStdString(file.filename().string()));
    const QString target =
        m_ask ? m_ask(m_parent, subject, suggested) : QFileDialog::getSaveFileName(m_parent, subject, suggested);
    repair::SavedCopy saved;
    if (target.isEmpty())
        co_return saved; // the diver cancelled
    saved.error = copyTo(file, target);
    if (!saved.error)
        saved.path = target;
    co_return saved;
}

std::optional<QString> SaveDialogShareService::copyTo(const std::filesystem::path& file, const QString& target)
{
    QFile source(QString::fromStdString(file.string()));
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    // Written whole or not at all: a failed copy never leaves half a log.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    while (!source.atEnd()) {
        // Reads at most 65536 bytes a time, so a large file never sits in memory whole: 150000
        // bytes take chunks of 65536, 65536 and 18928.
        const QByteArray chunk = source.read(1 << 16);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return source.errorString();
        if (out.write(chunk) != chunk.size())
            return out.errorString();
    }
    // Only commit() puts the new content in place of the target. Returning earlier discards the
    // temporary file, and a file already there keeps its content.
    if (!out.commit())
        return out.errorString();
    return std::nullopt;
}

} // namespace kb::ui
