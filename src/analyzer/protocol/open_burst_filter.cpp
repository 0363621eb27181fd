/*
 * Holds back a port's opening bytes, then latches open so later chunks return whole and
 * unsearched.
 */
#include "analyzer/protocol/open_burst_filter.h"

#include <algorithm>

namespace kb::analyzer {

std::span<const std::uint8_t> OpenBurstFilter::filter(std::span<const std::uint8_t> chunk)
{
    if (m_passing)
        return chunk;
    if (m_elapsed() < m_quietPeriod)
        return {};
    const auto lf = std::find(chunk.begin(), chunk.end(), std::uint8_t{10});
    if (lf == chunk.end())
        return {};
    m_passing = true;
    // An LF that ends the chunk yields an empty span.
    return chunk.subspan(static_cast<std::size_t>(lf - chunk.begin()) + 1);
}

} // namespace kb::analyzer
