// The one place where a stored gas analysis is corrected after it was saved:
// its wanted mix, role, cylinder, analyst, fill pressure, recipient and
// notes; where it is signed off (and, with a printer, signed off and
// printed); and where it is deleted. The sheet writes before it answers:
// callers only react to the outcome.
#pragma once

#include <QDialog>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/models/gas_analysis.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kb::db {
class GasAnalysesDao;
}

namespace kb::ui {

class AnalysisFieldBox;
class AnalysisVerdict;
class ComponentButton;
class DesiredMixPicker;

enum class AnalysisEditOutcome {
    cancelled, ///< closed without storing anything
    saved, ///< edits stored, sign-off state unchanged
    deleted, ///< soft-deleted
    signedOff, ///< edits stored and the sign-off need cleared
    signOffAndPrint, ///< as signedOff, and the caller is asked to print
};

/// Runs one of the sheet's writes for whoever opened it: a log that follows
/// the table runs it so that its commit does not read the log again (it
/// takes the written analysis itself). Passes on what the write throws.
using AnalysisWriteRunner = std::function<void(const std::function<void()>& write)>;

/// The form of the sheet ("analysis-edit-sheet"). It holds a working copy;
/// nothing is stored before Save, Sign off or Sign off and print.
class AnalysisEditSheet : public QWidget {
    Q_OBJECT
public:
    /// Reads the cylinder choices at once (a failure leaves "No cylinder"
    /// and the analysis's own cylinder, and is only logged).
    AnalysisEditSheet(db::GasAnalysesDao& dao, model::GasAnalysis analysis, std::vector<model::DesiredMix> mixOptions,
                      std::optional<QString> suggestedAnalysedBy, bool canPrint, QWidget* parent = nullptr);

    /// The fill text of a stored pressure: empty for none or a non-finite
    /// value, "232" for a whole number, else the shortest decimal ("231.5").
    [[nodiscard]] static QString pressureText(std::optional<double> bar);

    [[nodiscard]] const model::GasAnalysis& analysis() const { return m_analysis; }
    [[nodiscard]] const std::optional<model::DesiredMix>& desired() const { return m_desired; }
    [[nodiscard]] model::GasRole role() const { return m_role; }
    [[nodiscard]] const std::optional<std::string>& cylinderId() const { return m_cylinderId; }
    [[nodiscard]] const std::vector<model::CylinderChoice>& cylinderChoices() const { return m_choices; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const std::optional<QString>& errorText() const { return m_error; }
    [[nodiscard]] bool pressureValid() const;
    /// What the last save said about fields another writer changed
    /// meanwhile; empty when it replaced none.
    [[nodiscard]] const QString& savedOverText() const { return m_savedOver; }

    /// How the sheet's writes run (see AnalysisWriteRunner); none: directly.
    void setWriteRunner(AnalysisWriteRunner runner) { m_runWrite = std::move(runner); }

    /// The wanted mix as the picker sets it.
    void setDesired(const std::optional<model::DesiredMix>& mix);
    /// The drop-down's choice: the role follows a listed cylinder
    /// ("diluent" gives diluent, any other role bailout) and, while no
    /// wanted mix is set, the mix and role of its newest other analysis.
    void selectCylinder(const std::optional<std::string>& id);
    /// Takes the wanted mix and role of the cylinder's newest analysis
    /// other than this one that has a wanted mix, when the cylinder is still
    /// the chosen one and no mix has been set meanwhile. A failed read is
    /// only logged.
    void takeLatestMix(const std::string& cylinderId);
    /// Save, Sign off or Sign off and print: stores the working copy and
    /// reports the outcome, or shows "Save failed: …" and stays.
    void write(AnalysisEditOutcome outcome);
    /// Asks "Delete this analysis?" and deletes on Delete; a failure shows
    /// "Delete failed: …". Every button is disabled while the question is open.
    QCoro::Task<void> deleteAnalysis();

Q_SIGNALS:
    /// A write or a delete completed.
    void outcomeReported(AnalysisEditOutcome outcome);
    /// Close after a completed write or delete, if the sheet is still on top.
    void closeIfOpen();
    /// Cancel: close without a result.
    void cancelRequested();
    /// A save wrote the diver's value over another writer's newer one; the
    /// page under the sheet shows `text` once the sheet is gone.
    void savedOver(const QString& text);

private:
    QWidget* buildMeasured();
    void fillCylinderItems();
    void refresh();
    void setBusy(bool busy);
    void runWrite(const std::function<void()>& write);

    db::GasAnalysesDao& m_dao;
    AnalysisWriteRunner m_runWrite;
    model::GasAnalysis m_analysis;
    bool m_canPrint;
    std::optional<model::DesiredMix> m_desired;
    model::GasRole m_role;
    std::optional<std::string> m_cylinderId;
    std::vector<model::CylinderChoice> m_choices;
    bool m_busy = false;
    std::optional<QString> m_error;
    QString m_savedOver;

    DesiredMixPicker* m_picker = nullptr;
    AnalysisVerdict* m_verdict = nullptr;
    QPushButton* m_diluent = nullptr;
    QPushButton* m_bailout = nullptr;
    QComboBox* m_cylinder = nullptr;
    QLineEdit* m_diver = nullptr;
    QLineEdit* m_fill = nullptr;
    QLineEdit* m_forWhom = nullptr;
    QLineEdit* m_notes = nullptr;
    AnalysisFieldBox* m_fillBox = nullptr;
    QLabel* m_fillError = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_signoffHint = nullptr;
    ComponentButton* m_signoff = nullptr;
    ComponentButton* m_signoffPrint = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_cancel = nullptr;
    ComponentButton* m_save = nullptr;
};

/// The delete question ("analysis-delete-dialog"): "Delete this analysis?",
/// "<name> is removed from the log.", "analysis-delete-cancel" and the red
/// "analysis-delete-confirm".
class AnalysisDeleteDialog : public QDialog {
    Q_OBJECT
public:
    AnalysisDeleteDialog(const QString& mixName, QWidget* parent = nullptr);
};

/// Opens the sheet over `context` as a modal bottom sheet and completes when
/// it closes, by any means: the reported outcome, else cancelled.
QCoro::Task<AnalysisEditOutcome> showAnalysisEditSheet(QWidget* context, model::GasAnalysis analysis,
                                                       db::GasAnalysesDao& dao,
                                                       std::vector<model::DesiredMix> mixOptions,
                                                       std::optional<QString> suggestedAnalysedBy,
                                                       bool canPrint = false, AnalysisWriteRunner runWrite = {});

} // namespace kb::ui
