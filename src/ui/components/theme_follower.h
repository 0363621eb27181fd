// What a widget set up once with the theme's colours must do again when the
// theme changes: an icon tinted with a token, a style sheet naming a token's
// colour. Painted components read the palette when they paint; these cannot,
// so they follow the theme here instead of keeping the colours of the theme
// they were built under.
#pragma once

#include <QString>

#include <functional>

#include "platform/theme/theme_palette.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"

class QAbstractButton;
class QLabel;
class QWidget;

namespace kb::ui {

/// Runs `apply` now, and again after the theme changes under `widget` (once
/// the events of the change are handled, so the new palette is in place).
/// `slot` names what is applied: a later call for the same widget and slot
/// replaces the earlier one, so a view may set its icon on every refresh.
void followTheme(QWidget* widget, const QString& slot, std::function<void()> apply);

/// Runs `apply` after every theme change under `widget`, not now: for a
/// view whose own refresh already writes the colours of the moment.
void onThemeChange(QWidget* widget, const QString& slot, std::function<void()> apply);

/// `button`'s icon, `size` pixels, tinted with `colour` in the theme of the
/// moment.
void setThemedIcon(QAbstractButton* button, AppIcon icon, ColorRef colour, int size);

/// `label`'s pixmap, the icon `size` pixels, tinted with `colour` in the
/// theme of the moment.
void setThemedPixmap(QLabel* label, AppIcon icon, ColorRef colour, int size);

/// `widget`'s style sheet, written from the theme of the moment.
void setThemedStyleSheet(QWidget* widget, std::function<QString(const ThemePalette&)> styleSheet);

} // namespace kb::ui
