// A modal sheet that rises from the bottom of the window: frameless, as wide
// as the window (at most 720 px), holding one content widget. It opens with
// the keyboard on its first sensible control (see firstSensibleControl and
// setFirstControl on the content), and Escape closes it; Tab stays in it.
#pragma once

#include <QDialog>

namespace kb::ui {

class BottomSheet : public QDialog {
    Q_OBJECT
public:
    /// Takes ownership of `content`.
    BottomSheet(QWidget* anchor, QWidget* content);

    [[nodiscard]] QWidget* content() const { return m_content; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QWidget* m_anchor;
    QWidget* m_content;
};

} // namespace kb::ui
