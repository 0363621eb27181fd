/*
 * Checks a finished replay's sizes once, at construction, so the column accessors can slice the
 * block without measuring it again.
 */
#include "analysis/deco/deco_replay_result.h"

#include <stdexcept>

namespace kb::analysis {

namespace {

bool isSnapshot(const std::vector<double>& list) { return list.empty() || list.size() == kCompartmentCount; }

} // namespace

DecoReplayResult::DecoReplayResult(Data data)
    : m_data(std::move(data))
{
    // The division comes first so the product cannot wrap around and match too small a block.
    if (m_data.sampleCount > m_data.columns.max_size() / kColumnCount ||
        m_data.columns.size() != kColumnCount * m_data.sampleCount) {
        throw std::invalid_argument("replay columns do not match the sample count");
    }
    if (!isSnapshot(m_data.n2AtMaxDepth) || !isSnapshot(m_data.heAtMaxDepth) || !isSnapshot(m_data.n2AtTrigger) ||
        !isSnapshot(m_data.heAtTrigger)) {
        throw std::invalid_argument("a tissue snapshot must hold 16 compartments");
    }
}

std::span<const float> DecoReplayResult::compartmentSaturation(std::size_t compartment) const
{
    if (compartment >= kCompartmentCount) {
        throw std::out_of_range("no such compartment");
    }
    // The first two columns are not saturations: compartment 3 of 100 samples is column 5, values
    // 500 to 599.
    return column(2 + compartment);
}

} // namespace kb::analysis
