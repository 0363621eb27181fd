/*
 * Grabs widgets into images and stores them as PNG files, creating the folder on demand.
 */
#include "support/qt/screenshot.h"

#include <QDir>
#include <QPainter>
#include <QWidget>

namespace kb::test {

void saveScreenshot(const QImage& image, const QString& name)
{
    const QDir dir(QStringLiteral(KB_SCREENSHOTS_DIR));
    dir.mkpath(QStringLiteral("."));
    image.save(dir.filePath(name + QStringLiteral(".png")));
}

QImage saveScreenshot(QWidget& widget, const QString& name)
{
    const QImage image = widget.grab().toImage();
    saveScreenshot(image, name);
    return image;
}

QImage composeOver(QWidget& window, QWidget& over)
{
    QImage image = window.grab().toImage();
    QPainter painter(&image);
    // The position goes through global coordinates, because a top-level `over` need not be a child
    // of `window`.
    painter.drawPixmap(window.mapFromGlobal(over.mapToGlobal(QPoint(0, 0))), over.grab());
    return image;
}

} // namespace kb::test
