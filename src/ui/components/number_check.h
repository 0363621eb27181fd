// A number typed into a form, judged against what it can physically be: the
// rule of one field (its range, whole or decimal, required or not), the
// verdict with the message a diver reads beside the field, and the small red
// line that shows that message under the field. Forms refuse to store a
// value whose verdict carries a message.
#pragma once

#include <QFontMetricsF>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QStyle>

#include <cmath>
#include <limits>
#include <optional>

#include "ui/components/painted_label.h"
#include "util/number_text.h"

namespace kb::ui {

struct NumberRule {
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    /// The minimum itself is refused ("above 0").
    bool aboveMin = false;
    bool whole = false;
    /// An empty field is a mistake, not "no value".
    bool required = false;
    /// Written after the bounds in the message: "L", "bar", "%", "m".
    QString unit{};
};

struct NumberVerdict {
    /// The number, present only when the text is a number the rule allows.
    std::optional<double> value;
    /// What is wrong, for the diver; empty when nothing is.
    QString message;

    [[nodiscard]] bool ok() const { return message.isEmpty(); }
};

/// What a form's Save says when it stores nothing because a field holds a
/// refused value; the marked field itself says what is wrong.
[[nodiscard]] inline QString refusedSaveText() { return QStringLiteral("Not saved: correct the marked fields"); }

/// Reads `text` as a person types it (blanks around it ignored, a comma as
/// the decimal point, one leading "+") and judges it against `rule`.
[[nodiscard]] NumberVerdict checkNumber(const QString& text, const NumberRule& rule);
/// "from 0 to 100 %", "above 0 L", "at least 0 m", "above 0 and at most 450 bar".
[[nodiscard]] QString allowedRangeText(const NumberRule& rule);

/// The red line under a field; hidden while it has nothing to say, yet
/// keeping its room in the layout, so a message that appears never moves the
/// fields below it away from a click aimed at them. Its object name is the
/// field's with "-message" appended.
class FieldMessage : public PaintedLabel {
    Q_OBJECT

public:
    explicit FieldMessage(const QString& fieldName, QWidget* parent = nullptr);

    /// Shows `message`, or hides the line for an empty one.
    void say(const QString& message);
    /// Keeps the room of `lines` lines, shown or hidden, whatever is said: a
    /// longer message is cut with an ellipsis and read whole as a tooltip.
    /// For a line where several messages may come at once.
    void keepLines(int lines);
};

/// Frames `field` in the red of its message while it holds a value that was
/// refused, as the planner's and the blender's fields are (the theme's style
/// sheet draws the frame); `refused` false takes the frame away.
void markRefused(QWidget* field, bool refused);

/// A line edit bound to its rule and its message line: `check` judges what
/// the field holds, shows the verdict's message (or hides it) and frames a
/// refused field in red.
class CheckedNumber : public QObject {
    Q_OBJECT

public:
    CheckedNumber(QLineEdit* field, NumberRule rule, QWidget* messageParent);

    [[nodiscard]] FieldMessage* message() const { return m_message; }
    /// Judges the field's text and shows the verdict.
    NumberVerdict check();
    /// A message that only the form can judge (a clash with another field).
    void say(const QString& message)
    {
        m_message->say(message);
        markRefused(m_field, !message.isEmpty());
    }

private:
    QLineEdit* m_field;
    NumberRule m_rule;
    FieldMessage* m_message;
};

// ---- definitions

namespace number_check_detail {

inline QColor invalidInputColour() { return QColor::fromRgba(0xFFE74C3C); }

inline QString bound(double value, const QString& unit)
{
    QString text = QString::number(value, 'g', 12);
    if (!unit.isEmpty())
        text += (unit == QStringLiteral("°") ? QString() : QStringLiteral(" ")) + unit;
    return text;
}

} // namespace number_check_detail

inline QString allowedRangeText(const NumberRule& rule)
{
    const bool hasMin = std::isfinite(rule.min);
    const bool hasMax = std::isfinite(rule.max);
    if (hasMin && hasMax) {
        const QString low = QString::number(rule.min, 'g', 12);
        if (rule.aboveMin)
            return QStringLiteral("above ") + low + QStringLiteral(" and at most ") +
                number_check_detail::bound(rule.max, rule.unit);
        return QStringLiteral("from ") + low + QStringLiteral(" to ") + number_check_detail::bound(rule.max, rule.unit);
    }
    if (hasMin)
        return (rule.aboveMin ? QStringLiteral("above ") : QStringLiteral("at least ")) +
            number_check_detail::bound(rule.min, rule.unit);
    if (hasMax)
        return QStringLiteral("at most ") + number_check_detail::bound(rule.max, rule.unit);
    return {};
}

inline NumberVerdict checkNumber(const QString& text, const NumberRule& rule)
{
    NumberVerdict verdict;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        if (rule.required)
            verdict.message = QStringLiteral("Enter a number");
        return verdict;
    }
    const std::optional<double> number =
        util::parseFiniteDouble(trimmed.toStdString(), {.commaAsDecimal = true, .allowPlus = true});
    if (!number) {
        verdict.message = QStringLiteral("Not a number");
        return verdict;
    }
    const bool belowMin = rule.aboveMin ? !(*number > rule.min) : *number < rule.min;
    if (belowMin || *number > rule.max) {
        verdict.message = QStringLiteral("Must be ") + allowedRangeText(rule);
        return verdict;
    }
    if (rule.whole && std::trunc(*number) != *number) {
        verdict.message = QStringLiteral("Must be a whole number");
        return verdict;
    }
    verdict.value = *number;
    return verdict;
}

inline FieldMessage::FieldMessage(const QString& fieldName, QWidget* parent)
    : PaintedLabel({}, textFont(12), number_check_detail::invalidInputColour(), parent)
{
    setObjectName(fieldName + QStringLiteral("-message"));
    setMaxLines(0);
    keepRoomWhileHidden(this);
    setVisible(false);
}

inline void FieldMessage::say(const QString& message)
{
    setText(message);
    setToolTip(message);
    setVisible(!message.isEmpty());
}

inline void FieldMessage::keepLines(int lines)
{
    setMaxLines(lines);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QMargins m = contentsMargins();
    setFixedHeight(static_cast<int>(std::ceil(lines * QFontMetricsF(labelFont(), this).height())) + m.top() +
                   m.bottom());
}

inline void markRefused(QWidget* field, bool refused)
{
    if (field->property("kbRefused").toBool() == refused)
        return;
    field->setProperty("kbRefused", refused);
    // A style sheet reads dynamic properties only when it polishes.
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

inline CheckedNumber::CheckedNumber(QLineEdit* field, NumberRule rule, QWidget* messageParent)
    : QObject(field)
    , m_field(field)
    , m_rule(std::move(rule))
    , m_message(new FieldMessage(field->objectName(), messageParent))
{
}

inline NumberVerdict CheckedNumber::check()
{
    NumberVerdict verdict = checkNumber(m_field->text(), m_rule);
    say(verdict.message);
    return verdict;
}

} // namespace kb::ui
