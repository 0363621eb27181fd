/*
 * Takes the user from "attach" to a list of measured and typed files. pickAttachments shows a
 * sheet with two sources, hands over to the picker for the chosen one, and passes each local file
 * through addIfFits, which sorts it into accepted or skipped. The waits are coroutine suspensions,
 * so widgets may vanish in between; QPointers are tested after each one. Skipped files end up in a
 * message bar and do not hold back the accepted ones.
 */
#include "ui/dive_detail/file_picker.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <system_error>

#include "ui/components/component_style.h"
#include "ui/dive_detail/media_icons.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/message_bar.h"

namespace kb::ui {

namespace {

// Shared by both pickers. `caption` and `filter` refer to temporaries of the callers, so they may
// be read only before the co_await: a QCoro task runs at once up to its first wait, and the
// temporaries are gone after that.
QCoro::Task<std::optional<QList<QUrl>>> runDialog(QWidget* parent, const QString& caption, const QString& filter)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, caption);
    dialog->setObjectName(QStringLiteral("file-picker-dialog"));
    // The dialog has to outlive its closing, because the selection is read from it after the wait;
    // deleteLater below frees it instead.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    // Read before the result is checked, so the dialog is released on the cancel path as well.
    const QList<QUrl> urls = dialog->selectedUrls();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return urls;
}

} // namespace

QCoro::Task<std::optional<QList<QUrl>>> DialogFilePicker::pickImages(QWidget* parent)
{
    return runDialog(parent, QStringLiteral("Pick from library"),
                     QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic *.tif *.tiff)"));
}

QCoro::Task<std::optional<QList<QUrl>>> DialogFilePicker::pickFiles(QWidget* parent)
{
    // The empty filter leaves the dialog without a name filter, so files of any type are listed.
    return runDialog(parent, QStringLiteral("Pick file"), {});
}

QString mimeFor(const std::filesystem::path& path, const QString& name)
{
    static const QMimeDatabase db;
    const QString fallback = QStringLiteral("application/octet-stream");
    // MatchExtension goes by the name alone and does not read the file's content.
    const QMimeType byPath = db.mimeTypeForFile(QString::fromStdString(path.string()), QMimeDatabase::MatchExtension);
    // An unknown extension yields the default type, which counts as no answer here. A path
    // "/tmp/blob" with the name "a/photo.png" therefore falls through to "photo.png" and gives
    // "image/png".
    if (byPath.isValid() && !byPath.isDefault())
        return byPath.name();
    const QString base = QFileInfo(name).fileName();
    if (!base.isEmpty()) {
        const QMimeType byName = db.mimeTypeForFile(base, QMimeDatabase::MatchExtension);
        if (byName.isValid() && !byName.isDefault())
            return byName.name();
    }
    return fallback;
}

void addIfFits(const std::filesystem::path& file, std::vector<PickedAttachmentFile>& accepted,
               std::vector<QString>& skipped, const QString& name)
{
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(file, error);
    // The error_code overloads report through `error` instead of throwing. A folder or a missing
    // file is not regular, so its size is not asked for and it is skipped; 26,214,400 bytes still
    // pass, 26,214,401 do not.
    const std::uintmax_t length = regular ? std::filesystem::file_size(file, error) : 0;
    if (!regular || error || length > static_cast<std::uintmax_t>(kMaxAttachmentBytes)) {
        skipped.push_back(name);
        return;
    }
    accepted.push_back({file, name, mimeFor(file, name), static_cast<std::int64_t>(length)});
}

QString skippedMessage(const std::vector<QString>& skipped)
{
    if (skipped.empty())
        return {};
    const QString what =
        skipped.size() == 1 ? skipped.front() : QString::number(skipped.size()) + QStringLiteral(" files");
    return QStringLiteral("Skipped ") + what + QStringLiteral(" — exceeds 25 MB limit");
}

namespace {

// Builds one line of the source sheet. The icon tint and the text colour are resolved from
// `parent` at this moment; connecting the click is left to the caller.
QPushButton* sourceEntry(QWidget* parent, const QString& objectName, MediaIcon icon, const QString& title)
{
    auto* button = new QPushButton(title, parent);
    button->setIcon(mediaQIcon(icon, ColorRef(&ThemePalette::textPrimary).resolve(parent), 24));
    button->setIconSize(QSize(24, 24));
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setMinimumHeight(48);
    // A list entry, not a filled button: plain text in the palette's text colour.
    const QColor text = ColorRef(&ThemePalette::textPrimary).resolve(parent);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 16px; font-size: 15px;"
                                         " background: transparent; border: none; border-radius: 8px; color: %1; }"
                                         "QPushButton:hover { background: rgba(127,127,127,40); }")
                              .arg(text.name()));
    return button;
}

} // namespace

// `picker` is held by reference across the waits, so the caller must keep it alive until the task
// has finished.
QCoro::Task<std::optional<std::vector<PickedAttachmentFile>>> pickAttachments(QWidget* context, FilePicker& picker)
{
    QPointer<QWidget> guard(context);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPushButton* gallery = sourceEntry(content, QStringLiteral("pick-source-gallery"), MediaIcon::photoLibrary,
                                       QStringLiteral("Pick from library"));
    QPushButton* file =
        sourceEntry(content, QStringLiteral("pick-source-file"), MediaIcon::attachFile, QStringLiteral("Pick file"));
    layout->addWidget(gallery);
    layout->addWidget(file);
    QPointer<BottomSheet> sheet = new BottomSheet(context, content);
    sheet->setObjectName(QStringLiteral("pick-source-sheet"));
    std::optional<PickSource> choice;
    // `choice` lives in the suspended coroutine and is captured by reference. It must be set
    // before accept(), which finishes the sheet and can resume the coroutine that reads it.
    QObject::connect(gallery, &QPushButton::clicked, sheet, [&choice, sheet] {
        choice = PickSource::gallery;
        sheet->accept();
    });
    QObject::connect(file, &QPushButton::clicked, sheet, [&choice, sheet] {
        choice = PickSource::file;
        sheet->accept();
    });
    sheet->open();
    co_await qCoro(sheet.data(), &QDialog::finished);
    if (sheet)
        sheet->deleteLater();
    // Closing the sheet without pressing an entry leaves `choice` empty.
    if (!choice || !guard)
        co_return std::nullopt;

    std::optional<QList<QUrl>> urls;
    if (*choice == PickSource::file)
        urls = co_await picker.pickFiles(guard);
    else
        urls = co_await picker.pickImages(guard);
    if (!urls || !guard)
        co_return std::nullopt;
    // An empty answer from the gallery counts as backing out; from the file picker it goes on and
    // returns an empty list.
    if (*choice == PickSource::gallery && urls->isEmpty())
        co_return std::nullopt;

    std::vector<PickedAttachmentFile> accepted;
    std::vector<QString> skipped;
    // An entry that is not a local file is passed over without being counted as skipped, so the
    // message does not mention it.
    for (const QUrl& url : *urls) {
        if (!url.isLocalFile())
            continue; // nothing on this machine to read
        const QString path = url.toLocalFile();
        addIfFits(std::filesystem::path(path.toStdString()), accepted, skipped, QFileInfo(path).fileName());
    }
    if (!skipped.empty())
        MessageBar::show(guard, skippedMessage(skipped));
    co_return accepted;
}

} // namespace kb::ui
