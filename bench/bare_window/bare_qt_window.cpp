// The floor the application's start-up is measured against: a bare Qt
// Widgets window of the application's size with one line of text, which
// writes the same line as the application once its first frame is painted
// and then quits.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

namespace {

class FirstFrameLine : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint) {
            m_seen = true;
            // The children are painted and the frame flushed in this pass.
            QTimer::singleShot(0, [] {
                std::fputs("Keelbright first frame painted\n", stdout);
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setCentralWidget(new QLabel(QStringLiteral("A bare window"), &window));
    window.resize(1200, 800);
    FirstFrameLine line;
    window.installEventFilter(&line);
    window.show();
    return QApplication::exec();
}
