/*
 * Opens a dive's attachment, either a link or a stored file. Links pass a scheme check and go to
 * the launcher. Files are fetched first, then shown in an image or PDF page, or handed to the
 * launcher if neither their names nor their content look like a program. Failures on the way are
 * thrown and end up as one message on the screen. The screen, the opener and the page may all go
 * away during a wait, so guarded pointers are checked after each one.
 */
#include "ui/dive_detail/attachment_opener.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <QCoro/QCoroSignal>

#include <stdexcept>

#include "sync/attachments/attachment_downloader.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"
#include "ui/viewers/image_viewer_screen.h"
#include "ui/viewers/pdf_viewer_screen.h"

namespace kb::ui {

void DesktopUrlLauncher::launch(const QUrl& url) { QDesktopServices::openUrl(url); }

// Compared in lower case, so "Image/JPEG" is an image too. PDF must match in full, and whatever is
// left over goes to an external program.
AttachmentViewer viewerFor(const std::string& mediaType)
{
    const QString type = QString::fromStdString(mediaType).toLower();
    if (type.startsWith(QLatin1String("image/")))
        return AttachmentViewer::image;
    if (type == QLatin1String("application/pdf"))
        return AttachmentViewer::pdf;
    return AttachmentViewer::external;
}

// Takes the first name that has something in it: a title of blanks with the file name "scan.pdf"
// gives "scan.pdf". The last fallback knows only PDF and image, which is enough because openFile()
// asks for a title only after external files have been dealt with.
QString viewerTitle(const model::FileAttachment& file)
{
    if (file.title) {
        const QString title = QString::fromStdString(*file.title).trimmed();
        if (!title.isEmpty())
            return title;
    }
    if (file.originalFilename && !file.originalFilename->empty())
        return QString::fromStdString(*file.originalFilename);
    return viewerFor(file.mimeType) == AttachmentViewer::pdf ? QStringLiteral("PDF") : QStringLiteral("Image");
}

// An allow list: web links need a host, mailto needs an address in its path, and other schemes
// such as file are refused.
bool isOpenableLink(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

namespace {

// Programs, scripts, installers and shortcuts of the systems the log is
// synced between.
const QSet<QString>& blockedExtensions()
{
    // Entries are lower case without the dot, the form blockedName() looks up.
    static const QSet<QString> set = {
        QStringLiteral("exe"),     QStringLiteral("com"),     QStringLiteral("bat"),   QStringLiteral("cmd"),
        QStringLiteral("ps1"),     QStringLiteral("psm1"),    QStringLiteral("psd1"),  QStringLiteral("vbs"),
        QStringLiteral("vbe"),     QStringLiteral("js"),      QStringLiteral("jse"),   QStringLiteral("mjs"),
        QStringLiteral("wsf"),     QStringLiteral("wsh"),     QStringLiteral("hta"),   QStringLiteral("msi"),
        QStringLiteral("msp"),     QStringLiteral("mst"),     QStringLiteral("scr"),   QStringLiteral("pif"),
        QStringLiteral("cpl"),     QStringLiteral("msc"),     QStringLiteral("lnk"),   QStringLiteral("url"),
        QStringLiteral("reg"),     QStringLiteral("inf"),     QStringLiteral("gadget"), QStringLiteral("application"),
        QStringLiteral("appref-ms"), QStringLiteral("dll"),   QStringLiteral("sys"),   QStringLiteral("jar"),
        QStringLiteral("jnlp"),    QStringLiteral("sh"),      QStringLiteral("bash"),  QStringLiteral("zsh"),
        QStringLiteral("csh"),     QStringLiteral("ksh"),     QStringLiteral("fish"),  QStringLiteral("command"),
        QStringLiteral("desktop"), QStringLiteral("app"),     QStringLiteral("appimage"), QStringLiteral("run"),
        QStringLiteral("bin"),     QStringLiteral("elf"),     QStringLiteral("so"),    QStringLiteral("out"),
        QStringLiteral("py"),      QStringLiteral("pyw"),     QStringLiteral("pl"),    QStringLiteral("rb"),
        QStringLiteral("php"),     QStringLiteral("apk"),     QStringLiteral("deb"),   QStringLiteral("rpm"),
        QStringLiteral("dmg"),     QStringLiteral("pkg"),     QStringLiteral("workflow"), QStringLiteral("scpt"),
        QStringLiteral("xbap"),    QStringLiteral("vb"),      QStringLiteral("ws"),    QStringLiteral("msix"),
        QStringLiteral("appx"),    QStringLiteral("library-ms"), QStringLiteral("settingcontent-ms"),
    };
    return set;
}

// Judges a name by its last extension only. "docs\Report.EXE. " becomes "Report.EXE. ", then
// "Report.EXE", then "exe", and is blocked; "photo.jpg.exe" is blocked as well. A name without a
// dot passes here and is left to the other checks.
bool blockedName(QString name)
{
    // Windows ignores trailing dots and blanks: "report.exe. " runs.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    // Trimmed before the last dot is looked for, otherwise a trailing dot would leave an empty
    // extension that matches nothing.
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))))
        name.chop(1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return blockedExtensions().contains(name.mid(dot + 1).toLower());
}

