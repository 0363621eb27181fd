#include "analysis/bailout/icd_risk.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kb::analysis {
namespace {

// The rise in oxygen may be at most a fifth of the fall in helium.
constexpr double kLargestO2RisePerHeFall = 0.2;
constexpr int kSevereHeFallPercent = 20;

int clampToInt(std::int64_t value)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

std::vector<IcdRisk> detectIcdRisks(const std::vector<AscentStop>& legs)
{
    std::vector<IcdRisk> risks;
    model::DiveGasMixPtr previous;
    for (const AscentStop& leg : legs) {
        if (previous && leg.gas && leg.gas != previous) {
            // Percentages read from free text can be any int: subtract in 64 bits.
            const std::int64_t heChange = std::int64_t{leg.gas->he} - previous->he;
            const std::int64_t o2Change = std::int64_t{leg.gas->o2} - previous->o2;
            if (heChange < 0 && o2Change > 0) {
                const std::int64_t heFall = -heChange;
                const double ratio = static_cast<double>(o2Change) / static_cast<double>(heFall);
                if (ratio > kLargestO2RisePerHeFall) {
                    const IcdSeverity severity =
                        heFall >= kSevereHeFallPercent ? IcdSeverity::severe : IcdSeverity::marginal;
                    risks.push_back(
                        {previous, leg.gas, leg.fromDepthM, severity, clampToInt(o2Change), clampToInt(heChange)});
                }
            }
        }
        previous = leg.gas;
    }
    return risks;
}

} // namespace kb::analysis
