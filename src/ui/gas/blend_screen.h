// The Blend tab: the fill plan of the blend state holder at the top, then the
// target, what is in the cylinder now, the top-off gas and the fill options.
// Every input calls a setter; the holder re-plans and the screen follows.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "ui/components/keystroke_trail.h"
#include "ui/components/number_check.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kb::ui {

class BlendNotifier;

/// Children placed in equal columns, 8 px apart both ways; the number of
/// columns comes from the width.
class BlendGrid : public QWidget {
    Q_OBJECT

public:
    using Columns = std::function<int(int width)>;
    BlendGrid(Columns columns, int rowHeight, QWidget* parent = nullptr);

    void setItems(const std::vector<QWidget*>& items);
    [[nodiscard]] int columnsAt(int width) const { return std::max(1, m_columns(width)); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, m_rowHeight}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    Columns m_columns;
    int m_rowHeight;
    std::vector<QPointer<QWidget>> m_items;
};

/// A number field bound to a value of the holder: each keystroke that
/// parses is passed on at once; the held value is shown only while the field
/// does not have the focus.
/// A value outside the field's rule (or one `onChange` answers a message
/// for) is not passed on, and the keystrokes that led to it are taken back;
/// the field keeps its text and its red frame and message, which the screen
/// shows under the field's group, until it is corrected. A field of a pair
/// (the O2 and He of one mix) hands every edit to the pair's judge instead,
/// which judges and marks both fields. A press anywhere on the field's box
/// puts the keyboard focus in its text.
class BlendNumberField : public QWidget {
    Q_OBJECT

public:
    using Judge = std::function<void(const QString& text)>;

    BlendNumberField(const QString& label, const QString& suffix, const NumberRule& rule, const QString& key,
                     std::function<QString(double)> onChange, QWidget* parent = nullptr);
    /// The held value: shown unless the field is being typed in or holds a
    /// refused text.
    void showValue(double value);
    /// Drops a refused text and its message: the value behind it was set
    /// another way (a chip), so the next showValue shows it.
    void forget();
    /// Makes the field one of a pair: each edit goes to `judge`.
    void setJudge(Judge judge) { m_judge = std::move(judge); }
    /// Shows the line the field has for the group's message (empty: none);
    /// a field with a line is framed in red.
    void setMessage(const QString& line);
    [[nodiscard]] QLineEdit* edit() const { return m_edit; }
    [[nodiscard]] const QString& label() const { return m_label; }
    [[nodiscard]] const NumberRule& rule() const { return m_rule; }
    [[nodiscard]] KeystrokeTrail& trail() { return m_trail; }
    /// The line the field adds under its group, saying what is wrong with
    /// what it holds ("Pressure: Not a number"); empty when nothing is.
    [[nodiscard]] const QString& message() const { return m_message; }

Q_SIGNALS:
    void messageChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void edited(const QString& text);

    QLineEdit* m_edit;
    QString m_label;
    NumberRule m_rule;
    std::function<QString(double)> m_onChange;
    Judge m_judge;
    QString m_message;
    KeystrokeTrail m_trail;
    double m_held = 0;
    QString m_boxStyle; ///< with the border colour left to fill in
};

class BlendScreen : public QWidget {
    Q_OBJECT

public:
    explicit BlendScreen(BlendNotifier& blend, QWidget* parent = nullptr);

    [[nodiscard]] bool fillOptionsExpanded() const { return m_expanded; }
    /// Whether a field holds a value the holder did not take: the plan band
    /// then shows no figures.
    [[nodiscard]] bool hasInputError() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void rebuildBand();
    void rebuildChips();
    void placeCorrectBanner();
    void dropFocus();
    void pickOtherTopoff();
    void showCost();

    BlendNotifier& m_blend;
    bool m_expanded = false;
    QVBoxLayout* m_bandLayout = nullptr;
    QWidget* m_band = nullptr;
    /// Whether the band shows a computed fill, and the height it last had
    /// then: a message in its place keeps that room.
    bool m_bandShowsFill = false;
    int m_fillHeight = 0;
    /// "Correct the marked field", over the band's held fill.
    QPointer<QLabel> m_correctBanner;
    BlendGrid* m_targetChips = nullptr;
    BlendGrid* m_topoffChips = nullptr;
    std::vector<BlendNumberField*> m_fields;
    std::vector<BlendNumberField*> m_targetMixFields;
    std::vector<BlendNumberField*> m_temperatureFields;
    std::function<void()> m_syncFields;
    QWidget* m_optionsBody = nullptr;
    QLabel* m_optionsSummary = nullptr;
    QLabel* m_optionsIcon = nullptr;
    QComboBox* m_order = nullptr;
    QCheckBox* m_realGas = nullptr;
    std::optional<std::array<int, 4>> m_chipsShown;
};

} // namespace kb::ui
