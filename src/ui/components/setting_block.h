// A titled block that holds one control at full width (a row of chips, a
// slider) where a setting row would be too narrow.
#pragma once

#include <QWidget>

namespace kb::ui {

class PaintedLabel;

class SettingBlock : public QWidget {
    Q_OBJECT

public:
    /// The block takes ownership of `child`.
    SettingBlock(const QString& title, QWidget* child, QWidget* parent = nullptr);

    [[nodiscard]] PaintedLabel* titleLabel() const { return m_title; }

private:
    PaintedLabel* m_title = nullptr;
};

} // namespace kb::ui
