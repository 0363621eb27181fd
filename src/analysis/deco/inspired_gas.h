// What a diver inhales: ambient and inspired pressure at a depth and the
// split of the inert part between nitrogen and helium, for open circuit and
// for a closed-circuit loop held at a setpoint. Shared by the logged-dive
// replay and the planners.
#pragma once

namespace kb::analysis {

/// Water vapour pressure in the lungs (bar), subtracted from the ambient
/// pressure to give the inspired pressure.
inline constexpr double kWaterVapourBar = 0.0627;
/// Nitrogen fraction of air, for the tissue state saturated at the surface.
inline constexpr double kAirN2Fraction = 0.79;
/// A setpoint above this (bar) means the diver breathes a closed loop.
inline constexpr double kClosedCircuitSetpointBar = 0.1;

/// Ambient pressure (bar) at `depthM` metres: depth / 10 + surface pressure.
/// Fresh and salt water alike: no density correction.
[[nodiscard]] inline double ambientPressureBar(double depthM, double surfaceBar) { return depthM / 10 + surfaceBar; }

/// Inspired pressure (bar) at `depthM`: depth / 10 + surface − water vapour.
[[nodiscard]] inline double inspiredPressureBar(double depthM, double surfaceBar)
{
    return depthM / 10 + surfaceBar - kWaterVapourBar;
}

/// Closed circuit when the setpoint (bar) is above 0.1 bar; NaN, 0 and
/// exactly 0.1 are open circuit. Compare after widening: a stored 32-bit 0.1f
/// is 0.10000000149 and so closed circuit.
[[nodiscard]] inline bool isClosedCircuitSetpoint(double setpointBar)
{
    return setpointBar > kClosedCircuitSetpointBar;
}

/// Inspired inert-gas partial pressures, bar.
struct InspiredInertGas {
    double n2Bar = 0;
    double heBar = 0;
};

/// Inert fractions of a gas given in whole percent: fHe = He / 100,
/// fN2 = 1 − O2 / 100 − fHe.
struct InertFractions {
    double n2 = 0;
    double he = 0;
};

[[nodiscard]] inline InertFractions inertFractions(int o2Percent, int hePercent)
{
    const double fHe = hePercent / 100.0;
    return {1 - o2Percent / 100.0 - fHe, fHe};
}

/// Splits the inspired pressure `inspiredBar` (after water vapour) of a gas
/// with inert fractions `gas`. Open circuit (setpoint at most 0.1 bar, or NaN):
/// each inert gas at its fraction of the inspired pressure. Closed circuit: the
/// loop holds the setpoint of oxygen and the rest, never below 0, is inert gas
/// in the diluent's nitrogen : helium ratio (both 0 for a pure-oxygen diluent).
[[nodiscard]] inline InspiredInertGas inspiredInertGas(double inspiredBar, const InertFractions& gas,
                                                       double setpointBar)
{
    if (!isClosedCircuitSetpoint(setpointBar)) {
        return {gas.n2 * inspiredBar, gas.he * inspiredBar};
    }
    double inert = inspiredBar - setpointBar;
    if (inert < 0) {
        inert = 0;
    }
    const double fInert = gas.n2 + gas.he;
    if (fInert == 0) {
        return {0, 0};
    }
    return {inert * gas.n2 / fInert, inert * gas.he / fInert};
}

/// As above for a gas with `o2Percent` and `hePercent` (whole percent,
/// nitrogen the remainder).
[[nodiscard]] inline InspiredInertGas inspiredInertGas(double inspiredBar, int o2Percent, int hePercent,
                                                       double setpointBar)
{
    return inspiredInertGas(inspiredBar, inertFractions(o2Percent, hePercent), setpointBar);
}

} // namespace kb::analysis
