// A label printer without hardware, behind SimulatedBleCentral: it offers
// ff00 with ff02 and ff03 (any of them can be left out), decodes the command
// stream of docs/label-printer-protocol.md into one LabelBitmap per copy,
// answers each status request, and on request reports faults, stalls (stops
// answering) or drops the link part-way through a job.
#pragma once

#include <QObject>

#include <optional>
#include <vector>

#include "label_printer/label_printer.h"
#include "label_printer/phomemo_protocol.h"
#include "shearwater/ble/simulated_gatt_peer.h"

namespace kb::label_printer {

class SimulatedLabelPrinter final : public shearwater::SimulatedGattPeer {
public:
    struct Options {
        bool hasService = true; ///< ff00
        bool hasWrite = true; ///< ff02
        bool hasNotify = true; ///< ff03
        bool acknowledgedWrites = true; ///< ff02 takes writes with response
        bool advertisesService = true;
        bool stallConnect = false;
    };

    SimulatedLabelPrinter();
    explicit SimulatedLabelPrinter(Options options);

    /// Faults reported with every status reply from now on.
    void setFaults(std::vector<PrinterFault> faults) { m_faults = std::move(faults); }
    /// Stops answering (no acknowledgements, no status) once this many bytes
    /// of a connection have arrived.
    void stallAfterBytes(std::optional<qsizetype> bytes) { m_stallAfter = bytes; }
    /// Drops the link once this many bytes of a connection have arrived.
    void dropAfterBytes(std::optional<qsizetype> bytes) { m_dropAfter = bytes; }

    /// Every copy printed so far, over all connections.
    [[nodiscard]] const std::vector<labels::LabelBitmap>& printed() const { return m_printed; }
    [[nodiscard]] int writes() const { return m_writes; }
    [[nodiscard]] qsizetype bytesReceived() const { return m_bytes; }
    [[nodiscard]] int connections() const { return m_connections; }
    [[nodiscard]] bool isConnected() const { return m_connected; }
    /// True while a connection is open that another one joined (two jobs at
    /// once would be a queue fault).
    [[nodiscard]] bool sawOverlap() const { return m_overlap; }
    /// A command the decoder did not know, if any.
    [[nodiscard]] const std::optional<std::string>& streamError() const { return m_streamError; }

    [[nodiscard]] QList<platform::BleGattService> services() const override;
    [[nodiscard]] QList<QBluetoothUuid> advertisedServices() const override;
    [[nodiscard]] bool stallsConnect() const override { return m_options.stallConnect; }
    void connected(Notify notify, Drop drop) override;
    bool written(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                 const QByteArray& value) override;
    void notifyChanged(const QBluetoothUuid& service, const QBluetoothUuid& characteristic, bool enabled) override;
    void disconnected() override;

private:
    Options m_options;
    std::vector<PrinterFault> m_faults;
    std::optional<qsizetype> m_stallAfter;
    std::optional<qsizetype> m_dropAfter;
    Notify m_notify;
    Drop m_drop;
    bool m_notifying = false;
    bool m_connected = false;
    bool m_overlap = false;
    qsizetype m_connectionBytes = 0;
    std::unique_ptr<phomemo::StreamDecoder> m_decoder;
    std::vector<labels::LabelBitmap> m_printed;
    int m_writes = 0;
    qsizetype m_bytes = 0;
    int m_connections = 0;
    std::optional<std::string> m_streamError;
};

} // namespace kb::label_printer
