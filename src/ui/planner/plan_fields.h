// What the planner's editors share: the number field with its unit drawn
// inside, the rule that turns typed text into a number the plan may take,
// the small card headings and the text buttons that add a row.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <optional>

#include "ui/components/keystroke_trail.h"

class QVBoxLayout;

namespace kb::ui {

class FieldMessage;
class PaintedLabel;

/// A one-line text field that, without the focus, shows the head of a text
/// too long for it cut with "…" at the end, as a label would: a plan's name
/// reads by its first words, never by the tail the caret left in view. With
/// the focus it is a plain QLineEdit that scrolls to its caret.
class ElidingLineEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

    /// The text as drawn without the focus: the whole text when it fits,
    /// else its head and "…".
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// Where QLineEdit lays its text: the contents less the text margins and
    /// its own side margin.
    [[nodiscard]] QRect textArea() const;
};

/// A dense number field whose unit ("m", "%", "L/min") is drawn at its right
/// end, inside the frame.
class PlanNumberField : public QLineEdit {
    Q_OBJECT

public:
    PlanNumberField(const QString& objectName, const QString& suffix, int width, QWidget* parent = nullptr);

    [[nodiscard]] const QString& suffix() const { return m_suffix; }
    /// Shows `text` unless the field has the keyboard focus or holds a
    /// refused text: a field being typed in is never rewritten, and one that
    /// is wrong stays as typed until it is corrected. True when the text
    /// changed.
    bool follow(const QString& text);
    /// Shows `text` whatever the field held: the plan under it was replaced.
    void reset(const QString& text);

    /// Whether the field holds a text the plan did not take; such a field
    /// is framed in red, the field its message asks to correct.
    [[nodiscard]] bool refused() const { return m_refused; }
    void setRefused(bool refused);
    /// Whether the plan moved under the text being typed: the field keeps
    /// the diver's text, framed in the warning colour, until it is committed
    /// or left. A refused text keeps its red frame.
    [[nodiscard]] bool behindPlan() const { return m_behind; }
    void setBehindPlan(bool behind);
    /// The keystrokes committed since the field last let go of its text.
    [[nodiscard]] KeystrokeTrail& trail() { return m_trail; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_suffix;
    KeystrokeTrail m_trail;
    bool m_refused = false;
    bool m_behind = false;
};

/// A dense menu of the planner. Open, it is as tall as its lines (as far as
/// the screen allows), so no line sits half under a scroll arrow and a line
/// that cannot be chosen (why a gas is left out) reads whole, though the
/// keys never move onto it. Closed, its text may wear a colour of its own
/// (a gas too rich where it is breathed) that its open list does not take.
/// Its frame marks the focus, as every field's does.
class PlanMenu : public QComboBox {
    Q_OBJECT

public:
    explicit PlanMenu(const QString& objectName, bool numbers, QWidget* parent = nullptr);

    /// The colour of the text shown closed; none: the theme's.
    void setTextColour(std::optional<QColor> colour);
    [[nodiscard]] std::optional<QColor> textColour() const { return m_textColour; }

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_textColour;
};

/// "GASES", "SEGMENTS": Inter 12, weight 500, letter spacing 0.6.
[[nodiscard]] PaintedLabel* planCardHeading(const QString& text, QWidget* parent = nullptr);
/// Inter 11 in the secondary text colour, wrapping.
[[nodiscard]] PaintedLabel* planSmallText(const QString& text, const QString& objectName, QWidget* parent = nullptr);
/// A flat accent text button with a plus icon ("Add gas").
[[nodiscard]] QPushButton* planAddButton(const QString& text, const QString& objectName, QWidget* parent = nullptr);
/// A flat delete icon button.
[[nodiscard]] QPushButton* planDeleteButton(const QString& objectName, const QString& toolTip,
                                            QWidget* parent = nullptr);

/// Puts a row's message and its read-out in one place under the row, one
/// shown at a time (the message first), with the room of a line kept while
/// neither shows: a note appearing under a row never moves the rows below.
void addRowNotes(QVBoxLayout* column, FieldMessage* message, PaintedLabel* readout);

/// Lays `root` out again from fresh size hints. Parts that were hidden while
/// their content changed keep stale cached sizes that a later size change
/// does not always reach; the planner's pages change shape at a keystroke.
void relayoutTree(QWidget* root);

} // namespace kb::ui
