/*
 * Makes the first pass over a dive log: it picks the legacy or the record-structured layout, walks
 * the records once and collects positions, gases and tanks, then turns these into header, footer
 * and lists. Byte reads go through LogBytes, which throws when they leave the log, while
 * SampleView gives no value for a field beyond its record. LayoutBuilder shares its state between
 * the visit methods, so order matters: the legacy setup comes before the walk, the check for
 * required records before the header is read, and the header before the gas list, which depends on
 * the final dive mode. Opening record 4 sets the log version that later records test.
 */
#include "shearwater/parser/dive_log_layout.h"

#include <algorithm>
#include <bit>
#include <string>

#include "shearwater/parser/format_exception.h"
#include "shearwater/parser/shearwater_models.h"

namespace kb::shearwater::detail {

using model::DiveMode;
using model::ShearwaterModel;
using model::TankUsage;

void LogBytes::require(std::size_t offset, std::size_t width) const
{
    if (!has(offset, width))
        throw FormatException("parseOne: offset " + std::to_string(offset) +
                              " out of range (data.length=" + std::to_string(m_bytes.size()) + ")");
}

std::uint8_t LogBytes::u8(std::size_t offset) const
{
    require(offset, 1);
    return m_bytes[offset];
}

// Big-endian: bytes 0x12 0x34 give 0x1234. The whole width is checked before the first byte is
// read, as in the wider reads below.
std::uint16_t LogBytes::u16(std::size_t offset) const
{
    require(offset, 2);
    return static_cast<std::uint16_t>((m_bytes[offset] << 8) | m_bytes[offset + 1]);
}

std::uint32_t LogBytes::u24(std::size_t offset) const
{
    require(offset, 3);
    return (std::uint32_t{m_bytes[offset]} << 16) | (std::uint32_t{m_bytes[offset + 1]} << 8) | m_bytes[offset + 2];
}

std::uint32_t LogBytes::u32(std::size_t offset) const
{
    require(offset, 4);
    // Widening each byte to unsigned 32 bits before the shift keeps a first byte of 0x80 or more
    // out of the sign bit of an int.
    return (std::uint32_t{m_bytes[offset]} << 24) | (std::uint32_t{m_bytes[offset + 1]} << 16) |
        (std::uint32_t{m_bytes[offset + 2]} << 8) | m_bytes[offset + 3];
}

bool LogBytes::allZero(std::size_t offset, std::size_t width) const
{
    require(offset, width);
    const auto part = m_bytes.subspan(offset, width);
    return std::all_of(part.begin(), part.end(), [](std::uint8_t b) { return b == 0; });
}

// Compares against the room left instead of adding offsets, so a large offset cannot wrap around.
// For a 32-byte record at 64 with data starting at 65, the room is 31: a two-byte field fits at 29
// but not at 30.
bool SampleView::inside(std::size_t offset, std::size_t width) const
{
    const std::size_t recordEnd = std::min(m_recordEnd, m_log.size());
    if (m_dataStart > recordEnd)
        return false;
    const std::size_t room = recordEnd - m_dataStart;
    return offset <= room && width <= room - offset;
}

std::optional<std::uint8_t> SampleView::u8(std::size_t offset) const
{
    if (!inside(offset, 1))
        return std::nullopt;
    return m_log.u8(m_dataStart + offset);
}

std::optional<std::uint16_t> SampleView::u16(std::size_t offset) const
{
    if (!inside(offset, 2))
        return std::nullopt;
    return m_log.u16(m_dataStart + offset);
}

std::optional<int> maskedTankPressure(std::uint16_t raw)
{
    // This test has to come before the mask: 0xFFF0 masked to 12 bits would be 4080 and pass for a
    // pressure.
    if (raw >= 0xFFF0)
        return std::nullopt;
    // The top four bits are dropped, so 0x15DC gives 1500 and 0x8000 gives 0, which counts as no
    // reading.
    const int pressure = raw & 0x0FFF;
    if (pressure == 0)
        return std::nullopt;
    return pressure;
}

namespace {

// The dive computer keeps ten configured gases; gases breathed that match
// none of them take further slots, up to twenty in all.
constexpr int kConfiguredGasSlots = 10;
constexpr int kMaxGasSlots = 20;
constexpr int kOpeningClosingRecords = 10;
// Only records 0 to 4 of each kind must be present; code that uses a higher one has to test its
// optional first.
constexpr int kRequiredRecords = 5;

constexpr std::size_t kLegacyHeaderSize = 128;
constexpr std::size_t kLegacyFinalBlock = 128;
constexpr std::uint16_t kLegacyFinalMarker = 0xFFFD;

// Calibration values are stored in units of 1e-5; the Predator stores them
// on a scale 2.2 times smaller.
constexpr double kCalibrationScale = 100000.0;
constexpr double kPredatorCalibrationFactor = 2.2;

// A slot is listed when it is enabled or seen. Configured slots get `enabled` from the log, while
// slots added for a breathed gas stay disabled and are kept by `seen` alone.
struct GasSlot {
    int o2 = 0;
    int he = 0;
    bool diluent = false;
    bool enabled = false;
    bool seen = false;
};

// Serial, limits, name and usage may be filled in for a tank that never reports; only a pressure
// reading makes it active, and only active tanks are listed.
struct TankSlot {
    bool active = false;
    int beginPressure = 0;
    int endPressure = 0;
    std::array<std::uint8_t, 3> serialBcd{};
    int maxPressure = 0;
    int reservePressure = 0;
    std::string name;
    TankUsage usage = TankUsage::none;

