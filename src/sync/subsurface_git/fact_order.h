// What the order of a repository's history tells of facts its versions
// alone cannot: whether a write of ours arrived after the facts it replaced
// were agreed, and when the value the repository holds now came there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "sync/subsurface_git/sync_planner.h"

namespace kb::subsurface::planning {

/// The committer date of the latest step that brought `facts` (from other
/// facts or from no file), or none when no step did.
template <class Facts, class Same>
std::optional<std::int64_t> reachedAt(const std::vector<FactsStep<Facts>>& steps, const Facts& facts, Same&& same)
{
    std::optional<std::int64_t> at;
    for (const auto& step : steps) {
        if (same(step.after, facts) && !(step.before && same(*step.before, facts)))
            at = std::max(at.value_or(step.committedAt), step.committedAt);
    }
    return at;
}

/// True where a commit made the step from `agreed` to `pending` no earlier
/// than the last step that brought `agreed`: a step made before the two
/// logs agreed is an older edit the history returned from, not our write.
template <class Facts, class Same>
bool arrivedAfter(const std::vector<FactsStep<Facts>>& steps, const Facts& agreed, const Facts& pending, Same&& same)
{
    const std::optional<std::int64_t> agreedAt = reachedAt(steps, agreed, same);
    return std::any_of(steps.begin(), steps.end(), [&](const FactsStep<Facts>& step) {
        return step.before && same(*step.before, agreed) && same(step.after, pending) &&
            (!agreedAt || step.committedAt >= *agreedAt);
    });
}

/// The author date of the latest step that gave a part of the facts the
/// value `value` (`part` reads it; a step from no file gives every part),
/// or none.
template <class Facts, class Part, class Value>
std::optional<std::int64_t> partBroughtAt(const std::vector<FactsStep<Facts>>& steps, Part&& part, const Value& value)
{
    std::optional<std::int64_t> at;
    for (const auto& step : steps) {
        if (part(step.after) == value && !(step.before && part(*step.before) == value))
            at = std::max(at.value_or(step.authoredAt), step.authoredAt);
    }
    return at;
}

} // namespace kb::subsurface::planning
