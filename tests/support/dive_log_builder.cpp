/*
 * Turns values collected through chained setters into the bytes of a dive log in one of two
 * layouts. Header and footer setters may be called in any order, while body records are kept in
 * call order. build() picks the layout's writer and changes nothing in the builder, so one builder
 * can be altered and built again. Both writers share writeSample and the footer calculations,
 * which switch units by layout. Numbers are stored high byte first, apart from packed decimal
 * serials, and the put helpers use at(), so a write beyond the buffer throws.
 */
#include "support/dive_log_builder.h"

#include <algorithm>
#include <stdexcept>

namespace kb::test {

namespace {

constexpr std::size_t kRecordStructuredRecordSize = 32;
// Equal to kAlignment by value but used for another purpose: this is the size of a legacy header
// or footer block, while kAlignment rounds up the end of a record-structured log.
constexpr std::size_t kLegacyBlock = 128;
constexpr std::size_t kAlignment = 128;

void put8(std::vector<std::uint8_t>& out, std::size_t at, std::uint8_t v) { out.at(at) = v; }

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out.at(at) = static_cast<std::uint8_t>(v >> 8);
    out.at(at + 1) = static_cast<std::uint8_t>(v);
}

// Only the low 24 bits are kept: 0x01020304 is written as 02 03 04.
void put24(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out.at(at) = static_cast<std::uint8_t>(v >> 16);
    out.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
    out.at(at + 2) = static_cast<std::uint8_t>(v);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out.at(at) = static_cast<std::uint8_t>(v >> 24);
    put24(out, at + 1, v & 0xFFFFFF);
}

// Six decimal digits as three packed BCD bytes, most significant first.
void putBcd(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t decimal)
{
    // Fills from the last byte backwards, one pair of digits at a time: 123456 gives 0x56, then
    // 0x34, then 0x12. Digits beyond the sixth are dropped.
    for (int i = 2; i >= 0; --i) {
        const std::uint32_t pair = decimal % 100;
        decimal /= 100;
        out.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(((pair / 10) << 4) | (pair % 10));
    }
}

// A longer name is cut after two bytes; a shorter one leaves the record's zeros in place.
void putName(std::vector<std::uint8_t>& out, std::size_t at, const std::string& name)
{
    for (std::size_t i = 0; i < 2 && i < name.size(); ++i)
        out.at(at + i) = static_cast<std::uint8_t>(name[i]);
}

// The type takes byte 0, so the offsets used with these records count from the type byte.
std::vector<std::uint8_t> record(std::uint8_t type)
{
    std::vector<std::uint8_t> r(kRecordStructuredRecordSize, 0);
    r[0] = type;
    return r;
}

} // namespace

DiveLogBuilder::DiveLogBuilder(Layout layout, int recordSize)
    : m_layout(layout)
    , m_recordSize(static_cast<std::size_t>(recordSize))
{
    // The checks use the int parameter, since a negative size would already have wrapped in the
    // unsigned member.
    if (recordSize != 16 && recordSize != 32)
        throw std::invalid_argument("record size must be 16 or 32");
    if (layout == Layout::recordStructured && recordSize != 32)
        throw std::invalid_argument("the record layout has 32-byte records");
}

