// The settings screen's side of the repair tools: their questions as dialogs
// (with the optional tick box), their messages in the message bar and their
// reports in a scrollable monospaced dialog with Copy and Close.
#pragma once

#include <QDialog>
#include <QPointer>

#include "platform/repair/repair_prompts.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace kb::ui {

/// A yes/no question of a repair tool.
class RepairQuestionDialog : public QDialog {
    Q_OBJECT

public:
    RepairQuestionDialog(const repair::RepairQuestion& question, QWidget* parent = nullptr);

    [[nodiscard]] bool ticked() const;

private:
    void refresh();

    repair::RepairQuestion m_question;
    QCheckBox* m_checkbox = nullptr;
    QPushButton* m_confirm = nullptr;
};

/// A report: the text selectable in a monospaced 12 pt font, scrollable;
/// "Copy" puts it on the clipboard and leaves the dialog open.
class RepairReportDialog : public QDialog {
    Q_OBJECT

public:
    RepairReportDialog(const QString& title, const QString& report, QWidget* parent = nullptr);

    [[nodiscard]] QString report() const;

private:
    QPlainTextEdit* m_text = nullptr;
};

/// Prompts over one screen: shown while the screen exists.
class ScreenRepairPrompts : public repair::RepairPrompts {
public:
    explicit ScreenRepairPrompts(QWidget* screen);

    [[nodiscard]] bool stillShown() const override;
    void showMessage(const QString& text, int timeoutMs) override;
    QCoro::Task<repair::RepairAnswer> ask(repair::RepairQuestion question) override;
    QCoro::Task<void> showReport(QString title, QString report) override;

private:
    QPointer<QWidget> m_screen;
};

} // namespace kb::ui
