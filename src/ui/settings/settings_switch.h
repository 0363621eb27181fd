// The on/off switch of a settings row: a painted track and thumb in the
// accent while on, 44 px high so it is easy to hit.
#pragma once

#include <QAbstractButton>

namespace kb::ui {

class SettingsSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit SettingsSwitch(bool on, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_keyboardFocus = false;
};

} // namespace kb::ui
