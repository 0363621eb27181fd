// The print step of the gas screens: print one analysis through the label
// print service and say how it went in a message bar, with Retry after a
// failure. A Retry reads the analysis again first, and refuses when it was
// deleted or now names another gas or role than the one first printed.
#pragma once

#include <QMargins>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "data/models/gas_analysis.h"

namespace kb::label_printer {
class LabelPrintService;
}

namespace kb::ui {

/// The current stored version of the analysis, none when it was deleted;
/// may throw.
using ReloadAnalysis = std::function<std::optional<model::GasAnalysis>()>;

/// Completes once the outcome has been shown over `context`'s window. A
/// margin floats the bar that far from the window's edges (the analyzer
/// page keeps it clear of its action bar).
QCoro::Task<void> printWithFeedback(QWidget* context, model::GasAnalysis analysis, int copies, ReloadAnalysis reload,
                                    label_printer::LabelPrintService& service,
                                    std::optional<QMargins> margin = std::nullopt);

} // namespace kb::ui
