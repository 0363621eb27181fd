/*
 * Shows the stored ppO₂ limits as a wrapping row of chips and lets the user add or remove one. The
 * settings object holds the only lasting copy of the list: a remove click or an accepted dialog
 * reads the current list, changes that copy and hands it back. The chips are never edited in
 * place; the changed signal runs rebuild, which replaces them all from the stored values. Typed
 * text passes through parseModPpo2Input before the dialog accepts it.
 */
#include "ui/settings/mod_chips.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "platform/settings/settings_notifier.h"
#include "ui/components/component_style.h"
#include "ui/components/flow_layout.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {
namespace {

// Both bounds are inclusive, and the dialog's error text is built from them too, so the check and
// the message stay in step.
constexpr double kMinPpo2 = 0.2;
constexpr double kMaxPpo2 = 2.0;
// The widget is 44 px high but the pill is only 32, leaving 6 px of clickable space above and
// below it.
constexpr int kTarget = 44;
constexpr int kChipHeight = 32;
constexpr int kChipPadX = 12;
constexpr double kChipTextSize = 13;

/// The small cross of a chip, in a 44 × 44 target.
class RemoveButton : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFixedSize(kTarget, kTarget);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint when the pointer enters or leaves, which paintEvent relies on because
        // it picks the colour from underMouse().
        setAttribute(Qt::WA_Hover);
        setAccessibleName(QStringLiteral("Remove"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour =
            ColorRef(underMouse() ? &ThemePalette::textPrimary : &ThemePalette::textSecondary).resolve(this);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        // The centre is taken in floating point: 22 for a 44 px side, where the integer QRect
        // centre would give 21. With arms of 4 the cross spans 18 to 26.
        const QPointF c = QRectF(rect()).center();
        constexpr double arm = 4;
        painter.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
        painter.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    }
};

/// A chip: a rounded pill with its label, optionally ending in a remove
/// button, 44 px high so the button's target fits.
class ModChip : public QAbstractButton {
public:
    // The accent look belongs to the clickable "+ Add" chip. A value chip only displays its
    // number, so it takes no keyboard focus and keeps the normal cursor.
    ModChip(const QString& label, bool accent, QWidget* parent)
        : QAbstractButton(parent)
        , m_accent(accent)
    {
        setText(label);
        setFixedHeight(kTarget);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        // The stretch pushes a remove button added later to the right edge, clear of the text
        // painted on the left.
        row->addStretch(1);
        if (!accent)
            setFocusPolicy(Qt::NoFocus);
        else
            setCursor(Qt::PointingHandCursor);
    }

    // Call this before the chip goes into the flow, since sizeHint reserves more room once
    // m_remove is set. The cast relies on the row layout made in the constructor.
    RemoveButton* addRemoveButton()
    {
        m_remove = new RemoveButton(this);
        static_cast<QHBoxLayout*>(layout())->addWidget(m_remove);
        return m_remove;
    }

    // With a remove button the trailing space is 34 instead of 12, so the 44 px target overlaps
    // the last 10 px of the text. The cross sits in the middle of that target and still starts 8
    // px after the text. A 20 px label gives 12 + 20 + 34 = 66. The font must match the one in
    // paintEvent, or the text won't fit its chip.
    QSize sizeHint() const override
    {
        const int textWidth = QFontMetrics(textFont(kChipTextSize, 500)).horizontalAdvance(text());
        const int trailing = m_remove ? kTarget - 10 : kChipPadX;
        return {kChipPadX + textWidth + trailing, kTarget};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemePalette palette = PaletteContext::palette(this);
        // The half-pixel inset puts the 1 px outline on whole pixels: its centre line runs from
        // 6.5 to 37.5, so the painted pill covers exactly 6 to 38.
        const QRectF pill(0.5, (height() - kChipHeight) / 2.0 + 0.5, width() - 1, kChipHeight - 1);
        QColor border = toQColor(m_accent ? palette.accentPrimary : palette.border);
        QColor fill = toQColor(palette.surfaceCard);
        if (m_accent && (underMouse() || isDown())) {
            fill = toQColor(palette.accentPrimary);
            fill.setAlphaF(0.12F);
        }
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(pill, kCornerRadius, kCornerRadius);
        painter.setFont(textFont(kChipTextSize, 500));
        painter.setPen(toQColor(m_accent ? palette.accentPrimary : palette.textPrimary));
        painter.drawText(QRectF(kChipPadX, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool m_accent;
    RemoveButton* m_remove = nullptr;
};

QString shortestText(double value) { return QString::fromStdString(util::shortestDouble(value)); }

} // namespace

// The range is checked after rounding, so 2.004 becomes 2.0 and passes, and 0.196 becomes 0.2 and
// passes, while 0.194 becomes 0.19 and is refused.
std::optional<double> parseModPpo2Input(const QString& text)
{
    QString cleaned = text.trimmed();
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    const std::optional<double> value = util::parseFiniteDouble(cleaned.toStdString());
    // Filters out huge numbers before the rounding below turns the value into an integer.
    if (!value || !util::fitsInt64(*value * 100))
        return std::nullopt;
    const double rounded = static_cast<double>(util::roundHalfAway(*value * 100)) / 100;
    if (rounded < kMinPpo2 || rounded > kMaxPpo2)
        return std::nullopt;
    return rounded;
}

AddModDialog::AddModDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("settings-mod-ppo2-dialog"));
    setWindowTitle(QStringLiteral("Add MOD limit"));
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(8);

