/*
 * Asks for the first number of a renumbering and hands back the choice: a start number, a reset to
 * automatic numbering, or nothing on cancel. Each edit of the field runs update(), which stores
 * the usable start and shows the resulting range. Apply returns that stored value rather than
 * reading the text again, so the result is what the preview showed. showRenumberDialog() opens the
 * dialog and waits for it as a coroutine, without a nested event loop.
 */
#include "ui/dives/renumber_dialog.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <QVBoxLayout>

#include "ui/dives/dive_list_items.h"

namespace kb::ui {

// Text that is no 64-bit number gives 1, which covers an empty field as well as a run of twenty
// nines.
std::int64_t renumberStart(const QString& text, std::int64_t count)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return 1;
    // A count below 1 is passed as 1, the same floor that renumberPreview() uses.
    return usableStartNumber(value, std::max<std::int64_t>(count, 1));
}

QString renumberTitle(int count)
{
    return QStringLiteral("Renumber ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" dive") : QStringLiteral(" dives"));
}

// The range includes both ends: start 5 with 3 dives reads "#5 → #7". A count of 0 is treated as
// 1, so the last number never falls below the start.
QString renumberPreview(std::int64_t start, int count)
{
    // The start was checked against the count, so the last number fits.
    const std::int64_t last = start + std::max(count, 1) - 1;
    return QStringLiteral("#") + QString::number(start) + QStringLiteral(" → #") + QString::number(last) +
           QStringLiteral(" · by date (oldest first)");
}

RenumberDialog::RenumberDialog(int count, QWidget* parent)
    : QDialog(parent)
    , m_count(count)
{
    setObjectName(QStringLiteral("renumber-dialog"));
    setWindowTitle(renumberTitle(count));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    // Ties the dialog to its size hint, so it follows the preview's width and cannot be resized by
    // hand.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = new QLabel(renumberTitle(count), this);
    title->setObjectName(QStringLiteral("renumber-title"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* label = new QLabel(QStringLiteral("Start number"), this);
    column->addWidget(label);
    m_field = new QLineEdit(QStringLiteral("1"), this);
    m_field->setObjectName(QStringLiteral("renumber-start"));
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    // The input hint above only guides on-screen keyboards; this validator is what refuses other
    // characters. It accepts empty text so that the field can be cleared while typing.
    m_field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_field));
    label->setBuddy(m_field);
    column->addWidget(m_field);
    column->addSpacing(12);
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("renumber-preview"));
    column->addWidget(m_preview);

    auto* actions = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("Reset to automatic"), this);
    reset->setObjectName(QStringLiteral("renumber-reset"));
    reset->setFlat(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("renumber-cancel"));
    cancel->setFlat(true);
    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    apply->setObjectName(QStringLiteral("renumber-apply"));
    apply->setDefault(true);
    actions->addWidget(reset);
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(apply);
    column->addLayout(actions);

    // This update() hides QWidget::update() and does not request a repaint.
    connect(m_field, &QLineEdit::textChanged, this, &RenumberDialog::update);
    connect(reset, &QPushButton::clicked, this, [this] {
        // Set before accept(), which emits finished and so lets showRenumberDialog() read the
        // choice.
        m_result = RenumberReset{};
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_result.reset();
        reject();
    });
    connect(apply, &QPushButton::clicked, this, [this] {
        m_result = RenumberApply{m_start};
        accept();
    });
    // The initial "1" was set before the signal was connected, so the start and the preview are
    // filled in here.
    update();
    m_field->setFocus();
    // With the text selected, the first digit typed replaces the "1".
    m_field->selectAll();
}

void RenumberDialog::update()
{
    m_start = renumberStart(m_field->text(), m_count);
    m_preview->setText(renumberPreview(m_start, m_count));
}

QCoro::Task<std::optional<RenumberResult>> showRenumberDialog(QWidget* parent, int count)
{
    // The parent window owns the dialog and may delete it during the wait, hence the QPointer.
    QPointer<RenumberDialog> dialog = new RenumberDialog(count, parent ? parent->window() : nullptr);
    // The dialog has to survive its closing, because the choice is read from it afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // A dialog that was destroyed meanwhile counts as cancelled.
    if (!dialog)
        co_return std::nullopt;
    std::optional<RenumberResult> result = dialog->choice();
    // Deferred, because this code may be running from inside the dialog's own finished signal.
    dialog->deleteLater();
    co_return result;
}

} // namespace kb::ui
