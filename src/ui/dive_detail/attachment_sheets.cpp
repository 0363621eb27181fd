/*
 * Builds a form for adding a link or editing a link or file, and runs it inside a bottom sheet.
 * runSheet() creates the form, opens the sheet and suspends until it finishes; done accepts the
 * sheet and cancelled rejects it. The save button calls save(), which checks the address, marks
 * the form busy and writes through the notifier, and done follows only when it returns true. An
 * empty m_editing means a new link, and m_url is null while a file is edited. After closing, the
 * saved-over text is read from the form and shown on the page.
 */
#include "ui/dive_detail/attachment_sheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "ui/components/component_style.h"
#include "ui/components/saved_over_notice.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/message_bar.h"

namespace kb::ui {

std::optional<QString> validateAttachmentUrl(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("URL is required");
    // Strict parsing reports a malformed address as invalid instead of repairing it. The scheme
    // needs its own test: "divelog.example/wreck" parses as a relative path, so it is valid to
    // QUrl but has an empty scheme.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return QStringLiteral("Enter a valid URL");
    return std::nullopt;
}

namespace {

QLabel* fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(12, 500));
    return label;
}

} // namespace

AttachmentSheetForm::AttachmentSheetForm(DiveAttachmentsNotifier& notifier,
                                         std::optional<model::DiveAttachment> editing, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
    , m_editing(std::move(editing))
{
    setObjectName(QStringLiteral("attachment-sheet-form"));
    // The sheet is a window of its own: take the colours from the palette
    // tokens rather than from whatever the window style gives labels.
    const QColor text = ColorRef(&ThemePalette::textPrimary).resolve(this);
    const QColor muted = ColorRef(&ThemePalette::textSecondary).resolve(this);
    const QColor accent = ColorRef(&ThemePalette::accentPrimary).resolve(this);
    const QColor onAccent = ColorRef(&ThemePalette::onAccent).resolve(this);
    // %3, the accent colour, serves both the cancel text and the save background; the arguments
    // follow the order muted, title text, accent, text on accent.
    setStyleSheet(QStringLiteral("QLabel { color: %1; } QLabel#attachment-sheet-title { color: %2; }"
                                 "QPushButton#attachment-cancel { background: transparent; color: %3; border: none;"
                                 " padding: 8px 14px; font-weight: 600; }"
                                 "QPushButton#attachment-save { background: %3; color: %4; border: none;"
                                 " border-radius: 18px; padding: 8px 18px; font-weight: 600; }"
                                 "QPushButton:disabled { opacity: 0.5; }")
                      .arg(muted.name(), text.name(), accent.name(), onAccent.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(0);

    QString heading = QStringLiteral("Add link");
    if (m_editing)
        heading = isLink() ? QStringLiteral("Edit link") : QStringLiteral("Edit file");
    auto* title = new QLabel(heading, this);
    title->setObjectName(QStringLiteral("attachment-sheet-title"));
    title->setFont(textFont(18, 600));
    layout->addWidget(title);
    layout->addSpacing(12);

    const model::DiveAttachmentBase* base = m_editing ? &model::attachmentBase(*m_editing) : nullptr;
    // A file has no address to edit, so m_url and m_urlError stay null for it. save() and the
    // focus wiring below test m_url before using either. With m_editing set, this branch is
    // reached for links alone, which is what lets the std::get below succeed.
    if (!m_editing || isLink()) {
        layout->addWidget(fieldLabel(QStringLiteral("URL"), this));
        m_url = new QLineEdit(this);
        m_url->setObjectName(QStringLiteral("attachment-url"));
        m_url->setPlaceholderText(QStringLiteral("https://divelog.example/wreck-report"));
        m_url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
        if (m_editing)
            m_url->setText(QString::fromStdString(std::get<model::LinkAttachment>(*m_editing).url));
        layout->addWidget(m_url);
        m_urlError = new QLabel(this);
        m_urlError->setObjectName(QStringLiteral("attachment-url-error"));
        // A style sheet of its own, because the form's QLabel rule would otherwise give the error
        // the muted colour.
        m_urlError->setStyleSheet(QStringLiteral("color: #E74C3C; font-size: 12px;"));
        keepRoomWhileHidden(m_urlError);
        // Stays hidden until save() finds a problem with the address.
        m_urlError->hide();
        layout->addWidget(m_urlError);
        layout->addSpacing(12);
    }

    layout->addWidget(fieldLabel(QStringLiteral("Title (optional)"), this));
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("attachment-title"));
    if (base && base->title)
        m_title->setText(QString::fromStdString(*base->title));
    layout->addWidget(m_title);
    layout->addSpacing(12);

    layout->addWidget(fieldLabel(QStringLiteral("Description (optional)"), this));
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("attachment-description"));
    // Tab moves on to the next field; by default the editor would insert a tab character into the
    // description.
    m_description->setTabChangesFocus(true);
    const int line = m_description->fontMetrics().lineSpacing();
    // Three text lines plus 16 pixels for the frame and margins: a line spacing of 17 gives 67
    // pixels.
    m_description->setFixedHeight(line * 3 + 16);
    if (base && base->description)
        m_description->setPlainText(QString::fromStdString(*base->description));
    layout->addWidget(m_description);
    layout->addSpacing(16);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("attachment-cancel"));
    m_cancel->setFlat(true);
    m_save = new QPushButton(m_editing ? QStringLiteral("Save") : QStringLiteral("Add link"), this);
    m_save->setObjectName(QStringLiteral("attachment-save"));
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &AttachmentSheetForm::cancelled);
    // A false result leaves the sheet open with the typed text, since nothing but done accepts it.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (save())
            emit done();
    });
    if (m_url) {
        connect(m_url, &QLineEdit::returnPressed, m_title, qOverload<>(&QWidget::setFocus));
        // Focus is set from the event loop because the form is not yet in a shown window while its
        // constructor runs. With m_url as the context object, the call is dropped if the field is
        // destroyed first.
        QTimer::singleShot(0, m_url, qOverload<>(&QWidget::setFocus));
    }
    connect(m_title, &QLineEdit::returnPressed, m_description, qOverload<>(&QWidget::setFocus));
}

