// Finds label printers with a 10-second scan of the Bluetooth LE central
// (no service filter): a device counts when it advertises the printer
// service ff00 or advertises a printer's name. Each `found` carries every
// printer found so far, keyed by remote id.
#pragma once

#include <QMap>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "label_printer/label_printer.h"
#include "platform/ble/ble_central.h"

namespace kb::label_printer {

struct PhomemoScannerOptions {
    std::chrono::milliseconds scanLimit{10000};
    std::chrono::milliseconds adapterLimit = kBluetoothOnLimit;
};

/// True for a scan result that is a label printer: it advertises ff00, or
/// its name starts with one the printers advertise ("Phomemo", or a model
/// such as "M110" or "M220"; any case).
[[nodiscard]] bool looksLikeLabelPrinter(const platform::BleDevice& device);

class PhomemoBleScanner final : public LabelPrinterScanner {
    Q_OBJECT
public:
    explicit PhomemoBleScanner(platform::BleCentral& central, PhomemoScannerOptions options = {},
                               QObject* parent = nullptr);
    ~PhomemoBleScanner() override;

    void scan() override;
    void stop() override;
    [[nodiscard]] bool isRunning() const { return m_run != nullptr; }

private:
    struct Run;
    QCoro::Task<> start(std::shared_ptr<Run> run);
    void end(const std::shared_ptr<Run>& run);
    void fail(const std::shared_ptr<Run>& run, const QString& message);

    QPointer<platform::BleCentral> m_central;
    PhomemoScannerOptions m_options;
    std::shared_ptr<Run> m_run;
};

} // namespace kb::label_printer
