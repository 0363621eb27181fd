// The dim layer over the window while a dialog or sheet waits for an answer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>

namespace kb::ui {

/// Watches the application for modal dialogs (bottom sheets included) over
/// `window` and lays a translucent dark layer over the window for as long as
/// each is shown, so the page reads as paused behind the question (a modal
/// dialog keeps input from the page anyway). Made once by the root window;
/// it lives as long as the window.
class DialogScrim : public QObject {
public:
    /// The layer's colour: black at 40 %.
    static constexpr int kAlpha = 102;

    explicit DialogScrim(QWidget* window);
    ~DialogScrim() override;
    DialogScrim(const DialogScrim&) = delete;
    DialogScrim& operator=(const DialogScrim&) = delete;

    /// How many dialogs dim the window now; for tests.
    [[nodiscard]] int shownCount() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cover(QObject* dialog);
    void uncover(QObject* dialog);

    QPointer<QWidget> m_window;
    std::map<QObject*, QPointer<QWidget>> m_layers;
};

} // namespace kb::ui
