// A push button that shows a small turning circle while its work runs: in
// place of its label, or in place of its leading icon.
#pragma once

#include <QColor>
#include <QPushButton>

#include <optional>

#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"

class QTimer;

namespace kb::ui {

class ProgressButton : public QPushButton {
    Q_OBJECT

public:
    enum class SpinnerAt { label, icon };

    ProgressButton(const QString& text, std::optional<AppIcon> icon, SpinnerAt at, QWidget* parent = nullptr);

    /// The colour of the icon and of the circle (the button's text colour):
    /// a palette token follows the theme, read again whenever it changes.
    void setContentColour(ColorRef colour);
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return m_busy; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyContent();

    QString m_label;
    std::optional<AppIcon> m_icon;
    SpinnerAt m_at;
    ColorRef m_colour;
    bool m_busy = false;
    bool m_retintPending = false;
    int m_angle = 0;
    QTimer* m_timer = nullptr;
};

} // namespace kb::ui
