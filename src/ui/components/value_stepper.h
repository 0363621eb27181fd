// An integer stepper: minus, the value with its unit, plus. It never changes
// its own value: a press reports the clamped new value and the owner sets it
// back with setValue().
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "ui/components/app_icons.h"

namespace kb::ui {

/// A 44 × 44 icon button of the stepper.
class StepperButton : public QAbstractButton {
    Q_OBJECT

public:
    StepperButton(AppIcon icon, const QString& accessibleName, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    AppIcon m_icon;
    bool m_keyboardFocus = false;
};

/// The value and unit of the stepper on one baseline, at least 24 px wide.
class StepperValue : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)

public:
    StepperValue(const QString& unit, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    QString m_unit;
};

class ValueStepper : public QWidget {
    Q_OBJECT

public:
    struct Range {
        int min = 0;
        int max = 0;
        int step = 1;
    };

    /// Object names: `keyPrefix` + "-dec", "-value" and "-inc".
    ValueStepper(int value, Range range, const QString& unit, const QString& keyPrefix,
                 std::function<void(int)> onChanged, QWidget* parent = nullptr);

    [[nodiscard]] int value() const { return m_value; }
    /// Shows a new value (the owner stored it) and updates which buttons are enabled.
    void setValue(int value);
    void setRange(Range range);

    [[nodiscard]] StepperButton* decrementButton() const { return m_dec; }
    [[nodiscard]] StepperButton* incrementButton() const { return m_inc; }
    [[nodiscard]] StepperValue* valueView() const { return m_valueView; }

Q_SIGNALS:
    /// The value a press asks for, already clamped to the range.
    void valueRequested(int value);

private:
    void refresh();
    void request(int delta);

    int m_value;
    Range m_range;
    std::function<void(int)> m_onChanged;
    StepperButton* m_dec = nullptr;
    StepperValue* m_valueView = nullptr;
    StepperButton* m_inc = nullptr;
};

} // namespace kb::ui
