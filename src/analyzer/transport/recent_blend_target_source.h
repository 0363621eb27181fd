// Where the analyzer side finds the blend target the user worked on lately:
// it proposes it as the wanted mix of the next analysis and marks it used
// once an analysis has taken it. The blend state holder provides it.
#pragma once

#include <optional>

#include "data/models/desired_mix.h"

namespace kb::analyzer {

class RecentBlendTargetSource {
public:
    virtual ~RecentBlendTargetSource() = default;
    /// The target while its last edit is less than 24 hours old.
    [[nodiscard]] virtual std::optional<model::DesiredMix> recentTarget() const = 0;
    /// The recent target unless an analysis has already taken it.
    [[nodiscard]] virtual std::optional<model::DesiredMix> unusedRecentTarget() const = 0;
    virtual void markRecentTargetUsed() = 0;
};

} // namespace kb::analyzer
