/*
 * Builds a column of caption, value and optional sub-line once, in the constructor. The parts are
 * children of the tile and stay reachable through its accessors, and the caption text comes from a
 * static function that needs no tile.
 */
#include "ui/components/stat_tile.h"

#include <QVBoxLayout>

namespace kb::ui {

namespace {
constexpr double kCaptionPointSize = 12;
constexpr int kCaptionWeight = 500;
constexpr double kCaptionSpacing = 0.6;
constexpr int kValueGap = 4;
constexpr int kSubGap = 2;
constexpr double kSubPointSize = 11;
constexpr int kSubMaxLines = 2;
} // namespace

QString StatTile::caption(const QString& label, const std::optional<QString>& unit)
{
    // The unit is upper-cased with the label: "Depth" and "m" give "DEPTH  M", and without a unit
    // the two spaces go as well.
    const QString text = unit ? label + QStringLiteral("  ") + *unit : label;
    return text.toUpper();
}

StatTile::StatTile(const QString& label, const QString& value, Options options, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_caption =
        new PaintedLabel(caption(label, options.unit), textFont(kCaptionPointSize, kCaptionWeight, kCaptionSpacing),
                         &ThemePalette::textMuted, this);
    m_caption->setObjectName(QStringLiteral("stat-tile-caption"));
    column->addWidget(m_caption);
    column->addSpacing(kValueGap);
    m_value = new NumericReadout(value, options.size, options.valueColor, this);
    m_value->setObjectName(QStringLiteral("stat-tile-value"));
    column->addWidget(m_value);
    // Without a sub-line neither the gap nor the label is made, and m_sub stays null, so callers
    // of subView() must check it.
    if (options.sub) {
        column->addSpacing(kSubGap);
        m_sub = new PaintedLabel(*options.sub, textFont(kSubPointSize), &ThemePalette::textMuted, this);
        m_sub->setObjectName(QStringLiteral("stat-tile-sub"));
        m_sub->setMaxLines(kSubMaxLines);
        column->addWidget(m_sub);
    }
    // A row gives its tiles the height of the tallest: every caption stays
    // at the top, whether a tile has a sub-line or not.
    column->addStretch(1);
}

} // namespace kb::ui
