// What every equipment page shares: its app bar with a back arrow that pops
// it, a body, an optional round add button over the bottom-right corner,
// and pushing a further page with something to do once that one closes.
#pragma once

#include <QWidget>

#include <functional>

#include "ui/components/app_icons.h"

class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kb::ui {

class NavStack;
class PageAppBar;

class EquipmentPage : public QWidget {
    Q_OBJECT
public:
    EquipmentPage(const QString& title, const QString& objectPrefix, NavStack& navigator, QWidget* parent = nullptr);

    [[nodiscard]] PageAppBar* appBar() const { return m_bar; }
    [[nodiscard]] QToolButton* addButton() const { return m_add; }

protected:
    [[nodiscard]] QVBoxLayout* body() const { return m_body; }
    [[nodiscard]] NavStack& navigator() const { return m_navigator; }
    /// A round button over the bottom-right corner, with a text when given.
    QToolButton* setAddButton(const QString& tooltip, const QString& objectName, const QString& text = {});
    /// Pushes `page`; `onClosed` runs once it has been popped (unless this
    /// page is gone by then).
    void pushPage(QWidget* page, std::function<void()> onClosed = {});
    /// A vertical scroll area that lets the page show through; `content` is
    /// made transparent too when given.
    QScrollArea* makeScrollArea(const QString& objectName, QWidget* parent);
    /// A page with a centred progress indicator named `spinnerName`, added
    /// to `stack` (what a list or detail shows until its rows are read).
    static void addProgressPage(QStackedWidget& stack, const QString& spinnerName);
    static void showThrough(QScrollArea& scroll, QWidget* content);
    /// Pops this page when it is on top.
    void closePage();

    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeAddButton();
    void styleAddButton();

    NavStack& m_navigator;
    PageAppBar* m_bar = nullptr;
    QVBoxLayout* m_body = nullptr;
    QToolButton* m_add = nullptr;
};

} // namespace kb::ui
