// What the analyzer page has prepared for the next gas analysis of a
// cylinder (cylinder, role, wanted mix, fill pressure, analyst, recipient,
// notes, label copies, print on OK) next to the live reading the page hands
// in. It saves the reading from the screen after the confirmations a shaky
// reading or a far-off label need; while log-on-OK runs it hands every OK
// press its setup and keeps the outcome of the last one; and it picks the
// wanted mix on its own from the reading. The save card and the action bar
// draw from it and rebuild on changed().
#pragma once

#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/gas/mix_grading.h"
#include "analyzer/bridge/ok_logger.h"
#include "analyzer/protocol/analyzer_reading.h"
#include "analyzer/protocol/ok_record.h"
#include "analyzer/protocol/reading_stability.h"
#include "data/models/desired_mix.h"
#include "data/models/gas_analysis.h"
#include "data/models/gas_analysis_enums.h"
#include "data/models/model_time.h"

namespace kb {
class SettingsNotifier;
}
namespace kb::db {
class GasAnalysesDao;
}
namespace kb::label_printer {
class LabelPrintService;
}

namespace kb::ui {

/// The measured gas a save would store: O2 and He percent.
struct UsableGas {
    double o2 = 0;
    double he = 0;
};

/// What an OK press took from the card, so it can be cleared once the
/// press's analysis is complete.
struct TakenValues {
    std::optional<std::string> cylinderId;
    QString notes;
    std::optional<double> fillPressureBar;
};

class AnalysisSaveController : public QObject {
    Q_OBJECT
public:
    /// The current time; analyses store it as epoch milliseconds.
    using Clock = std::function<model::EpochMillis()>;

    /// The margins of every message bar this flow raises: clear of the
    /// action bar at the bottom of the analyzer page.
    static constexpr QMargins kBarMargins{15, 5, 15, 74};

    /// Reads the cylinders and the recent wanted mixes at once (both local
    /// reads); a failed read leaves its list empty and is only logged.
    AnalysisSaveController(db::GasAnalysesDao& analyses, label_printer::LabelPrintService& printService,
                           SettingsNotifier& settings, Clock clock = {}, QObject* parent = nullptr);
    ~AnalysisSaveController() override;

    // ---- inputs from the analyzer page, on each of its rebuilds

    /// Stores the page's values and picks the wanted mix again. Notifies
    /// only on a change: a new reading (a new serial, see
    /// AnalyzerController::readingSerial), another stability, another
    /// recent or unused blend target, or another connected flag. Going from
    /// disconnected to connected puts the your_initials setting back into
    /// the analysed-by field.
    void update(const std::optional<model::DesiredMix>& recentTarget, bool connected,
                const std::optional<analyzer::AnalyzerReading>& reading, std::uint64_t readingSerial,
                analyzer::ReadingStability stability, const std::optional<model::DesiredMix>& unusedTarget);
    /// The session's active OK logger, or none when log-on-OK is off. The
    /// logger already bound changes nothing; any other clears the last OK
    /// result. The logger must outlive its binding or be destroyed (a
    /// destroyed logger counts as unbound).
    void bindLogger(analyzer::OkLogger* logger);
    /// Called when a screen save or an edited OK entry used the recent
    /// blend target (the blend holder's markRecentTargetUsed).
    void setMarkTargetUsed(std::function<void()> callback) { m_markTargetUsed = std::move(callback); }

    /// The setup of the next OK press; the bound logger's setup provider.
    [[nodiscard]] analyzer::OkSetupRecord okSetup();

    // ---- actions

    /// The screen save (print: also print a label). Asks first about an
    /// unsettled reading and, when printing, about a label far from the
    /// wanted mix. Does nothing while saving or printing or when the reading
    /// or the fill text cannot be saved. Never throws: an unexpected failure
    /// is logged and shown as "Save failed: …".
    QCoro::Task<void> save(QWidget* context, bool print);
    /// Opens the edit sheet for the last OK result's analysis. Never throws
    /// (as save()).
    QCoro::Task<void> editResult(QWidget* context);

    void selectCylinder(const std::optional<std::string>& id);
    /// Reads the cylinders again (ones added or removed in Equipment since);
    /// notifies only when the list changed. A failed read keeps the list.
    void reloadCylinders();
    void tapRole(model::GasRole role);
    /// Leaves automatic mode; none means no wanted mix.
    void pickMix(const std::optional<model::DesiredMix>& mix);
    void setCopies(int copies);
    /// Stores the choice and remembers it in the settings.
    void setPrintOnOk(bool on);
    void openNotes();