    auto* title = new QLabel(windowTitle(), this);
    // The colour is written into the style sheet as fixed text. Each opening creates a new dialog,
    // so a changed theme is picked up the next time.
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; font-weight: 600;")
                             .arg(toQColor(PaletteContext::palette(parent).textPrimary).name()));
    column->addWidget(title);
    column->addSpacing(8);

    auto* label = new QLabel(QStringLiteral("ppO₂ (bar)"), this);
    label->setProperty("kbRole", QStringLiteral("inputLabel"));
    column->addWidget(label);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("settings-mod-ppo2-input"));
    m_input->setPlaceholderText(QStringLiteral("1.6"));
    m_input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(m_input);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("settings-mod-ppo2-error"));
    m_error->setStyleSheet(QStringLiteral("color: #E74C3C; font-size: 12px;"));
    m_error->setVisible(false);
    column->addWidget(m_error);
    column->addSpacing(8);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("settings-mod-ppo2-cancel"));
    cancel->setProperty("kbVariant", QStringLiteral("text"));
    // QDialog clicks an auto-default button on Enter, which could be Cancel. With it off for both
    // buttons, Enter acts only through the field's returnPressed.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setObjectName(QStringLiteral("settings-mod-ppo2-add-confirm"));
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &AddModDialog::submit);
    actions->addWidget(cancel);
    actions->addWidget(add);
    column->addLayout(actions);

    // Enter in the field submits like the Add button.
    connect(m_input, &QLineEdit::returnPressed, this, &AddModDialog::submit);
    m_input->setFocus();
}

// A label counts as visible only while its dialog is shown, so this is empty before the dialog
// opens, even after a failed submit.
QString AddModDialog::errorText() const { return m_error->isVisible() ? m_error->text() : QString(); }

void AddModDialog::submit()
{
    // Stored before accept(), because accept() emits accepted at once and the handler in
    // openAddDialog reads value() from there. A failed attempt leaves it empty.
    m_value = parseModPpo2Input(m_input->text());
    if (m_value) {
        accept();
        return;
    }
    m_error->setText(QStringLiteral("Enter a ppO₂ from %1 to %2")
                         .arg(QString::fromStdString(util::fixedDecimals(kMinPpo2, 1)),
                              QString::fromStdString(util::fixedDecimals(kMaxPpo2, 1))));
    m_error->setVisible(true);
    // Grows the dialog to make room for the error line that has just appeared.
    adjustSize();
}

ModChips::ModChips(SettingsNotifier& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("settings-mod-ppo2-chips"));
    m_flow = new FlowLayout(8, 8, this);
    m_flow->setContentsMargins(0, 0, 0, 0);
    connect(&m_settings, &SettingsNotifier::changed, this, &ModChips::rebuild);
    rebuild();
}

// Passes the question to the flow layout, so the parent layout gives enough height for however
// many lines the chips wrap into.
int ModChips::heightForWidth(int width) const { return m_flow->heightForWidth(width); }

void ModChips::rebuild()
{
    while (QLayoutItem* item = m_flow->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deleted later: a chip's own button may be what is calling.
            widget->hide();
            // Deleting the layout item below does not delete its widget. Until the event loop gets
            // to it, the old chip is still a child of this widget, so it is hidden to keep it from
            // showing among the new ones.
            widget->deleteLater();
        }
        delete item;
    }
    const std::vector<double> values = m_settings.analyzerModPpo2s();
    for (double value : values) {
        const QString text = shortestText(value);
        auto* chip = new ModChip(text, false, this);
        chip->setObjectName(QStringLiteral("settings-mod-ppo2-") + text);
        // A single remaining value gets no cross, so it can't be removed from here.
        if (values.size() > 1) {
            RemoveButton* remove = chip->addRemoveButton();
            remove->setObjectName(chip->objectName() + QStringLiteral("-remove"));
            connect(remove, &QAbstractButton::clicked, this, [this, value] {
                // Reads the list again at click time instead of using the one captured by rebuild.
                // The exact comparison of doubles works because value came from that same stored
                // list.
                std::vector<double> rest = m_settings.analyzerModPpo2s();
                std::erase(rest, value);
                invokeGuarded("setAnalyzerModPpo2s", [&] { m_settings.setAnalyzerModPpo2s(rest); });
            });
        }
        m_flow->addWidget(chip);
        chip->show();
    }
    auto* add = new ModChip(QStringLiteral("+ Add"), true, this);
    add->setObjectName(QStringLiteral("settings-mod-ppo2-add"));
    connect(add, &QAbstractButton::clicked, this, &ModChips::openAddDialog);
    m_flow->addWidget(add);
    add->show();
    // A different number of chips can wrap into a different number of lines, so the parent layout
    // has to ask for the height again.
    updateGeometry();
}

void ModChips::openAddDialog()
{
    auto* dialog = new AddModDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the result arrives through this signal. Using this widget as the
    // context drops the connection if the chips are destroyed first.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (!dialog->value())
            return;
        // Read on acceptance, not on opening, so a change made while the dialog was up is kept.
        std::vector<double> values = m_settings.analyzerModPpo2s();
        values.push_back(*dialog->value());
        invokeGuarded("setAnalyzerModPpo2s", [&] { m_settings.setAnalyzerModPpo2s(values); });
    });
    dialog->open();
}

} // namespace kb::ui
