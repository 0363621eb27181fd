#include "ui/util/first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

constexpr const char* kPaintedProperty = "kbFirstFramePainted";

// One a window: it sees the window's first frame and then hands each wait
// to the event loop.
class FirstFrameWatch : public QObject {
public:
    struct Waiting {
        QPointer<QObject> context;
        std::function<void()> then;
    };

    explicit FirstFrameWatch(QWidget& window)
        : QObject(&window)
        , m_window(window)
    {
        setObjectName(QStringLiteral("kb-first-frame-watch"));
        window.installEventFilter(this);
    }

    void add(QObject& context, std::function<void()> then)
    {
        m_waiting.push_back({QPointer<QObject>(&context), std::move(then)});
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window's own paint event opens the frame, and an update
        // request of an exposed window paints and flushes it before it
        // returns (a window covered by its children may get no paint event
        // of its own); either way the frame is done by the next turn.
        const bool painting = event->type() == QEvent::Paint ||
            (event->type() == QEvent::UpdateRequest && m_window.windowHandle() && m_window.windowHandle()->isExposed());
        if (watched == &m_window && painting) {
            m_window.removeEventFilter(this);
            m_window.setProperty(kPaintedProperty, true);
            for (Waiting& waiting : std::exchange(m_waiting, {}))
                runSoon(std::move(waiting));
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

public:
    static void runSoon(Waiting waiting)
    {
        if (!waiting.context)
            return;
        QTimer::singleShot(0, waiting.context.data(), [then = std::move(waiting.then)] {
            try {
                then();
            } catch (...) {
                util::debugLog("After the first frame: " + util::errorText(std::current_exception()) + "\n");
            }
        });
    }

private:
    QWidget& m_window;
    std::vector<Waiting> m_waiting;
};

} // namespace

bool firstFramePainted(const QWidget& window) { return window.property(kPaintedProperty).toBool(); }

void afterFirstFrame(QWidget& window, QObject& context, std::function<void()> then)
{
    if (firstFramePainted(window)) {
        FirstFrameWatch::runSoon({QPointer<QObject>(&context), std::move(then)});
        return;
    }
    // Only this file names its watch so.
    auto* watch = static_cast<FirstFrameWatch*>(
        window.findChild<QObject*>(QStringLiteral("kb-first-frame-watch"), Qt::FindDirectChildrenOnly));
    if (!watch)
        watch = new FirstFrameWatch(window);
    watch->add(context, std::move(then));
}

} // namespace kb::ui
