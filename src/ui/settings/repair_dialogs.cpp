/*
 * Puts a repair tool's yes/no question or its report into a dialog and lets a coroutine wait for
 * the outcome. The prompts object opens the dialog over the screen's window, suspends until the
 * dialog finishes, then reads the result and schedules the dialog's deletion. It holds the screen
 * and the open dialog through guarded pointers, since either can be destroyed while a repair is
 * still running. Within a question, ticking the optional box swaps the confirm button's label.
 */
#include "ui/settings/repair_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontMetrics>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "ui/components/component_style.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

// Declared ahead because titleLabel() uses it before its definition.
QString cssColor(const QColor& colour);

/// The dialog's title; its colour is set here because a label's own style
/// sheet replaces the colour the window's theme would give it.
QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("repair-dialog-title"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; font-weight: 600;")
                             .arg(cssColor(toQColor(PaletteContext::palette(parent).textPrimary))));
    return title;
}

QLabel* bodyLabel(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// Writes alpha, red, green and blue as two hex digits each, so a translucent colour keeps its
// alpha inside a style sheet: an alpha of 0.22 gives 56 of 255, so the name starts with #38.
QString cssColor(const QColor& colour) { return colour.name(QColor::HexArgb); }

} // namespace

RepairQuestionDialog::RepairQuestionDialog(const repair::RepairQuestion& question, QWidget* parent)
    : QDialog(parent)
    , m_question(question)
{
    setObjectName(QStringLiteral("repair-dialog"));
    setWindowTitle(question.title);
    setMinimumWidth(440);
    // With the width capped, a long question wraps in its label and makes the dialog taller
    // instead of wider.
    setMaximumWidth(560);
    const ThemePalette palette = PaletteContext::palette(parent);
    const QString secondary = cssColor(toQColor(palette.textSecondary));
    const QString muted = cssColor(toQColor(palette.textMuted));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(question.title, this));
    auto* text = bodyLabel(question.text, QStringLiteral("color: %1; font-size: 14px;").arg(secondary), this);
    text->setObjectName(QStringLiteral("repair-dialog-text"));
    column->addWidget(text);

    // Without a checkbox in the question m_checkbox stays null, which ticked() reads as not
    // ticked.
    if (question.checkbox) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        m_checkbox = new QCheckBox(this);
        m_checkbox->setObjectName(QStringLiteral("repair-dialog-checkbox"));
        // The box carries no text of its own, as its title is a separate label, so assistive tools
        // need the name set here.
        m_checkbox->setAccessibleName(question.checkbox->title);
        row->addWidget(m_checkbox, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* boxTitle = new QLabel(question.checkbox->title, this);
        boxTitle->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 500;")
                                    .arg(cssColor(toQColor(palette.textPrimary))));
        boxTitle->setBuddy(m_checkbox);
        texts->addWidget(boxTitle);
        texts->addWidget(
            bodyLabel(question.checkbox->subtitle, QStringLiteral("color: %1; font-size: 12px;").arg(muted), this));
        row->addLayout(texts, 1);
        column->addLayout(row);
        // refresh() needs m_confirm, which is made further down; this works because nothing
        // toggles the box before the constructor ends.
        connect(m_checkbox, &QCheckBox::toggled, this, &RepairQuestionDialog::refresh);
    }

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(question.cancelLabel, this);
    cancel->setObjectName(QStringLiteral("repair-dialog-cancel"));
    cancel->setProperty("kbVariant", QStringLiteral("text"));
    // Push buttons in a QDialog are auto-default, which lets Enter press one of them. With this
    // off on both buttons, the dialog does not turn a stray Enter into an answer.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_confirm = new QPushButton(question.confirmLabel, this);
    m_confirm->setObjectName(QStringLiteral("repair-dialog-confirm"));
    m_confirm->setAutoDefault(false);
    if (question.destructive) {
        // A tonal button in the error colours.
        QColor tone = toQColor(kStatusDanger);
        tone.setAlphaF(0.22F);
        m_confirm->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; }")
                                     .arg(cssColor(tone), cssColor(toQColor(kStatusDanger).lighter(130))));
    }
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    // Wide enough for either label, so ticking the box never cuts it.
    m_confirm->ensurePolished();
    // Measured only after polishing, because the style sheet can change the button's font and an
    // earlier measurement would use the wrong one.
    const QFontMetrics metrics(m_confirm->font());
    int labelWidth = metrics.horizontalAdvance(question.confirmLabel);
    if (question.checkbox)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(question.checkbox->confirmLabelWhenTicked));
    // The extra 40 px leave room around the text: labels of 60 and 110 px give a minimum width of
    // 150.
    m_confirm->setMinimumWidth(labelWidth + 40);
    actions->addWidget(cancel);
    actions->addWidget(m_confirm);
    column->addSpacing(4);
    column->addLayout(actions);
    refresh();
}

