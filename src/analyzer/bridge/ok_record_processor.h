// The one place both OK paths (USB holds and bridge records) save an
// analysis: convert the press, save it once under its stable id, print its
// label when the page asked for one, sign a printed analysis off, and tell
// what happened in a short feedback.
#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <string>

#include "analyzer/protocol/ok_record.h"
#include "data/models/gas_analysis.h"

namespace kb::analyzer {

/// Receives every failure the OK paths swallow (the session sends them to the
/// crash reports).
using OkErrorReporter = std::function<void(std::exception_ptr)>;

class OkRecordProcessor {
public:
    /// Stores a new analysis under `id`; false when a row with that id exists
    /// (deleted or not); throws when storing fails.
    using SaveFunction = std::function<bool(const std::string& id, const model::NewGasAnalysis& analysis)>;
    /// Clears the analysis's needs-sign-off flag.
    using SignOffFunction = std::function<void(const std::string& id)>;
    using PrintFunction = std::function<QCoro::Task<void>(model::GasAnalysis analysis, int copies)>;
    /// The bridge's acknowledgement, run once the record is safely stored,
    /// found stored already, or skipped by rule.
    using AfterSave = std::function<QCoro::Task<void>()>;

    OkRecordProcessor(SaveFunction save, SignOffFunction signOff, PrintFunction print, OkErrorReporter report);

    /// Every failure inside becomes the result; only a failure of the
    /// conversion itself is passed on.
    QCoro::Task<OkLogResult> process(bool live, std::string source, BridgeClock clock, model::EpochMillis now,
                                     BridgeRecord record, OkSetupRecord setupRecord, model::CaptureSource captureSource,
                                     AfterSave afterSave = {}) const;

private:
    void report(std::exception_ptr error) const;
    QCoro::Task<void> runAfterSave(const AfterSave& afterSave) const;

    SaveFunction m_save;
    SignOffFunction m_signOff;
    PrintFunction m_print;
    OkErrorReporter m_report;
};

} // namespace kb::analyzer
