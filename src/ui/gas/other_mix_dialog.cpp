/*
 * Asks for a mix as two whole percentages and hands it back only once it is valid. check is the
 * single judge of the fields: submit uses it to decide between closing with a mix and showing
 * errors, and showErrors uses it to refresh the messages on later edits. Errors stay quiet until a
 * first OK has failed. showOtherMixDialog opens the window, suspends until it is finished and
 * turns anything but an accepted dialog into no mix.
 */
#include "ui/gas/other_mix_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "shearwater/ble/signal_wait.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/components/gas_input_rules.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// Empty text fails the conversion and gives no value instead of 0, so check can tell an unfilled
// field from a typed zero.
std::optional<int> wholeNumber(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// The validator only limits what can be typed: an empty field and 999 both pass it. The percentage
// ranges are tested in check.
QLineEdit* digitsField(const QString& placeholder, const QString& name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    // Up to three digits, like a percentage can need.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}")), field));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    return field;
}

} // namespace

OtherMixDialog::OtherMixDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("desired-mix-other-dialog"));
    setWindowTitle(QStringLiteral("Other mix"));
    setModal(true);
    setMinimumWidth(320);
    const ThemePalette palette = PaletteContext::palette(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Other mix"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(toQColor(palette.textPrimary).name()));
    layout->addWidget(title);
    layout->addSpacing(8);

    const QString errorStyle = QStringLiteral("color: #E74C3C; font-size: 11px;");
    auto* o2Label = new QLabel(QStringLiteral("O2 %"), this);
    layout->addWidget(o2Label);
    m_o2 = digitsField(QStringLiteral("O2 %"), QStringLiteral("desired-mix-other-o2"), this);
    layout->addWidget(m_o2);
    m_o2Error = new QLabel(this);
    m_o2Error->setObjectName(QStringLiteral("desired-mix-other-o2-error"));
    m_o2Error->setStyleSheet(errorStyle);
    m_o2Error->setWordWrap(true);
    keepRoomWhileHidden(m_o2Error);
    m_o2Error->hide();
    layout->addWidget(m_o2Error);
    auto* heLabel = new QLabel(QStringLiteral("He %"), this);
    layout->addWidget(heLabel);
    m_he = digitsField(QStringLiteral("He %"), QStringLiteral("desired-mix-other-he"), this);
    // Starts at 0, so a mix without helium needs only the oxygen field filled in.
    m_he->setText(QStringLiteral("0"));
    layout->addWidget(m_he);
    m_heError = new QLabel(this);
    m_heError->setObjectName(QStringLiteral("desired-mix-other-he-error"));
    m_heError->setStyleSheet(errorStyle);
    m_heError->setWordWrap(true);
    keepRoomWhileHidden(m_heError);
    m_heError->hide();
    layout->addWidget(m_heError);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("desired-mix-other-cancel"));
    const QColor accent = toQColor(palette.accentPrimary);
    cancel->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; color: %1; padding: 6px 12px;"
                       " font-weight: 600; }")
            .arg(accent.name()));
    actions->addWidget(cancel);
    auto* ok = new AccentButton(QStringLiteral("OK"), [this] { submit(); });
    ok->setObjectName(QStringLiteral("desired-mix-other-ok"));
    ok->setDefault(true); // Enter from a field answers OK, not Cancel
    actions->addWidget(ok);
    layout->addSpacing(10);
    layout->addLayout(actions);

    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Both fields report here, because an edit to either can change the verdict on their sum.
    // Before the first failed OK showErrors returns at once, so half-typed numbers are not marked.
    QObject::connect(m_o2, &QLineEdit::textChanged, this, [this] { showErrors(); });
    QObject::connect(m_he, &QLineEdit::textChanged, this, [this] { showErrors(); });
    QObject::connect(m_o2, &QLineEdit::returnPressed, m_he, qOverload<>(&QWidget::setFocus));
    QObject::connect(m_he, &QLineEdit::returnPressed, this, [this] { submit(); });
    m_o2->setFocus();
}

// Reads the fields afresh and changes nothing, so it may be called at any time.
OtherMixDialog::Errors OtherMixDialog::check() const
{
    Errors errors;
    const auto o2 = wholeNumber(m_o2->text());
    // An empty helium field means 0, while an empty oxygen field is an error. submit has to treat
    // the empty field the same way.
    const auto he = m_he->text().trimmed().isEmpty() ? std::optional<int>(0) : wholeNumber(m_he->text());
    if (!o2 || *o2 < gas_rules::kOxygenMinPercent || *o2 > gas_rules::kOxygenMaxPercent)
        errors.o2 = QStringLiteral("O2 must be 1–100 %");
    // The sum is judged only when both fields pass alone, which also ensures that both optionals
    // hold a value there. O2 50 and He 60 are each in range, but together make 110, and the
    // message then goes under the helium field.
    if (!he || *he < gas_rules::kHeliumMinPercent || *he > gas_rules::kHeliumMaxPercent)
        errors.he = QStringLiteral("He must be 0–99 %");
    else if (errors.o2.isEmpty() && !gas_rules::mixSumFits(*o2, *he))
        errors.he = QStringLiteral("O2 + He can't exceed 100 %");
    return errors;
}

void OtherMixDialog::submit()
{
    const Errors errors = check();
    if (errors.o2.isEmpty() && errors.he.isEmpty()) {
        // check has just passed, so these conversions cannot fail; only the empty helium field
        // still needs its 0.
        const int he = m_he->text().trimmed().isEmpty() ? 0 : m_he->text().trimmed().toInt();
        // Set before accept, because the waiting coroutine reads the mix once finished is emitted.
        m_mix = model::DesiredMix{m_o2->text().trimmed().toInt(), he};
        accept();
        return;
    }
    // Stays set for the rest of the dialog's life, so from now on the messages follow the typing.
    // No text has changed at this moment, hence the direct call.
    m_showErrors = true;
    showErrors();
}

void OtherMixDialog::showErrors()
{
    if (!m_showErrors)
        return;
    const Errors errors = check();
    // Text and visibility are set for both fields each time, so a message also goes away when the
    // edit that cured it was made in the other field.
    m_o2Error->setText(errors.o2);
    m_o2Error->setVisible(!errors.o2.isEmpty());
    m_heError->setText(errors.he);
    m_heError->setVisible(!errors.he.isEmpty());
}

QCoro::Task<std::optional<model::DesiredMix>> showOtherMixDialog(QWidget* parent)
{
    // The parent may be destroyed during the wait and take the dialog with it; the pointer is then
    // null and the result is no mix.
    QPointer<OtherMixDialog> dialog = new OtherMixDialog(parent);
    dialog->open();
    co_await shearwater::SignalWait(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    std::optional<model::DesiredMix> mix;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted)
            mix = dialog->mix();
        // Put off to the event loop, as the dialog may still be emitting finished.
        dialog->deleteLater();
    }
    co_return mix;
}

} // namespace kb::ui
