// The theme tiles of the General tab: one tile per built-in theme, three to a
// row, the selected one tinted in the accent with a check mark. A tap stores
// the theme; the window and the picker follow the store's notification.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <string>
#include <vector>

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class FlowLayout;

/// One tile: the theme's name, a check mark when selected, and a strip of
/// four swatches of that theme's own colours.
class ThemeTile : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kMinHeight = 44;

    ThemeTile(const std::string& themeId, QWidget* parent = nullptr);

    [[nodiscard]] const std::string& themeId() const { return m_themeId; }
    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::string m_themeId;
    bool m_selected = false;
};

class ThemePicker : public QWidget {
    Q_OBJECT

public:
    static constexpr int kGap = 8;

    explicit ThemePicker(SettingsNotifier& settings, QWidget* parent = nullptr);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void sizeTiles(int width);

    SettingsNotifier& m_settings;
    FlowLayout* m_flow = nullptr;
    std::vector<ThemeTile*> m_tiles;
};

} // namespace kb::ui
