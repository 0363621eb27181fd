/*
 * Turns one diver's gas needs into stage lists for a team. Positive needs are collected and
 * sorted, up to two shared gases are picked for everyone, and the rest are dealt out one at a
 * time. The picks are pointers into the sorted list, so it must not be reordered or resized once
 * they are taken.
 */
#include "analysis/bailout/team_carry.h"

#include <algorithm>

namespace kb::analysis {
namespace {

constexpr int kPureOxygenPercent = 100;

struct NeededGas {
    model::DiveGasMixPtr gas;
    double litres;
};

} // namespace

std::vector<TeamCarry> distributeForTeam(const std::vector<TankSpec>& tankCatalogue, const BailoutResult& result,
                                         int teamSize)
{
    if (teamSize <= 1) {
        return {};
    }
    std::vector<NeededGas> needed;
    for (const auto& [gas, usage] : result.usage) {
        if (gas && usage.litresNeeded > 0) {
            needed.push_back({gas, usage.litresNeeded});
        }
    }
    if (needed.empty()) {
        return {};
    }
    std::stable_sort(needed.begin(), needed.end(),
                     [](const NeededGas& a, const NeededGas& b) { return a.litres > b.litres; });

    // The strict comparison keeps the earlier entry on equal oxygen, which after the sort is the
    // one with the larger need.
    const NeededGas* bottom = &needed.front();
    for (const NeededGas& n : needed) {
        if (n.gas->o2 < bottom->gas->o2) {
            bottom = &n;
        }
    }
    const NeededGas* sharedDeco = nullptr;
    for (const NeededGas& n : needed) {
        // Compares addresses, not mixes, so a second entry with the bottom gas's percentages can
        // still be picked.
        if (&n != bottom && n.gas->o2 < kPureOxygenPercent && (!sharedDeco || n.gas->o2 > sharedDeco->gas->o2)) {
            sharedDeco = &n;
        }
    }

    const auto stageOf = [&tankCatalogue](const NeededGas& n) {
        return TeamGasStage{n.gas, n.litres, recommend(tankCatalogue, n.litres)};
    };
    std::vector<TeamCarry> team(static_cast<std::size_t>(teamSize));
    for (std::size_t i = 0; i < team.size(); ++i) {
        team[i].diverNumber = static_cast<int>(i) + 1;
        team[i].stages.push_back(stageOf(*bottom));
        if (sharedDeco) {
            team[i].stages.push_back(stageOf(*sharedDeco));
        }
    }
    // With Tx18/45, EAN50 and oxygen needed, everyone holds the first two and diver 1 gets the
    // oxygen; a fourth gas would then go to diver 2.
    for (const NeededGas& n : needed) {
        if (&n == bottom || &n == sharedDeco) {
            continue;
        }
        // min_element keeps the first of equals: the lowest diver number.
        auto fewest = std::min_element(team.begin(), team.end(), [](const TeamCarry& a, const TeamCarry& b) {
            return a.stages.size() < b.stages.size();
        });
        fewest->stages.push_back(stageOf(n));
    }
    return team;
}

} // namespace kb::analysis
