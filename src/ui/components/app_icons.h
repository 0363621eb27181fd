// The application's single-colour icon set. The SVG files are drawn in black
// and tinted here, so one file serves every theme and colour role.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace kb::ui {

enum class AppIcon {
    air,
    archive,
    arrowDownward,
    barChart,
    bluetooth,
    bluetoothConnected,
    calendar,
    checkCircle,
    check,
    chevronLeft,
    chevronRight,
    close,
    cloudDownload,
    cloudUpload,
    deleteBin,
    download,
    error,
    flask,
    gasTank,
    gear,
    history,
    home,
    info,
    list,
    lock,
    magicWand,
    map,
    merge,
    minus,
    notes,
    numberedList,
    people,
    plus,
    print,
    refresh,
    replay,
    scubaDiver,
    search,
    selectAll,
    sensors,
    share,
    tune,
    sync,
    visibility,
    visibilityOff,
    warning,
    wrench,
    zoomOutMap,
};

/// Resource path of an icon's SVG (":/assets/icons/<name>.svg").
[[nodiscard]] QString iconResourcePath(AppIcon icon);

/// The icon drawn `size` × `size` logical pixels in `colour`, at the given
/// device pixel ratio. Drawings are cached per icon, colour, size and ratio.
[[nodiscard]] QPixmap tintedIcon(AppIcon icon, const QColor& colour, int size, qreal devicePixelRatio = 1.0);

/// Draws the tinted icon centred in `box`, `size` pixels square.
void paintIcon(QPainter& painter, const QRectF& box, AppIcon icon, const QColor& colour, int size);

} // namespace kb::ui
