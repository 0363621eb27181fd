/*
 * Picks a font for the readout size and leaves layout and drawing to PaintedLabel.
 */
#include "ui/components/numeric_readout.h"

namespace kb::ui {

QFont readoutFont(ReadoutSize size)
{
    switch (size) {
    case ReadoutSize::sm:
        return numberFont(13, 400);
    case ReadoutSize::md:
        return numberFont(16, 500);
    case ReadoutSize::lg:
        return numberFont(24, 600);
    }
    // A value outside the enumerators gets the sm font.
    return numberFont(13, 400);
}

// The default colour is a palette member, resolved at each paint, so it follows the theme.
NumericReadout::NumericReadout(const QString& text, ReadoutSize size, std::optional<QColor> colour, QWidget* parent)
    : PaintedLabel(text, readoutFont(size), colour ? ColorRef(*colour) : ColorRef(&ThemePalette::textPrimary), parent)
    , m_size(size)
{
}

} // namespace kb::ui
