// The painted push button behind AccentButton and GhostButton: filled in the
// accent or outlined in it, upper-case label, optional leading icon. It
// paints itself so a window's style sheet cannot change its type or shape.
#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

#include "ui/components/app_icons.h"

namespace kb::ui {

class ComponentButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Variant { filled, outlined };

    /// Without `onPressed` the button is disabled.
    ComponentButton(Variant variant, const QString& label, std::function<void()> onPressed, std::optional<AppIcon> icon,
                    QWidget* parent = nullptr);

    /// The label as the caller gave it; text() is the upper-cased label shown.
    [[nodiscard]] const QString& label() const { return m_label; }
    [[nodiscard]] Variant variant() const { return m_variant; }
    [[nodiscard]] std::optional<AppIcon> leadingIcon() const { return m_icon; }
    /// The answer Enter gives in its dialog while the focus is in a field,
    /// as a dialog's default push button is (see FocusRing).
    void setDefault(bool isDefault);
    [[nodiscard]] bool isDefault() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Variant m_variant;
    QString m_label;
    std::function<void()> m_onPressed;
    std::optional<AppIcon> m_icon;
    bool m_keyboardFocus = false;
};

/// A filled button in the accent colour.
class AccentButton : public ComponentButton {
    Q_OBJECT

public:
    AccentButton(const QString& label, std::function<void()> onPressed = {}, std::optional<AppIcon> icon = {},
                 QWidget* parent = nullptr);
};

/// An outlined button: accent text and a 1 px accent outline.
class GhostButton : public ComponentButton {
    Q_OBJECT

public:
    GhostButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);
};

} // namespace kb::ui
