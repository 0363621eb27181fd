// A compact chip: optional icon and a small label on the card colour with a
// 1 px outline. With a tap callback it reacts to clicks.
#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

#include "ui/components/app_icons.h"

namespace kb::ui {

class IconChip : public QAbstractButton {
    Q_OBJECT

public:
    IconChip(const QString& label, std::optional<AppIcon> icon = {}, std::function<void()> onTap = {},
             QWidget* parent = nullptr);

    [[nodiscard]] bool isTappable() const { return static_cast<bool>(m_onTap); }
    [[nodiscard]] std::optional<AppIcon> leadingIcon() const { return m_icon; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<AppIcon> m_icon;
    std::function<void()> m_onTap;
};

} // namespace kb::ui
