/*
 * Runs label jobs one after another. A request builds its label, takes a ticket in enqueue and
 * sleeps until m_serving reaches that number; print then renders the label, connects a new
 * printer, sends the copies and disconnects, and advance wakes the waiting jobs. The printer id,
 * renderer and factory are consulted only when the job's turn comes, while the label is settled at
 * the request. Free functions turn the outcome into text for the user or pass an error to a
 * replaceable sink.
 */
#include "label_printer/label_print_service.h"

#include <QPointer>

#include "label_printer/bounded_step.h"
#include "shearwater/ble/signal_wait.h"
#include "util/debug_log.h"

namespace kb::label_printer {

namespace {

// Returned by reference, so setLabelPrintErrorSink replaces the very object that
// reportLabelPrintError reads; it starts out empty.
LabelPrintErrorSink& errorSink()
{
    static LabelPrintErrorSink sink;
    return sink;
}

/// Printers go with the event loop: a connect that ran past its limit may
/// still be inside one of its steps.
struct DeleteLater {
    void operator()(LabelPrinter* printer) const
    {
        if (printer)
            printer->deleteLater();
    }
};

// Catches std::exception so that a failed disconnect is logged and does not replace the result or
// error of the print before it.
QCoro::Task<void> disconnectQuietly(LabelPrinter& printer)
{
    try {
        co_await printer.disconnect();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Label printer: disconnect failed: ") + e.what() + "\n");
    }
}

} // namespace

LabelPrintService::LabelPrintService(std::shared_ptr<LabelPrinterScanner> scanner,
                                     std::chrono::milliseconds connectLimit, Renderer renderer,
                                     PrinterFactory printerFactory, PrinterIdProvider printerId,
                                     FlagProvider use14ForDeeperMixes, Clock clock, QObject* parent)
    : QObject(parent)
    , m_scanner(std::move(scanner))
    , m_connectLimit(connectLimit)
    , m_renderer(std::move(renderer))
    , m_printerFactory(std::move(printerFactory))
    , m_printerId(std::move(printerId))
    , m_use14(std::move(use14ForDeeperMixes))
    , m_clock(std::move(clock))
{
}

LabelPrintService::~LabelPrintService() = default;

bool LabelPrintService::isConfigured() const { return m_printerId().has_value(); }

labels::CylinderLabel LabelPrintService::labelFor(const model::GasAnalysis& analysis) const
{
    return labels::CylinderLabel::fromAnalysis(analysis, m_use14());
}

QCoro::Task<std::vector<PrinterFault>> LabelPrintService::printAnalysis(model::GasAnalysis analysis, int copies)
{
    if (analysis.needsSignoff)
        throw LabelPrinterException(messages::signOffFirst);
    // Built now, so a later change of the setting leaves this job as asked.
    // Through a local: GCC 12 leaks the awaited task's frame when the
    // co_await stands in the co_return.
    std::vector<PrinterFault> faults = co_await enqueue(labelFor(analysis), copies);
    co_return faults;
}

QCoro::Task<std::vector<PrinterFault>> LabelPrintService::printTestLabel()
{
    std::vector<PrinterFault> faults = co_await enqueue(labels::CylinderLabel::testLabel(m_clock(), m_use14()), 1);
    co_return faults;
}

void LabelPrintService::advance()
{
    // Counts up before the signal, since each woken job compares m_serving with its own ticket
    // again. With tickets 1 and 2 waiting, the end of job 0 sets it to 1: both wake, 1 runs and 2
    // goes back to waiting.
    ++m_serving;
    Q_EMIT turnChanged();
}

QCoro::Task<std::vector<PrinterFault>> LabelPrintService::enqueue(labels::CylinderLabel label, int copies)
{
    const int ticket = m_nextTicket++;
    QPointer<LabelPrintService> self(this);
    while (self && m_serving != ticket)
        (void)co_await shearwater::SignalWait(this, &LabelPrintService::turnChanged, std::chrono::milliseconds(-1));
    if (!self)
        throw LabelPrinterException(messages::notFound);
    std::vector<PrinterFault> faults;
    try {
        faults = co_await print(std::move(label), copies);
    } catch (...) {
        // A failed job must advance as well, or every later ticket would go on waiting; the
        // service itself may have been destroyed during the print.
        if (self)
            advance();
        throw;
    }
    if (self)
        advance();
    co_return faults;
}

QCoro::Task<std::vector<PrinterFault>> LabelPrintService::print(labels::CylinderLabel label, int copies)
{
    const std::optional<QString> id = m_printerId();
    if (!id)
        throw LabelPrinterException(messages::noPrinter);
    const labels::LabelBitmap bitmap = m_renderer(label);
    std::unique_ptr<LabelPrinter, DeleteLater> printer(m_printerFactory(*id).release());
    if (!printer)
        throw LabelPrinterException(messages::notFound);

    std::exception_ptr failure;
    std::vector<PrinterFault> faults;
    try {
        bool inTime = false;
        try {
            // The members print needs have been read by the time this first suspends, so the rest
            // works on locals even if the service is gone.
            inTime = co_await runBounded(printer->connect(), m_connectLimit);
        } catch (const LabelPrinterException&) {
            throw;
        } catch (const std::exception& e) {
            util::debugLog(std::string("Label printer: connect failed: ") + e.what() + "\n");
            throw LabelPrinterException(messages::notFound);
        }
        // The connect is still running at this point; the disconnect below is what makes a
        // PhomemoBlePrinter attempt give up at its next check.
        if (!inTime)
            throw LabelPrinterException(messages::notFound);
        faults = co_await printer->printLabel(bitmap, copies);
    } catch (...) {
        // co_await is not allowed in a catch block, so the error is kept here and thrown again
        // only after the disconnect.
        failure = std::current_exception();
    }
    co_await disconnectQuietly(*printer);
    if (failure)
        std::rethrow_exception(failure);
    co_return faults;
}

QString labelPrintedMessage(int copies, const std::vector<PrinterFault>& faults)
{
    QStringList sentences;
    sentences << (copies == 1 ? QStringLiteral("Label printed.") : QStringLiteral("Printed %1 labels.").arg(copies));
    for (PrinterFault fault : faults) {
        QString text;
        switch (fault) {
        case PrinterFault::outOfLabels:
            text = QStringLiteral("Out of labels, or the cover is open");
            break;
        case PrinterFault::coverOpen:
            text = QStringLiteral("Printer cover is open");
            break;
        case PrinterFault::overheated:
            text = QStringLiteral("Printer is overheated. Let it cool down.");
            break;
        case PrinterFault::batteryLow:
            text = QStringLiteral("Printer battery is low");
            break;
        }
        // The overheated text already ends in a full stop. Two copies with batteryLow give
        // "Printed 2 labels. Printer battery is low."
        if (!text.endsWith(QLatin1Char('.')))
            text += QLatin1Char('.');
        sentences << text;
    }
    return sentences.join(QLatin1Char(' '));
}

void reportLabelPrintError(const QString& step, const QString& error)
{
    util::debugLog("Label printer: " + step.toStdString() + " failed: " + error.toStdString() + "\n");
    if (const LabelPrintErrorSink& sink = errorSink())
        sink(error);
}

void setLabelPrintErrorSink(LabelPrintErrorSink sink) { errorSink() = std::move(sink); }

} // namespace kb::label_printer
