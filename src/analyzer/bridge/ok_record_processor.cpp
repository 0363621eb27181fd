/*
 * Turns one OK press into a stored analysis and the short feedback for it. The record is converted
 * to a skip or a save; a save is stored, acknowledged, printed when asked, and signed off after
 * the print returned. A failing store or print is reported and ends the press with its own result,
 * while a failing acknowledgement is reported and the press goes on.
 */
#include "analyzer/bridge/ok_record_processor.h"

#include <algorithm>
#include <utility>

#include "analysis/gas/gas_naming.h"

namespace kb::analyzer {

OkRecordProcessor::OkRecordProcessor(SaveFunction save, SignOffFunction signOff, PrintFunction print,
                                     OkErrorReporter report)
    : m_save(std::move(save))
    , m_signOff(std::move(signOff))
    , m_print(std::move(print))
    , m_report(std::move(report))
{
}

void OkRecordProcessor::report(std::exception_ptr error) const
{
    // A failing reporter must not turn a handled failure into an unhandled one.
    try {
        if (m_report)
            m_report(error);
    } catch (...) {
    }
}

QCoro::Task<void> OkRecordProcessor::runAfterSave(const AfterSave& afterSave) const
{
    if (!afterSave)
        co_return;
    std::exception_ptr failure;
    try {
        co_await afterSave();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        report(failure);
}

QCoro::Task<OkLogResult> OkRecordProcessor::process(bool live, std::string source, BridgeClock clock,
                                                    model::EpochMillis now, BridgeRecord record,
                                                    OkSetupRecord setupRecord, model::CaptureSource captureSource,
                                                    AfterSave afterSave) const
{
    const RecordOutcome outcome = recordToAnalysis(live, source, clock, now, record, setupRecord.setup, captureSource);

    if (const auto* skip = std::get_if<SkipRecord>(&outcome)) {
        // Skipped records are acknowledged too; a bridge that repeats a record until its ACK would
        // otherwise offer it again and again.
        co_await runAfterSave(afterSave);
        co_return OkLogResult{skip->code, skip->text, std::nullopt, false, std::move(setupRecord), false};
    }

    const auto& saveRecord = std::get<SaveRecord>(outcome);
    bool inserted = false;
    try {
        inserted = m_save(saveRecord.analysisId, saveRecord.analysis);
    } catch (...) {
        // No acknowledgement here, so the bridge can send the unsaved record again.
        report(std::current_exception());
        co_return OkLogResult{FeedbackCode::error, "SAVE FAILED", std::nullopt, false, std::move(setupRecord), false};
    }
    // The id is already stored, as when an ACK was lost and the record came twice. Acknowledging
    // ends the repeats, and no second label is printed.
    if (!inserted) {
        co_await runAfterSave(afterSave);
        co_return OkLogResult{FeedbackCode::error, "SAVE FAILED", std::nullopt, false, std::move(setupRecord), true};
    }
    // Comes before the print, so a slow or failing printer does not hold up the ACK.
    co_await runAfterSave(afterSave);

    const std::string& id = saveRecord.analysisId;
    if (!saveRecord.print)
        co_return OkLogResult{saveRecord.code,          saveRecord.text, id, !saveRecord.analysis.needsSignoff,
                              std::move(setupRecord), false,           saveRecord.setupUsed};

    const model::GasAnalysis stored = model::GasAnalysis::fromNew(id, saveRecord.analysis).withNeedsSignoff();
    std::exception_ptr printFailure;
    try {
        // A copy count of 0 or less still prints one label.
        co_await m_print(stored, std::max(setupRecord.copies, 1));
    } catch (...) {
        printFailure = std::current_exception();
    }
    if (printFailure) {
        // The analysis keeps its sign-off flag: nobody has seen a label.
        report(printFailure);
        co_return OkLogResult{FeedbackCode::check, "PRINT FAILED", id, false, std::move(setupRecord), false,
                              saveRecord.setupUsed};
    }

    const std::string mixName = analysis::gasMixName(stored.o2Percent, stored.hePercent);
    try {
        // The label exists by now, so a failed sign-off still answers printed, but with the
        // signed-off value false.
        m_signOff(id);
    } catch (...) {
        report(std::current_exception());
        co_return OkLogResult{FeedbackCode::printed, mixName, id, false, std::move(setupRecord), false,
                              saveRecord.setupUsed};
    }
    co_return OkLogResult{FeedbackCode::printed, mixName, id, true, std::move(setupRecord), false, saveRecord.setupUsed};
}

} // namespace kb::analyzer
