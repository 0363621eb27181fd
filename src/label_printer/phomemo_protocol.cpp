/*
 * Builds the bytes of a print job, reads the printer's status notifications, and can do both from
 * the other side as well. A job is jobStart(), one copy() per label and jobEnd(), which chunks()
 * cuts to the size of a write; parseStatus() turns the replies into events and faultOf() maps
 * those to faults. StreamDecoder takes the same command stream apart again, while statusFrame()
 * and batteryFrame() build the replies. Both directions share the constants below, so a changed
 * command or code stays consistent between them.
 */
#include "label_printer/phomemo_protocol.h"

#include <algorithm>
#include <stdexcept>

namespace kb::label_printer::phomemo {

namespace {

constexpr quint16 kService = 0xff00;
constexpr quint16 kWrite = 0xff02;
constexpr quint16 kNotify = 0xff03;

const QByteArray kInit = QByteArray::fromHex("1b40");
const QByteArray kRasterHeader = QByteArray::fromHex("1d7630003000f000");
const QByteArray kFeed = QByteArray::fromHex("1d0c");
const QByteArray kStatusRequest = QByteArray::fromHex("100401");

enum Code : char { paper = 0x03, battery = 0x04, cover = 0x05, heat = 0x06, end = 0x0F };
// An end frame counts only with this value; parseStatus() drops one that carries another.
constexpr char kEndValue = 0x0C;

} // namespace

QBluetoothUuid serviceUuid() { return QBluetoothUuid(kService); }
QBluetoothUuid writeUuid() { return QBluetoothUuid(kWrite); }
QBluetoothUuid notifyUuid() { return QBluetoothUuid(kNotify); }

QByteArray jobStart() { return kInit; }

// The bitmap goes in unchecked, because the LabelBitmap constructor already guarantees the size
// that the fixed header is paired with. The status request comes last, so each copy asks for its
// own reply.
QByteArray copy(const labels::LabelBitmap& bitmap)
{
    QByteArray out;
    out.reserve(kRasterHeader.size() + static_cast<qsizetype>(bitmap.bytes().size()) + kFeed.size() +
                kStatusRequest.size());
    out += kRasterHeader;
    out.append(reinterpret_cast<const char*>(bitmap.bytes().data()), static_cast<qsizetype>(bitmap.bytes().size()));
    out += kFeed;
    out += kStatusRequest;
    return out;
}

// The same bytes as jobStart(), so StreamDecoder reports the end of a job as Item::jobStart too.
QByteArray jobEnd() { return kInit; }

std::vector<QByteArray> chunks(const QByteArray& data, int mtu)
{
    // An ATT write spends 3 bytes of the MTU on its own header. With an MTU of 185 a piece holds
    // 182 bytes, so 400 bytes become 182, 182 and 36; an MTU below 23, even 0, still gives 20.
    // Empty data gives no pieces.
    const qsizetype size = std::max(20, mtu - 3);
    std::vector<QByteArray> out;
    out.reserve(static_cast<std::size_t>(data.size() / size + 1));
    for (qsizetype at = 0; at < data.size(); at += size)
        out.push_back(data.mid(at, size));
    return out;
}

std::vector<PhomemoEvent> parseStatus(const QByteArray& notification)
{
    std::vector<PhomemoEvent> events;
    // Only complete three-byte frames are read; a frame cut off at the end is ignored.
    for (qsizetype i = 0; i + 2 < notification.size(); ++i) {
        if (notification[i] != kFrameMark)
            continue;
        const char code = notification[i + 1];
        // Unsigned, because where char is signed a value from 0x80 up would turn negative and pass
        // for a low battery.
        const auto value = static_cast<unsigned char>(notification[i + 2]);
        switch (code) {
        case paper:
            if (value)
                events.push_back(PhomemoEvent::outOfLabels);
            break;
        case cover:
            if (value)
                events.push_back(PhomemoEvent::coverOpen);
            break;
        case heat:
            if (value)
                events.push_back(PhomemoEvent::overheated);
            break;
        case battery:
            if (value < kBatteryLowBelow)
                events.push_back(PhomemoEvent::batteryLow);
            break;
        case end:
            if (value == static_cast<unsigned char>(kEndValue))
                events.push_back(PhomemoEvent::statusEnd);
            break;
        default:
            // Continues the for loop and so skips the jump below: after an unknown code the search
            // resumes at the very next byte. In 1A 09 1A 05 01 the frame at index 2 is therefore
            // still found and gives coverOpen.
            continue;
        }
        i += 2;
    }
    return events;
}

QByteArray statusFrame(PhomemoEvent event, bool on)
{
    char code = end;
    char value = on ? 1 : 0;
    switch (event) {
    case PhomemoEvent::outOfLabels:
        code = paper;
        break;
    case PhomemoEvent::coverOpen:
        code = cover;
        break;
    case PhomemoEvent::overheated:
        code = heat;
        break;
    case PhomemoEvent::batteryLow:
        // The two values lie on either side of kBatteryLowBelow, so parseStatus() reports
        // batteryLow for 10 and nothing for 80.
        return batteryFrame(on ? 10 : 80);
    case PhomemoEvent::statusEnd:
        // `on` has no effect here, since an end frame needs its fixed value to be recognised.
        value = kEndValue;
        break;
    }
    const char frame[] = {kFrameMark, code, value};
    return QByteArray(frame, 3);
}

QByteArray batteryFrame(int percent)
{
    const char frame[] = {kFrameMark, battery, static_cast<char>(std::clamp(percent, 0, 100))};
    return QByteArray(frame, 3);
}

std::optional<PrinterFault> faultOf(PhomemoEvent event)
{
    switch (event) {
    case PhomemoEvent::outOfLabels:
        return PrinterFault::outOfLabels;
    case PhomemoEvent::coverOpen:
        return PrinterFault::coverOpen;
    case PhomemoEvent::overheated:
        return PrinterFault::overheated;
    case PhomemoEvent::batteryLow:
        return PrinterFault::batteryLow;
    case PhomemoEvent::statusEnd:
        break;
    }
    return std::nullopt;
}

// Bytes may arrive cut at any point, so they collect in m_pending and complete commands are taken
// off the front. No command is a prefix of another, so the order of the tests does not matter.
std::vector<StreamDecoder::Item> StreamDecoder::feed(const QByteArray& bytes)
{
    m_pending += bytes;
    std::vector<Item> items;
    const qsizetype rasterSize = kRasterHeader.size() + static_cast<qsizetype>(labels::LabelBitmap::kByteCount);
    for (;;) {
        if (m_pending.startsWith(kInit)) {
            m_pending.remove(0, kInit.size());
            items.push_back(Item::jobStart);
        } else if (m_pending.startsWith(kFeed)) {
            m_pending.remove(0, kFeed.size());
            items.push_back(Item::feed);
        } else if (m_pending.startsWith(kStatusRequest)) {
            m_pending.remove(0, kStatusRequest.size());
            items.push_back(Item::statusRequest);
        } else if (m_pending.startsWith(kRasterHeader)) {
            // The raster is taken by length, not searched, because its pixels may hold the same
            // bytes as a command. Until all of it has arrived nothing is removed.
            if (m_pending.size() < rasterSize)
                break;
            // Points into m_pending, so the copy has to be made before the remove() below.
            const auto* data = reinterpret_cast<const std::uint8_t*>(m_pending.constData()) + kRasterHeader.size();
            m_copies.emplace_back(std::vector<std::uint8_t>(data, data + labels::LabelBitmap::kByteCount));
            m_pending.remove(0, rasterSize);
            items.push_back(Item::copy);
        } else {
            // A command may still be arriving in pieces.
            const QByteArray commands[] = {kInit, kFeed, kStatusRequest, kRasterHeader};
            // A lone 1D may still become the feed or the raster header, so it waits; 1D 55 fits
            // neither and throws. The bytes stay in m_pending then, so later calls throw as well.
            bool prefix = m_pending.isEmpty();
            for (const QByteArray& command : commands)
                if (command.startsWith(m_pending))
                    prefix = true;
            if (!prefix)
                throw std::runtime_error("unknown printer command " + m_pending.left(8).toHex(' ').toStdString());
            break;
        }
    }
    return items;
}

} // namespace kb::label_printer::phomemo
