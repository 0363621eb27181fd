// The bar at the top of a pushed page: a back arrow, the page's title and its
// actions as icon buttons whose tooltips name them. Icons follow the theme.
#pragma once

#include <QWidget>

#include <vector>

#include "ui/components/app_icons.h"

class QToolButton;

namespace kb::ui {

class PaintedLabel;

class PageAppBar : public QWidget {
    Q_OBJECT
public:
    /// Object names: `<prefix>-app-bar`, `<prefix>-back`, `<prefix>-title`.
    PageAppBar(const QString& title, const QString& objectPrefix, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    [[nodiscard]] QString title() const;
    /// Adds an action at the trailing end (in call order).
    QToolButton* addAction(AppIcon icon, const QString& tooltip, const QString& objectName);
    [[nodiscard]] QToolButton* backButton() const { return m_back; }

Q_SIGNALS:
    void backRequested();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void tint();

    QToolButton* m_back = nullptr;
    PaintedLabel* m_title = nullptr;
    std::vector<std::pair<QToolButton*, AppIcon>> m_buttons;
};

} // namespace kb::ui
