// The set of visible profile traces as a small bit set: the chart compares
// sets on every rebuild (its repaint rule), so equality must be cheap and
// must not depend on the order in which the traces were switched on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "data/models/trace_type.h"

namespace kb::ui {

class TraceSet {
public:
    constexpr TraceSet() = default;
    constexpr TraceSet(std::initializer_list<model::TraceType> traces)
    {
        for (model::TraceType t : traces)
            m_bits = static_cast<std::uint16_t>(m_bits | bit(t));
    }
    explicit TraceSet(std::span<const model::TraceType> traces)
    {
        for (model::TraceType t : traces)
            m_bits = static_cast<std::uint16_t>(m_bits | bit(t));
    }
    explicit TraceSet(const std::vector<model::TraceType>& traces)
        : TraceSet(std::span<const model::TraceType>(traces))
    {
    }

    /// Every trace.
    [[nodiscard]] static TraceSet all() { return TraceSet(std::span<const model::TraceType>(model::kAllTraceTypes)); }

    [[nodiscard]] constexpr bool contains(model::TraceType t) const { return (m_bits & bit(t)) != 0; }
    [[nodiscard]] constexpr bool empty() const { return m_bits == 0; }
    [[nodiscard]] TraceSet with(model::TraceType t) const
    {
        TraceSet s = *this;
        s.m_bits = static_cast<std::uint16_t>(s.m_bits | bit(t));
        return s;
    }
    [[nodiscard]] TraceSet without(model::TraceType t) const
    {
        TraceSet s = *this;
        s.m_bits = static_cast<std::uint16_t>(s.m_bits & ~bit(t));
        return s;
    }

    /// Same members, whatever order they were added in.
    constexpr bool operator==(const TraceSet&) const = default;

private:
    static constexpr std::uint16_t bit(model::TraceType t)
    {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(t));
    }

    std::uint16_t m_bits = 0;
};

} // namespace kb::ui