DiveLogBuilder& DiveLogBuilder::startTime(std::uint32_t seconds)
{
    m_startTime = seconds;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::gradientFactors(std::uint8_t low, std::uint8_t high)
{
    m_gfLow = low;
    m_gfHigh = high;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::units(std::uint8_t units)
{
    m_units = units;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::gas(int slot, std::uint8_t o2, std::uint8_t he)
{
    // at() rejects slots outside 0 to 9; a negative slot becomes a huge index and throws as well.
    m_o2.at(static_cast<std::size_t>(slot)) = o2;
    m_he.at(static_cast<std::size_t>(slot)) = he;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::enabledGases(std::uint16_t bits)
{
    m_enabled = bits;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::logVersion(std::uint8_t version)
{
    m_logVersion = version;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::diveModeCode(std::uint8_t code)
{
    m_modeCode = code;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::decoModelCode(std::uint8_t code)
{
    m_decoModel = code;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::surfacePressure(std::uint16_t mbar)
{
    m_surfacePressure = mbar;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::waterDensity(std::uint16_t density)
{
    m_waterDensity = density;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::calibration(std::uint8_t mask, std::uint16_t sensor0, std::uint16_t sensor1,
                                            std::uint16_t sensor2)
{
    m_calMask = mask;
    m_cal = {sensor0, sensor1, sensor2};
    return *this;
}
DiveLogBuilder& DiveLogBuilder::aiMode(std::uint8_t mode)
{
    m_aiMode = mode;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::sidemountBits(std::uint8_t bits)
{
    m_sidemount = bits;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::sampleInterval(std::uint16_t ms)
{
    m_interval = ms;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::stack(std::uint16_t configured, std::uint16_t start, std::optional<std::uint16_t> end)
{
    // Passing no end value clears one set earlier, and build() then writes no 0x26 record.
    m_stackConfigured = configured;
    m_stackStart = start;
    m_stackEnd = end;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::tank(int slot, LogTank tank)
{
    m_tanks.at(static_cast<std::size_t>(slot)) = std::move(tank);
    return *this;
}
DiveLogBuilder& DiveLogBuilder::maxDepth(std::uint16_t raw)
{
    m_maxDepth = raw;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::duration(std::uint32_t raw)
{
    m_duration = raw;
    return *this;
}

DiveLogBuilder& DiveLogBuilder::sample(const LogSample& sample)
{
    BodyRecord r;
    // The kind has to be set here because a BodyRecord is raw by default, and a raw one would be
    // missed by the depth and duration calculations.
    r.kind = BodyRecord::Kind::sample;
    r.sample = sample;
    m_body.push_back(std::move(r));
    return *this;
}

DiveLogBuilder& DiveLogBuilder::freedive(const std::vector<std::pair<std::uint16_t, std::int8_t>>& subSamples)
{
    if (subSamples.size() > 4)
        throw std::invalid_argument("a freedive record holds four sub-samples");
    std::vector<std::uint8_t> r = record(0x02);
    for (std::size_t i = 0; i < subSamples.size(); ++i) {
        // Sub-samples are 8 bytes apart after the type byte. The fourth starts from 24, with its
        // depth in bytes 25 and 26 and its temperature in byte 27.
        const std::size_t at = i * 8;
        put16(r, at + 1, subSamples[i].first);
        put8(r, at + 3, static_cast<std::uint8_t>(subSamples[i].second));
    }
    return rawRecord(std::move(r));
}

DiveLogBuilder& DiveLogBuilder::extraTanks(std::uint16_t slot2, std::uint16_t slot3, std::uint16_t slot4,
                                           std::uint16_t slot5)
{
    std::vector<std::uint8_t> r = record(0xE1);
    put16(r, 1, slot2);
    put16(r, 3, slot3);
    put16(r, 5, slot4);
    put16(r, 7, slot5);
    return rawRecord(std::move(r));
}

DiveLogBuilder& DiveLogBuilder::padding(int count)
{
    for (int i = 0; i < count; ++i)
        rawRecord({});
    return *this;
}

DiveLogBuilder& DiveLogBuilder::rawRecord(std::vector<std::uint8_t> bytes)
{
    // Resizing to exactly one record matters because buildLegacy copies the whole vector into a
    // slot of that size. Three bytes in a 32-byte layout gain 29 zeros, and an empty vector
    // becomes padding.
    bytes.resize(m_recordSize, 0);
    BodyRecord r;
    r.raw = std::move(bytes);
    m_body.push_back(std::move(r));
    return *this;
}

DiveLogBuilder& DiveLogBuilder::omitRecord(std::uint8_t type)
{
    // Types accumulate over calls and are applied in buildRecordStructured, to opening and closing
    // records only. Body records stay, and the legacy layout ignores the set.
    m_omitted.insert(type);
    return *this;
}
DiveLogBuilder& DiveLogBuilder::legacyLongFooter(bool longFooter)
{
    m_legacyLongFooter = longFooter;
    return *this;
}
DiveLogBuilder& DiveLogBuilder::trailing(std::vector<std::uint8_t> bytes)
{
    m_trailing = std::move(bytes);
    return *this;
}

int DiveLogBuilder::sampleRecordCount() const
{
    return static_cast<int>(std::count_if(m_body.begin(), m_body.end(),
                                          [](const BodyRecord& r) { return r.kind == BodyRecord::Kind::sample; }));
}

std::uint16_t DiveLogBuilder::footerMaxDepth() const
{
    // A value set explicitly is written as given, without the unit conversion below.
    if (m_maxDepth)
        return *m_maxDepth;
    std::uint16_t deepest = 0;
    for (const auto& r : m_body)
        if (r.kind == BodyRecord::Kind::sample)
            deepest = std::max(deepest, r.sample.depth);
    // Samples hold tenths while the legacy footer holds whole units, so 305 becomes 30. Without
    // samples the result is 0.
    return m_layout == Layout::legacy ? static_cast<std::uint16_t>(deepest / 10) : deepest;
}

std::uint32_t DiveLogBuilder::footerDuration() const
{
    if (m_duration)
        return *m_duration;
    // The legacy layout has no interval of its own: it samples every 10 s.
    const std::uint32_t interval = m_layout == Layout::legacy ? 10000 : m_interval;
    // Multiplying first keeps short intervals from vanishing: 3 samples at 500 ms give 1500 / 1000
    // = 1 s. Seven legacy samples give 70 s, stored as 1 minute. The 32-bit product wraps beyond
    // 429496 samples at 10000 ms.
    const std::uint32_t seconds = static_cast<std::uint32_t>(sampleRecordCount()) * interval / 1000;
    return m_layout == Layout::legacy ? seconds / 60 : seconds;
}

// Offsets count from dataStart, which is 1 in the record layout, after the type byte, and the
// record's own start in the legacy one. recordEnd is exclusive. The sample's type is not written
// here, so legacy logs never contain it.
void DiveLogBuilder::writeSample(std::vector<std::uint8_t>& out, std::size_t dataStart, std::size_t recordEnd,
                                 const LogSample& s) const
{
    // Fields that do not fit a short record are simply not written.
    auto fits = [&](std::size_t offset, std::size_t width) { return dataStart + offset + width <= recordEnd; };
    auto w8 = [&](std::size_t offset, std::uint8_t v) {
        if (fits(offset, 1))
            put8(out, dataStart + offset, v);
    };
    auto w16 = [&](std::size_t offset, std::uint16_t v) {
        if (fits(offset, 2))
            put16(out, dataStart + offset, v);
    };
    w16(0, s.depth);
    w16(2, s.decoStopDepth);
    w16(4, s.tts);
    w8(6, s.ppo2);
    w8(7, s.o2);
    w8(8, s.he);
    w8(9, s.decoTime);
    w8(11, s.status);
    w8(12, s.cell1);
    w8(13, static_cast<std::uint8_t>(s.temperature));
    w8(14, s.cell2);
    w8(15, s.cell3);
    w8(18, s.setpoint);
    // The second tank comes before the first: offsets 19 and 27, which are bytes 20 and 28 of a
    // record-structured sample.
    w16(19, s.tank1);
    w8(22, s.cns);
    w16(27, s.tank0);
}

std::vector<std::uint8_t> DiveLogBuilder::build() const
{
    return m_layout == Layout::recordStructured ? buildRecordStructured() : buildLegacy();
}

std::vector<std::uint8_t> DiveLogBuilder::buildRecordStructured() const
{
    std::vector<std::vector<std::uint8_t>> records;
    // Filters on the type byte. Body records bypass this lambda and go straight into the list.
    auto add = [&](std::vector<std::uint8_t> r) {
        if (!m_omitted.contains(r[0]))
            records.push_back(std::move(r));
    };

    auto o0 = record(0x10);
    put8(o0, 4, m_gfLow);
    put8(o0, 5, m_gfHigh);
    put8(o0, 8, m_units);
    put32(o0, 12, m_startTime);
    // Ten oxygen values fill bytes 20 to 29, leaving room for two helium values. The other eight
    // go into bytes 1 to 8 of the next record.
    for (std::size_t i = 0; i < 10; ++i)
        put8(o0, 20 + i, m_o2[i]);
    put8(o0, 30, m_he[0]);
    put8(o0, 31, m_he[1]);
    add(o0);

    auto o1 = record(0x11);
    for (std::size_t i = 2; i < 10; ++i)
        put8(o1, 1 + (i - 2), m_he[i]);
    put16(o1, 16, m_surfacePressure);
    add(o1);

    auto o2 = record(0x12);
    put8(o2, 18, m_decoModel);
    add(o2);

    auto o3 = record(0x13);
    put16(o3, 3, m_waterDensity);
    put8(o3, 6, m_calMask);
    put16(o3, 7, m_cal[0]);
    put16(o3, 9, m_cal[1]);
    put16(o3, 11, m_cal[2]);
    add(o3);

    auto o4 = record(0x14);
    put8(o4, 1, m_modeCode);
    put8(o4, 16, m_logVersion);
    put16(o4, 17, m_enabled);
    put8(o4, 28, m_aiMode);
    put8(o4, 29, m_sidemount);
    add(o4);

    auto o5 = record(0x15);
    putBcd(o5, 1, m_tanks[0].serial);
    put16(o5, 6, m_tanks[0].maxPressure);
    put16(o5, 8, m_tanks[0].reservePressure);
    putBcd(o5, 10, m_tanks[1].serial);
    put16(o5, 15, m_tanks[1].maxPressure);
    put16(o5, 17, m_tanks[1].reservePressure);
    put16(o5, 23, m_interval);
    add(o5);

    auto o6 = record(0x16);
    put16(o6, 1, m_stackConfigured);
    put16(o6, 3, m_stackStart);
    putName(o6, 20, m_tanks[0].name);
    putName(o6, 23, m_tanks[1].name);
    // The third tank's settings end exactly at byte 31, so its name has to go into the 0x17
    // record.
    putBcd(o6, 25, m_tanks[2].serial);
    put16(o6, 28, m_tanks[2].maxPressure);
    put16(o6, 30, m_tanks[2].reservePressure);
    add(o6);

    auto o7 = record(0x17);
    putName(o7, 2, m_tanks[2].name);
    putBcd(o7, 4, m_tanks[3].serial);
    put16(o7, 7, m_tanks[3].maxPressure);
    put16(o7, 9, m_tanks[3].reservePressure);
    putName(o7, 12, m_tanks[3].name);
    add(o7);

    for (const auto& body : m_body) {
        if (body.kind == BodyRecord::Kind::raw) {
            records.push_back(body.raw);
            continue;
        }
        std::vector<std::uint8_t> r = record(body.sample.type);
        writeSample(r, 1, kRecordStructuredRecordSize, body.sample);
        records.push_back(std::move(r));
    }

    auto c0 = record(0x20);
    put16(c0, 4, footerMaxDepth());
    put24(c0, 6, footerDuration());
    add(c0);
    for (std::uint8_t type = 0x21; type <= 0x24; ++type)
        add(record(type));
    // Tests for presence, not for a nonzero value, so an end time of 0 still produces the record.
    if (m_stackEnd) {
        auto c6 = record(0x26);
        put16(c6, 3, *m_stackEnd);
        add(c6);
    }
    add(record(0xFF));

    std::vector<std::uint8_t> out;
    for (const auto& r : records)
        out.insert(out.end(), r.begin(), r.end());
    // Rounds up to a multiple of 128: 14 records take 448 bytes and grow to 512, while 16 records
    // already fill 512 and stay. Trailing bytes are added afterwards so that they begin on the
    // boundary.
    out.resize((out.size() + kAlignment - 1) / kAlignment * kAlignment, 0);
    out.insert(out.end(), m_trailing.begin(), m_trailing.end());
    return out;
}

// Tanks, stack times, sample interval, enabled gases, AI mode and sidemount bits have no place in
// this layout and are ignored.
std::vector<std::uint8_t> DiveLogBuilder::buildLegacy() const
{
    std::vector<std::uint8_t> out(kLegacyBlock, 0);
    put16(out, 0, 0xFFFF);
    put8(out, 4, m_gfLow);
    put8(out, 5, m_gfHigh);
    put8(out, 8, m_units);
    put32(out, 12, m_startTime);
    for (std::size_t i = 0; i < 10; ++i) {
        put8(out, 20 + i, m_o2[i]);
        put8(out, 30 + i, m_he[i]);
    }
    put16(out, 47, m_surfacePressure);
    put8(out, 67, m_decoModel);
    put16(out, 83, m_waterDensity);
    put8(out, 86, m_calMask);
    put16(out, 87, m_cal[0]);
    put16(out, 89, m_cal[1]);
    put16(out, 91, m_cal[2]);
    put8(out, 112, m_modeCode);
    put8(out, 127, m_logVersion);

    for (const auto& body : m_body) {
        // Kept as an index because the resize may move the buffer and invalidate iterators.
        const std::size_t start = out.size();
        out.resize(start + m_recordSize, 0);
        if (body.kind == BodyRecord::Kind::raw)
            std::copy(body.raw.begin(), body.raw.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
        else
            writeSample(out, start, start + m_recordSize, body.sample);
    }

    const std::size_t footer = out.size();
    out.resize(footer + kLegacyBlock, 0);
    put16(out, footer + 4, footerMaxDepth());
    // Holds 16 bits here against 24 in the record layout, so larger durations keep only their low
    // 16 bits.
    put16(out, footer + 6, static_cast<std::uint16_t>(footerDuration()));
    // Depth and duration stay in the first footer block whichever length is chosen; the second
    // block carries only its marker and zeros.
    if (m_legacyLongFooter) {
        const std::size_t final = out.size();
        out.resize(final + kLegacyBlock, 0);
        put16(out, final, 0xFFFD);
    }
    // No rounding comes first, so with 16-byte records the trailing bytes can start off a 128-byte
    // boundary: one sample gives 128 + 16 + 256 = 400.
    out.insert(out.end(), m_trailing.begin(), m_trailing.end());
    return out;
}

} // namespace kb::test
