/*
 * Both label lookups prefer a stored name that is not blank and fall back to one built from the
 * slot or tank, while both font builders pick a family and leave size and weight to one shared
 * helper.
 */
#include "ui/charts/chart_labels.h"

#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"

namespace kb::ui {

QString cellTraceLabelForSlot(const CellsBySlot& cells, int slot)
{
    const auto it = cells.find(slot);
    if (it == cells.end())
        return QString::fromUtf8("—");
    if (it->second.label) {
        const QString trimmed = QString::fromStdString(*it->second.label).trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return QStringLiteral("Slot ") + QString::number(slot);
}

QString tankLabelFor(const model::DiveTank& tank, const CylindersByChannel& cylinders)
{
    const auto it = cylinders.find(tank.slot);
    if (it != cylinders.end()) {
        const QString label = QString::fromStdString(it->second.label);
        // Trimming only tests for blankness here; the label goes out with any outer spaces, unlike
        // a cell's.
        if (!label.trimmed().isEmpty())
            return label;
    }
    return tankTraceLabelFor(tank);
}

namespace {

QFont sized(QFont font, double pixelSize, int weight)
{
    const int whole = static_cast<int>(pixelSize);
    // The cast truncates, so only whole sizes match: 11.0 stays 11 pixels, while 10.5 becomes 10,
    // differs and is set as 7.875 pt.
    if (whole == pixelSize && whole > 0)
        font.setPixelSize(whole);
    else
        // Qt takes fractional sizes only in points; 0.75 pt is one logical
        // pixel at the 96 dpi that Qt's logical coordinates assume.
        font.setPointSizeF(pixelSize * 0.75);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace

QFont chartNumberFont(double pixelSize, int weight)
{
    QFont f(QString::fromLatin1(kNumberFontFamily));
    // Steers Qt to a monospaced substitute when the family is not installed.
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return sized(f, pixelSize, weight);
}

QFont chartTextFont(double pixelSize, int weight)
{
    return sized(QFont(QString::fromLatin1(kTextFontFamily)), pixelSize, weight);
}

} // namespace kb::ui
