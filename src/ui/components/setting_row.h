// One row of a settings group: the title (and a subtitle) on the left, a
// trailing control or a chevron on the right. With a tap callback the whole
// row reacts to clicks and to Space/Enter; without one it ignores them (a
// trailing control still takes its own clicks).
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace kb::ui {

class PaintedLabel;

struct SettingRowOptions {
    std::optional<QString> subtitle;
    QWidget* trailing = nullptr; ///< the row takes ownership
    std::function<void()> onTap; ///< empty: the row is not tappable
    bool destructive = false; ///< title in the danger colour
};

class SettingRow : public QWidget {
    Q_OBJECT

public:
    using Options = SettingRowOptions;

    explicit SettingRow(const QString& title, Options options = {}, QWidget* parent = nullptr);

    [[nodiscard]] bool isTappable() const { return static_cast<bool>(m_onTap); }
    [[nodiscard]] QWidget* trailing() const { return m_trailing; }
    /// The chevron shown when the row is tappable and has no trailing view.
    [[nodiscard]] QWidget* chevron() const { return m_chevron; }
    [[nodiscard]] PaintedLabel* titleLabel() const { return m_title; }
    [[nodiscard]] PaintedLabel* subtitleLabel() const { return m_subtitle; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void activate();

    std::function<void()> m_onTap;
    PaintedLabel* m_title = nullptr;
    PaintedLabel* m_subtitle = nullptr;
    QWidget* m_trailing = nullptr;
    QWidget* m_chevron = nullptr;
    bool m_pressed = false;
    bool m_keyboardFocus = false;
};

} // namespace kb::ui
