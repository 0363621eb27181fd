// An oxygen cell's condition in two lines: an age bar that fills over the
// cell's first twelve months in service, with the age and the dive count,
// and a pill with the cell's millivolt health verdict.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "analysis/series/cell_health.h"
#include "platform/theme/theme_palette.h"

class QLabel;

namespace kb::ui {

class CellHealthStrip : public QWidget {
    Q_OBJECT

public:
    /// Whether a font on this system draws a code point as a colour emoji.
    using GlyphCheck = std::function<bool(char32_t)>;

    /// `glyphCheck` defaults to a look through the installed emoji fonts;
    /// where it finds no glyph the pill shows a plain dot in its place.
    explicit CellHealthStrip(QWidget* parent = nullptr, GlyphCheck glyphCheck = {});

    void setHealth(const analysis::CellHealth& health);

    /// True while there is nothing to show (no age and no verdict).
    [[nodiscard]] bool isBlank() const { return m_blank; }
    /// Filled fraction of the age bar, 0 to 1; none without an age.
    [[nodiscard]] std::optional<double> ageFraction() const;
    [[nodiscard]] QColor ageColour() const;
    /// "7.4 mo / 12 mo  ·  23 dives"; empty without an age.
    [[nodiscard]] QString ageText() const;
    /// The pill's text as drawn: sign (or none when a dot stands in for
    /// it), two spaces and the label.
    [[nodiscard]] QString pillText() const;
    [[nodiscard]] bool pillUsesEmoji() const;
    [[nodiscard]] QColor pillColour() const;

    /// The sign, label and colour of a verdict; the insufficient-data colour
    /// is the palette's muted text.
    [[nodiscard]] static QString statusSign(analysis::CellMvStatus status);
    [[nodiscard]] static QString statusLabel(analysis::CellMvStatus status);
    [[nodiscard]] static QColor statusColour(analysis::CellMvStatus status, const ThemePalette& palette);
    /// The default glyph check: any installed font whose family name says
    /// emoji and that maps the code point. Cached per code point.
    [[nodiscard]] static bool systemHasColourEmoji(char32_t codePoint);

protected:
    void changeEvent(QEvent* event) override;

private:
    class AgeBar;
    class Pill;

    void rebuild();

    GlyphCheck m_glyphCheck;
    analysis::CellHealth m_health;
    bool m_blank = true;
    AgeBar* m_ageBar = nullptr;
    QLabel* m_ageText = nullptr;
    QWidget* m_ageGap = nullptr;
    Pill* m_pill = nullptr;
};

} // namespace kb::ui
