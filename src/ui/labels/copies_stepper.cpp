/*
 * Turns clicks on a minus and a plus button into proposed counts, and asks for a count in a
 * dialog. A click does not change the stepper's own count: it passes the neighbouring value to the
 * callback, and the display moves when the owner answers with setCopies. The dialog closes that
 * loop by storing the value and handing it back. showCopiesDialog suspends until the dialog
 * finishes and then reads the stored count.
 */
#include "ui/labels/copies_stepper.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"

namespace kb::ui {

namespace {

// The button shows only an icon, so the tip doubles as its accessible name.
QToolButton* iconButton(const QString& key, const QString& tip, AppIcon icon, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(QIcon(iconResourcePath(icon)));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setMinimumSize(44, 44);
    return button;
}

} // namespace

CopiesStepper::CopiesStepper(int copies, std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_copies(copies)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("copies-stepper"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_dec = iconButton(QStringLiteral("copies-dec"), QStringLiteral("Fewer copies"), AppIcon::minus, this);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("copies-value"));
    m_value->setAlignment(Qt::AlignCenter);
    m_value->setFixedWidth(24);
    m_value->setFont(numberFont(16, 500)); // the mono family: its figures are tabular
    m_inc = iconButton(QStringLiteral("copies-inc"), QStringLiteral("More copies"), AppIcon::plus, this);
    row->addWidget(m_dec);
    row->addWidget(m_value);
    row->addWidget(m_inc);
    connect(m_dec, &QToolButton::clicked, this, [this] {
        // At 2 the callback gets 1; at 1 nothing is proposed. With an empty callback the click
        // does nothing.
        if (m_copies >= kMin + 1 && m_onChanged)
            m_onChanged(m_copies - 1);
    });
    connect(m_inc, &QToolButton::clicked, this, [this] {
        if (m_copies <= kMax - 1 && m_onChanged)
            m_onChanged(m_copies + 1);
    });
    // Must come after the row is built, since it writes to the label and both buttons.
    setCopies(copies);
}

// Takes the count as given, without clamping it or calling the callback, so an owner can call this
// from inside that callback without a loop.
void CopiesStepper::setCopies(int copies)
{
    m_copies = copies;
    m_value->setText(QString::number(copies));
    m_dec->setEnabled(copies >= kMin + 1);
    m_inc->setEnabled(copies <= kMax - 1);
}

CopiesDialog::CopiesDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("copies-dialog"));
    setWindowTitle(QStringLiteral("Copies"));
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Copies"), this);
    title->setFont(textFont(18, 600));
    column->addWidget(title);
    // The dialog owns the count; the stepper shows it back after each change.
    auto* stepper = new CopiesStepper(m_copies, [this](int copies) {
        m_copies = copies;
        // Looked up on the click, because the stepper's pointer is not yet set when this lambda is
        // created.
        if (auto* shown = findChild<CopiesStepper*>())
            shown->setCopies(copies);
    }, this);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(stepper);
    centred->addStretch(1);
    column->addLayout(centred);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("copies-dialog-cancel"));
    QPushButton* print = buttons->addButton(QStringLiteral("Print"), QDialogButtonBox::AcceptRole);
    print->setObjectName(QStringLiteral("copies-dialog-print"));
    print->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

QCoro::Task<std::optional<int>> showCopiesDialog(QWidget* context)
{
    QPointer<CopiesDialog> dialog(new CopiesDialog(context));
    // The dialog must outlive its closing, as the count is read from it afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog is a child of `context` and can be destroyed with it during the wait; the guarded
    // pointer is then null.
    if (!dialog)
        co_return std::nullopt;
    const std::optional<int> copies =
        result == QDialog::Accepted ? std::optional<int>(dialog->copies()) : std::nullopt;
    // Deletion is deferred because the coroutine may resume while the dialog is still emitting
    // finished.
    dialog->deleteLater();
    co_return copies;
}

} // namespace kb::ui
