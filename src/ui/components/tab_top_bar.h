// The bar above a tabbed screen: a Home button with the brand icon, a rule,
// then the tabs filling the rest. The hosting screen connects the tab bar's
// currentChanged to its pages. The background follows the theme with a
// 200 ms fade.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QTabBar>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace kb::ui {

/// Tabs sharing the width equally, labels in the accent when selected and
/// muted otherwise, the selected one underlined.
class TopTabBar : public QTabBar {
    Q_OBJECT

public:
    explicit TopTabBar(QWidget* parent = nullptr);

    /// Shows `header` in place of the tab's text label (an icon, a status
    /// dot): the bar takes it over, keeps it over the tab above the
    /// underline, and lets clicks through to the tab. The tab text stays
    /// the accessible name.
    void setTabHeader(int index, QWidget* header);
    [[nodiscard]] QWidget* tabHeader(int index) const;

protected:
    [[nodiscard]] QSize tabSizeHint(int index) const override;
    [[nodiscard]] QSize minimumTabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void tabLayoutChange() override;

private:
    void placeHeaders();

    QList<QPointer<QWidget>> m_headers;
};

/// The 44 × 44 Home button with the brand icon mark.
class TabTopBarHomeButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TabTopBarHomeButton(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_keyboardFocus = false;
};

class TabTopBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 56;

    TabTopBar(const QStringList& tabs, std::function<void()> onHome, QWidget* parent = nullptr);

    [[nodiscard]] TopTabBar* tabBar() const { return m_tabs; }
    [[nodiscard]] TabTopBarHomeButton* homeButton() const { return m_home; }
    /// The background as drawn now (mid-fade after a theme change).
    [[nodiscard]] QColor backgroundColor() const { return m_shownBackground; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void homeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followTheme();

    std::function<void()> m_onHome;
    TabTopBarHomeButton* m_home = nullptr;
    TopTabBar* m_tabs = nullptr;
    QColor m_shownBackground;
    QVariantAnimation m_fade;
};

} // namespace kb::ui
