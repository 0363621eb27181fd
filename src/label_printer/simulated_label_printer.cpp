/*
 * Plays the printer's side of a Bluetooth LE connection. connected() stores the callbacks and
 * resets the state of the link, notifyChanged() records whether replies are wanted, and written()
 * feeds each write to the decoder, collects the printed copies and answers status requests.
 * Printed copies and totals last across connections, while the decoder and the byte count behind
 * the stall and drop limits start afresh with each one.
 */
#include "label_printer/simulated_label_printer.h"

namespace kb::label_printer {

SimulatedLabelPrinter::SimulatedLabelPrinter()
    : SimulatedLabelPrinter(Options{})
{
}

SimulatedLabelPrinter::SimulatedLabelPrinter(Options options)
    : m_options(options)
{
}

QList<platform::BleGattService> SimulatedLabelPrinter::services() const
{
    QList<platform::BleGattService> services;
    // Every device carries the generic access service.
    services.push_back({QBluetoothUuid(quint16(0x1800)), {{QBluetoothUuid(quint16(0x2a00)), false, false, false}}});
    if (!m_options.hasService)
        return services;
    platform::BleGattService printer{phomemo::serviceUuid(), {}};
    if (m_options.hasWrite)
        printer.characteristics.push_back(
            {phomemo::writeUuid(), m_options.acknowledgedWrites, true, false});
    if (m_options.hasNotify)
        printer.characteristics.push_back({phomemo::notifyUuid(), false, false, true});
    services.push_back(printer);
    return services;
}

QList<QBluetoothUuid> SimulatedLabelPrinter::advertisedServices() const
{
    if (m_options.hasService && m_options.advertisesService)
        return {phomemo::serviceUuid()};
    return {};
}

void SimulatedLabelPrinter::connected(Notify notify, Drop drop)
{
    // The flag is not reset by a later connection or disconnect, so one overlap stays visible to
    // the end.
    if (m_connected)
        m_overlap = true;
    m_connected = true;
    ++m_connections;
    m_notify = std::move(notify);
    m_drop = std::move(drop);
    m_notifying = false;
    m_connectionBytes = 0;
    // A new decoder, so half a command left by a dropped link cannot run into the first bytes of
    // the next.
    m_decoder = std::make_unique<phomemo::StreamDecoder>();
}

void SimulatedLabelPrinter::notifyChanged(const QBluetoothUuid&, const QBluetoothUuid& characteristic, bool enabled)
{
    if (characteristic == phomemo::notifyUuid())
        m_notifying = enabled;
}

void SimulatedLabelPrinter::disconnected()
{
    m_connected = false;
    m_notify = {};
    m_drop = {};
    m_notifying = false;
}

// Returns false only for a stalled write; writes to another characteristic, unknown commands and a
// dropped link all return true.
bool SimulatedLabelPrinter::written(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                                    const QByteArray& value)
{
    if (service != phomemo::serviceUuid() || characteristic != phomemo::writeUuid() || !m_decoder)
        return true;
    ++m_writes;
    m_bytes += value.size();
    m_connectionBytes += value.size();
    // The write that crosses the limit is counted but not decoded. With a limit of 100, a total of
    // exactly 100 is still handled and 101 stalls. If both limits are passed, the stall wins over
    // the drop.
    if (m_stallAfter && m_connectionBytes > *m_stallAfter)
        return false;
    if (m_dropAfter && m_connectionBytes > *m_dropAfter) {
        if (m_drop)
            m_drop();
        return true;
    }
    std::vector<phomemo::StreamDecoder::Item> items;
    try {
        items = m_decoder->feed(value);
    } catch (const std::exception& e) {
        // Kept for streamError() instead of being thrown into the caller.
        m_streamError = e.what();
        return true;
    }
    for (phomemo::StreamDecoder::Item item : items) {
        if (item == phomemo::StreamDecoder::Item::copy)
            m_printed.push_back(m_decoder->copies().back());
        if (item != phomemo::StreamDecoder::Item::statusRequest || !m_notifying || !m_notify)
            continue;
        QByteArray reply;
        // The cast goes by number, so each PrinterFault must have the same value as the
        // PhomemoEvent of its name.
        for (PrinterFault fault : m_faults)
            reply += phomemo::statusFrame(static_cast<PhomemoEvent>(static_cast<int>(fault)));
        // A batteryLow fault has already added a battery frame with 10; a second one with 80 would
        // contradict it.
        if (std::find(m_faults.begin(), m_faults.end(), PrinterFault::batteryLow) == m_faults.end())
            reply += phomemo::batteryFrame(80);
        // Ends the reply, and all frames go out as one notification: with coverOpen set that is
        // cover, battery 80 and end, 9 bytes.
        reply += phomemo::statusFrame(PhomemoEvent::statusEnd);
        m_notify(phomemo::serviceUuid(), phomemo::notifyUuid(), reply);
    }
    return true;
}

} // namespace kb::label_printer
