// A push button that shows a small turning circle while its work runs: in
// place of its label, or in place of its leading icon.
#pragma once

#include <QColor>
#include <QPushButton>

#include <optional>

#include "ui/components/app_icons.h"

class QTimer;

namespace kb::ui {

class ProgressButton : public QPushButton {
    Q_OBJECT

public:
    enum class SpinnerAt { label, icon };

    ProgressButton(const QString& text, std::optional<AppIcon> icon, SpinnerAt at, QWidget* parent = nullptr);

    /// The colour of the icon and of the circle (the button's text colour).
    void setContentColour(const QColor& colour);
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return m_busy; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyContent();

    QString m_label;
    std::optional<AppIcon> m_icon;
    SpinnerAt m_at;
    QColor m_colour;
    bool m_busy = false;
    int m_angle = 0;
    QTimer* m_timer = nullptr;
};

} // namespace kb::ui
