/*
 * Splits an inspired pressure into nitrogen and helium, by gas fraction on open circuit and by
 * diluent ratio on a loop.
 */
#include "analysis/deco/inspired_gas.h"

namespace kb::analysis {

InspiredInertGas inspiredInertGas(double inspiredBar, int o2Percent, int hePercent, double setpointBar)
{
    const double fHe = hePercent / 100.0;
    const double fN2 = 1 - o2Percent / 100.0 - fHe;
    if (!isClosedCircuitSetpoint(setpointBar)) {
        return {fN2 * inspiredBar, fHe * inspiredBar};
    }
    double inert = inspiredBar - setpointBar;
    if (inert < 0) {
        inert = 0;
    }
    const double fInert = fN2 + fHe;
    if (fInert == 0) {
        return {0, 0};
    }
    // With 2.4 bar inert, fN2 0.5 and fHe 0.3 give 1.5 and 0.9 bar.
    return {inert * fN2 / fInert, inert * fHe / fInert};
}

} // namespace kb::analysis
