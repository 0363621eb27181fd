// The brand marks and the SVG asset of each.
#pragma once

#include <QString>

namespace kb::ui {

enum class KeelbrightMark {
    full, ///< emblem above the name
    icon, ///< emblem alone
    inline_, ///< emblem and name on one line
    wordmarkDark, ///< for dark backgrounds; its hull cut-out takes the theme's background
    wordmarkLight, ///< for light backgrounds
};

/// The resource path of a mark's SVG (":/assets/brand/...").
[[nodiscard]] QString markResourcePath(KeelbrightMark mark);

} // namespace kb::ui
