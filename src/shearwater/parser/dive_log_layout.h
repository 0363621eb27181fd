// Internal to the parser: what the first pass over a log learns about its
// layout and dive-level values, shared with the sample decoder, plus the
// bounds-checked byte access both passes use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/models/dive_enums.h"
#include "shearwater/parser/parsed_dive.h"

namespace kb::shearwater::detail {

/// Number of tank slots a log can describe (0 to 3 transmitters, 4 diluent,
/// 5 oxygen).
inline constexpr int kTankSlots = 6;

/// Bounds-checked big-endian reads of a whole log. An out-of-range read
/// throws FormatException; the layout rules keep every field read inside the
/// log, so this only fires on a log the layout rules did not foresee.
class LogBytes {
public:
    explicit LogBytes(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {
    }

    [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
    [[nodiscard]] std::uint8_t u8(std::size_t offset) const;
    [[nodiscard]] std::uint16_t u16(std::size_t offset) const;
    [[nodiscard]] std::uint32_t u24(std::size_t offset) const;
    [[nodiscard]] std::uint32_t u32(std::size_t offset) const;
    /// True when the `width` bytes at `offset` lie inside the log.
    [[nodiscard]] bool has(std::size_t offset, std::size_t width) const
    {
        return offset <= m_bytes.size() && width <= m_bytes.size() - offset;
    }
    [[nodiscard]] bool allZero(std::size_t offset, std::size_t width) const;
    [[nodiscard]] std::span<const std::uint8_t> span() const { return m_bytes; }

private:
    void require(std::size_t offset, std::size_t width) const;

    std::span<const std::uint8_t> m_bytes;
};

/// One record of the log seen from its sample data: `dataStart` is the record
/// start in the legacy layout and the byte after the type byte in the
/// record-structured one. Fields that would reach past the record give none.
class SampleView {
public:
    SampleView(const LogBytes& log, std::size_t recordStart, std::size_t recordSize, std::size_t dataStart)
        : m_log(log)
        , m_recordEnd(recordStart + recordSize)
        , m_dataStart(dataStart)
    {
    }

    [[nodiscard]] std::optional<std::uint8_t> u8(std::size_t offset) const;
    [[nodiscard]] std::optional<std::uint16_t> u16(std::size_t offset) const;

private:
    [[nodiscard]] bool inside(std::size_t offset, std::size_t width) const;

    const LogBytes& m_log;
    std::size_t m_recordEnd;
    std::size_t m_dataStart;
};

/// A sample tank pressure field (first or second field, or the slot 2 / 3
/// fields of an extra tank record): 0xFFF0 and above mean no transmitter,
/// otherwise the low 12 bits are the pressure and 0 means no reading.
[[nodiscard]] std::optional<int> maskedTankPressure(std::uint16_t raw);

/// Offset of the first tank pressure field from the sample data start, and
/// of the second (record type 0x01 only).
inline constexpr std::size_t kFirstTankField = 27;
inline constexpr std::size_t kSecondTankField = 19;

/// The outcome of the first pass over a log.
struct LogLayout {
    DiveHeader header;
    DiveFooter footer;
    std::vector<GasMix> gasMixes;
    std::vector<TankInfo> tanks;
    std::optional<std::size_t> finalRecord;
    bool recordStructured = false;
    std::size_t recordSize = 32;
    std::size_t headerSize = 0; ///< offset of the first record
    std::size_t footerSize = 0; ///< bytes at the end that are not records
    int logVersion = 0;
    int aiMode = 0;
    bool petrel = true;
    std::array<std::optional<int>, kTankSlots> tankIndexMap{}; ///< slot -> position in `tanks`

    /// Tank slot of a sample's first (0) or second (1) pressure field.
    [[nodiscard]] int sampleTankSlot(int field) const { return field + (aiMode == 4 ? 4 : 0); }
    /// Where the records end and the footer begins in a log of `length` bytes.
    [[nodiscard]] std::size_t recordLimit(std::size_t length) const { return length - footerSize; }
};

/// Calls `visit(recordStart)` for every record that is not all zero, from
/// the header size, one record size at a time, while the whole record lies
/// before the footer.
template <typename Visit>
void forEachRecord(const LogBytes& log, const LogLayout& layout, Visit&& visit)
{
    if (layout.footerSize > log.size() || layout.recordSize == 0)
        return;
    const std::size_t limit = layout.recordLimit(log.size());
    for (std::size_t offset = layout.headerSize; offset <= limit && layout.recordSize <= limit - offset;
         offset += layout.recordSize) {
        if (!log.allZero(offset, layout.recordSize))
            visit(offset);
    }
}

/// First pass: the layout, the dive-level values, gases and tanks.
/// Throws FormatException.
[[nodiscard]] LogLayout buildLayout(const LogBytes& log, model::ShearwaterModel model);

/// Second pass: every sample record in record order, raw units.
[[nodiscard]] std::vector<ParsedDiveSample> parseSamples(const LogBytes& log, const LogLayout& layout);

} // namespace kb::shearwater::detail
