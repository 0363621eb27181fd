/*
 * Compares gases by O2 and He values, not by pointer, and builds lookup, membership and
 * de-duplication on that one comparison.
 */
#include "analysis/gas/one_mix.h"

namespace kb::analysis {

bool sameMix(const model::DiveGasMix& a, const model::DiveGasMix& b) { return a.o2 == b.o2 && a.he == b.he; }

const model::DiveGasMixPtr* entryOfMix(const std::vector<model::DiveGasMixPtr>& list, const model::DiveGasMix& gas)
{
    for (const model::DiveGasMixPtr& held : list) {
        if (held && sameMix(*held, gas)) {
            // Points into the caller's vector, so it dangles once that vector reallocates or is
            // destroyed.
            return &held;
        }
    }
    return nullptr;
}

bool holdsMix(const std::vector<model::DiveGasMixPtr>& list, const model::DiveGasMix& gas)
{
    return entryOfMix(list, gas) != nullptr;
}

std::vector<model::DiveGasMixPtr> firstOfEachMix(const std::vector<model::DiveGasMixPtr>& gases)
{
    std::vector<model::DiveGasMixPtr> once;
    for (const model::DiveGasMixPtr& gas : gases) {
        // The null test must precede the dereference; EAN32, EAN50, EAN32 leaves the first two
        // entries.
        if (gas && !holdsMix(once, *gas)) {
            once.push_back(gas);
        }
    }
    return once;
}

} // namespace kb::analysis