    // The four text fields. The card writes them on every edit; the
    // controller writes them itself (start pressure, cleared notes,
    // initials) and notifies, and the card then shows its text.
    void setAnalysedByText(const QString& text) { m_analysedBy = text; }
    void setForWhomText(const QString& text) { m_forWhom = text; }
    /// Notifies when the text changed, so the error line and the save
    /// buttons follow every keystroke.
    void setFillText(const QString& text);
    void setNotesText(const QString& text) { m_notes = text; }
    [[nodiscard]] const QString& analysedByText() const { return m_analysedBy; }
    [[nodiscard]] const QString& forWhomText() const { return m_forWhom; }
    [[nodiscard]] const QString& fillText() const { return m_fillText; }
    [[nodiscard]] const QString& notesText() const { return m_notes; }

    /// The card's wanted-mix section, scrolled into view when the mismatch
    /// dialog answers "change the wanted mix".
    void setMixSection(QWidget* section) { m_mixSection = section; }
    [[nodiscard]] QWidget* mixSection() const { return m_mixSection; }

    /// Stops every flow from touching this object again, unbinds the logger
    /// and stops notifying. The page deletes the controller afterwards.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // ---- derived values, computed on every read

    /// None without a reading, for an O2 that is not finite and above 0, or
    /// a He that is not finite; a negative He counts as 0.
    [[nodiscard]] std::optional<UsableGas> usableGas() const;
    [[nodiscard]] bool fillPressureValid() const;
    [[nodiscard]] bool canSave() const;
    /// A label printer is set up.
    [[nodiscard]] bool printReady() const;
    [[nodiscard]] bool notesShown() const { return m_notesOpened || !m_notes.isEmpty(); }
    /// The automatic pick's mix in automatic mode, else the picked mix.
    [[nodiscard]] std::optional<model::DesiredMix> currentMix() const;
    [[nodiscard]] model::GasRole role() const;
    /// At most three: the current mix, the recent blend target, then the
    /// recent mixes, each once.
    [[nodiscard]] std::vector<model::DesiredMix> mixOptions() const;
    /// The selected cylinder when it is one of the choices.
    [[nodiscard]] std::optional<std::string> knownCylinderId() const;
    /// Room air: usable gas with O2 from 20.5 to 21.5 % and He below 1 %.
    [[nodiscard]] bool isRoomAir() const;

    // ---- fields the card and the bar read

    [[nodiscard]] const std::optional<analyzer::AnalyzerReading>& reading() const { return m_reading; }
    [[nodiscard]] std::uint64_t readingSerial() const { return m_readingSerial; }
    [[nodiscard]] analyzer::ReadingStability stability() const { return m_stability; }
    [[nodiscard]] bool connected() const { return m_connected; }
    [[nodiscard]] const std::optional<model::DesiredMix>& recentTarget() const { return m_recentTarget; }
    [[nodiscard]] const std::optional<model::DesiredMix>& unusedTarget() const { return m_unusedTarget; }
    [[nodiscard]] bool automatic() const { return m_automatic; }
    [[nodiscard]] const std::optional<model::DesiredMix>& pickedMix() const { return m_pickedMix; }
    [[nodiscard]] const std::optional<analysis::MixPick>& automaticPick() const { return m_autoPick; }
    [[nodiscard]] const std::optional<model::GasRole>& explicitRole() const { return m_explicitRole; }
    [[nodiscard]] const std::vector<model::CylinderChoice>& cylinderChoices() const { return m_cylinders; }
    [[nodiscard]] const std::optional<std::string>& selectedCylinderId() const { return m_selectedCylinderId; }
    [[nodiscard]] const std::vector<model::DesiredMix>& recentMixes() const { return m_recentMixes; }
    [[nodiscard]] bool notesOpened() const { return m_notesOpened; }
    [[nodiscard]] int copies() const { return m_copies; }
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] bool printing() const { return m_printing; }
    [[nodiscard]] analyzer::OkLogger* boundLogger() const { return m_logger; }
    [[nodiscard]] const std::optional<analyzer::OkLogResult>& lastOkResult() const { return m_lastResult; }
    [[nodiscard]] bool editing() const { return m_editing; }
    [[nodiscard]] bool printOnOk() const { return m_printOnOk; }
    [[nodiscard]] const std::optional<TakenValues>& takenValues() const { return m_taken; }
    [[nodiscard]] const std::optional<analyzer::LogOnOkSetup>& offeringSetup() const { return m_offering; }
    [[nodiscard]] label_printer::LabelPrintService& printService() const { return m_printService; }