    // The first reading sets both ends and later ones move only the end: 1500, 1400, 900 gives
    // begin 1500 and end 900.
    void reading(int pressure)
    {
        if (!active) {
            active = true;
            beginPressure = pressure;
        }
        endPressure = pressure;
    }
};

// The circuit is part of the key, so the same mix breathed on the loop and as open-circuit bailout
// counts as two gases.
struct GasKey {
    int o2 = 0;
    int he = 0;
    bool closedCircuit = false;
    bool operator==(const GasKey&) const = default;
};

// Two decimal digits per byte, first byte most significant: 0x12 0x34 0x56 runs through 12 and
// 1234 to 123456.
std::int64_t bcdToDecimal(std::span<const std::uint8_t> bytes)
{
    std::int64_t result = 0;
    for (std::uint8_t b : bytes)
        result = result * 100 + (b >> 4) * 10 + (b & 0x0F);
    return result;
}

// One character per byte, read as Latin-1 so that any byte gives valid
// UTF-8; zero bytes are padding.
std::string tankName(const LogBytes& log, std::size_t offset)
{
    std::string name;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::uint8_t b = log.u8(offset + i);
        if (b == 0)
            continue;
        if (b < 0x80) {
            name += static_cast<char>(b);
        } else {
            // Two-byte UTF-8 for U+0080 to U+00FF: 0xE9 becomes 0xC3 0xA9.
            name += static_cast<char>(0xC0 | (b >> 6));
            name += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return name;
}

std::array<std::uint8_t, 3> bcdBytes(const LogBytes& log, std::size_t offset)
{
    return {log.u8(offset), log.u8(offset + 1), log.u8(offset + 2)};
}

// Built for one log and one call of build(), because gases, tanks and positions accumulate in the
// members. It keeps a reference to the log, which must outlive it.
class LayoutBuilder {
public:
    LayoutBuilder(const LogBytes& log, ShearwaterModel model)
        : m_log(log)
        , m_model(model)
    {
    }

    LogLayout build();

private:
    void startLegacy();
    void visitRecord(std::size_t offset);
    void visitSample(std::size_t offset, std::uint8_t type);
    void visitOpening(std::size_t offset, int index);
    void visitExtraTanks(std::size_t offset);
    void requireOpeningAndClosing() const;
    void fillHeader();
    void listGases();
    void listTanks();

    // Gives a field's place in either layout. Record-structured offsets count from the record's
    // type byte; in the legacy layout the opening positions are all 0, so those offsets count from
    // the start of the log.
    [[nodiscard]] std::size_t at(std::size_t position, std::size_t recordStructuredOffset,
                                 std::size_t legacyOffset) const
    {
        return position + (m_layout.recordStructured ? recordStructuredOffset : legacyOffset);
    }

    const LogBytes& m_log;
    ShearwaterModel m_model;
    LogLayout m_layout;
    std::array<std::optional<std::size_t>, kOpeningClosingRecords> m_opening{};
    std::array<std::optional<std::size_t>, kOpeningClosingRecords> m_closing{};
    std::array<GasSlot, kMaxGasSlots> m_gases{};
    int m_gasSlotsInUse = kConfiguredGasSlots;
    // Gas of the latest sample that named one; while it stays the same, the slot search is
    // skipped. Empty at first, so the first gas is looked up.
    std::optional<GasKey> m_lastGas;
    std::array<TankSlot, kTankSlots> m_tanks{};
    // Stays open-circuit unless a record or, from log version 8, the header says otherwise.
    DiveMode m_mode = DiveMode::ocTec;
};

LogLayout LayoutBuilder::build()
{
    const std::size_t length = m_log.size();
    if (length < 2)
        throw FormatException("Dive data too short: " + std::to_string(length) + " bytes");

    m_layout.petrel = isPetrel(m_model);
    m_layout.recordSize = static_cast<std::size_t>(sampleSize(m_model));
    // A Petrel log that starts with 0xFF 0xFF is legacy, and so is any log of a model that is not
    // a Petrel. When record-structured, header and footer size stay 0 and the walk covers the
    // whole log.
    m_layout.recordStructured = m_layout.petrel && !(m_log.u8(0) == 0xFF && m_log.u8(1) == 0xFF);
    if (!m_layout.recordStructured)
        startLegacy();

    forEachRecord(m_log, m_layout, [this](std::size_t offset) { visitRecord(offset); });

    // Must precede fillHeader(), which dereferences these positions without testing them.
    requireOpeningAndClosing();
    fillHeader();
    listGases();
    listTanks();
    return m_layout;
}

// Sets the sizes the record walk needs and fills the opening and closing positions, so that
// fillHeader() can serve both layouts.
void LayoutBuilder::startLegacy()
{
    const std::size_t length = m_log.size();
    if (length < 2 * kLegacyHeaderSize)
        throw FormatException("Legacy dive data too short");
    // A Petrel legacy log is taken to have a final block; for other models the marker at its start
    // decides. With one, a 1000-byte log has its final record at 872, a footer of 256 bytes and
    // closing data at 744; without one, the footer is 128 bytes and closing data starts at 872.
    if (m_layout.petrel || m_log.u16(length - kLegacyFinalBlock) == kLegacyFinalMarker) {
        if (length < 3 * kLegacyHeaderSize)
            throw FormatException("Legacy dive data too short for final block");
        m_layout.finalRecord = length - kLegacyFinalBlock;
        m_layout.footerSize = 2 * kLegacyFinalBlock;
    } else {
        m_layout.footerSize = kLegacyFinalBlock;
    }
    for (int i = 0; i < kRequiredRecords; ++i) {
        m_opening[static_cast<std::size_t>(i)] = 0;
        m_closing[static_cast<std::size_t>(i)] = length - m_layout.footerSize;
    }
    // Read before the walk, since visitSample() looks for tank pressures only from version 7 on.
    m_layout.logVersion = m_log.u8(127);
    m_layout.headerSize = kLegacyHeaderSize;
    for (std::size_t i = 0; i < kConfiguredGasSlots; ++i) {
        auto& gas = m_gases[i];
        gas.o2 = m_log.u8(20 + i);
        gas.he = m_log.u8(30 + i);
        // Slots 0 to 4 are open-circuit gases, 5 to 9 diluents; opening record 0 follows the same
        // split.
        gas.diluent = i >= 5;
        // No enable mask is read in this layout, so all ten count as enabled and listGases() drops
        // the blank ones.
        gas.enabled = true;
    }
}

void LayoutBuilder::visitRecord(std::size_t offset)
{
    // Legacy records carry no type byte, so each is handled as a sample of type 0x01. In the other
    // layout, types not tested below are passed over.
    const std::uint8_t type = m_layout.recordStructured ? m_log.u8(offset) : std::uint8_t{0x01};
    if (type == 0x01 || type == 0x03) {
        visitSample(offset, type);
    } else if (type == 0x02) {
        m_mode = DiveMode::freedive;
    } else if (type >= 0x10 && type <= 0x19) {
        visitOpening(offset, type - 0x10);
    } else if (type >= 0x20 && type <= 0x29) {
        m_closing[static_cast<std::size_t>(type - 0x20)] = offset;
    } else if (type == 0xE1) {
        visitExtraTanks(offset);
    } else if (type == 0xFF) {
        m_layout.finalRecord = offset;
    }
}

void LayoutBuilder::visitSample(std::size_t offset, std::uint8_t type)
{
    const SampleView sample(m_log, offset, m_layout.recordSize, offset + (m_layout.recordStructured ? 1 : 0));
    const int status = type == 0x01 ? sample.u8(11).value_or(0) : 0;
    // The type test matters: other samples get status 0, whose clear 0x10 bit would otherwise read
    // as closed circuit.
    const bool closedCircuit = type == 0x01 && (status & 0x10) == 0;
    // An open-circuit sample does not reset the mode, so a rebreather dive that ends on bailout
    // remains a loop dive.
    if (closedCircuit)
        m_mode = (status & 0x08) != 0 ? DiveMode::sc : DiveMode::cc;

    const GasKey gas{sample.u8(7).value_or(0), sample.u8(8).value_or(0), closedCircuit};
    // A 0/0 mix means no gas: it takes no slot and leaves the last gas as it was.
    if (gas != m_lastGas && (gas.o2 != 0 || gas.he != 0)) {
        int slot = -1;
        for (int i = 0; i < m_gasSlotsInUse; ++i) {
            const auto& g = m_gases[static_cast<std::size_t>(i)];
            // The circuit must match too. A loop sample of 21/0 does not match an open-circuit
            // 21/0 in slot 0; without a 21/0 diluent it takes a new slot, the first being 10.
            if (g.o2 == gas.o2 && g.he == gas.he && g.diluent == closedCircuit) {
                slot = i;
                break;
            }
        }
        if (slot < 0) {
            if (m_gasSlotsInUse >= kMaxGasSlots)
                throw FormatException("Maximum number of gas mixes reached");
            slot = m_gasSlotsInUse++;
            auto& added = m_gases[static_cast<std::size_t>(slot)];
            added.o2 = gas.o2;
            added.he = gas.he;
            added.diluent = closedCircuit;
        }
        m_gases[static_cast<std::size_t>(slot)].seen = true;
        m_lastGas = gas;
    }

    if (m_layout.logVersion >= 7) {
        // Only type 0x01 has the second pressure field. The fields feed slots 0 and 1, or 4 and 5
        // when aiMode is 4.
        const int fields = type == 0x01 ? 2 : 1;
        for (int field = 0; field < fields; ++field) {
            // A field past the end of a short record is no reading.
            const auto raw = sample.u16(field == 0 ? kFirstTankField : kSecondTankField);
            const auto pressure = raw ? maskedTankPressure(*raw) : std::nullopt;
            if (pressure)
                m_tanks[static_cast<std::size_t>(m_layout.sampleTankSlot(field))].reading(*pressure);
        }
    }
}

// Offsets here count from the type byte at `offset`. The cases from 5 on test the log version set
// by case 4, so they rely on record 4 coming earlier in the log.
void LayoutBuilder::visitOpening(std::size_t offset, int index)
{
    m_opening[static_cast<std::size_t>(index)] = offset;
    switch (index) {
    case 0:
        for (std::size_t i = 0; i < kConfiguredGasSlots; ++i) {
            m_gases[i].o2 = m_log.u8(offset + 20 + i);
            m_gases[i].diluent = i >= 5;
        }
        // Helium for slots 0 and 1 sits in bytes 30 and 31 here; the other eight values continue
        // in opening record 1, from byte 1.
        m_gases[0].he = m_log.u8(offset + 30);
        m_gases[1].he = m_log.u8(offset + 31);
        break;
    case 1:
        for (std::size_t i = 2; i < kConfiguredGasSlots; ++i)
            m_gases[i].he = m_log.u8(offset + 1 + (i - 2));
        break;
    case 4: {
        m_layout.logVersion = m_log.u8(offset + 16);
        if (m_layout.logVersion >= 7) {
            m_layout.aiMode = m_log.u8(offset + 28);
            // Before version 14 the usage of slots 4 and 5 is set here; from 14 on,
            // visitExtraTanks() sets it at their first reading there.
            if (m_layout.logVersion < 14 && m_layout.aiMode == 4) {
                m_tanks[4].usage = TankUsage::diluent;
                m_tanks[5].usage = TankUsage::oxygen;
            }
        }
        // Bit i enables slot i: 0x0021 enables slots 0 and 5.
        const std::uint16_t enabled = m_log.u16(offset + 17);
        for (std::size_t i = 0; i < kConfiguredGasSlots; ++i)
            m_gases[i].enabled = ((enabled >> i) & 1U) != 0;
        // One bit per transmitter, and a sidemount pair needs at least two: 0x03 marks slots 0 and
        // 1, while 0x01 marks none.
        const std::uint8_t sidemount = m_log.u8(offset + 29);
        if (std::popcount(sidemount) >= 2)
            for (std::size_t i = 0; i < 4; ++i)
                if (((sidemount >> i) & 1U) != 0)
                    m_tanks[i].usage = TankUsage::sidemount;
        break;
    }
    case 5:
        if (m_layout.logVersion >= 9) {
            m_tanks[0].serialBcd = bcdBytes(m_log, offset + 1);
            m_tanks[0].maxPressure = m_log.u16(offset + 6);
            m_tanks[0].reservePressure = m_log.u16(offset + 8);
            m_tanks[1].serialBcd = bcdBytes(m_log, offset + 10);
            m_tanks[1].maxPressure = m_log.u16(offset + 15);
            m_tanks[1].reservePressure = m_log.u16(offset + 17);
        }
        break;
    case 6:
        if (m_layout.logVersion >= 13) {
            m_tanks[0].name = tankName(m_log, offset + 20);
            m_tanks[1].name = tankName(m_log, offset + 23);
            m_tanks[2].serialBcd = bcdBytes(m_log, offset + 25);
            m_tanks[2].maxPressure = m_log.u16(offset + 28);
            m_tanks[2].reservePressure = m_log.u16(offset + 30);
        }
        break;
    case 7:
        if (m_layout.logVersion >= 13) {
            // Tank 2 is split over two records: its serial and limits come from opening record 6,
            // its name from here.
            m_tanks[2].name = tankName(m_log, offset + 2);
            m_tanks[3].serialBcd = bcdBytes(m_log, offset + 4);
            m_tanks[3].maxPressure = m_log.u16(offset + 7);
            m_tanks[3].reservePressure = m_log.u16(offset + 9);
            m_tanks[3].name = tankName(m_log, offset + 12);
        }
        break;
    default:
        break;
    }
}

// Slots 2 and 3 use bytes 1 to 4 with the sample fields' masking; slots 4 and 5 use bytes 5 to 8
// as plain 16-bit values where 0 means no reading.
void LayoutBuilder::visitExtraTanks(std::size_t offset)
{
    if (m_layout.logVersion >= 13) {
        for (std::size_t slot = 2; slot <= 3; ++slot)
            if (const auto pressure = maskedTankPressure(m_log.u16(offset + 1 + (slot - 2) * 2)))
                m_tanks[slot].reading(*pressure);
    }
    if (m_layout.logVersion >= 14) {
        for (std::size_t slot = 4; slot <= 5; ++slot) {
            const int pressure = m_log.u16(offset + 5 + (slot - 4) * 2);
            if (pressure == 0)
                continue;
            auto& tank = m_tanks[slot];
            // Saved first because reading() sets the flag, and the usage is assigned only with the
            // reading that activates the tank.
            const bool wasActive = tank.active;
            tank.reading(pressure);
            if (!wasActive)
                tank.usage = slot == 4 ? TankUsage::diluent : TankUsage::oxygen;
        }
    }
}

// In the legacy layout startLegacy() has already filled these entries, so this can fail only for a
// record-structured log.
void LayoutBuilder::requireOpeningAndClosing() const
{
    for (std::size_t i = 0; i < kRequiredRecords; ++i)
        if (!m_opening[i] || !m_closing[i])
            throw FormatException("Missing opening or closing record " + std::to_string(i));
}

void LayoutBuilder::fillHeader()
{
    const std::size_t open0 = *m_opening[0];
    const std::size_t open1 = *m_opening[1];
    const std::size_t open2 = *m_opening[2];
    const std::size_t open3 = *m_opening[3];
    const std::size_t open4 = *m_opening[4];
    const std::size_t close0 = *m_closing[0];
    const bool recordStructured = m_layout.recordStructured;
    const int logVersion = m_layout.logVersion;

    DiveHeader& h = m_layout.header;
    h.startTime = m_log.u32(at(open0, 12, 12));
    h.gfLow = m_log.u8(at(open0, 4, 4));
    h.gfHigh = m_log.u8(at(open0, 5, 5));
    h.units = m_log.u8(at(open0, 8, 8));
    h.atmosphericPressureMbar = m_log.u16(at(open1, 16, 47));
    h.decoModel = model::decoModelFromValue(m_log.u8(at(open2, 18, 67)));
    h.waterDensity = m_log.u16(at(open3, 3, 83));
    h.logVersion = logVersion;
    h.recordStructured = recordStructured;

    h.sensorCalibration.clear();
    for (std::size_t i = 0; i < 3; ++i) {
        // A stored 2100 gives 0.021, or 0.0462 on the Predator.
        double factor = m_log.u16(at(open3, 7 + 2 * i, 87 + 2 * i)) / kCalibrationScale;
        if (m_model == ShearwaterModel::predator)
            factor *= kPredatorCalibrationFactor;
        h.sensorCalibration.push_back(factor);
    }

    // From version 8 the log states the mode itself, which replaces what the samples suggested.
    // listGases() then filters by this final value.
    if (logVersion >= 8)
        m_mode = model::diveModeFromValue(m_log.u8(at(open4, 1, 112)));
    h.mode = m_mode;

    // Ten seconds unless a record-structured log of version 9 or later has opening record 5 with
    // its own interval.
    h.sampleIntervalMs = 10000;
    if (recordStructured && logVersion >= 9 && m_opening[5])
        h.sampleIntervalMs = m_log.u16(*m_opening[5] + 23);

    if (logVersion >= 11 && m_opening[6]) {
        const std::uint16_t configured = m_log.u16(*m_opening[6] + 1);
        // A configured time of 0 leaves all three stack values unset here; the remaining time at
        // the end also needs closing record 6.
        if (configured != 0) {
            h.configuredStackSeconds = configured;
            h.stackRemainingAtStartSeconds = m_log.u16(*m_opening[6] + 3);
            if (m_closing[6])
                h.stackRemainingAtEndSeconds = m_log.u16(*m_closing[6] + 3);
        }
    }

    // Kept raw: DiveConverter divides it by 10 for a record-structured log and takes it whole for
    // a legacy one.
    m_layout.footer.maxDepth = m_log.u16(close0 + 4);
    // Seconds in 24 bits when record-structured, minutes in 16 bits when legacy: a legacy 45
    // becomes 2700 seconds.
    m_layout.footer.durationSeconds =
        recordStructured ? std::int64_t{m_log.u24(close0 + 6)} : std::int64_t{m_log.u16(close0 + 6)} * 60;
}

// Keeps slot order, so configured gases come before added ones. A freedive lists none, and
// diluents are listed only for loop modes, even when enabled.
void LayoutBuilder::listGases()
{
    if (m_mode == DiveMode::freedive)
        return;
    const bool loopMode = m_mode == DiveMode::cc || m_mode == DiveMode::cc2 || m_mode == DiveMode::sc;
    for (int i = 0; i < m_gasSlotsInUse; ++i) {
        const auto& g = m_gases[static_cast<std::size_t>(i)];
        if (g.o2 == 0 && g.he == 0)
            continue;
        if (!g.enabled && !g.seen)
            continue;
        if (g.diluent && !loopMode)
            continue;
        m_layout.gasMixes.push_back(GasMix{g.o2, g.he, g.diluent});
    }
}

void LayoutBuilder::listTanks()
{
    for (std::size_t slot = 0; slot < m_tanks.size(); ++slot) {
        const auto& t = m_tanks[slot];
        if (!t.active)
            continue;
        // A copy, so the reversal below leaves the slot as it was read. Teric bytes 0x56 0x34 0x12
        // become 0x12 0x34 0x56, serial 123456.
        auto serialBytes = t.serialBcd;
        // The Teric stores its transmitter serials with the digit pairs in
        // the opposite order.
        if (m_model == ShearwaterModel::teric)
            std::reverse(serialBytes.begin(), serialBytes.end());
        // Taken before the push, when the list size is the new tank's position. With slots 0 and 2
        // active, they map to 0 and 1, and slot 1 stays empty.
        m_layout.tankIndexMap[slot] = static_cast<int>(m_layout.tanks.size());
        m_layout.tanks.push_back(TankInfo{t.beginPressure, t.endPressure, bcdToDecimal(serialBytes), t.maxPressure,
                                          t.reservePressure, t.name, t.usage});
    }
}

} // namespace

LogLayout buildLayout(const LogBytes& log, ShearwaterModel model) { return LayoutBuilder(log, model).build(); }

} // namespace kb::shearwater::detail
