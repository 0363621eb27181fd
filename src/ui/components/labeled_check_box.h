// A check box with its words beside it, as one control: one Tab stop (the
// box), a ring round box and words together, a click on the words ticks the
// box, and the words are the box's accessible name.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace kb::ui {

class LabeledCheckBox : public QWidget {
    Q_OBJECT

public:
    /// Where the box stands: before its words, or after them at the far end
    /// of the row (a switch at the end of a settings line).
    enum class BoxSide { before, after };

    explicit LabeledCheckBox(const QString& text, QWidget* parent = nullptr, BoxSide side = BoxSide::before);

    [[nodiscard]] QCheckBox* box() const { return m_box; }
    [[nodiscard]] QLabel* label() const { return m_label; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCheckBox* m_box = nullptr;
    QLabel* m_label = nullptr;
    bool m_pressed = false;
};

} // namespace kb::ui
