// What the design components share: their fonts, a colour that is either a
// palette token or a fixed colour, and the test for "the theme changed".
// Components read the palette when they paint, never cache it, so a theme
// change only has to schedule a repaint.
#pragma once

#include <QColor>
#include <QEvent>
#include <QFont>

#include <functional>
#include <optional>

#include "platform/theme/theme_palette.h"

class QLabel;

class QWidget;

namespace kb::ui {

/// A colour a component paints with: a palette token read at paint time, or
/// a fixed colour (status colours, a caller's value colour).
class ColorRef {
public:
    using Token = ThemeColor ThemePalette::*;

    constexpr ColorRef(Token token)
        : m_token(token)
    {
    } // NOLINT: a token is a colour
    ColorRef(const QColor& fixed)
        : m_fixed(fixed)
    {
    } // NOLINT: so is a fixed colour

    [[nodiscard]] QColor resolve(const ThemePalette& palette) const;
    [[nodiscard]] QColor resolve(const QWidget* widget) const;

private:
    Token m_token = nullptr;
    std::optional<QColor> m_fixed;
};

/// Type sizes of the components are logical pixels, the unit their layout
/// numbers (48 px rows, a 130 px label column) are measured in. Qt's logical
/// DPI is 96 on the desktops we ship to, high-DPI screens scaling through the
/// device pixel ratio, so one logical pixel is 0.75 pt.
inline constexpr double kPointsPerPixel = 72.0 / 96.0;

/// The text family ("Inter") at a size in logical pixels, CSS weight and
/// absolute letter spacing in pixels.
[[nodiscard]] QFont textFont(double pixelSize, int weight = 400, double letterSpacing = 0);
/// The number family ("JetBrainsMono", fixed pitch, so digits keep one width:
/// the tabular figures the read-outs need) at a size in logical pixels.
[[nodiscard]] QFont numberFont(double pixelSize, int weight = 400);

/// True for the events after which a component must repaint with the current
/// theme: palette, style sheet and application palette changes.
[[nodiscard]] bool isThemeChange(QEvent::Type type);

/// Runs a caller's callback from a click or key handler: an exception it
/// throws is written as the debug line "<step> failed: <error>" and goes no
/// further, since nothing may escape a Qt event handler.
void invokeGuarded(const char* step, const std::function<void()>& callback);

/// Whether a focus change should show the focus ink: only focus that the
/// keyboard moved (Tab, Backtab, shortcuts), not the focus a window hands its
/// first widget when it opens or that a click leaves behind.
[[nodiscard]] bool isKeyboardFocus(Qt::FocusReason reason);

/// Keeps `line` (a message under a field) in its layout while it is hidden,
/// with the room of at least one line of its font: a message that appears
/// never moves the fields below it away from a click aimed at them.
void keepRoomWhileHidden(QWidget* line);

/// Keeps the room of `lines` lines of `label`'s font, shown or hidden,
/// whatever it says: a form's error line (a failed save, a refused sign-in)
/// that comes and goes moves nothing under it. Its text starts at the top;
/// a longer one is cut, so the caller sets it with showInKeptRoom.
void keepRoomForLines(QLabel* label, int lines);

/// Shows `text` in a label whose room is kept (empty: hides it); the whole
/// text is its tooltip, in case the room cuts it.
void showInKeptRoom(QLabel* label, const QString& text);

/// The one disabled look of every control: what it draws in a colour (its
/// label, outline and icon) is drawn in that same colour at this opacity, and
/// a filled button keeps only a faint fill of its colour, so a disabled
/// control reads as the control it is, asleep, never as another kind of
/// control. Icons of disabled buttons fade the same way (see AppTheme).
inline constexpr double kDisabledOpacity = 0.38;
inline constexpr double kDisabledFillOpacity = 0.12;

/// `colour` at `opacity` (its own alpha scaled).
[[nodiscard]] QColor fadedColour(QColor colour, double opacity = kDisabledOpacity);

/// Radius of component corners in pixels.
inline constexpr double kCornerRadius = 2;

} // namespace kb::ui