// Looks at the content in two steps, first known opening bytes and then the MIME database, so a
// renamed program is still recognised.
bool executableContent(const std::filesystem::path& local)
{
    QFile file(QString::fromStdString(local.string()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(64);
    // Two literals need care. The ELF one is split because E is a hex digit and would be read as
    // part of the escape. The shortcut one states its length because it contains zero bytes, at
    // which the plain constructor would stop.
    static const QList<QByteArray> magics = {
        QByteArray("MZ"),                    // Windows programs and libraries
        QByteArray("\x7f" "ELF"),            // Linux programs
        QByteArray("#!"),                    // scripts
        QByteArray("\xfe\xed\xfa\xce"), QByteArray("\xfe\xed\xfa\xcf"), QByteArray("\xce\xfa\xed\xfe"),
        QByteArray("\xcf\xfa\xed\xfe"), QByteArray("\xca\xfe\xba\xbe"), // Mach-O
        QByteArray("L\x00\x00\x00\x01\x14\x02\x00", 8), // Windows shortcut
        QByteArray("[Desktop Entry]"),
    };
    for (const QByteArray& magic : magics) {
        if (head.startsWith(magic))
            return true;
    }
    static const QMimeDatabase db;
    // MatchContent leaves the file name out of the decision, as names are judged separately.
    const QMimeType type = db.mimeTypeForFile(QString::fromStdString(local.string()), QMimeDatabase::MatchContent);
    static const char* const risky[] = {
        "application/x-executable", "application/x-sharedlib", "application/x-msdownload",
        "application/x-ms-dos-executable", "application/x-dosexec", "application/x-shellscript",
        "application/x-desktop", "application/x-ms-shortcut", "application/java-archive", "application/x-msi",
        "application/x-ole-storage", "application/x-mach-binary", "application/x-java-jnlp-file",
    };
    for (const char* name : risky) {
        // inherits() also matches types derived from a listed one, not just the listed type
        // itself.
        if (type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

} // namespace

// Returns the reason for refusing, or nothing if the file may be opened. The recorded name and the
// local name can differ, so both are checked; the cheap name and permission checks come before the
// file is read.
std::optional<QString> refusalForExternalOpen(const std::filesystem::path& local, const model::FileAttachment& file)
{
    const QString refused = QStringLiteral("this file type is not opened automatically");
    if (file.originalFilename && blockedName(QString::fromStdString(*file.originalFilename)))
        return refused;
    if (blockedName(QString::fromStdString(local.filename().string())))
        return refused;
    const QFileInfo info(QString::fromStdString(local.string()));
    if (info.isExecutable())
        return refused;
    if (executableContent(local))
        return refused;
    return std::nullopt;
}

AttachmentOpener::AttachmentOpener(QWidget* screen, NavStack* nav, DiveAttachmentsNotifier* attachments,
                                   attachments::AttachmentDownloader* downloader, repair::ShareService* share,
                                   UrlLauncher& launcher, QObject* parent)
    : QObject(parent)
    , m_screen(screen)
    , m_nav(nav)
    , m_attachments(attachments)
    , m_downloader(downloader)
    , m_share(share)
    , m_launcher(launcher)
{
}

QCoro::Task<std::filesystem::path> AttachmentOpener::loadAttachmentFile(std::string storageKey)
{
    if (!m_downloader)
        throw std::logic_error("attachmentDownloader not wired");
    // Awaited into a local and returned from there: GCC 12 leaks the awaited
    // task's frame when the co_await stands in the co_return.
    std::filesystem::path fetched = co_await m_downloader->fetch(std::move(storageKey));
    co_return fetched;
}

// The attachment is taken by value, as the coroutine outlives the call that started it. For an
// image or PDF the task ends only when the page is gone.
QCoro::Task<void> AttachmentOpener::openAttachment(model::DiveAttachment attachment)
{
    QPointer<AttachmentOpener> self(this);
    std::optional<QString> failure;
    try {
        if (const auto* link = std::get_if<model::LinkAttachment>(&attachment))
            openLink(*link);
        else
            co_await openFile(std::get<model::FileAttachment>(attachment));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // The opener is checked before its member is read, since it may have been destroyed during the
    // wait.
    if (failure && self && m_screen)
        MessageBar::show(m_screen, QStringLiteral("Could not open: ") + *failure);
}

void AttachmentOpener::openLink(const model::LinkAttachment& link)
{
    // Strict mode makes a malformed address invalid instead of repairing it, so it fails the check
    // below.
    const QUrl url(QString::fromStdString(link.url).trimmed(), QUrl::StrictMode);
    if (!isOpenableLink(url))
        throw std::runtime_error("unsupported link type");
    m_launcher.launch(url);
}

QCoro::Task<void> AttachmentOpener::openFile(model::FileAttachment file)
{
    QPointer<AttachmentOpener> self(this);
    const std::filesystem::path local = co_await loadAttachmentFile(file.storageKey);
    // After the download either one may be gone; then there is nowhere to show the file, and the
    // task ends quietly.
    if (!self || !m_screen)
        co_return;
    const AttachmentViewer kind = viewerFor(file.mimeType);
    if (kind == AttachmentViewer::external) {
        // The reason travels as an exception, and the user reads "Could not open: this file type
        // is not opened automatically".
        if (const auto refusal = refusalForExternalOpen(local, file))
            throw std::runtime_error(refusal->toStdString());
        m_launcher.launch(QUrl::fromLocalFile(QString::fromStdString(local.string())));
        co_return;
    }
    if (!m_nav)
        throw std::runtime_error("no page to show the attachment on");

    QPointer<NavStack> nav = m_nav;
    QPointer<DiveAttachmentsNotifier> holder = m_attachments;
    QPointer<QWidget> screen = m_screen;
    // The viewer's constructor wants the delete handler, and the handler needs the viewer. The
    // shared pointer breaks the circle: it is captured empty and filled once the viewer exists.
    auto page = std::make_shared<QPointer<QWidget>>();
    const std::string id = file.id;
    auto closePage = [nav, page] {
        QWidget* viewer = page->data();
        if (!viewer)
            return;
        // Pops only when the viewer is on top. With another page above it, a pop would remove the
        // wrong one, so the viewer is deleted directly.
        if (nav && nav->top() == viewer)
            nav->pop();
        else
            viewer->deleteLater();
    };
    // Delete: the page goes first, then the attachment.
    auto onDelete = [closePage, holder, id, screen] {
        closePage();
        if (!holder)
            return;
        // Runs later from the page, outside the try block of openAttachment(), so it has to report
        // its own failure.
        try {
            holder->softDelete(id);
        } catch (const std::exception& e) {
            if (screen)
                MessageBar::show(screen, QStringLiteral("Could not delete: ") + QString::fromUtf8(e.what()));
        }
    };
    const QString title = viewerTitle(file);
    AttachmentViewerFrame* viewer = nullptr;
    if (kind == AttachmentViewer::image)
        viewer = new ImageViewerScreen(local, title, file, onDelete, m_share);
    else
        viewer = new PdfViewerScreen(local, title, file, onDelete, m_share);
    viewer->setKeptOnThisComputer(holder && holder->keptOnThisComputer(file));
    *page = viewer;
    connect(viewer, &AttachmentViewerFrame::closeRequested, viewer, closePage);
    // A queued wait on the page itself would never wake: relay its end.
    connect(viewer, &QObject::destroyed, this, [this](QObject* gone) { emit viewerClosed(gone); });
    // Used only to compare addresses; the object is already being destroyed when the signal brings
    // its pointer back.
    QObject* const awaited = viewer;
    m_nav->push(viewer);
    // The signal is shared by all pages of this opener. With pages A and B open, closing B wakes
    // both waits: the one for B ends and the one for A waits again.
    while (true) {
        QObject* gone = co_await qCoro(this, &AttachmentOpener::viewerClosed);
        if (!self || gone == awaited)
            break;
    }
}

} // namespace kb::ui