// Also false for a new link, where m_editing is empty. Code that must cover adding as well has to
// test m_editing too, as the constructor does.
bool AttachmentSheetForm::isLink() const
{
    return m_editing && std::holds_alternative<model::LinkAttachment>(*m_editing);
}

// Disables both buttons and swaps the save label for an ellipsis; the text fields stay editable.
// Passing false restores the label that fits the mode, so each path of save() that keeps the sheet
// open has to call it once busy is set.
void AttachmentSheetForm::setBusy(bool busy)
{
    m_busy = busy;
    m_cancel->setEnabled(!busy);
    m_save->setEnabled(!busy);
    if (busy)
        m_save->setText(QStringLiteral("…"));
    else
        m_save->setText(m_editing ? QStringLiteral("Save") : QStringLiteral("Add link"));
}

bool AttachmentSheetForm::save()
{
    if (m_busy)
        return false;
    // Runs before the form turns busy, so a rejected address needs nothing undone. A valid one
    // clears and hides the message left by an earlier try.
    if (m_url) {
        const std::optional<QString> problem = validateAttachmentUrl(m_url->text());
        m_urlError->setText(problem.value_or(QString()));
        m_urlError->setVisible(problem.has_value());
        if (problem)
            return false;
    }
    setBusy(true);
    const std::optional<std::string> title = trimmedOrNone(m_title->text());
    const std::optional<std::string> description = trimmedOrNone(m_description->toPlainText());
    try {
        if (!m_editing) {
            m_notifier.addLink(m_url->text().trimmed().toStdString(), title, description);
        } else {
            // Only what the diver changed in the sheet: another device's
            // change to the rest since the sheet opened stays.
            const model::DiveAttachmentBase& loaded = model::attachmentBase(*m_editing);
            // Gives none when the field still holds what was loaded, else the new text. The loaded
            // value goes through the same trimmedOrNone as the typed one, so spaces at its ends do
            // not count as a change: "Wreck" retyped as "Wreck " yields none, "Wreck map" is
            // passed on.
            const auto changed = [](const std::optional<std::string>& now, const std::optional<std::string>& before) {
                const std::optional<std::string> shown =
                    before ? trimmedOrNone(QString::fromStdString(*before)) : std::nullopt;
                return now == shown ? std::nullopt : now;
            };
            // Stays none for a file, which holds no LinkAttachment; std::get on it would throw.
            std::optional<std::string> url;
            if (isLink())
                url = changed(trimmedOrNone(m_url->text()), std::get<model::LinkAttachment>(*m_editing).url);
            const db::SavedEdit saved = m_notifier.saveMetadata(*m_editing, changed(title, loaded.title),
                                                                changed(description, loaded.description), url);
            if (saved.recordGone) {
                // Deleted on another device meanwhile: nothing is written
                // into it, and the sheet keeps what the diver typed.
                setBusy(false);
                // The bar goes over the enclosing sheet, or over the form itself when it has no
                // parent.
                MessageBar::show(parentWidget() ? parentWidget() : this,
                                 deletedMeanwhileNotice(isLink() ? QStringLiteral("this link")
                                                                 : QStringLiteral("this file")),
                                 kSavedOverNoticeMs);
                return false;
            }
            // Kept rather than shown here, because a bar on the sheet would go away with it;
            // runSheet() reads it after closing.
            m_savedOver =
                savedOverNotice(saved.overwritten, isLink() ? QStringLiteral("this link") : QStringLiteral("this file"));
        }
    } catch (const std::exception& e) {
        // The buttons must work again, so that the diver can retry with the text still in the
        // fields.
        setBusy(false);
        const QString prefix =
            m_editing ? QStringLiteral("Could not save changes: ") : QStringLiteral("Could not add link: ");
        MessageBar::show(parentWidget() ? parentWidget() : this, prefix + QString::fromUtf8(e.what()));
        return false;
    }
    // The form is left busy on success. Until the sheet has closed, a further save() returns false
    // at once, so one link is not added twice.
    return true;
}