bool RepairQuestionDialog::ticked() const { return m_checkbox && m_checkbox->isChecked(); }

// Reading m_question.checkbox needs no check of its own: ticked() is true only if the box was
// made, and it is made only when the question has one.
void RepairQuestionDialog::refresh()
{
    m_confirm->setText(ticked() ? m_question.checkbox->confirmLabelWhenTicked : m_question.confirmLabel);
}

RepairReportDialog::RepairReportDialog(const QString& title, const QString& report, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("repair-report"));
    setWindowTitle(title);
    resize(640, 480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(title, this));
    m_text = new QPlainTextEdit(report, this);
    m_text->setObjectName(QStringLiteral("repair-report-text"));
    m_text->setReadOnly(true);
    // Must follow setReadOnly(), which resets these flags; in the other order keyboard selection
    // could be lost.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long report lines keep their shape and scroll sideways instead of breaking.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { font-family: \"%1\"; font-size: 12pt; }")
                              .arg(QString::fromLatin1(kNumberFontFamily)));
    column->addWidget(m_text, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("repair-report-copy"));
    copy->setProperty("kbVariant", QStringLiteral("text"));
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(m_text->toPlainText()); });
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("repair-report-close"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(copy);
    actions->addWidget(close);
    column->addLayout(actions);
}

QString RepairReportDialog::report() const { return m_text->toPlainText(); }

ScreenRepairPrompts::ScreenRepairPrompts(QWidget* screen)
    : m_screen(screen)
{
}

// The guarded pointer clears itself when the screen is destroyed. A screen that is merely hidden
// still counts as shown.
bool ScreenRepairPrompts::stillShown() const { return !m_screen.isNull(); }

void ScreenRepairPrompts::showMessage(const QString& text, int timeoutMs)
{
    if (m_screen)
        MessageBar::show(m_screen, text, timeoutMs);
}

// Takes the question by value so that the coroutine keeps its own copy while suspended. If the
// screen is already gone, it returns a default answer at once without opening anything.
QCoro::Task<repair::RepairAnswer> ScreenRepairPrompts::ask(repair::RepairQuestion question)
{
    if (!m_screen)
        co_return repair::RepairAnswer{};
    QPointer<RepairQuestionDialog> dialog = new RepairQuestionDialog(question, m_screen->window());
    // Kept until the answer is read: the wait resumes after the signal.
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    repair::RepairAnswer answer;
    // Cancel, Escape and closing the window all finish with Rejected, so only the confirm button
    // gives true.
    answer.confirmed = result == QDialog::Accepted;
    // Read whichever way the dialog ended, so a cancelled question can still report a ticked box;
    // check confirmed first. The null test covers a dialog destroyed together with its window.
    answer.ticked = dialog && dialog->ticked();
    // Deletion is deferred because code of the dialog may still be on the call stack when the
    // coroutine resumes.
    if (dialog)
        dialog->deleteLater();
    co_return answer;
}

// The task ends only once the report is closed, and how it was closed makes no difference. If the
// screen is gone, the report is dropped.
QCoro::Task<void> ScreenRepairPrompts::showReport(QString title, QString report)
{
    if (!m_screen)
        co_return;
    QPointer<RepairReportDialog> dialog = new RepairReportDialog(title, report, m_screen->window());
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
}

} // namespace kb::ui
