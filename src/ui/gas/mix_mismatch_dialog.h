// The warning before a cylinder label is printed for an analysis whose
// measured mix is far from its wanted mix: cancel, go back and change the
// wanted mix, or print the label with the analysed mix.
#pragma once

#include <QDialog>

#include <QCoro/QCoroTask>

#include "data/models/gas_analysis.h"

namespace kb::ui {

enum class MismatchChoice { cancel, changeMix, printAnalysed };

/// "O2 28.4 %", or "O2 28.4 %, He 1.2 %" unless both the wanted and the
/// measured He are below 1 % (a measured He that is not a number counts as
/// below).
[[nodiscard]] QString mismatchAnalysedText(const model::GasAnalysis& analysis);
/// "Desired Air, analysed O2 28.4 % (EAN28). The label will show EAN28."
/// The analysis must have a wanted mix.
[[nodiscard]] QString mismatchMessage(const model::GasAnalysis& analysis);

/// The dialog ("mix-mismatch-dialog"): a dark red header band
/// ("mix-mismatch-header"), the message ("mix-mismatch-text") and the
/// actions "mix-mismatch-cancel", "mix-mismatch-change" and
/// "mix-mismatch-print". Closing it any other way answers cancel.
class MixMismatchDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr QRgb kHeaderRed = 0xFFB71C1C;

    explicit MixMismatchDialog(const model::GasAnalysis& analysis, QWidget* parent = nullptr);
    [[nodiscard]] MismatchChoice choice() const { return m_choice; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void answer(MismatchChoice choice);

    MismatchChoice m_choice = MismatchChoice::cancel;
};

/// Shows the dialog over `context` for an analysis that has a wanted mix;
/// a dialog dismissed without a choice gives cancel.
QCoro::Task<MismatchChoice> showMixMismatchDialog(QWidget* context, model::GasAnalysis analysis);

} // namespace kb::ui
