// Writes dive logs in either layout the dive computers use, from a short
// description: opening and closing values, samples, extra tank records and
// padding. Tests build exactly the log a case needs with it, the benchmarks
// build long logs, and the simulated dive computer's logs come from it.
//
// The byte positions here are written from the log format, independently of
// the parser, so that a wrong offset on either side shows up in a round trip.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kb::test {

/// One sample record, raw values as the log stores them.
struct LogSample {
    std::uint8_t type = 0x01; ///< 0x01 sample, 0x03 open-circuit sample without status (record layout only)
    std::uint16_t depth = 0; ///< tenths of the depth unit
    std::uint16_t decoStopDepth = 0; ///< whole depth units
    std::uint16_t tts = 0; ///< minutes
    std::uint8_t ppo2 = 0; ///< hundredths of a bar
    std::uint8_t o2 = 0;
    std::uint8_t he = 0;
    std::uint8_t decoTime = 0; ///< minutes
    std::uint8_t status = 0; ///< 0x10 open circuit, 0x08 semi-closed
    std::uint8_t cell1 = 0;
    std::uint8_t cell2 = 0;
    std::uint8_t cell3 = 0;
    std::int8_t temperature = 0;
    std::uint8_t setpoint = 0; ///< hundredths of a bar
    std::uint8_t cns = 0; ///< percent
    std::uint16_t tank0 = 0; ///< raw first tank pressure field
    std::uint16_t tank1 = 0; ///< raw second tank pressure field
};

/// Transmitter settings of tank slots 0 to 3 (record layout only).
struct LogTank {
    std::uint32_t serial = 0; ///< six decimal digits, written as BCD
    std::uint16_t maxPressure = 0;
    std::uint16_t reservePressure = 0;
    std::string name; ///< up to two bytes
};

class DiveLogBuilder {
public:
    enum class Layout { recordStructured, legacy };

    /// `recordSize` is 32 (16 for the Predator's legacy logs).
    explicit DiveLogBuilder(Layout layout, int recordSize = 32);

    // Opening values (the header block in the legacy layout).
    DiveLogBuilder& startTime(std::uint32_t seconds);
    DiveLogBuilder& gradientFactors(std::uint8_t low, std::uint8_t high);
    DiveLogBuilder& units(std::uint8_t units);
    /// Gas slot 0..9 (5..9 are diluents).
    DiveLogBuilder& gas(int slot, std::uint8_t o2, std::uint8_t he);
    DiveLogBuilder& enabledGases(std::uint16_t bits);
    DiveLogBuilder& logVersion(std::uint8_t version);
    DiveLogBuilder& diveModeCode(std::uint8_t code);
    DiveLogBuilder& decoModelCode(std::uint8_t code);
    DiveLogBuilder& surfacePressure(std::uint16_t mbar);
    DiveLogBuilder& waterDensity(std::uint16_t density);
    DiveLogBuilder& calibration(std::uint8_t mask, std::uint16_t sensor0, std::uint16_t sensor1, std::uint16_t sensor2);
    DiveLogBuilder& aiMode(std::uint8_t mode);
    DiveLogBuilder& sidemountBits(std::uint8_t bits);
    /// Milliseconds, 10000 unless set (record layout only).
    DiveLogBuilder& sampleInterval(std::uint16_t ms);
    /// Stack times; `end` goes into closing record 6, written only when given.
    DiveLogBuilder& stack(std::uint16_t configured, std::uint16_t start, std::optional<std::uint16_t> end);
    DiveLogBuilder& tank(int slot, LogTank tank);

    // Closing values; without them the builder takes the deepest sample and
    // the sample count times the interval.
    DiveLogBuilder& maxDepth(std::uint16_t raw);
    /// Seconds in the record layout, minutes in the legacy one.
    DiveLogBuilder& duration(std::uint32_t raw);

    // Body records, in order.
    DiveLogBuilder& sample(const LogSample& sample);
    /// A freedive record with up to four (depth, temperature) sub-samples.
    DiveLogBuilder& freedive(const std::vector<std::pair<std::uint16_t, std::int8_t>>& subSamples);
    /// An extra tank pressure record with the raw slot 2..5 values.
    DiveLogBuilder& extraTanks(std::uint16_t slot2, std::uint16_t slot3, std::uint16_t slot4, std::uint16_t slot5);
    /// `count` all-zero records.
    DiveLogBuilder& padding(int count);
    /// Any record, padded or cut to the record size.
    DiveLogBuilder& rawRecord(std::vector<std::uint8_t> bytes);

    /// Leaves out an opening (0x10..) or closing (0x20..) record.
    DiveLogBuilder& omitRecord(std::uint8_t type);
    /// Legacy layout: a 256-byte footer whose last 128 bytes start with
    /// FF FD (the default), or a 128-byte footer (Predator only).
    DiveLogBuilder& legacyLongFooter(bool longFooter);
    /// Bytes after the log (record layout: after the final record's 128-byte
    /// boundary), as memory reads beyond a dive return them.
    DiveLogBuilder& trailing(std::vector<std::uint8_t> bytes);

    [[nodiscard]] std::vector<std::uint8_t> build() const;

private:
    struct BodyRecord {
        enum class Kind { sample, raw } kind = Kind::raw;
        LogSample sample;
        std::vector<std::uint8_t> raw;
    };

    [[nodiscard]] std::vector<std::uint8_t> buildRecordStructured() const;
    [[nodiscard]] std::vector<std::uint8_t> buildLegacy() const;
    void writeSample(std::vector<std::uint8_t>& out, std::size_t dataStart, std::size_t recordEnd,
                     const LogSample& s) const;
    [[nodiscard]] std::uint16_t footerMaxDepth() const;
    [[nodiscard]] std::uint32_t footerDuration() const;
    [[nodiscard]] int sampleRecordCount() const;

    Layout m_layout;
    std::size_t m_recordSize;
    std::uint32_t m_startTime = 0;
    std::uint8_t m_gfLow = 0;
    std::uint8_t m_gfHigh = 0;
    std::uint8_t m_units = 0;
    std::array<std::uint8_t, 10> m_o2{};
    std::array<std::uint8_t, 10> m_he{};
    std::uint16_t m_enabled = 0;
    std::uint8_t m_logVersion = 0;
    std::uint8_t m_modeCode = 0;
    std::uint8_t m_decoModel = 0;
    std::uint16_t m_surfacePressure = 0;
    std::uint16_t m_waterDensity = 0;
    std::uint8_t m_calMask = 0;
    std::array<std::uint16_t, 3> m_cal{};
    std::uint8_t m_aiMode = 0;
    std::uint8_t m_sidemount = 0;
    std::uint16_t m_interval = 10000;
    std::uint16_t m_stackConfigured = 0;
    std::uint16_t m_stackStart = 0;
    std::optional<std::uint16_t> m_stackEnd;
    std::array<LogTank, 4> m_tanks{};
    std::optional<std::uint16_t> m_maxDepth;
    std::optional<std::uint32_t> m_duration;
    std::vector<BodyRecord> m_body;
    std::set<std::uint8_t> m_omitted;
    bool m_legacyLongFooter = true;
    std::vector<std::uint8_t> m_trailing;
};

} // namespace kb::test
