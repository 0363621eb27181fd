// The outcome of replaying one logged dive through the tissue model.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/deco/tissue_compartment.h"

namespace kb::analysis {

/// Per-sample series and summary of one replay, immutable once built. The
/// 18 per-sample columns (gradient factor, ceiling, 16 saturations) have one
/// value per element of the dive's depth column and share one packed block of
/// 32-bit floats: a long dive makes one allocation, not eighteen.
class DecoReplayResult {
public:
    /// Everything a replay produces, as the run fills it in.
    struct Data {
        std::size_t sampleCount = 0;
        /// gfSeries, ceilingSeries, then the saturation of compartments 1..16,
        /// each `sampleCount` values: (2 + 16) × sampleCount in all.
        std::vector<float> columns;
        double endGf = 0;
        double maxGf = 0;
        std::optional<int> gfHigh;
        std::vector<double> n2AtMaxDepth;
        std::vector<double> heAtMaxDepth;
        std::vector<double> n2AtTrigger;
        std::vector<double> heAtTrigger;
    };

    static constexpr std::size_t kColumnCount = 2 + kCompartmentCount;

    /// Throws std::invalid_argument when `columns` does not hold
    /// kColumnCount × sampleCount values or a snapshot holds neither 0 nor 16.
    explicit DecoReplayResult(Data data);

    [[nodiscard]] std::size_t sampleCount() const { return m_data.sampleCount; }

    /// Largest surface-referenced gradient factor over the compartments after
    /// each sample, percent ("GF99" on the charts). Never negative.
    [[nodiscard]] std::span<const float> gfSeries() const { return column(0); }
    /// Deepest compartment ceiling after each sample, metres, never below 0.
    [[nodiscard]] std::span<const float> ceilingSeries() const { return column(1); }
    /// Total inert-gas pressure of compartment `compartment` (0 is compartment 1)
    /// as a percentage of its raw M-value at each sample's ambient pressure.
    /// Throws std::out_of_range for a compartment of 16 or more.
    [[nodiscard]] std::span<const float> compartmentSaturation(std::size_t compartment) const;

    /// Surface gradient factor after the last sample, percent ("SurfGF").
    [[nodiscard]] double endGf() const { return m_data.endGf; }
    /// Largest value of gfSeries, percent; 0 without samples.
    [[nodiscard]] double maxGf() const { return m_data.maxGf; }
    /// ZHL-16C: the GF high the replay was asked for (85 when none). VPM-B: none.
    [[nodiscard]] std::optional<int> gfHigh() const { return m_data.gfHigh; }
    /// Compartment nitrogen and helium (bar, 16 each) right after the first
    /// sample that reaches the dive's maximum depth; the starting state when no
    /// sample has a depth.
    [[nodiscard]] const std::vector<double>& n2AtMaxDepth() const { return m_data.n2AtMaxDepth; }
    [[nodiscard]] const std::vector<double>& heAtMaxDepth() const { return m_data.heAtMaxDepth; }
    /// As above, right after the trigger sample; empty when no trigger index
    /// was asked for or no sample has it.
    [[nodiscard]] const std::vector<double>& n2AtTrigger() const { return m_data.n2AtTrigger; }
    [[nodiscard]] const std::vector<double>& heAtTrigger() const { return m_data.heAtTrigger; }

private:
    [[nodiscard]] std::span<const float> column(std::size_t index) const
    {
        if (m_data.sampleCount == 0) {
            return {};
        }
        return std::span<const float>(m_data.columns).subspan(index * m_data.sampleCount, m_data.sampleCount);
    }

    Data m_data;
};

} // namespace kb::analysis
