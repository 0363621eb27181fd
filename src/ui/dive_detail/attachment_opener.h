// Opens one attachment of a dive: images and PDFs in the viewers, web links
// in the browser, other files in the system's default application. What
// opens outside the application came through sync from any device, so only
// http, https and mailto links leave, and no program or script is ever
// handed to the system to run.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

#include "data/models/dive_attachment.h"

class QWidget;

namespace kb::attachments {
class AttachmentDownloader;
}
namespace kb::repair {
class ShareService;
}

namespace kb::ui {

class DiveAttachmentsNotifier;
class NavStack;

/// Hands an address to the system (browser, mail program, default
/// application of a file).
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual void launch(const QUrl& url) = 0;
};

/// QDesktopServices.
class DesktopUrlLauncher : public UrlLauncher {
public:
    void launch(const QUrl& url) override;
};

/// How an attachment file is shown.
enum class AttachmentViewer { image, pdf, external };

/// By the lower-cased media type: "image/..." an image, "application/pdf" a
/// PDF, anything else the system's default application.
[[nodiscard]] AttachmentViewer viewerFor(const std::string& mediaType);

/// The trimmed title when not blank, else the original file name, else
/// "PDF" for a PDF and "Image" otherwise.
[[nodiscard]] QString viewerTitle(const model::FileAttachment& file);

/// Whether a stored link may be handed to the system: http, https, mailto.
[[nodiscard]] bool isOpenableLink(const QUrl& url);

/// Why `local` (the local copy of `file`) must not go to the system's
/// default application: an executable or script by the extension of its
/// original or local name, by its content, or by its exec bit. None when it
/// may go.
[[nodiscard]] std::optional<QString> refusalForExternalOpen(const std::filesystem::path& local,
                                                            const model::FileAttachment& file);

class AttachmentOpener : public QObject {
    Q_OBJECT

public:
    /// `screen` is the detail screen (message bars go over it; when it is
    /// gone, work stops silently); viewers are pushed on `nav`.
    /// `attachments`, `downloader` and `share` may be null.
    AttachmentOpener(QWidget* screen, NavStack* nav, DiveAttachmentsNotifier* attachments,
                     attachments::AttachmentDownloader* downloader, repair::ShareService* share,
                     UrlLauncher& launcher, QObject* parent = nullptr);

    /// Shows one attachment; completes when its viewer page closed, or at
    /// once for what opens outside. Never throws: a failure becomes the
    /// message bar "Could not open: <reason>".
    QCoro::Task<void> openAttachment(model::DiveAttachment attachment);

    /// The local file of a storage key through the downloader; throws
    /// std::logic_error("attachmentDownloader not wired") without one.
    QCoro::Task<std::filesystem::path> loadAttachmentFile(std::string storageKey);

Q_SIGNALS:
    /// A viewer page this opener pushed is gone.
    void viewerClosed(QObject* viewer);

private:
    QCoro::Task<void> openFile(model::FileAttachment file);
    void openLink(const model::LinkAttachment& link);

    QPointer<QWidget> m_screen;
    QPointer<NavStack> m_nav;
    QPointer<DiveAttachmentsNotifier> m_attachments;
    attachments::AttachmentDownloader* m_downloader;
    repair::ShareService* m_share;
    UrlLauncher& m_launcher;
};

} // namespace kb::ui
