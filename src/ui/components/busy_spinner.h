// A turning arc in the accent colour: work is under way and cannot say how
// far it got. It turns only while it is shown.
#pragma once

#include <QWidget>

class QTimer;

namespace kb::ui {

class BusySpinner : public QWidget {
public:
    explicit BusySpinner(QWidget* parent = nullptr);

    [[nodiscard]] bool turning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};

} // namespace kb::ui
