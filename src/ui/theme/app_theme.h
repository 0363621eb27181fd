// The Qt side of a theme: the colour roles of a QPalette, a style sheet for
// the component shapes, the text styles, and the ThemePalette attached to
// the window so every view and chart painter can read its tokens.
#pragma once

#include <QColor>
#include <QFont>
#include <QMetaType>
#include <QPalette>
#include <QString>

#include <array>
#include <optional>

#include "platform/theme/app_themes.h"

class QApplication;
class QWidget;

namespace kb::ui {

/// The text styles of the theme, largest first.
enum class TextRole : int {
    displayLarge,
    displayMedium,
    headlineLarge,
    headlineMedium,
    titleLarge,
    titleMedium,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};
inline constexpr std::size_t kTextRoleCount = 12;

struct TextStyle {
    QString family;
    double pointSize = 14;
    int weight = 400; ///< CSS weight, the same scale as QFont::Weight
    double letterSpacing = 0; ///< absolute, in pixels
    QColor color;

    [[nodiscard]] QFont font() const;
};

/// The text family of every style; numbers use the mono family.
inline constexpr const char* kTextFontFamily = "Inter";
inline constexpr const char* kNumberFontFamily = "JetBrainsMono";

/// Everything the window needs to take on one theme.
struct AppThemeData {
    QPalette palette;
    QString styleSheet;
    std::array<TextStyle, kTextRoleCount> textStyles;
    /// The palette the theme was built from, attached for views to read.
    std::optional<ThemePalette> extension;

    [[nodiscard]] const TextStyle& textStyle(TextRole role) const
    {
        return textStyles.at(static_cast<std::size_t>(role));
    }
};

[[nodiscard]] QColor toQColor(const ThemeColor& c);

namespace AppTheme {

/// The dark theme of a palette: colour roles, component style sheet and text
/// styles, with the palette attached as its extension.
[[nodiscard]] AppThemeData build(const ThemePalette& palette);

/// The theme data of a built-in theme, built on first request and kept for
/// the life of the process (UI thread only).
[[nodiscard]] const AppThemeData& dataFor(const AppThemeDef& theme);

/// Gives `window` (and its children) the theme and attaches its palette.
void apply(QWidget& window, const AppThemeData& theme);
/// The same for the whole application, dialogs and menus included. The
/// first theme becomes the application's style sheet; a later one goes on
/// every parentless window, now and as later ones appear (restyling the
/// application would repolish each widget once per ancestor). A parentless
/// window with a sheet of its own keeps it.
void apply(QApplication& app, const AppThemeData& theme);

} // namespace AppTheme

namespace PaletteContext {

/// The palette attached to the nearest themed widget from `widget` upwards,
/// else to the application, else the wreck palette: a view always gets a
/// full set of tokens.
[[nodiscard]] ThemePalette palette(const QWidget* widget);

} // namespace PaletteContext

} // namespace kb::ui

Q_DECLARE_METATYPE(kb::ThemePalette)
