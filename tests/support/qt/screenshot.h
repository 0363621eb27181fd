// Saves what a widget shows as a PNG under the build folder's screenshots/,
// so every checked screen state can be looked at after the run.
#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace kb::test {

/// Grabs `widget` and writes "<build>/screenshots/<name>.png"; returns the
/// grabbed image so a test can probe its pixels.
QImage saveScreenshot(QWidget& widget, const QString& name);

/// Writes an image the test already has.
void saveScreenshot(const QImage& image, const QString& name);

/// The window as the diver sees it with a top-level sheet or dialog over it:
/// the window's own pixels with `over` drawn where it stands on screen.
QImage composeOver(QWidget& window, QWidget& over);

} // namespace kb::test
