/*
 * A painted label preset as a group title: the base label gets the upper-cased words, while
 * m_title keeps them as they were given.
 */
#include "ui/components/section_header.h"

namespace kb::ui {

namespace {
constexpr double kPointSize = 12;
constexpr int kWeight = 500;
constexpr double kLetterSpacing = 0.6;
constexpr int kSpaceBelow = 4;
} // namespace

SectionHeader::SectionHeader(const QString& title, QWidget* parent)
    : PaintedLabel(title.toUpper(), textFont(kPointSize, kWeight, kLetterSpacing), &ThemePalette::accentPrimary, parent)
    , m_title(title)
{
    setContentsMargins(0, 0, 0, kSpaceBelow);
}

} // namespace kb::ui
