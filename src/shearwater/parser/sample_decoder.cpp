// Second pass over a dive log: every sample record becomes a ParsedDiveSample
// with the raw values of the log.
#include <cstdint>

#include "shearwater/parser/dive_log_layout.h"

namespace kb::shearwater::detail {

namespace {

// A freedive record packs four sub-samples of 8 bytes.
constexpr std::size_t kFreediveSubSamples = 4;
constexpr std::size_t kFreediveSubSampleSize = 8;

// Reads the byte as two's complement, so temperatures below zero survive: 0xFE gives -2, not 254.
int signedByte(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// Holds the running clock and the growing sample list across records, so records have to be
// visited in log order. The log and the layout are held by reference and must outlive the decoder.
class SampleDecoder {
public:
    SampleDecoder(const LogBytes& log, const LogLayout& layout)
        : m_log(log)
        , m_layout(layout)
    {
    }

    // Moves the list out and leaves the clock where it stopped, so one decoder serves one call.
    std::vector<ParsedDiveSample> decode()
    {
        forEachRecord(m_log, m_layout, [this](std::size_t offset) { visit(offset); });
        return std::move(m_samples);
    }

private:
    void visit(std::size_t offset)
    {
        // Legacy records have no type byte, so each is taken as an ordinary 0x01 sample. In the
        // other layout a type not listed here is skipped and does not advance the clock.
        const std::uint8_t type = m_layout.recordStructured ? m_log.u8(offset) : std::uint8_t{0x01};
        if (type == 0x01 || type == 0x03)
            sample(offset, type);
        else if (type == 0x02)
            freedive(offset);
        else if (type == 0xE1)
            extraTanks(offset);
    }

    void addReading(std::vector<TankPressureReading>& readings, int slot, std::optional<int> pressure) const
    {
        if (!pressure || slot < 0 || slot >= kTankSlots)
            return;
        // The log numbers tanks by slot, while a reading refers to a position in the dive's tank
        // list. A slot with no entry in the map has its reading dropped.
        const auto index = m_layout.tankIndexMap[static_cast<std::size_t>(slot)];
        if (index)
            readings.push_back(TankPressureReading{*index, *pressure});
    }

    void sample(std::size_t offset, std::uint8_t type)
    {
        // The field base lies one byte further on in a structured record, past the type byte, so
        // the offsets below serve both layouts.
        const SampleView v(m_log, offset, m_layout.recordSize, offset + (m_layout.recordStructured ? 1 : 0));
        ParsedDiveSample s;
        s.status = type == 0x01 ? v.u8(11).value_or(0) : 0;
        // The type is tested as well as the flag: a 0x03 record has its status forced to 0, which
        // by the flag alone would look like closed circuit.
        const bool closedCircuit = type == 0x01 && (s.status & 0x10) == 0;

        if (m_layout.logVersion >= 7) {
            const int fields = type == 0x01 ? 2 : 1;
            for (int field = 0; field < fields; ++field) {
                // Records too short to hold the field (16-byte Predator
                // records) carry no tank pressure.
                const auto raw = v.u16(field == 0 ? kFirstTankField : kSecondTankField);
                addReading(s.tankPressures, m_layout.sampleTankSlot(field),
                           raw ? maskedTankPressure(*raw) : std::nullopt);
            }
        }

        // The clock advances before the sample is stamped, so with an interval of 10000 the first
        // sample is at 10000 ms, not 0.
        m_time += m_layout.header.sampleIntervalMs;
        s.timeMs = m_time;
        s.depth = v.u16(0).value_or(0);
        s.decoStopDepth = v.u16(2).value_or(0);
        s.tts = v.u16(4).value_or(0);
        s.o2 = v.u8(7).value_or(0);
        s.he = v.u8(8).value_or(0);
        s.decoTime = v.u8(9).value_or(0);
        s.temperature = signedByte(v.u8(13).value_or(0));
        // On open circuit the oxygen sensor values and the setpoint stay 0, whatever bytes the
        // record holds there.
        if (closedCircuit) {
            s.ppo2 = v.u8(6).value_or(0);
            s.cellMv0 = v.u8(12).value_or(0);
            s.cellMv1 = v.u8(14).value_or(0);
            s.cellMv2 = v.u8(15).value_or(0);
            if (m_layout.petrel)
                s.setpoint = v.u8(18).value_or(0);
        }
        if (m_layout.petrel)
            s.cns = v.u8(22).value_or(0);
        m_samples.push_back(std::move(s));
    }

    void freedive(std::size_t offset)
    {
        // Stops at the first sub-sample that is all zero or would pass the record's end, and the
        // clock does not move for it. The first one holds the record's type byte 0x02, so it never
        // counts as all zero. In a 32-byte record the fourth runs from byte 24 to 32 and still
        // fits.
        for (std::size_t i = 0; i < kFreediveSubSamples; ++i) {
            const std::size_t start = offset + i * kFreediveSubSampleSize;
            if (start + kFreediveSubSampleSize > offset + m_layout.recordSize ||
                m_log.allZero(start, kFreediveSubSampleSize))
                return;
            m_time += m_layout.header.sampleIntervalMs;
            ParsedDiveSample s;
            s.timeMs = m_time;
            s.depth = m_log.u16(start + 1);
            s.temperature = signedByte(m_log.u8(start + 3));
            m_samples.push_back(std::move(s));
        }
    }

    // This record brings no time of its own: its pressures belong to the sample decoded just
    // before it, and without such a sample they are dropped.
    void extraTanks(std::size_t offset)
    {
        if (m_samples.empty() || m_layout.logVersion < 13)
            return;
        std::vector<TankPressureReading> readings;
        addReading(readings, 2, maskedTankPressure(m_log.u16(offset + 1)));
        addReading(readings, 3, maskedTankPressure(m_log.u16(offset + 3)));
        if (m_layout.logVersion >= 14) {
            for (int slot = 4; slot <= 5; ++slot) {
                // Slot 4 is read at offset 5 and slot 5 at offset 7. These values are taken
                // unmasked, and only 0 means no reading.
                const int raw = m_log.u16(offset + 5 + static_cast<std::size_t>(slot - 4) * 2);
                addReading(readings, slot, raw != 0 ? std::optional<int>(raw) : std::nullopt);
            }
        }
        // Appends, so the pressures the sample record itself carried are kept.
        auto& last = m_samples.back().tankPressures;
        last.insert(last.end(), readings.begin(), readings.end());
    }

    const LogBytes& m_log;
    const LogLayout& m_layout;
    std::vector<ParsedDiveSample> m_samples;
    std::int64_t m_time = 0;
};

} // namespace

std::vector<ParsedDiveSample> parseSamples(const LogBytes& log, const LogLayout& layout)
{
    return SampleDecoder(log, layout).decode();
}

} // namespace kb::shearwater::detail
