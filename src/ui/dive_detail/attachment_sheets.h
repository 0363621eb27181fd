// The two sheets of the Media tab: add a web link to the dive, and edit an
// attachment's title, description and (for a link) its address. Both save
// through the dive's attachment state holder and stay open, saying why, when
// the save fails.
#pragma once

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "data/models/dive_attachment.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

#include "ui/util/text_input.h"

namespace kb::ui {

class DiveAttachmentsNotifier;

/// The URL rule of both sheets, on the trimmed text: "URL is required" when
/// empty, "Enter a valid URL" when it does not parse as a URI or has no
/// scheme, none otherwise. Any scheme is stored.
[[nodiscard]] std::optional<QString> validateAttachmentUrl(const QString& value);

/// The content of either sheet. Object names: "attachment-sheet-title",
/// "attachment-url", "attachment-url-error", "attachment-title",
/// "attachment-description", "attachment-cancel", "attachment-save".
class AttachmentSheetForm : public QWidget {
    Q_OBJECT

public:
    /// A new link when `editing` is none; otherwise an edit of it.
    AttachmentSheetForm(DiveAttachmentsNotifier& notifier, std::optional<model::DiveAttachment> editing,
                        QWidget* parent = nullptr);

    [[nodiscard]] bool isBusy() const { return m_busy; }
    /// Validates and saves; true when the sheet may close.
    bool save();

    /// After a save that wrote over another writer's newer value: the words
    /// naming those fields, for the page to show once the sheet is closed.
    [[nodiscard]] const QString& savedOver() const { return m_savedOver; }

Q_SIGNALS:
    void done();
    void cancelled();

private:
    void setBusy(bool busy);
    [[nodiscard]] bool isLink() const;

    DiveAttachmentsNotifier& m_notifier;
    std::optional<model::DiveAttachment> m_editing;
    QLineEdit* m_url = nullptr;
    QLabel* m_urlError = nullptr;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    bool m_busy = false;
    QString m_savedOver;
};

/// Opens the add-link sheet (object name "add-link-sheet") over `context`;
/// completes when it closes, after a save, a cancel or a dismissal.
QCoro::Task<void> showAddLinkSheet(QWidget* context, DiveAttachmentsNotifier& notifier);
/// The same for the edit sheet (object name "edit-attachment-sheet").
QCoro::Task<void> showEditAttachmentSheet(QWidget* context, model::DiveAttachment attachment,
                                          DiveAttachmentsNotifier& notifier);

} // namespace kb::ui
