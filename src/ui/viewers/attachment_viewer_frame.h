// What the image and PDF viewers share: a black full-screen page that holds
// the watermark off, an app bar with back, the title, "Info", "Save a
// copy…" and "Delete", the info sheet, and the delete confirmation.
#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "data/models/dive_attachment.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kb::repair {
class ShareService;
}

namespace kb::ui {

/// A byte count as "1023 B", "1.5 KB", "1024 KB", "1 MB" ... "1024 TB".
[[nodiscard]] QString humanSize(std::int64_t bytes);
/// A time in local time as "2024-03-07 09:05".
[[nodiscard]] QString formatTimestamp(model::EpochMillis time);

/// Where the file is: "Uploaded", "Kept on this computer" (`kept`: not
/// uploaded, with the application's own copy here), else "Not uploaded yet".
[[nodiscard]] QString attachmentPlaceText(const model::FileAttachment& file, bool kept);

/// The rows of the info sheet, in order, as (label, value): "Filename",
/// "Type", "Size" when known, "Stored" (attachmentPlaceText), "Added" (when
/// the file was added to the dive) and "Description" when not blank.
[[nodiscard]] std::vector<std::pair<QString, QString>> attachmentInfoRows(const model::FileAttachment& file,
                                                                        bool kept = false);

class AttachmentViewerFrame : public QWidget {
    Q_OBJECT

public:
    struct Texts {
        QString infoTitle; ///< "Image info" / "PDF info"
        QString deleteText; ///< the confirmation's text
        QString keptDeleteText; ///< the confirmation's text for a file kept on this computer
    };

    /// `share` may be null (no "Save a copy…"). `onDelete` runs after a yes.
    /// A saved copy is confirmed with its path in a message bar.
    AttachmentViewerFrame(std::filesystem::path file, const QString& title, model::FileAttachment attachment,
                          std::function<void()> onDelete, repair::ShareService* share, Texts texts,
                          QWidget* parent = nullptr);

    [[nodiscard]] const std::filesystem::path& file() const { return m_file; }
    [[nodiscard]] const model::FileAttachment& attachment() const { return m_attachment; }
    /// The file is not uploaded and this computer holds the application's
    /// only copy: the info sheet and the delete question say so.
    void setKeptOnThisComputer(bool kept) { m_kept = kept; }
    [[nodiscard]] bool keptOnThisComputer() const { return m_kept; }

    QCoro::Task<void> showInfo();
    QCoro::Task<void> confirmDelete();
    QCoro::Task<void> saveCopy();

Q_SIGNALS:
    /// The back button: the page should close.
    void closeRequested();

protected:
    /// Puts the viewer's body under the app bar.
    void setBody(QWidget* body);

private:
    std::filesystem::path m_file;
    model::FileAttachment m_attachment;
    std::function<void()> m_onDelete;
    repair::ShareService* m_share;
    Texts m_texts;
    bool m_kept = false;
    QVBoxLayout* m_content = nullptr;
    QLabel* m_title = nullptr;
};

} // namespace kb::ui