namespace {

// The notifier is held by reference across the suspension, so it must outlive the open sheet.
QCoro::Task<void> runSheet(QWidget* context, DiveAttachmentsNotifier& notifier,
                           std::optional<model::DiveAttachment> editing, const QString& objectName)
{
    QPointer<AttachmentSheetForm> form = new AttachmentSheetForm(notifier, std::move(editing));
    // The page, the sheet and the form can each be destroyed while this coroutine is suspended;
    // the guarded pointers turn null then and are tested after the wait.
    const QPointer<QWidget> page(context);
    QPointer<BottomSheet> sheet = new BottomSheet(context, form);
    // objectName refers to a temporary of the calling function, which is gone once this coroutine
    // first suspends. It must be read before the co_await.
    sheet->setObjectName(objectName);
    QObject::connect(form.data(), &AttachmentSheetForm::done, sheet, &QDialog::accept);
    QObject::connect(form.data(), &AttachmentSheetForm::cancelled, sheet, &QDialog::reject);
    sheet->open();
    // QDialog emits finished after accept as well as reject, so a save and a cancel both resume
    // here.
    co_await qCoro(sheet.data(), &QDialog::finished);
    // Said on the page, where it stays for its reading time after the sheet.
    if (sheet && page && form && !form->savedOver().isEmpty())
        MessageBar::show(page, form->savedOver(), kSavedOverNoticeMs);
    // Deferred, since this code may still be running inside the sheet's own finished signal. It
    // also comes after the form was read, as the form lives in the sheet.
    if (sheet)
        sheet->deleteLater();
}

} // namespace

QCoro::Task<void> showAddLinkSheet(QWidget* context, DiveAttachmentsNotifier& notifier)
{
    return runSheet(context, notifier, std::nullopt, QStringLiteral("add-link-sheet"));
}

QCoro::Task<void> showEditAttachmentSheet(QWidget* context, model::DiveAttachment attachment,
                                          DiveAttachmentsNotifier& notifier)
{
    // The attachment is a copy taken when the sheet opens, and save() compares the fields against
    // that copy.
    return runSheet(context, notifier, std::move(attachment), QStringLiteral("edit-attachment-sheet"));
}

} // namespace kb::ui
