// The outlined icons of attachments, their tiles, sheets and viewers. Drawn
// in black in SVG and tinted here, like the application's icon set.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace kb::ui {

enum class MediaIcon {
    image,
    movie,
    audio,
    pdf,
    document,
    table,
    slides,
    textLines,
    zip,
    file,
    link,
    add,
    addLink,
    moreVert,
    refresh,
    info,
    saveCopy,
    deleteOutline,
    errorOutline,
    photoLibrary,
    attachFile,
    arrowBack,
};

/// ":/assets/icons/media/<name>.svg".
[[nodiscard]] QString mediaIconPath(MediaIcon icon);
/// The icon tinted, `size` logical pixels square; cached.
[[nodiscard]] QPixmap mediaPixmap(MediaIcon icon, const QColor& colour, int size, qreal devicePixelRatio = 1.0);
[[nodiscard]] QIcon mediaQIcon(MediaIcon icon, const QColor& colour, int size);
void paintMediaIcon(QPainter& painter, const QRectF& box, MediaIcon icon, const QColor& colour, int size);

} // namespace kb::ui
