// The six built-in dark themes. Wreck, the default, is written out token by
// token; the other five are derived from their colour schemes the first time
// the list is used.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/theme/omarchy_colors.h"

namespace kb {

/// One built-in theme. The Qt theme data built from the palette lives in the
/// UI layer (AppTheme), keyed by the id.
struct AppThemeDef {
    std::string id; ///< stored value of the "app_theme" setting
    std::string name; ///< shown on the theme tile
    ThemePalette palette;
};

namespace AppThemes {

/// Wreck, Ethereal, Retro 82, Catppuccin, Hackerman, Miasma: the order of the
/// theme tiles. Built once on first use, never changed.
[[nodiscard]] std::span<const AppThemeDef> all();

/// The first theme whose id equals `id` exactly (case-sensitive); any other
/// text, the empty one included, gives the first theme (wreck).
[[nodiscard]] const AppThemeDef& byId(std::string_view id);

/// The palette of the default theme, also what a view gets when the current
/// theme carries no palette.
[[nodiscard]] const ThemePalette& wreckPalette();

/// The five source schemes, exposed for tests of the derivation.
[[nodiscard]] const OmarchyColors& etherealScheme();
[[nodiscard]] const OmarchyColors& retro82Scheme();
[[nodiscard]] const OmarchyColors& catppuccinScheme();
[[nodiscard]] const OmarchyColors& hackermanScheme();
[[nodiscard]] const OmarchyColors& miasmaScheme();

} // namespace AppThemes

} // namespace kb
