// Choosing files to attach: a small sheet asks for the source, the
// platform's file dialog (behind FilePicker, so tests can stand in for it)
// picks the files, and each file is measured against the 25 MB limit and
// typed by its name.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ui/dive_detail/picked_attachment_file.h"

class QWidget;

namespace kb::ui {

/// Where the files come from. The sheet offers gallery and file; camera is
/// kept for platforms that have one.
enum class PickSource { camera, gallery, file };

/// The platform's pickers. Each answers with the chosen entries, or none
/// when the diver backed out.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    /// Several images.
    virtual QCoro::Task<std::optional<QList<QUrl>>> pickImages(QWidget* parent) = 0;
    /// Several files of any type.
    virtual QCoro::Task<std::optional<QList<QUrl>>> pickFiles(QWidget* parent) = 0;
};

/// The desktop pickers: a non-native QFileDialog opened as a window-modal
/// dialog (object name "file-picker-dialog").
class DialogFilePicker : public FilePicker {
public:
    QCoro::Task<std::optional<QList<QUrl>>> pickImages(QWidget* parent) override;
    QCoro::Task<std::optional<QList<QUrl>>> pickFiles(QWidget* parent) override;
};

/// The largest file accepted, 25 MiB; exactly this size is accepted.
inline constexpr std::int64_t kMaxAttachmentBytes = 26'214'400;

/// The media type of a file: by the extension of `path`, else by the name's
/// last component, else "application/octet-stream".
[[nodiscard]] QString mimeFor(const std::filesystem::path& path, const QString& name);

/// Measures `file`: when its length cannot be read or is above the limit,
/// its name goes to `skipped`; otherwise it goes to `accepted`.
void addIfFits(const std::filesystem::path& file, std::vector<PickedAttachmentFile>& accepted,
               std::vector<QString>& skipped, const QString& name);

/// "Skipped <name> — exceeds 25 MB limit" for one file, "Skipped <n> files
/// — exceeds 25 MB limit" for several; empty when none was skipped.
[[nodiscard]] QString skippedMessage(const std::vector<QString>& skipped);

/// Asks for the source in a sheet (object name "pick-source-sheet", entries
/// "pick-source-gallery" and "pick-source-file"), then runs that picker.
/// None when the sheet or the picker was dismissed, or `context` is gone;
/// otherwise the accepted files (possibly none), with a message bar over
/// `context` naming what was skipped.
QCoro::Task<std::optional<std::vector<PickedAttachmentFile>>> pickAttachments(QWidget* context, FilePicker& picker);

} // namespace kb::ui
