/*
 * Styles a line edit for settings, reports each edit by the user and paints an optional unit at
 * its right edge. The constructor reserves a text margin for the unit, and paintEvent() draws into
 * it, so both must measure with the same font. The two parsers turn the typed text into numbers.
 */
#include "ui/settings/setting_text_field.h"

#include <QFontMetrics>
#include <QPainter>

#include <limits>

#include "ui/components/component_style.h"
#include "util/number_text.h"

namespace kb::ui {
namespace {
constexpr int kSuffixGap = 4;
// Must equal the horizontal padding in the style sheet below.
constexpr int kPadding = 8;
constexpr double kFieldTextSize = 14;
constexpr double kSuffixTextSize = 12;
} // namespace

SettingTextField::SettingTextField(const QString& initialText, std::function<void(const QString&)> onChanged,
                                   Options options, QWidget* parent)
    : QLineEdit(initialText, parent)
    , m_onChanged(std::move(onChanged))
    , m_suffix(options.suffix)
{
    setFixedWidth(options.width);
    setAlignment(options.alignment);
    // Digits of equal width, so a column of values lines up.
    const bool numeric = options.keyboard != SettingKeyboard::text;
    setFont(numeric ? numberFont(kFieldTextSize) : textFont(kFieldTextSize));
    // The window's style sheet sets one family for every widget; this field's
    // own sheet wins over it.
    setStyleSheet(QStringLiteral("QLineEdit { font-family: \"%1\"; font-size: %2px; padding: 4px 8px; }")
                      .arg(font().family())
                      .arg(kFieldTextSize));
    // These hints only shape an on-screen keyboard; other characters can still be typed, so the
    // parsers must cope with them.
    if (numeric)
        setInputMethodHints(options.keyboard == SettingKeyboard::wholeNumber ? Qt::ImhDigitsOnly
                                                                             : Qt::ImhFormattedNumbersOnly);
    if (m_suffix) {
        const int suffixWidth = QFontMetrics(numberFont(kSuffixTextSize)).horizontalAdvance(*m_suffix);
        // A suffix 20 px wide reserves 24 px, which keeps typed text from running under it.
        setTextMargins(0, 0, suffixWidth + kSuffixGap, 0);
    }
    // Only the diver's own edits, never a text set by the program.
    connect(this, &QLineEdit::textEdited, this,
            [this](const QString& text) { invokeGuarded("SettingTextField change", [&] { m_onChanged(text); }); });
}

void SettingTextField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!m_suffix)
        return;
    QPainter painter(this);
    painter.setFont(numberFont(kSuffixTextSize));
    painter.setPen(ColorRef(&ThemePalette::textSecondary).resolve(this));
    // Ends the suffix 9 px before the right edge: the padding plus 1 px for the frame.
    const QRect box = rect().adjusted(0, 0, -kPadding - 1, 0);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, *m_suffix);
}

std::optional<double> parseSettingDecimal(const QString& text) { return util::parseFiniteDouble(text.toStdString()); }

std::optional<int> parseSettingWhole(const QString& text)
{
    const std::optional<std::int64_t> value = util::parseInt64(text.toStdString());
    // Checked before narrowing, so 3000000000 gives no value instead of a wrapped one.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace kb::ui
