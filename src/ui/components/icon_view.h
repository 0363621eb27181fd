// One icon of the set, tinted with a palette token or a fixed colour.
#pragma once

#include <QWidget>

#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"

namespace kb::ui {

class IconView : public QWidget {
    Q_OBJECT

public:
    IconView(AppIcon icon, ColorRef colour, int size, QWidget* parent = nullptr);

    [[nodiscard]] AppIcon icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AppIcon m_icon;
    ColorRef m_colour;
    int m_size;
};

} // namespace kb::ui
