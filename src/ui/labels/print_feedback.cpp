/*
 * Prints an analysis in a coroutine and turns its end into a message bar, whose Retry button can
 * start the next round. One shared request travels from printAndReport() to report(), into the
 * button and through retry() back to printAndReport(), so copies, margins and windows stay the
 * same for each try. Only the analysis is passed beside it, because a retry may print a newer
 * version.
 */
#include "ui/labels/print_feedback.h"

#include <QPointer>

#include <memory>

#include "label_printer/label_print_service.h"
#include "ui/shell/message_bar.h"

namespace kb::ui {

namespace {

const QString kPrintingFailed = QStringLiteral("Printing failed");

// Kept by the Retry button after printWithFeedback() has completed, so the objects it does not own
// are guarded pointers.
struct PrintRequest {
    QPointer<label_printer::LabelPrintService> service;
    int copies = 1;
    ReloadAnalysis reload;
    std::optional<QMargins> margin;
    QPointer<QWidget> host;
    /// The window the print started in: the outcome still reaches the diver
    /// there when the page that asked is hidden by then (a print can take
    /// half a minute).
    QPointer<QWidget> window;
};

QCoro::Task<void> printAndReport(std::shared_ptr<PrintRequest> request, model::GasAnalysis analysis);

void report(const std::shared_ptr<PrintRequest>& request, const QString& text,
            std::optional<model::GasAnalysis> retryWith = std::nullopt);

QCoro::Task<void> retry(std::shared_ptr<PrintRequest> request, model::GasAnalysis first)
{
    std::optional<model::GasAnalysis> reloaded;
    try {
        // Without a reload callback the analysis first printed is used again.
        reloaded = request->reload ? request->reload() : std::optional<model::GasAnalysis>(first);
    } catch (const std::exception& e) {
        label_printer::reportLabelPrintError(QStringLiteral("reading the analysis for Retry"),
                                             QString::fromStdString(e.what()));
        // The reading may work next time, so this failure keeps Retry; a deleted or changed
        // analysis below gets a bar without it.
        report(request, kPrintingFailed, first);
        co_return;
    }
    if (!reloaded) {
        report(request, QStringLiteral("This analysis was deleted."));
        co_return;
    }
    // Only the mix and the role must match. An edit to another field passes, and the new version
    // is what gets printed.
    if (reloaded->desiredMix() == first.desiredMix() && reloaded->gasRole == first.gasRole) {
        co_await printAndReport(request, *reloaded);
        co_return;
    }
    report(request, QStringLiteral("This analysis changed. Print it again from the log."));
}

void report(const std::shared_ptr<PrintRequest>& request, const QString& text,
            std::optional<model::GasAnalysis> retryWith)
{
    QWidget* host = request->host;
    std::optional<QMargins> margin = request->margin;
    if (!host || !host->isVisible()) {
        // The page's own margins keep the bar clear of its action bar; over
        // another page they mean nothing.
        host = request->window;
        margin.reset();
    }
    // No place is left to show the text, and a Retry offer is lost with it.
    if (!host || !host->isVisible())
        return;
    MessageBar* bar = nullptr;
    if (!retryWith)
        bar = MessageBar::show(host, text);
    else
        bar = MessageBar::show(host, text, 0, QStringLiteral("Retry"),
                               [request, first = *retryWith] { retry(request, first); });
    if (bar && margin)
        bar->setFloatingMargins(*margin);
}

QCoro::Task<void> printAndReport(std::shared_ptr<PrintRequest> request, model::GasAnalysis analysis)
{
    if (!request->service) {
        // With the service gone a retry could not succeed, so none is offered.
        report(request, kPrintingFailed);
        co_return;
    }
    try {
        const std::vector<label_printer::PrinterFault> faults =
            co_await request->service->printAnalysis(analysis, request->copies);
        report(request, label_printer::labelPrintedMessage(request->copies, faults));
    } catch (const label_printer::LabelPrinterException& e) {
        // Both failures hand over the analysis just tried, which the next retry compares with the
        // stored one.
        report(request, QString::fromStdString(e.what()), analysis);
    } catch (const std::exception& e) {
        label_printer::reportLabelPrintError(QStringLiteral("print"), QString::fromStdString(e.what()));
        report(request, kPrintingFailed, analysis);
    }
}

} // namespace

QCoro::Task<void> printWithFeedback(QWidget* context, model::GasAnalysis analysis, int copies, ReloadAnalysis reload,
                                    label_printer::LabelPrintService& service, std::optional<QMargins> margin)
{
    auto request = std::make_shared<PrintRequest>();
    request->service = &service;
    request->copies = copies;
    request->reload = std::move(reload);
    request->margin = margin;
    request->host = context;
    request->window = context ? context->window() : nullptr;
    co_await printAndReport(request, std::move(analysis));
}

} // namespace kb::ui
