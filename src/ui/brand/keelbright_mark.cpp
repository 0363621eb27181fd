/*
 * Turns a brand mark into the resource path of its SVG through a plain switch.
 */
#include "ui/brand/keelbright_mark.h"

namespace kb::ui {

QString markResourcePath(KeelbrightMark mark)
{
    switch (mark) {
    case KeelbrightMark::full:
        return QStringLiteral(":/assets/brand/keelbright-mark-full.svg");
    case KeelbrightMark::icon:
        return QStringLiteral(":/assets/brand/keelbright-mark-icon.svg");
    case KeelbrightMark::inline_:
        return QStringLiteral(":/assets/brand/keelbright-mark-inline.svg");
    case KeelbrightMark::wordmarkDark:
        return QStringLiteral(":/assets/brand/keelbright-wordmark-dark.svg");
    case KeelbrightMark::wordmarkLight:
        return QStringLiteral(":/assets/brand/keelbright-wordmark-light.svg");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers that check
    // enum switches can report a mark left out.
    return QStringLiteral(":/assets/brand/keelbright-mark-icon.svg");
}

} // namespace kb::ui
