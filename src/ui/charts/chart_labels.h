// Names the profile chart's legends and its read-out give oxygen cells and
// tanks, and the fonts of the chart texts.
#pragma once

#include <QFont>
#include <QString>

#include <map>

#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/oxygen_cell_row.h"
#include "data/models/dive.h"

namespace kb::ui {

/// Oxygen cells installed at the time of a dive, by slot (1 to 3).
using CellsBySlot = std::map<int, db::OxygenCell>;
/// Cylinders the diver mapped to the dive computer's pressure channels, by
/// channel (the tank's slot).
using CylindersByChannel = std::map<int, db::Cylinder>;

/// "—" when no cell sits in the slot, the cell's trimmed label when it has a
/// non-blank one, else "Slot " and the slot number.
[[nodiscard]] QString cellTraceLabelForSlot(const CellsBySlot& cells, int slot);

/// The mapped cylinder's label as stored when one is mapped to the tank's
/// slot and its label is not blank, else the tank's own trace label ("DIL",
/// "O2", "BO", "T<slot>").
[[nodiscard]] QString tankLabelFor(const model::DiveTank& tank, const CylindersByChannel& cylinders);

/// A chart font at a size in logical pixels. Whole sizes are set as pixel
/// sizes, so chart texts keep their size whatever the screen's DPI; the
/// number family is fixed pitch, which gives the tabular figures read-outs
/// need (Qt 6.4 has no font-feature switch).
[[nodiscard]] QFont chartNumberFont(double pixelSize, int weight = 400);
[[nodiscard]] QFont chartTextFont(double pixelSize, int weight = 400);

} // namespace kb::ui
