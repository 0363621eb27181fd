// A filled circle in a status colour.
#pragma once

#include <QColor>
#include <QWidget>

namespace kb::ui {

class StatusDot : public QWidget {
    Q_OBJECT

public:
    explicit StatusDot(const QColor& colour, double size = 8, QWidget* parent = nullptr);

    [[nodiscard]] QColor color() const { return m_colour; }
    void setColor(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};

} // namespace kb::ui
