// A label printer reached over Bluetooth LE through the platform's central:
// service ff00 with the write characteristic ff02 and the status
// notifications on ff03. One object per print job: connect, print,
// disconnect. A connect generation makes every attempt cancellable: a
// disconnect or a newer connect fails an attempt still on its way with
// "Printer not found", and only the newest attempt closes the link.
#pragma once

#include <QPointer>

#include <chrono>
#include <set>

#include "label_printer/label_printer.h"
#include "platform/ble/ble_central.h"

namespace kb::label_printer {

struct PhomemoPrinterOptions {
    std::chrono::milliseconds adapterLimit = kBluetoothOnLimit;
    /// How long an acknowledged write or a status reply may take.
    std::chrono::milliseconds answerLimit{10000};
    /// Between writes without response.
    std::chrono::milliseconds writePause{5};
};

class PhomemoBlePrinter final : public LabelPrinter {
    Q_OBJECT
public:
    PhomemoBlePrinter(platform::BleCentral& central, QString remoteId, PhomemoPrinterOptions options = {},
                      QObject* parent = nullptr);
    ~PhomemoBlePrinter() override;

    QCoro::Task<void> connect() override;
    QCoro::Task<std::vector<PrinterFault>> printLabel(labels::LabelBitmap bitmap, int copies) override;
    QCoro::Task<void> disconnect() override;

    [[nodiscard]] const QString& remoteId() const { return m_remoteId; }
    [[nodiscard]] bool isConnected() const { return m_connected; }

Q_SIGNALS:
    void statusEnded();
    void linkDropped();

private:
    void ensureCurrent(int generation) const;
    void abandon(int generation);
    void closeLink();
    void onNotified(const QString& remoteId, const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                    const QByteArray& value);
    QCoro::Task<void> writeAll(const QByteArray& data);
    /// Until a status reply ends after the `seen`-th one.
    QCoro::Task<void> awaitStatusEnd(int seen);
    [[noreturn]] void stoppedAnswering();

    QPointer<platform::BleCentral> m_central;
    QString m_remoteId;
    PhomemoPrinterOptions m_options;
    bool m_writeAcknowledged = false;
    bool m_connected = false;
    int m_connectGeneration = 0;
    int m_activeGeneration = 0;
    QMetaObject::Connection m_notifySubscription;
    QMetaObject::Connection m_dropSubscription;
    int m_statusEnds = 0;
    bool m_dropped = false;
    std::set<PrinterFault> m_faults;
};

} // namespace kb::label_printer
