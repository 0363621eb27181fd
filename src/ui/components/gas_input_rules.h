// What a breathing gas and the cylinder that holds it can physically be, for
// every form that takes them (the planner's gases and bailout bottles, the
// blend screen, the cylinder form): the bounds of a mix and of a cylinder,
// and the rules and messages built on them, so no form accepts a mix or a
// cylinder that another one refuses.
#pragma once

#include <QString>

#include "ui/components/number_check.h"

namespace kb::ui::gas_rules {

/// A mix of 1–100 % O2 and 0–99 % He (a breathable gas holds some oxygen)
/// that together make at most 100 %.
inline constexpr int kOxygenMinPercent = 1;
inline constexpr int kOxygenMaxPercent = 100;
inline constexpr int kHeliumMinPercent = 0;
inline constexpr int kHeliumMaxPercent = 99;
inline constexpr int kMixMaxPercent = 100;

/// The largest single cylinders and banks hold about 50 L; the strongest
/// cylinders are filled to 300 bar, and 450 leaves room for test pressures.
inline constexpr double kCylinderVolumeMaxL = 50;
inline constexpr double kCylinderPressureMaxBar = 450;

[[nodiscard]] inline NumberRule oxygen()
{
    return {.min = kOxygenMinPercent,
            .max = kOxygenMaxPercent,
            .whole = true,
            .required = true,
            .unit = QStringLiteral("%")};
}

[[nodiscard]] inline NumberRule helium()
{
    return {.min = kHeliumMinPercent,
            .max = kHeliumMaxPercent,
            .whole = true,
            .required = true,
            .unit = QStringLiteral("%")};
}

/// Whether O2 and He together leave room for the rest of the mix.
[[nodiscard]] inline bool mixSumFits(int o2, int he) { return o2 + he <= kMixMaxPercent; }

/// The message for a mix whose O2 and He together pass 100 %; empty for a
/// mix that can exist.
[[nodiscard]] inline QString mixSumMessage(int o2, int he)
{
    if (!mixSumFits(o2, he))
        return QStringLiteral("O2 + He must be at most 100 % (now %1 %)").arg(o2 + he);
    return {};
}

/// A cylinder's water capacity: above 0, at most the largest cylinder.
[[nodiscard]] inline NumberRule cylinderVolume(bool required)
{
    return {.min = 0, .max = kCylinderVolumeMaxL, .aboveMin = true, .required = required, .unit = QStringLiteral("L")};
}

/// A cylinder's working pressure, in whole bar.
[[nodiscard]] inline NumberRule cylinderPressure(bool required)
{
    return {.min = 0,
            .max = kCylinderPressureMaxBar,
            .aboveMin = true,
            .whole = true,
            .required = required,
            .unit = QStringLiteral("bar")};
}

} // namespace kb::ui::gas_rules
