/*
 * Builds the page around a viewer's body and runs the actions of its app bar. The constructor lays
 * out the bar, and a derived viewer then adds its body underneath through setBody. Info, save and
 * delete are coroutines started by button clicks: each suspends while a sheet, a dialog or the
 * share service is busy, and the event loop goes on meanwhile. The page can be destroyed during
 * such a wait, so whatever is used afterwards is held in a guarded pointer or copied first. The
 * kept flag is read when a sheet or dialog is built, so a change does not reach one already open.
 */
#include "ui/viewers/attachment_viewer_frame.h"

#include <QDateTime>
#include <QDir>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <cmath>

#include "platform/repair/share_service.h"
#include "platform/theme/theme_palette.h"
#include "ui/components/component_style.h"
#include "ui/dive_detail/media_icons.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "ui/watermark/watermark_suppression.h"
#include "util/byte_size_text.h"

namespace kb::ui {

QString humanSize(std::int64_t bytes) { return QString::fromStdString(util::byteSizeText(bytes)); }

QString formatTimestamp(model::EpochMillis time)
{
    // The pattern is fixed, so the order of the parts and the 24-hour clock do not follow the
    // system's settings.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time.time_since_epoch().count(), Qt::LocalTime);
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString attachmentPlaceText(const model::FileAttachment& file, bool kept)
{
    // The upload state wins: an uploaded file reads "Uploaded" even when `kept` is true.
    if (file.uploadState == model::UploadState::uploaded)
        return QStringLiteral("Uploaded");
    return kept ? QStringLiteral("Kept on this computer") : QStringLiteral("Not uploaded yet");
}

std::vector<std::pair<QString, QString>> attachmentInfoRows(const model::FileAttachment& file, bool kept)
{
    std::vector<std::pair<QString, QString>> rows;
    // A missing name and an empty one both show a dash, so this row is present for every file.
    rows.emplace_back(QStringLiteral("Filename"), file.originalFilename && !file.originalFilename->empty()
                                                      ? QString::fromStdString(*file.originalFilename)
                                                      : QStringLiteral("—"));
    rows.emplace_back(QStringLiteral("Type"), QString::fromStdString(file.mimeType));
    // Only an unknown size drops the row; a known size of 0 bytes still gets one.
    if (file.sizeBytes)
        rows.emplace_back(QStringLiteral("Size"), humanSize(*file.sizeBytes));
    // Where the file is, apart from when it came: a file kept here was
    // never uploaded, and the time is the one it was added at either way.
    rows.emplace_back(QStringLiteral("Stored"), attachmentPlaceText(file, kept));
    rows.emplace_back(QStringLiteral("Added"), formatTimestamp(file.createdAt));
    if (file.description) {
        // Trimmed before the test, so a description of nothing but spaces adds no row.
        const QString description = QString::fromStdString(*file.description).trimmed();
        if (!description.isEmpty())
            rows.emplace_back(QStringLiteral("Description"), description);
    }
    return rows;
}

namespace {

// The parent owns the button. The icon is drawn in white because the bar lies over a black page.
QToolButton* barButton(QWidget* parent, const QString& name, const QString& tip, MediaIcon icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setIcon(mediaQIcon(icon, Qt::white, 22));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

AttachmentViewerFrame::AttachmentViewerFrame(std::filesystem::path file, const QString& title,
                                             model::FileAttachment attachment, std::function<void()> onDelete,
                                             repair::ShareService* share, Texts texts, QWidget* parent)
    : QWidget(parent)
    , m_file(std::move(file))
    , m_attachment(std::move(attachment))
    , m_onDelete(std::move(onDelete))
    , m_share(share)
    , m_texts(std::move(texts))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("viewer-page"));
    page->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the black background to this widget; a bare rule would also apply to
    // the widgets inside it.
    page->setStyleSheet(QStringLiteral("#viewer-page { background: black; }"));
    outer->addWidget(new SuppressWatermark(page, this));

    // This layout belongs to the inner page, not to the frame, so a body added later also sits
    // inside the watermark suppressor.
    m_content = new QVBoxLayout(page);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);

    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("viewer-app-bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The colour is written with its alpha part, since the plain name() form would drop it and
    // make the translucent bar solid.
    bar->setStyleSheet(QStringLiteral("#viewer-app-bar { background: %1; } #viewer-app-bar QLabel { color: white; }"
                                      " #viewer-app-bar QToolButton { background: transparent; border: none; }")
                           .arg(toQColor(mediaScrim(0.6)).name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    QToolButton* back = barButton(bar, QStringLiteral("viewer-back"), QStringLiteral("Back"), MediaIcon::arrowBack);
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("viewer-title"));
    m_title->setFont(textFont(18, 500));
    m_title->setText(title);
    m_title->setMinimumWidth(40);
    // With its width hint ignored, a long title is cut off in the space left over instead of
    // forcing the window wider; 40 pixels remain as the least width.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QToolButton* info = barButton(bar, QStringLiteral("viewer-info"), QStringLiteral("Info"), MediaIcon::info);
    QToolButton* save =
        barButton(bar, QStringLiteral("viewer-share"), QStringLiteral("Save a copy…"), MediaIcon::saveCopy);
    save->setVisible(m_share != nullptr);
    QToolButton* remove =
        barButton(bar, QStringLiteral("viewer-delete"), QStringLiteral("Delete"), MediaIcon::deleteOutline);
    row->addWidget(back);
    row->addWidget(m_title, 1);
    row->addWidget(info);
    row->addWidget(save);
    row->addWidget(remove);
    m_content->addWidget(bar);

    // The frame does not close itself: whoever opened the page has to act on this signal.
    connect(back, &QToolButton::clicked, this, &AttachmentViewerFrame::closeRequested);
    // The returned task is dropped on purpose. The coroutine has started by then and runs to its
    // end without anyone waiting for it.
    connect(info, &QToolButton::clicked, this, [this] { (void)showInfo(); });
    connect(save, &QToolButton::clicked, this, [this] { (void)saveCopy(); });
    connect(remove, &QToolButton::clicked, this, [this] { (void)confirmDelete(); });
}

// The stretch gives the body all the height the bar leaves. Each call adds another widget and
// replaces nothing, so a viewer calls this once.
void AttachmentViewerFrame::setBody(QWidget* body) { m_content->addWidget(body, 1); }

// Builds the rows afresh from the attachment at each opening, shows them in a sheet and suspends
// until that sheet is finished.
QCoro::Task<void> AttachmentViewerFrame::showInfo()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("attachment-info"));
    // A sheet is a window of its own: colours and sizes come from the
    // palette tokens, not from what the window style gives labels.
    const QColor text = ColorRef(&ThemePalette::textPrimary).resolve(this);
    // The names in the left column use the text colour at 60 percent opacity, so they follow the
    // theme as well.
    QColor muted = text;
    muted.setAlphaF(0.6);
    content->setStyleSheet(QStringLiteral("#attachment-info QLabel { color: %1; font-size: 14px; }"
                                          "#attachment-info QLabel[infoName=\"true\"] { color: %2; font-size: 12px; }"
                                          "#attachment-info QLabel#info-title { font-size: 16px; font-weight: 600; }")
                               .arg(text.name(), muted.name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(0);
    auto* heading = new QLabel(m_texts.infoTitle, content);
    heading->setObjectName(QStringLiteral("info-title"));
    heading->setFont(textFont(16, 600));
    column->addWidget(heading);
    column->addSpacing(12);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(12);
    int index = 0;
    for (const auto& [label, value] : attachmentInfoRows(m_attachment, m_kept)) {
        auto* name = new QLabel(label, content);
        // Matches the infoName selector in the style sheet above, which gives the names their
        // smaller, muted look.
        name->setProperty("infoName", true);
        name->setFixedWidth(96);
        auto* text = new QLabel(value, content);
        // Every value can be found by its row: "Stored" becomes "info-value-stored".
        text->setObjectName(QStringLiteral("info-value-") + label.toLower());
        text->setFont(textFont(14));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(name, index, 0, Qt::AlignTop);
        grid->addWidget(text, index, 1, Qt::AlignTop);
        ++index;
    }
    column->addLayout(grid);
    column->addSpacing(8);
    auto* close = new QPushButton(QStringLiteral("Close"), content);
    close->setObjectName(QStringLiteral("info-close"));
    close->setFlat(true);
    column->addWidget(close, 0, Qt::AlignRight);

    // Guarded, because the sheet may already be deleted when the wait ends.
    QPointer<BottomSheet> sheet = new BottomSheet(this, content);
    sheet->setObjectName(QStringLiteral("attachment-info-sheet"));
    connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    // Returns at once, unlike exec(), so the wait below is what holds this coroutine back. Nothing
    // after it touches the frame, which therefore needs no guard here.
    sheet->open();
    co_await qCoro(sheet.data(), &QDialog::finished);
    if (sheet)
        sheet->deleteLater();
}

// Asks first and runs the delete action only after a clear yes.
QCoro::Task<void> AttachmentViewerFrame::confirmDelete()
{
    QPointer<AttachmentViewerFrame> self(this);
    // The parent is the top-level window rather than this frame, so the dialog can outlive the
    // page; that is why the frame has a guard of its own.
    QPointer<QDialog> dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("viewer-delete-dialog"));
    dialog->setWindowTitle(QStringLiteral("Delete this attachment?"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    auto* heading = new QLabel(QStringLiteral("Delete this attachment?"), dialog);
    heading->setFont(textFont(18, 600));
    // The special wording needs both the kept flag and a text for it; a viewer that supplies none
    // falls back to the ordinary question.
    auto* text = new QLabel(m_kept && !m_texts.keptDeleteText.isEmpty() ? m_texts.keptDeleteText : m_texts.deleteText,
                            dialog);
    text->setObjectName(QStringLiteral("viewer-delete-text"));
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    column->addWidget(heading);
    column->addSpacing(8);
    column->addWidget(text);
    column->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("viewer-delete-cancel"));
    cancel->setFlat(true);
    auto* confirm = new QPushButton(QStringLiteral("Delete"), dialog);
    confirm->setObjectName(QStringLiteral("viewer-delete-confirm"));
    confirm->setProperty("kbVariant", QStringLiteral("danger"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setModal(true);
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    // Released before the answer is looked at, so that no early return leaves the dialog behind.
    if (dialog)
        dialog->deleteLater();
    // Dismissing the dialog counts as no.
    if (answer != QDialog::Accepted || !self || !m_onDelete)
        co_return;
    // The action closes this page: run a copy, not the member.
    const std::function<void()> action = m_onDelete;
    // Must stay the last step: the frame may be gone once the action returns.
    invokeGuarded("delete attachment", action);
}

// Hands the file to the share service and reports the outcome in a message bar, provided the page
// still exists.
QCoro::Task<void> AttachmentViewerFrame::saveCopy()
{
    if (!m_share)
        co_return;
    QPointer<AttachmentViewerFrame> self(this);
    // Read before the wait, while the title label is certain to exist.
    const QString subject = m_title->text();
    repair::SavedCopy saved;
    try {
        saved = co_await m_share->saveCopy(m_file, subject, QString());
    } catch (const std::exception& e) {
        // An exception is turned into the same error field the service fills, so both kinds of
        // failure reach the user through one message.
        saved.error = QString::fromUtf8(e.what());
    }
    // Has to come before the message bars, which use this frame as their parent.
    if (!self)
        co_return;
    // An error takes precedence over a path. When neither is set, nothing is shown.
    if (saved.error)
        MessageBar::show(this, QStringLiteral("Could not save a copy: ") + *saved.error);
    else if (saved.path)
        MessageBar::show(this, QStringLiteral("Saved a copy to ") + QDir::toNativeSeparators(*saved.path), 6000);
}

} // namespace kb::ui
