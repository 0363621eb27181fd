// What every equipment page shares: its app bar with a back arrow that pops
// it, a body, an optional round add button over the bottom-right corner,
// and pushing a further page with something to do once that one closes.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "ui/components/app_icons.h"

class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kb::ui {

class ListHolderBase;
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

/// What every register list shares on top of that: one list holder it
/// follows for its whole life, and a stack of a progress indicator (for
/// holders with a loading flag), the empty page and the rows, named after
/// the page ("<prefix>-progress", "<prefix>-list").
class EquipmentListPage : public EquipmentPage {
    Q_OBJECT
public:
    ~EquipmentListPage() override;

protected:
    EquipmentListPage(const QString& title, const QString& objectPrefix, NavStack& navigator,
                      QWidget* parent = nullptr);

    /// Keeps `holder` until the page goes, when it is disposed before
    /// anything else so that no late change rebuilds a half-destroyed page.
    template <typename Holder>
    Holder* adoptHolder(std::unique_ptr<Holder> holder)
    {
        Holder* raw = holder.get();
        m_holder = std::move(holder);
        return raw;
    }
    /// Builds the stack around `empty` (named "<prefix>-empty"), follows the
    /// holder's changes with `rebuild`, shows what it holds and loads it.
    /// Call once, last in the derived constructor.
    void startList(QWidget* empty, bool withProgress);
    /// Loads the holder again; a failure keeps what is shown.
    void reload();
    /// Rebuilds the rows from the holder (called on every change).
    virtual void rebuild() = 0;

    /// For `rebuild`: shows the progress indicator while the holder loads,
    /// or the empty page when there are no rows; true when it did either.
    bool showsNoRows(bool noRows);
    /// A fresh widget for the rows, with `bottomRoom` under the last one.
    static QVBoxLayout* newRowsLayout(QWidget*& content, int bottomRoom);
    /// Shows `content` (its layout closed by a stretch) as the rows.
    void showRows(QWidget* content);
    /// A centred secondary line, what most empty lists say.
    static QWidget* emptyText(const QString& text);

private:
    QString m_prefix;
    std::unique_ptr<ListHolderBase> m_holder;
    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    int m_progressIndex = -1;
};

} // namespace kb::ui
