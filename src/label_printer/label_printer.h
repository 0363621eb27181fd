// The printer-independent side of label printing: its one error type, the
// warnings a job can report, the printer and scanner interfaces, and the
// bounded wait for the Bluetooth adapter shared with the analyzer bridge.
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "labels/label_bitmap.h"
#include "platform/ble/ble_central.h"

namespace kb::label_printer {

/// The one error of label printing, its message shown as it is.
class LabelPrinterException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Thrown when a printer is asked to print before it connected.
class PrinterStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace messages {
inline constexpr const char* noPrinter = "No label printer set up";
inline constexpr const char* notFound = "Printer not found";
inline constexpr const char* bluetoothOff = platform::kBluetoothOffText;
inline constexpr const char* unsupported = "Not a supported Phomemo printer";
inline constexpr const char* scanFailed = "Bluetooth scan failed";
inline constexpr const char* signOffFirst = "Sign off this analysis before printing it.";
inline constexpr const char* stoppedAnswering = "The printer stopped answering";
} // namespace messages

/// Warnings of a print job, in the order their texts are listed.
enum class PrinterFault { outOfLabels, coverOpen, overheated, batteryLow };

/// What the printer's status notifications say.
enum class PhomemoEvent { outOfLabels, coverOpen, overheated, batteryLow, statusEnd };

struct FoundLabelPrinter {
    QString remoteId; ///< stored as the printer id
    QString name;

    bool operator==(const FoundLabelPrinter&) const = default;
};

class LabelPrinter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LabelPrinter() override = default;

    /// Completes when the printer is ready; throws LabelPrinterException.
    virtual QCoro::Task<void> connect() = 0;
    /// Prints `copies` copies; returns the warnings (empty for a clean
    /// print). Throws PrinterStateError before a successful connect and
    /// LabelPrinterException when the printer stops answering.
    virtual QCoro::Task<std::vector<PrinterFault>> printLabel(labels::LabelBitmap bitmap, int copies) = 0;
    /// Never fails; failures go to the debug log.
    virtual QCoro::Task<void> disconnect() = 0;

Q_SIGNALS:
    void statusEvent(kb::label_printer::PhomemoEvent event);
};

class LabelPrinterScanner : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LabelPrinterScanner() override = default;

    /// Starts a scan (ending a running one). Each `found` carries every
    /// printer found so far; a failure comes as `failed` with a
    /// LabelPrinterException message; `finished` always ends a scan.
    virtual void scan() = 0;
    /// Ends a running scan; never fails.
    virtual void stop() = 0;

Q_SIGNALS:
    void found(const QList<kb::label_printer::FoundLabelPrinter>& printers);
    void failed(const QString& message);
    void finished();
};

/// How long the adapter may take to come on.
inline constexpr std::chrono::milliseconds kBluetoothOnLimit{10000};

/// True once the adapter reports on within `limit`, false otherwise.
QCoro::Task<bool> waitForBluetoothOn(platform::BleCentral& central,
                                     std::chrono::milliseconds limit = kBluetoothOnLimit);

} // namespace kb::label_printer

Q_DECLARE_METATYPE(kb::label_printer::FoundLabelPrinter)