    /// The start pressure setting as the fill field shows it: 230 for 230.0,
    /// 232.5 for 232.5.
    [[nodiscard]] QString startPressureText() const;

Q_SIGNALS:
    void changed();

private:
    struct SaveRun;
    struct EditRun;

    void notify();
    void loadCylinders();
    void loadMixOptions();
    [[nodiscard]] std::optional<analysis::MixPick> pickFor() const;
    [[nodiscard]] model::GasRole roleFor(const std::optional<model::DesiredMix>& mix, std::optional<double> o2) const;
    [[nodiscard]] const model::CylinderChoice* cylinder(const std::optional<std::string>& id) const;
    void writeFill(const QString& text);
    void setLastResult(std::optional<analyzer::OkLogResult> result);
    void unbindLogger();
    void onOkResult(const analyzer::OkLogResult& result);
    void useUpTaken();
    void releaseTarget(const std::string& id);
    void useBlendTarget();
    [[nodiscard]] std::optional<model::GasAnalysis> readStored(const std::string& id);
    void onSettingsChanged();

    QCoro::Task<void> saveSteps(SaveRun& run);
    QCoro::Task<bool> confirmMix(SaveRun& run, model::NewGasAnalysis analysis);
    std::optional<model::GasAnalysis> add(const model::NewGasAnalysis& analysis, QWidget* barHost);
    QCoro::Task<void> editSteps(EditRun& run);
    void scrollToMixSection();

    db::GasAnalysesDao& m_dao;
    SettingsNotifier& m_settings;
    label_printer::LabelPrintService& m_printService;
    Clock m_clock;
    QMetaObject::Connection m_settingsSubscription;
    bool m_lastPrintReady = false;

    QString m_analysedBy;
    QString m_forWhom;
    QString m_fillText;
    QString m_notes;
    QPointer<QWidget> m_mixSection;
    bool m_disposed = false;

    std::optional<analyzer::AnalyzerReading> m_reading;
    std::uint64_t m_readingSerial = 0;
    analyzer::ReadingStability m_stability = analyzer::ReadingStability::noData;
    std::optional<model::DesiredMix> m_recentTarget;
    std::optional<model::DesiredMix> m_unusedTarget;
    bool m_connected = false;
    std::function<void()> m_markTargetUsed;
    std::vector<model::CylinderChoice> m_cylinders;
    std::optional<std::string> m_selectedCylinderId;
    std::vector<model::DesiredMix> m_recentMixes;
    bool m_automatic = true;
    std::optional<model::DesiredMix> m_pickedMix;
    std::optional<analysis::MixPick> m_autoPick;
    std::optional<model::GasRole> m_explicitRole;
    bool m_notesOpened = false;
    int m_copies = 1;
    QString m_lastFillText;
    bool m_saving = false;
    bool m_printing = false;
    QPointer<analyzer::OkLogger> m_logger;
    /// The logger as it was bound, for telling "the same one again" from a
    /// new one at the address of a destroyed one.
    const analyzer::OkLogger* m_boundRaw = nullptr;
    bool m_bound = false;
    QMetaObject::Connection m_resultsSubscription;
    std::optional<analyzer::OkLogResult> m_lastResult;
    /// Moves on whenever the last result is replaced or cleared, so a flow
    /// that waited can tell whether it is still the one it started with.
    std::uint64_t m_resultGeneration = 0;
    bool m_editing = false;
    bool m_printOnOk = true;
    std::optional<TakenValues> m_taken;
    std::optional<analyzer::LogOnOkSetup> m_offering;
};

/// The question before an unsettled reading is saved
/// ("analysis-unstable-dialog"): "Cancel" ("analysis-unstable-cancel") and
/// "Save anyway" ("analysis-save-anyway"). Dismissing it answers no.
QCoro::Task<bool> confirmUnstableReading(QWidget* context);

} // namespace kb::ui
