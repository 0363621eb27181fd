// The application's one way to print cylinder labels: it builds the label of
// a gas analysis, renders it and prints it on the configured printer, one
// job after the other, so that two requests never talk to the printer at
// the same time. Every job connects a fresh printer, prints and
// disconnects; a failed job never holds up the next one.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "data/models/gas_analysis.h"
#include "label_printer/label_printer.h"
#include "labels/cylinder_label.h"

namespace kb::label_printer {

class LabelPrintService : public QObject {
    Q_OBJECT
public:
    using Renderer = std::function<labels::LabelBitmap(const labels::CylinderLabel&)>;
    using PrinterFactory = std::function<std::unique_ptr<LabelPrinter>(const QString& printerId)>;
    using PrinterIdProvider = std::function<std::optional<QString>()>;
    using FlagProvider = std::function<bool()>;
    using Clock = std::function<model::EpochMillis()>;

    static constexpr std::chrono::milliseconds kConnectLimit{25000};

    LabelPrintService(std::shared_ptr<LabelPrinterScanner> scanner, std::chrono::milliseconds connectLimit,
                      Renderer renderer, PrinterFactory printerFactory, PrinterIdProvider printerId,
                      FlagProvider use14ForDeeperMixes, Clock clock, QObject* parent = nullptr);
    ~LabelPrintService() override;

    [[nodiscard]] LabelPrinterScanner& scanner() const { return *m_scanner; }
    [[nodiscard]] bool isConfigured() const;
    /// The label as it would print now (current 1.4 setting).
    [[nodiscard]] labels::CylinderLabel labelFor(const model::GasAnalysis& analysis) const;

    /// Builds the label now and queues it. An analysis that still needs
    /// sign-off fails at once with "Sign off this analysis before printing
    /// it." and queues nothing.
    QCoro::Task<std::vector<PrinterFault>> printAnalysis(model::GasAnalysis analysis, int copies);
    /// The fixed test label, dated now, one copy.
    QCoro::Task<std::vector<PrinterFault>> printTestLabel();

    /// Jobs queued or running.
    [[nodiscard]] int pendingJobs() const { return m_nextTicket - m_serving; }

Q_SIGNALS:
    void turnChanged();

private:
    QCoro::Task<std::vector<PrinterFault>> enqueue(labels::CylinderLabel label, int copies);
    QCoro::Task<std::vector<PrinterFault>> print(labels::CylinderLabel label, int copies);
    void advance();

    std::shared_ptr<LabelPrinterScanner> m_scanner;
    std::chrono::milliseconds m_connectLimit;
    Renderer m_renderer;
    PrinterFactory m_printerFactory;
    PrinterIdProvider m_printerId;
    FlagProvider m_use14;
    Clock m_clock;
    int m_nextTicket = 0;
    int m_serving = 0;
};

/// "Label printed." or "Printed <n> labels.", then one sentence per fault.
[[nodiscard]] QString labelPrintedMessage(int copies, const std::vector<PrinterFault>& faults);

/// Writes "Label printer: <step> failed: <error>" to the debug log and hands
/// the error to labelPrintErrorSink.
void reportLabelPrintError(const QString& step, const QString& error);

/// Where unexpected print errors go; by default the crash-report client.
/// Replaceable (tests, start-up).
using LabelPrintErrorSink = std::function<void(const QString& error)>;
void setLabelPrintErrorSink(LabelPrintErrorSink sink);

} // namespace kb::label_printer
