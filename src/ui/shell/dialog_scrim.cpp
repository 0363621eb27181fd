/*
 * Dims a window while modal dialogs parented in it are on screen. An application-wide event filter
 * sees their Show and Hide events, and a map from dialog to layer ties the two together: Show adds
 * a translucent child widget over the window, Hide or destruction removes it. The filter only
 * observes, so events still reach their targets.
 */
#include "ui/shell/dialog_scrim.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPainter>

namespace kb::ui {

namespace {

class ScrimLayer : public QWidget {
public:
    explicit ScrimLayer(QWidget* window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("dialog-scrim"));
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, DialogScrim::kAlpha));
    }
};

/// A modal dialog whose parent lies in `window` (a dialog of the window).
bool dimsWindow(const QObject* watched, const QWidget* window)
{
    const auto* dialog = qobject_cast<const QDialog*>(watched);
    if (!dialog || !window || !dialog->isWindow())
        return false;
    if (!dialog->isModal() && dialog->windowModality() == Qt::NonModal)
        return false;
    const QWidget* parent = dialog->parentWidget();
    // A dialog opened from another dialog has that dialog as its parent's window, so it adds no
    // second layer here.
    return parent && parent->window() == window;
}

} // namespace

DialogScrim::DialogScrim(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    qApp->installEventFilter(this);
}

DialogScrim::~DialogScrim()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // The window owns the layers as children too; one it has already deleted reads as null here,
    // and deleting null does nothing.
    for (auto& [dialog, layer] : m_layers)
        delete layer.data();
}

int DialogScrim::shownCount() const { return static_cast<int>(m_layers.size()); }

bool DialogScrim::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (dimsWindow(watched, m_window))
            cover(watched);
        break;
    case QEvent::Hide:
        uncover(watched);
        break;
    case QEvent::Resize:
        // No layout manages the layers, so they are refitted by hand.
        if (watched == m_window.data())
            for (auto& [dialog, layer] : m_layers)
                if (layer)
                    layer->setGeometry(m_window->rect());
        break;
    default:
        break;
    }
    return false;
}

void DialogScrim::cover(QObject* dialog)
{
    // A repeated Show without a Hide keeps the one layer.
    if (m_layers.count(dialog) != 0)
        return;
    // Two dialogs shown together stack two layers, leaving 0.6 × 0.6 = 36 % of the page's
    // brightness.
    auto* layer = new ScrimLayer(m_window);
    layer->raise();
    layer->show();
    m_layers.emplace(dialog, layer);
    // A dialog deleted while shown takes its layer along.
    connect(dialog, &QObject::destroyed, this, [this, dialog] { uncover(dialog); });
}

void DialogScrim::uncover(QObject* dialog)
{
    const auto found = m_layers.find(dialog);
    // Every Hide in the application lands here, mostly for objects without a layer.
    if (found == m_layers.end())
        return;
    delete found->second.data();
    m_layers.erase(found);
}

} // namespace kb::ui
