// Entry point: the start-up sequence builds the window; keep this file small.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "build_info.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keelbright"));
    QApplication::setApplicationVersion(QString::fromLatin1(kb::appVersion()));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Keelbright"));
    auto* placeholder = new QLabel(QStringLiteral("Keelbright"), &window);
    placeholder->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(placeholder);
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
