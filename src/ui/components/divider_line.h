// A 1 px rule in a palette colour, horizontal or vertical, centred across a
// breadth that may be wider than the line (the 25 px gaps between hero stats).
#pragma once

#include <QWidget>

#include "ui/components/component_style.h"

namespace kb::ui {

class DividerLine : public QWidget {
    Q_OBJECT

public:
    /// `breadth`: the widget's size across the line; `length`: the line's
    /// fixed length, or 0 to span the widget.
    DividerLine(Qt::Orientation orientation, ColorRef colour, int breadth = 1, int length = 0,
                QWidget* parent = nullptr);

    [[nodiscard]] QColor currentColor() const { return m_colour.resolve(this); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Qt::Orientation m_orientation;
    ColorRef m_colour;
    int m_length;
};

} // namespace kb::ui
