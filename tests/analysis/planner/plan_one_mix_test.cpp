// A mix typed twice is one gas: two back-gas cylinders of EAN32, two stages
// of one trimix. The plan's ascent never switches from one entry of a mix to
// another, and a plan with a mix twice (or three times, in any order) is the
// plan with each mix once, leg by leg. The plans divers reported, then
// generated plans.
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/planner/plan_runner.h"

namespace plan_one_mix_test {

using kb::analysis::AscentStop;
using kb::analysis::PlanResult;
using kb::analysis::PlanRunInputs;
using kb::model::DivePlanGas;
using kb::model::DivePlanMode;
using kb::model::DivePlanSegment;

bool sameMix(const DivePlanGas& a, const DivePlanGas& b) { return a.o2 == b.o2 && a.he == b.he; }

std::string mixText(int o2, int he) { return std::to_string(o2) + "/" + std::to_string(he); }

/// `in` with each mix once: the first gas of each, in plan order, with every
/// segment and bottle moved to the first gas of its mix.
PlanRunInputs eachMixOnce(const PlanRunInputs& in)
{
    PlanRunInputs once = in;
    once.gases.clear();
    std::vector<int> to;
    for (const DivePlanGas& g : in.gases) {
        std::size_t i = 0;
        while (i < once.gases.size() && !sameMix(once.gases[i], g))
            ++i;
        if (i == once.gases.size())
            once.gases.push_back(g);
        to.push_back(static_cast<int>(i));
    }
    for (DivePlanSegment& s : once.segments)
        s.gasMixIndex = to[static_cast<std::size_t>(s.gasMixIndex)];
    for (auto& b : once.bailoutBottles)
        b.gasMixIndex = to[static_cast<std::size_t>(b.gasMixIndex)];
    return once;
}

/// Where the legs of `twice` differ from those of `once` (depths, time, gas
/// by mix, setpoint), or empty.
std::string legsFault(const char* what, const std::vector<AscentStop>& twice, const std::vector<AscentStop>& once)
{
    if (twice.size() != once.size())
        return std::string(what) + ": " + std::to_string(twice.size()) + " legs instead of " +
            std::to_string(once.size());
    for (std::size_t i = 0; i < twice.size(); ++i) {
        const AscentStop& a = twice[i];
        const AscentStop& b = once[i];
        if (a.fromDepthM != b.fromDepthM || a.toDepthM != b.toDepthM || a.duration != b.duration ||
            a.gas->o2 != b.gas->o2 || a.gas->he != b.gas->he || a.setpointBar != b.setpointBar || a.litres != b.litres)
            return std::string(what) + " leg " + std::to_string(i) + ": " + std::to_string(a.fromDepthM) + "→" +
                std::to_string(a.toDepthM) + " m " + std::to_string(a.duration.count()) + " s on " +
                mixText(a.gas->o2, a.gas->he) + " instead of " + std::to_string(b.fromDepthM) + "→" +
                std::to_string(b.toDepthM) + " m " + std::to_string(b.duration.count()) + " s on " +
                mixText(b.gas->o2, b.gas->he);
    }
    return {};
}

/// Where the plan with a mix twice differs from the plan with each mix once,
/// or empty: every leg of the bottom phase, the ascent and the bailout, the
/// run time, CNS, OTU and the litres.
std::string planFault(const PlanResult& twice, const PlanResult& once)
{
    for (const std::string& fault : {legsFault("bottom", twice.bottomLegs, once.bottomLegs),
                                     legsFault("ascent", twice.ascentLegs, once.ascentLegs),
                                     legsFault("bailout", twice.bailout.stops, once.bailout.stops)}) {
        if (!fault.empty())
            return fault;
    }
    if (twice.runtime != once.runtime)
        return "run time " + std::to_string(twice.runtime.count()) + " s instead of " +
            std::to_string(once.runtime.count()) + " s";
    if (twice.cnsPercent != once.cnsPercent || twice.otu != once.otu)
        return "CNS " + std::to_string(twice.cnsPercent) + " %, OTU " + std::to_string(twice.otu) + " instead of " +
            std::to_string(once.cnsPercent) + " %, " + std::to_string(once.otu);
    if (twice.totalLitres != once.totalLitres || twice.oxygenLitres != once.oxygenLitres ||
        twice.decompressionRequired != once.decompressionRequired || twice.firstStopM != once.firstStopM)
        return "litres, first stop or decompression differ";
    if (twice.bailout.lines != once.bailout.lines)
        return "bailout line " + twice.bailout.lines.back() + " instead of " + once.bailout.lines.back();
    return {};
}

/// Whether any leg of `legs` is a minute at one depth between two gases of
/// one mix: a switch that changes nothing.
bool switchesForNothing(const std::vector<AscentStop>& legs)
{
    for (std::size_t i = 1; i < legs.size(); ++i) {
        const AscentStop& before = legs[i - 1];
        const AscentStop& leg = legs[i];
        if (leg.fromDepthM == leg.toDepthM && leg.gas != before.gas && leg.gas->o2 == before.gas->o2 &&
            leg.gas->he == before.gas->he)
            return true;
    }
    return false;
}

PlanRunInputs openCircuit(std::vector<DivePlanGas> gases, DivePlanSegment level)
{
    PlanRunInputs in;
    in.mode = DivePlanMode::oc;
    in.tankCatalogue = {{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};
    in.gases = std::move(gases);
    in.segments = {level};
    return in;
}

// The plans divers reported: two entries of one mix made the ascent switch
// from one to the other for a minute at depth, and that minute moved the
// stops. Either entry of the mix breathed at the bottom plans the same dive.
TEST(PlanOneMixTest, AMixTypedTwiceAscendsAsTheMixOnce)
{
    const DivePlanGas ean32{32, 0, false};
    const DivePlanGas tx10_70{10, 70, false};
    struct Case {
        const char* name;
        PlanRunInputs in;
        long long runTimeS;
    };
    // Rates as the planner hands them on: to the first stop, the bailout's,
    // between stops; the descent at its 18 m/min.
    PlanRunInputs ean32Twice = openCircuit({ean32, ean32}, {35, 23, 0, std::nullopt});
    ean32Twice.gfLow = 30;
    ean32Twice.gfHigh = 70;
    ean32Twice.fastAscentRate = 10;
    ean32Twice.ascentRate = 9;
    ean32Twice.slowAscentRate = 9;
    ean32Twice.lastStopDepthMeters = 6;
    PlanRunInputs trimixTwice = openCircuit({tx10_70, tx10_70}, {91, 7, 0, std::nullopt});
    trimixTwice.gfLow = 50;
    trimixTwice.gfHigh = 85;
    trimixTwice.fastAscentRate = 18;
    trimixTwice.ascentRate = 9;
    trimixTwice.slowAscentRate = 9;
    trimixTwice.lastStopDepthMeters = 3;
    const Case cases[] = {{"EAN32 twice, 35 m for 23 min", ean32Twice, 2555},
                          {"Tx10/70 twice, 91 m for 7 min", trimixTwice, 18299}};
    for (const Case& c : cases) {
        for (const int bottomEntry : {0, 1}) {
            PlanRunInputs in = c.in;
            in.segments.front().gasMixIndex = bottomEntry;
            SCOPED_TRACE(std::string(c.name) + ", bottom on entry " + std::to_string(bottomEntry));
            const auto twice = kb::analysis::runPlan(in);
            const auto once = kb::analysis::runPlan(eachMixOnce(in));
            ASSERT_TRUE(twice && once);
            EXPECT_FALSE(switchesForNothing(twice->ascentLegs));
            EXPECT_EQ(twice->runtime.count(), c.runTimeS);
            EXPECT_EQ(planFault(*twice, *once), "");
        }
    }
}

/// A generated plan: a bottom gas and up to three richer ones, one or two of
/// them typed again (twice or three times, anywhere in the list), levels and
/// 0-minute switches on any entry of their mix, at times a level at 0 m,
/// bottles at times.
class PlanGenerator {
public:
    explicit PlanGenerator(unsigned seed)
        : m_rng(seed)
    {
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    PlanRunInputs next()
    {
        static const DivePlanGas bottoms[] = {{21, 0, false},  {21, 35, false}, {18, 45, false}, {15, 55, false},
                                              {12, 65, false}, {10, 70, false}, {32, 0, false},  {50, 0, false}};
        static const DivePlanGas richer[] = {{50, 0, false},  {100, 0, false}, {21, 35, false},
                                             {35, 25, false}, {32, 0, false},  {21, 0, false}};
        PlanRunInputs in;
        const bool cc = pick(0, 2) == 0;
        in.mode = cc ? DivePlanMode::cc : DivePlanMode::oc;
        in.tankCatalogue = {{"AL40", 5.7, 232}, {"AL50", 7.0, 232}, {"AL80", 11.1, 232}};

        std::vector<DivePlanGas> mixes{bottoms[pick(0, 7)]};
        mixes.front().dil = cc;
        for (int k = pick(0, 3); k > 0; --k) {
            const DivePlanGas g = richer[pick(0, 5)];
            bool held = false;
            for (const DivePlanGas& m : mixes)
                held = held || sameMix(m, g);
            if (!held)
                mixes.push_back(g);
        }
        // Copies go anywhere, before the first entry of their mix too.
        in.gases = mixes;
        for (int copies = pick(1, 3); copies > 0; --copies) {
            const DivePlanGas g = mixes[static_cast<std::size_t>(pick(0, static_cast<int>(mixes.size()) - 1))];
            in.gases.insert(in.gases.begin() + pick(0, static_cast<int>(in.gases.size())), g);
        }
        const auto entryOf = [&](const DivePlanGas& mix) {
            std::vector<int> entries;
            for (std::size_t i = 0; i < in.gases.size(); ++i)
                if (sameMix(in.gases[i], mix))
                    entries.push_back(static_cast<int>(i));
            return entries[static_cast<std::size_t>(pick(0, static_cast<int>(entries.size()) - 1))];
        };
        const auto anyEntry = [&] { return pick(0, static_cast<int>(in.gases.size()) - 1); };

        if (pick(0, 3) == 0) {
            in.gfLow = in.gfHigh = pick(40, 95);
        } else {
            in.gfLow = pick(20, 50);
            in.gfHigh = pick(70, 95);
        }
        in.descentRate = pick(10, 20);
        in.fastAscentRate = pick(9, 18);
        in.slowAscentRate = pick(6, 10);
        in.ascentRate = pick(6, 12);
        in.lastStopDepthMeters = pick(0, 1) == 0 ? 3 : 6;

        const double depth = pick(10, 95);
        in.segments = {{depth, pick(1, 35), entryOf(mixes.front()), std::nullopt}};
        double here = depth;
        for (int level = pick(0, 2); level > 0; --level) {
            if (pick(0, 1) == 0)
                in.segments.push_back({here, 0, anyEntry(), std::nullopt});
            const double next = pick(0, 4) == 0 ? 0.0 : pick(3, static_cast<int>(depth));
            in.segments.push_back({next, pick(0, 15), anyEntry(), std::nullopt});
            here = next;
        }
        if (pick(0, 2) == 0)
            in.segments.push_back({here, 0, anyEntry(), std::nullopt});
        if (pick(0, 1) == 0) {
            for (int b = pick(1, 3); b > 0; --b)
                in.bailoutBottles.push_back({anyEntry(), pick(0, 1) == 0 ? 5.7 : 11.1, pick(150, 232)});
        }
        return in;
    }

private:
    std::mt19937 m_rng;
};

// Generated plans, open and closed circuit: the plan with a mix twice or
// three times is the plan with each mix once, every leg of it.
TEST(PlanOneMixProperty, APlanWithAMixTwiceIsThePlanWithEachMixOnce)
{
    PlanGenerator gen(120);
    int cc = 0;
    int equalGf = 0;
    int levelAtSurface = 0;
    int switches = 0;
    int thrice = 0;
    int hypoxicWithRicher = 0;
    int ascentSwitches = 0;
    for (int n = 0; n < 300; ++n) {
        const PlanRunInputs in = gen.next();
        const PlanRunInputs once = eachMixOnce(in);
        SCOPED_TRACE("plan " + std::to_string(n));
        const auto twice = kb::analysis::runPlan(in);
        const auto single = kb::analysis::runPlan(once);
        ASSERT_TRUE(twice && single);
        EXPECT_EQ(planFault(*twice, *single), "")
            << (in.mode == DivePlanMode::cc ? "CC" : "OC") << ", " << in.gases.size() << " gases, " << once.gases.size()
            << " mixes, " << in.segments.front().depthMeters << " m";
        if (HasFailure())
            return;

        cc += in.mode == DivePlanMode::cc ? 1 : 0;
        equalGf += in.gfLow == in.gfHigh ? 1 : 0;
        bool surface = false;
        bool zeroMinutes = false;
        for (const DivePlanSegment& s : in.segments) {
            surface = surface || s.depthMeters == 0;
            zeroMinutes = zeroMinutes || s.durationMinutes == 0;
        }
        levelAtSurface += surface ? 1 : 0;
        switches += zeroMinutes ? 1 : 0;
        thrice += in.gases.size() >= once.gases.size() + 2 ? 1 : 0;
        hypoxicWithRicher += once.gases.front().o2 < 16 && once.gases.size() > 1 ? 1 : 0;
        for (std::size_t i = 1; i < single->ascentLegs.size(); ++i)
            ascentSwitches += single->ascentLegs[i].gas->o2 != single->ascentLegs[i - 1].gas->o2 ? 1 : 0;
    }
    // The generator reaches what it is meant to.
    EXPECT_GT(cc, 40);
    EXPECT_GT(equalGf, 40);
    EXPECT_GT(levelAtSurface, 20);
    EXPECT_GT(switches, 40);
    EXPECT_GT(thrice, 40);
    EXPECT_GT(hypoxicWithRicher, 20);
    EXPECT_GT(ascentSwitches, 40);
}

} // namespace plan_one_mix_test
