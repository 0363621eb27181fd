// Small pieces the dive detail sections share: their title style, the
// centred progress shown before an annotation is loaded, the free-text rule
// (trimmed, none when empty) and the whole-or-one-decimal number text.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "ui/components/painted_label.h"

class QToolButton;

#include "ui/util/text_input.h"

namespace kb::ui {

/// A section title in the theme's small title style (16 px, weight 600).
[[nodiscard]] PaintedLabel* makeSmallTitle(const QString& text, QWidget* parent);

/// A centred busy spinner with `padding` pixels around it.
[[nodiscard]] QWidget* makeLoadingPlaceholder(int padding, QWidget* parent);

/// A flat "×" button with a tooltip, in the secondary text colour.
[[nodiscard]] QToolButton* makeCloseButton(const QString& toolTip, int size, QWidget* parent);


/// No decimals for a whole number (18.0 gives "18"), else exactly one,
/// rounded half away from zero (18.25 gives "18.3"); none gives "".
[[nodiscard]] QString formatWholeOrOneDecimal(std::optional<double> value);

/// Runs a step of a slot or timer: an exception is written as the debug line
/// "<step> failed: <error>" and goes no further. True when it succeeded.
bool runLogged(const char* step, const std::function<void()>& work);

} // namespace kb::ui
