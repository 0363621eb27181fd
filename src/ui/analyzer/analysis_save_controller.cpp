/*
 * Turns the live reading and the card's fields into stored gas analyses along two routes: a save
 * started from the screen, and results reported by a bound OK logger that fetched its setup here.
 * Both routes share the same fields and, once an analysis is complete, prepare them for the next
 * cylinder. The screen save and the editing of an OK entry are coroutines in two layers: the outer
 * one holds a busy flag and reports failures, the inner one does the steps. Because the controller
 * can be destroyed while a dialog is open, resumed code asks a QPointer before it touches members.
 */
#include "ui/analyzer/analysis_save_controller.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "analysis/gas/gas_entry.h"
#include "analysis/gas/gas_naming.h"
#include "analyzer/bridge/ok_logger.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "label_printer/label_print_service.h"
#include "platform/settings/settings_notifier.h"
#include "shearwater/ble/signal_wait.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/gas/analysis_edit_sheet.h"
#include "ui/gas/mix_mismatch_dialog.h"
#include "ui/labels/print_feedback.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "util/debug_log.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

const QString kUnstableText = QStringLiteral(
    "The analyzer hasn't settled yet, so this reading may be off. Wait for STABLE for an accurate value, or save it "
    "anyway (it will be marked as not stable).");

/// The logger's setup provider: a type of its own, so that the controller
/// can tell whether a logger still holds its provider.
struct SetupProviderFn {
    QPointer<AnalysisSaveController> controller;

    std::optional<analyzer::OkSetupRecord> operator()() const
    {
        // A logger may hold this function longer than the controller lives. The QPointer is then
        // null and the press gets no setup instead of a call into a dead object.
        if (!controller || controller->isDisposed())
            return std::nullopt;
        return controller->okSetup();
    }
};

std::optional<std::string> textOrNone(const QString& text)
{
    // Text of nothing but spaces counts as not given, and outer spaces are dropped: " club " is
    // stored as "club".
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

QString mixName(double o2, double he) { return QString::fromStdString(analysis::gasMixName(o2, he)); }

/// A floating bar clear of the action bar, gone after the default time.
void showClearOfBar(QWidget* host, const QString& text)
{
    // The host comes from a QPointer that empties when the window is destroyed during a wait, so
    // null is an ordinary case here.
    if (!host)
        return;
    if (MessageBar* bar = MessageBar::show(host, text))
        bar->setFloatingMargins(AnalysisSaveController::kBarMargins);
}

// Tells whether a reported setup is the one remembered in m_offering. It compares each field that
// okSetup() fills in; a field added there belongs here too, or two different offers would count as
// the same. The copies are not part of it, since they sit beside the setup in the record.
bool sameSetup(const analyzer::LogOnOkSetup& a, const analyzer::LogOnOkSetup& b)
{
    return a.analysedBy == b.analysedBy && a.wantedMix == b.wantedMix && a.gasRole == b.gasRole &&
           a.automaticMix == b.automaticMix && a.blendTarget == b.blendTarget && a.analysedFor == b.analysedFor &&
           a.printOnOk == b.printOnOk && a.printReady == b.printReady && a.cylinderId == b.cylinderId &&
           a.fillPressureBar == b.fillPressureBar && a.notes == b.notes && a.modPpo2s == b.modPpo2s;
}

// The result is Accepted solely through "Save anyway"; Cancel, Escape and closing the window all
// leave it Rejected. The dialog does not delete itself, so confirmUnstableReading() can read the
// result after it has closed.
class UnstableReadingDialog : public QDialog {
public:
    explicit UnstableReadingDialog(QWidget* parent)
        : QDialog(parent)
    {
        setObjectName(QStringLiteral("analysis-unstable-dialog"));
        setWindowTitle(QStringLiteral("Reading not stable"));
        setModal(true);
        setMinimumWidth(340);
        setMaximumWidth(480);
        const ThemePalette palette = PaletteContext::palette(parent);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 16);
        layout->setSpacing(12);
        auto* title = new QLabel(QStringLiteral("Reading not stable"), this);
        title->setObjectName(QStringLiteral("analysis-unstable-title"));
        title->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 18px; font-weight: 600;")
                                 .arg(toQColor(palette.textPrimary).name()));
        layout->addWidget(title);
        auto* text = new QLabel(kUnstableText, this);
        text->setObjectName(QStringLiteral("analysis-unstable-text"));
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 14px;")
                                .arg(toQColor(palette.textSecondary).name()));
        layout->addWidget(text);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        actions->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("analysis-unstable-cancel"));
        cancel->setCursor(Qt::PointingHandCursor);
        cancel->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                             " padding: 8px 12px; font-weight: 600; }")
                                  .arg(toQColor(palette.accentPrimary).name()));
        // Created without a parent; it gets the dialog as its parent when the actions layout is
        // added below.
        auto* anyway = new AccentButton(QStringLiteral("Save anyway"), [this] { accept(); });
        anyway->setObjectName(QStringLiteral("analysis-save-anyway"));
        actions->addWidget(cancel);
        actions->addWidget(anyway);
        layout->addLayout(actions);
        QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
};

} // namespace

// ---- the state of one running flow

struct AnalysisSaveController::SaveRun {
    // Becomes null when the controller is destroyed during a wait.
    QPointer<AnalysisSaveController> self;
    QPointer<QWidget> context;
    /// The window of the context: its message bars outlive the card.
    QPointer<QWidget> barHost;
    bool print = false;
    int copies = 1;

    /// Neither disposed nor unmounted: the flow may go on.
    [[nodiscard]] bool live() const { return self && !self->m_disposed && context; }
};

// One run of the edit flow. It lives in the frame of editResult(), which waits for editSteps(), so
// the reference editSteps() holds stays valid across its own waits.
struct AnalysisSaveController::EditRun {
    QPointer<AnalysisSaveController> self;
    QPointer<QWidget> context;
    QPointer<QWidget> barHost;
    // The value of m_resultGeneration at the start. If the two differ after a wait, a newer result
    // has taken the place of the one being edited and must be left alone.
    std::uint64_t generation = 0;
    std::string id;
};

// ---- confirmUnstableReading

QCoro::Task<bool> confirmUnstableReading(QWidget* context)
{
    // The dialog is a child of the context and is destroyed along with it, even in the middle of
    // the wait, hence the QPointer.
    QPointer<UnstableReadingDialog> dialog = new UnstableReadingDialog(context);
    // open() returns at once and runs no nested event loop; the waiting is done by the coroutine.
    dialog->open();
    co_await shearwater::SignalWait(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    // Stays false when the dialog was destroyed with its parent, so a page that goes away answers
    // no.
    bool yes = false;
    if (dialog) {
        yes = dialog->result() == QDialog::Accepted;
        // The coroutine may be resuming from inside the dialog's own finished signal, so the
        // deletion is left to the event loop.
        dialog->deleteLater();
    }
    co_return yes;
}

// ---- AnalysisSaveController

AnalysisSaveController::AnalysisSaveController(db::GasAnalysesDao& analyses,
                                               label_printer::LabelPrintService& printService,
                                               SettingsNotifier& settings, Clock clock, QObject* parent)
    : QObject(parent)
    , m_dao(analyses)
    , m_settings(settings)
    , m_printService(printService)
    , m_clock(clock ? std::move(clock) : Clock([] {
        // Used when the caller passes an empty Clock. The cast cuts the system time down to whole
        // milliseconds.
        return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    }))
    , m_analysedBy(settings.yourInitials().value_or(QString()))
    , m_printOnOk(settings.analyzerPrintOnOk())
{
    // The text and its last notified copy start out equal, so a card that writes the start
    // pressure back unchanged causes no notification.
    m_fillText = startPressureText();
    m_lastFillText = m_fillText;
    // The baseline for onSettingsChanged(), which notifies when this answer flips.
    m_lastPrintReady = printReady();
    // The page rebuilds the card on every settings change; here a printer
    // set up or forgotten is what the card and the bar must follow.
    m_settingsSubscription =
        QObject::connect(&m_settings, &SettingsNotifier::changed, this, [this] { onSettingsChanged(); });
    // Both loads emit changed(), but nobody can be connected during construction, so a card has to
    // read its first state itself.
    loadCylinders();
    loadMixOptions();
}

AnalysisSaveController::~AnalysisSaveController()
{
    // This has to happen here and not later in ~QObject: QPointers to this object still hold it
    // now, so unbindLogger() can recognise its own provider and remove it.
    if (!m_disposed)
        dispose();
}

void AnalysisSaveController::dispose()
{
    if (m_disposed)
        return;
    // Set before the unbinding, so whatever runs from here on already sees a disposed controller.
    // It also makes a second call return at once.
    m_disposed = true;
    unbindLogger();
    QObject::disconnect(m_settingsSubscription);
}

// The one place that emits changed(), so disposal silences every path. Directly connected
// receivers run inside this call; a field changed afterwards needs another call to show up.
void AnalysisSaveController::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void AnalysisSaveController::onSettingsChanged()
{
    // Just the yes or no of a configured printer is compared. Replacing one printer by another
    // goes from true to true and does not notify.
    const bool ready = printReady();
    if (ready == m_lastPrintReady)
        return;
    m_lastPrintReady = ready;
    notify();
}

QString AnalysisSaveController::startPressureText() const
{
    return AnalysisEditSheet::pressureText(m_settings.analyzerFillPressureStartBar());
}

void AnalysisSaveController::reloadCylinders()
{
    if (m_disposed)
        return;
    try {
        std::vector<model::CylinderChoice> choices = m_dao.listCylinderChoices();
        if (choices == m_cylinders)
            return;
        m_cylinders = std::move(choices);
        notify();
    } catch (...) {
        util::logFailure("Analysis save card: reloading the cylinders", std::current_exception());
    }
}

void AnalysisSaveController::loadCylinders()
{
    try {
        std::vector<model::CylinderChoice> choices = m_dao.listCylinderChoices();
        if (m_disposed)
            return;
        m_cylinders = std::move(choices);
        notify();
    } catch (...) {
        util::logFailure("Analysis save card: loading the cylinders", std::current_exception());
    }
}

void AnalysisSaveController::loadMixOptions()
{
    try {
        const std::vector<model::GasAnalysis> analyses = m_dao.list();
        if (m_disposed)
            return;
        // No blend target is passed, because mixOptions() puts m_recentTarget in front on each
        // read; a new target therefore needs no fresh read of the log.
        m_recentMixes = model::recentDesiredMixes(analyses, std::nullopt);
        notify();
    } catch (...) {
        util::debugLog("Analysis save card: loading the recent mixes failed: " +
                       util::errorText(std::current_exception()));
    }
}

// ---- derived values

std::optional<UsableGas> AnalysisSaveController::usableGas() const
{
    if (!m_reading)
        return std::nullopt;
    const double o2 = m_reading->o2;
    const double he = m_reading->he;
    if (!std::isfinite(o2) || o2 <= 0 || !std::isfinite(he))
        return std::nullopt;
    // O2 32.1 with He -0.2 becomes 32.1 and 0. The finite check above is needed as well, since
    // std::max(NaN, 0.0) returns NaN.
    return UsableGas{o2, std::max(he, 0.0)};
}

bool AnalysisSaveController::fillPressureValid() const
{
    return analysis::parseFillPressure(m_fillText.toStdString()).valid;
}

bool AnalysisSaveController::canSave() const
{
    // save() repeats these conditions on entry. The two must stay in step, or an enabled button
    // would do nothing.
    return usableGas().has_value() && !m_saving && !m_printing && fillPressureValid();
}

bool AnalysisSaveController::printReady() const { return m_printService.isConfigured(); }

std::optional<model::DesiredMix> AnalysisSaveController::currentMix() const
{
    if (m_automatic)
        return m_autoPick ? std::optional(m_autoPick->mix) : std::nullopt;
    return m_pickedMix;
}

model::GasRole AnalysisSaveController::role() const
{
    const std::optional<UsableGas> gas = usableGas();
    return roleFor(currentMix(), gas ? std::optional(gas->o2) : std::nullopt);
}

std::vector<model::DesiredMix> AnalysisSaveController::mixOptions() const
{
    std::vector<model::DesiredMix> options;
    // Adds a mix if there is one, if it is not listed yet and if fewer than three are listed, so
    // the order of the calls decides what gets in. With current mix 32, target 32 and recent mixes
    // 50, 32, 21 and 80, the result is 32, 50, 21.
    const auto offer = [&options](const std::optional<model::DesiredMix>& mix) {
        if (mix && options.size() < 3 && std::find(options.begin(), options.end(), *mix) == options.end())
            options.push_back(*mix);
    };
    offer(currentMix());
    offer(m_recentTarget);
    for (const model::DesiredMix& mix : m_recentMixes)
        offer(mix);
    return options;
}

std::optional<std::string> AnalysisSaveController::knownCylinderId() const
{
    // An id whose cylinder has left the list stays selected but is reported as none, and counts
    // again if a reload brings the cylinder back.
    if (m_selectedCylinderId && cylinder(m_selectedCylinderId))
        return m_selectedCylinderId;
    return std::nullopt;
}

bool AnalysisSaveController::isRoomAir() const
{
    const std::optional<UsableGas> gas = usableGas();
    // Both O2 limits are included and the He limit is not: 21.5 with He 0.9 is room air, 20.9 with
    // He 1.0 is not.
    return gas && gas->o2 >= 20.5 && gas->o2 <= 21.5 && gas->he < 1;
}

// The pointer leads into m_cylinders and is valid until that list is replaced, so use it at once
// and do not keep it across a wait or a reload.
const model::CylinderChoice* AnalysisSaveController::cylinder(const std::optional<std::string>& id) const
{
    if (!id)
        return nullptr;
    for (const model::CylinderChoice& choice : m_cylinders)
        if (choice.id == *id)
            return &choice;
    return nullptr;
}

// Computed from the unused target and the reading, while the rest of the class reads the copy in
// m_autoPick. Code that changes either input has to store a new pick, as update() and
// useBlendTarget() do.
std::optional<analysis::MixPick> AnalysisSaveController::pickFor() const
{
    const std::optional<UsableGas> gas = usableGas();
    if (!gas)
        return std::nullopt;
    return analysis::pickDesiredMix(m_unusedTarget, gas->o2, gas->he);
}

model::GasRole AnalysisSaveController::roleFor(const std::optional<model::DesiredMix>& mix,
                                               std::optional<double> o2) const
{
    const model::CylinderChoice* known = cylinder(knownCylinderId());
    // Borrows the role text held in m_cylinders, so it is used up before that list can change.
    std::optional<std::string_view> stored;
    if (known && known->role)
        stored = *known->role;
    // The wanted mix goes before the measurement: with a wanted 50 and a measured 49.3 the role is
    // resolved for 50, without a wanted mix for 49.3, and with neither for 0.
    const double value = mix ? static_cast<double>(mix->o2) : o2.value_or(0.0);
    return analysis::resolveGasRole(stored, m_explicitRole, value);
}

// ---- inputs

void AnalysisSaveController::update(const std::optional<model::DesiredMix>& recentTarget, bool connected,
                                    const std::optional<analyzer::AnalyzerReading>& reading,
                                    std::uint64_t readingSerial, analyzer::ReadingStability stability,
                                    const std::optional<model::DesiredMix>& unusedTarget)
{
    // Worked out before the members are overwritten below. The contents of the reading are not
    // compared: the serial stands for them, so different values under the same serial are stored
    // without a notification.
    const bool change = readingSerial != m_readingSerial || reading.has_value() != m_reading.has_value() ||
                        stability != m_stability || recentTarget != m_recentTarget ||
                        unusedTarget != m_unusedTarget || connected != m_connected;
    // Needs the old m_connected, so it comes before the assignment.
    const bool freshConnection = connected && !m_connected;
    m_recentTarget = recentTarget;
    m_connected = connected;
    m_reading = reading;
    m_readingSerial = readingSerial;
    m_stability = stability;
    m_unusedTarget = unusedTarget;
    // Comes after the assignments, because pickFor() reads the new reading and the new unused
    // target from the members.
    m_autoPick = pickFor();
    if (freshConnection)
        m_analysedBy = m_settings.yourInitials().value_or(QString());
    if (change)
        notify();
}

void AnalysisSaveController::bindLogger(analyzer::OkLogger* logger)
{
    // The same logger again, or none while none is bound. A bound logger
    // that has been destroyed meanwhile counts as another.
    const bool same = m_bound ? (logger && logger == m_boundRaw && !m_logger.isNull()) : !logger;
    if (same)
        return;
    // The old logger is cut off first, so none of its results can arrive after the state below has
    // been cleared.
    unbindLogger();
    setLastResult(std::nullopt);
    // The taken values and the offered target belong to presses on the previous logger; kept, they
    // could be matched against a result of the new one.
    m_taken.reset();
    m_offering.reset();
    if (logger) {
        m_bound = true;
        m_boundRaw = logger;
        m_logger = logger;
        // The provider is passed as its named type, because unbindLogger() asks the stored
        // function for exactly that type.
        logger->setSetupProvider(SetupProviderFn{QPointer<AnalysisSaveController>(this)});
        m_resultsSubscription = QObject::connect(logger, &analyzer::OkLogger::results, this,
                                                 [this](const analyzer::OkLogResult& result) {
                                                     util::runLogged("Analysis save card: an OK result",
                                                                     [&] { onOkResult(result); });
                                                 });
    }
    notify();
}

void AnalysisSaveController::unbindLogger()
{
    QObject::disconnect(m_resultsSubscription);
    m_resultsSubscription = {};
    // Null when the logger was destroyed while bound; then there is no provider to remove, but the
    // three binding fields below still need resetting.
    if (analyzer::OkLogger* old = m_logger.data()) {
        const auto* provider = old->setupProvider().target<SetupProviderFn>();
        // Another controller may have put its own provider on the same logger in the meantime.
        // Clearing that one would leave its presses without a setup.
        if (provider && provider->controller == this)
            old->setSetupProvider({});
    }
    m_logger.clear();
    m_boundRaw = nullptr;
    m_bound = false;
}

void AnalysisSaveController::setLastResult(std::optional<analyzer::OkLogResult> result)
{
    // m_lastResult is assigned nowhere else, so the generation counts each replacement and each
    // clearing, even a clearing of an already empty result.
    m_lastResult = std::move(result);
    ++m_resultGeneration;
}

analyzer::OkSetupRecord AnalysisSaveController::okSetup()
{
    analyzer::LogOnOkSetup setup;
    setup.analysedBy = m_analysedBy.toStdString();
    // In automatic mode the wanted mix stays empty; automaticMix and, when free, the blend target
    // travel in the setup instead.
    setup.wantedMix = m_automatic ? std::nullopt : m_pickedMix;
    if (m_explicitRole) {
        // A tapped role goes before the cylinder's stored one. With neither, the role stays empty:
        // unlike roleFor(), no role is worked out from O2 here.
        setup.gasRole = m_explicitRole;
    } else if (const model::CylinderChoice* known = cylinder(knownCylinderId()); known && known->role) {
        setup.gasRole = model::gasRoleFromDb(*known->role);
    }
    setup.automaticMix = m_automatic;
    // The unused target goes to one pending press at a time.
    if (m_unusedTarget && !(m_offering && m_offering->blendTarget == m_unusedTarget))
        setup.blendTarget = m_unusedTarget;
    setup.analysedFor = textOrNone(m_forWhom);
    setup.printReady = printReady();
    // Without a printer the press is told not to print, while m_printOnOk keeps the user's choice
    // for when one is set up.
    setup.printOnOk = setup.printReady && m_printOnOk;
    setup.cylinderId = knownCylinderId();
    setup.fillPressureBar = analysis::parseFillPressure(m_fillText.toStdString()).bar;
    setup.notes = m_notes.toStdString();
    setup.modPpo2s = m_settings.analyzerModPpo2s();
    // Remembers an offer that carried the target. A second press before the first one's result
    // gets no blendTarget and so does not overwrite the memory; once onOkResult() has cleared it,
    // the next press may be offered the target again.
    if (setup.blendTarget)
        m_offering = setup;
    // The setup is moved out here, after m_offering has taken its copy.
    return analyzer::OkSetupRecord{m_copies, std::move(setup)};
}

// ---- setters

void AnalysisSaveController::selectCylinder(const std::optional<std::string>& id)
{
    m_selectedCylinderId = id;
    notify();
}

void AnalysisSaveController::tapRole(model::GasRole role)
{
    // Tapping the same role again does not clear it. It is cleared in add(), after a screen save
    // with no logger bound.
    m_explicitRole = role;
    notify();
}

void AnalysisSaveController::pickMix(const std::optional<model::DesiredMix>& mix)
{
    // There is no setter back to automatic mode; add() restores it after a screen save with no
    // logger bound.
    m_automatic = false;
    m_pickedMix = mix;
    notify();
}

void AnalysisSaveController::setCopies(int copies)
{
    m_copies = copies;
    notify();
}

void AnalysisSaveController::setPrintOnOk(bool on)
{
    m_printOnOk = on;
    notify();
    // Comes after the notification, so the card follows the choice even when storing it fails; the
    // choice then still holds for this controller.
    if (const auto error = m_settings.setAnalyzerPrintOnOk(on))
        util::debugLog("Analysis save card: storing print on OK failed: " + error->toStdString());
}

void AnalysisSaveController::openNotes()
{
    m_notesOpened = true;
    notify();
}

void AnalysisSaveController::setFillText(const QString& text)
{
    m_fillText = text;
    if (text == m_lastFillText)
        return;
    // Set before notifying, so a card that writes the same text back while handling changed()
    // returns above instead of looping.
    m_lastFillText = text;
    notify();
}

void AnalysisSaveController::writeFill(const QString& text)
{
    // The controller's own write: the card shows it on the next notify even
    // while the field has the focus.
    setFillText(text);
}

// ---- OK results

void AnalysisSaveController::onOkResult(const analyzer::OkLogResult& result)
{
    if (m_disposed)
        return;
    // Also moves the generation on, which makes an edit still open for the previous result drop
    // its outcome.
    setLastResult(result);
    const analyzer::LogOnOkSetup& used = result.setupRecord.setup;
    // A press that was not tied to the live connection saved none of what the
    // page prepared: signing it off later must not clear it.
    if (result.setupUsed)
        m_taken = TakenValues{used.cylinderId, QString::fromStdString(used.notes.value_or(std::string())),
                              used.fillPressureBar};
    else
        m_taken.reset();
    // An incomplete result leaves m_taken in place; editSteps() uses it up once the entry has been
    // signed off.
    if (result.complete)
        useUpTaken();
    // True when this result belongs to the press that was offered the blend target. Results of
    // other presses leave the offer pending.
    if (m_offering && sameSetup(*m_offering, used)) {
        // No finished entry came of the press, so the target becomes free for the next one.
        if (!result.complete || !result.analysisId)
            m_offering.reset();
        else
            releaseTarget(*result.analysisId);
    }
    notify();
    if (result.analysisId)
        loadMixOptions();
}

void AnalysisSaveController::useUpTaken()
{
    // Moving from an optional leaves it holding a moved-from value, so the reset below is what
    // makes sure the values are used up once.
    const std::optional<TakenValues> taken = std::move(m_taken);
    m_taken.reset();
    if (!taken)
        return;
    // Each field is cleared just when it still holds what the press took, so input already made
    // for the next cylinder survives. If the press took 200 bar and the field now says 210, the
    // 210 stays.
    if (knownCylinderId() == taken->cylinderId)
        m_selectedCylinderId.reset();
    // Compares the parsed pressure and not the text, so another spelling of the same number still
    // counts as taken.
    const analysis::FillPressureInput fill = analysis::parseFillPressure(m_fillText.toStdString());
    if (fill.valid && fill.bar == taken->fillPressureBar)
        writeFill(startPressureText());
    if (m_notes == taken->notes) {
        m_notes.clear();
        m_notesOpened = false;
    }
}

std::optional<model::GasAnalysis> AnalysisSaveController::readStored(const std::string& id)
{
    // Reads the whole log and moves the match out of the temporary list. A failed read throws to
    // the callers, which both catch it.
    for (model::GasAnalysis& analysis : m_dao.list())
        if (analysis.id == id)
            return std::move(analysis);
    return std::nullopt;
}

void AnalysisSaveController::releaseTarget(const std::string& id)
{
    // Copied because notify() below runs receivers that may lead to a new offer; the last check
    // clears m_offering only if it is still this one.
    const std::optional<analyzer::LogOnOkSetup> remembered = m_offering;
    std::optional<model::GasAnalysis> stored;
    try {
        stored = readStored(id);
    } catch (...) {
        util::debugLog("Analysis save card: reading the OK entry failed: " +
                       util::errorText(std::current_exception()));
    }
    if (m_disposed)
        return;
    // The stored entry decides, not the offer: the target is dropped when the entry's wanted mix
    // really is that target. Just the local copy is cleared, and the next update() sets it again
    // to what the page passes.
    if (stored && m_unusedTarget && stored->desiredMix() == m_unusedTarget) {
        m_unusedTarget.reset();
        m_autoPick = pickFor();
        notify();
    }
    if (m_offering && remembered && sameSetup(*m_offering, *remembered))
        m_offering.reset();
}

void AnalysisSaveController::useBlendTarget()
{
    if (m_markTargetUsed)
        m_markTargetUsed();
    // The callback runs outside code that may dispose this controller, so the state is checked
    // again.
    if (m_disposed)
        return;
    // Cleared here as well as through the callback, so the automatic pick is right without waiting
    // for the page's next update().
    m_unusedTarget.reset();
    m_autoPick = pickFor();
    notify();
}

// ---- the screen save

QCoro::Task<void> AnalysisSaveController::save(QWidget* context, bool print)
{
    if (!usableGas() || m_saving || m_printing || !fillPressureValid())
        co_return;
    SaveRun run;
    run.self = this;
    run.context = context;
    run.barHost = context ? context->window() : nullptr;
    run.print = print;
    // Set before the first wait, so a second click while a dialog is open returns at the check
    // above.
    m_saving = true;
    notify();
    std::exception_ptr failure;
    try {
        auto steps = saveSteps(run);
        co_await std::move(steps);
    } catch (...) {
        // Kept for later, so that the busy flags are released before the failure is shown.
        failure = std::current_exception();
    }
    // Clears both flags, because the steps may have ended while saving or while printing.
    if (run.self && !run.self->m_disposed) {
        run.self->m_saving = false;
        run.self->m_printing = false;
        run.self->notify();
    }
    if (failure) {
        // A button started this flow: the failure ends here, said once.
        const std::string error = util::logFailure("Analysis save", failure);
        showClearOfBar(run.barHost, QStringLiteral("Save failed: ") + QString::fromStdString(error));
    }
}

QCoro::Task<void> AnalysisSaveController::saveSteps(SaveRun& run)
{
    // Asked again although save() has checked it: the notification in between ran receivers that
    // may have changed the reading.
    const std::optional<UsableGas> gas = usableGas();
    if (!gas)
        co_return;
    model::NewGasAnalysis fresh;
    fresh.cylinderId = m_selectedCylinderId;
    fresh.analysedBy = m_analysedBy.toStdString();
    // Time, gas and fields are taken before the first wait, so the entry describes the moment of
    // the click even if the reading moves on while a dialog is open.
    fresh.analysedAt = m_clock();
    fresh.o2Percent = gas->o2;
    fresh.hePercent = gas->he;
    fresh.fillPressureBar = analysis::parseFillPressure(m_fillText.toStdString()).bar;
    // m_reading holds a value here, because usableGas() returned one. A temperature that is not
    // finite is left out and does not stop the save; the same goes for the pressure below.
    if (m_reading->gasTemperature && std::isfinite(*m_reading->gasTemperature))
        fresh.tempC = m_reading->gasTemperature;
    if (m_reading->ambientPressure && std::isfinite(*m_reading->ambientPressure))
        fresh.baroHpa = m_reading->ambientPressure;
    fresh.modPpo2s = m_settings.analyzerModPpo2s();
    fresh.stable = m_stability == analyzer::ReadingStability::stable;
    fresh.notes = m_notes.toStdString();
    if (m_automatic)
        m_autoPick = pickFor();
    fresh.desiredMix = currentMix();
    // Follows the wanted mix just stored in the entry, so the role and the mix of one entry agree.
    fresh.gasRole = roleFor(fresh.desiredMix, gas->o2);
    fresh.needsSignoff = false;
    fresh.captureSource = model::CaptureSource::screen;
    fresh.analysedFor = textOrNone(m_forWhom);
    // Taken now because add() may set m_copies back to 1 before the printing starts.
    run.copies = m_copies;

    if (!fresh.stable) {
        auto ask = confirmUnstableReading(run.barHost);
        const bool yes = co_await std::move(ask);
        // The live check comes before any further use of a member, since the controller may have
        // gone while the dialog was open.
        if (!yes || !run.live())
            co_return;
    }
    if (run.print) {
        auto ask = confirmMix(run, fresh);
        const bool yes = co_await std::move(ask);
        if (!yes || !run.live())
            co_return;
    }
    const std::optional<model::GasAnalysis> stored = add(fresh, run.barHost);
    // Compared after storing, so a cancelled or failed save leaves the blend target unused.
    if (stored && fresh.desiredMix && fresh.desiredMix == m_recentTarget)
        useBlendTarget();
    // The analysis is in the log by now; a card that has gone away costs just the label.
    if (!stored || !run.print || !run.live())
        co_return;

    // Swaps one busy flag for the other before notifying, so canSave() stays false throughout.
    m_saving = false;
    m_printing = true;
    notify();
    // The reload function captures the DAO and the id instead of the controller, so it still works
    // if the controller is deleted during printing. The DAO has to outlive the print.
    db::GasAnalysesDao* dao = &m_dao;
    const std::string id = stored->id;
    ReloadAnalysis reload = [dao, id]() -> std::optional<model::GasAnalysis> {
        for (model::GasAnalysis& analysis : dao->list())
            if (analysis.id == id)
                return std::move(analysis);
        return std::nullopt;
    };
    auto printing = printWithFeedback(run.context, *stored, run.copies, std::move(reload), m_printService, kBarMargins);
    co_await std::move(printing);
}

QCoro::Task<bool> AnalysisSaveController::confirmMix(SaveRun& run, model::NewGasAnalysis fresh)
{
    // Grading is a method of a stored analysis, so one is built in memory with a placeholder id.
    // It is not written to the log.
    const model::GasAnalysis provisional = model::GasAnalysis::fromNew("pending", fresh);
    const std::optional<analysis::MixMatch> grade = provisional.match();
    // Without a grade, or with a level other than hard, the label is printed without a question.
    if (!grade || grade->level != analysis::MixMatchLevel::hard)
        co_return true;
    auto ask = showMixMismatchDialog(run.barHost, provisional);
    const MismatchChoice choice = co_await std::move(ask);
    if (choice == MismatchChoice::printAnalysed)
        co_return true;
    if (choice == MismatchChoice::changeMix && run.live())
        scrollToMixSection();
    // A no ends the run before add(), so the analysis is not stored either, not merely left
    // without a label.
    co_return false;
}

void AnalysisSaveController::scrollToMixSection()
{
    QWidget* section = m_mixSection;
    if (!section || !section->isVisible())
        return;
    QAbstractScrollArea* area = nullptr;
    // Climbs the parents until the nearest scroll area is found.
    for (QWidget* up = section->parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(up);
    if (!area)
        return;
    QScrollBar* bar = area->verticalScrollBar();
    // The position is relative to the visible part, so the current scroll value is added to it.
    // With the bar at 300 and the section 120 below the top, the target is 420, or 400 if that is
    // the bar's maximum.
    const int top = section->mapTo(area->viewport(), QPoint(0, 0)).y();
    const int target = std::clamp(bar->value() + top, bar->minimum(), bar->maximum());
    // Owned by the scroll bar, so the animation ends with it if the page closes midway.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(300);
    // The standard "ease" curve.
    QEasingCurve ease(QEasingCurve::BezierSpline);
    ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    animation->setEasingCurve(ease);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::optional<model::GasAnalysis> AnalysisSaveController::add(const model::NewGasAnalysis& analysis, QWidget* barHost)
{
    std::string id;
    try {
        id = m_dao.add(analysis);
    } catch (...) {
        // Shown here and answered with none instead of an exception, so save() does not report the
        // same failure a second time.
        showClearOfBar(barHost,
                       QStringLiteral("Save failed: ") + QString::fromStdString(util::errorText(std::current_exception())));
        return std::nullopt;
    }
    // The new entry holds just the cylinder's id; the label from the list is added for the copy
    // that goes to the printer.
    const model::CylinderChoice* choice = cylinder(analysis.cylinderId);
    model::GasAnalysis stored =
        model::GasAnalysis::fromNew(id, analysis, choice ? std::optional(choice->label) : std::nullopt);
    if (!m_disposed) {
        // Ready for the next cylinder; who analyses and for whom stay.
        if (!m_logger) {
            // With a logger bound these choices stay, because they also feed okSetup() for the
            // coming presses.
            m_automatic = true;
            m_pickedMix.reset();
            m_explicitRole.reset();
            m_copies = 1;
        }
        m_notesOpened = false;
        notify();
        loadMixOptions();
        writeFill(startPressureText());
        m_notes.clear();
        // Clearing m_notes does not notify by itself, and writeFill() notifies just when its text
        // changed, so this call is needed for the card to show the emptied notes.
        notify();
        showClearOfBar(barHost, QStringLiteral("Saved ") + mixName(analysis.o2Percent, analysis.hePercent) +
                                    QStringLiteral(" to the analysis log") +
                                    (analysis.stable ? QString() : QStringLiteral(" (not stable)")) +
                                    QStringLiteral("."));
    }
    return stored;
}

// ---- editing the last OK result

QCoro::Task<void> AnalysisSaveController::editResult(QWidget* context)
{
    // The busy flag allows one edit at a time, and a result without an analysis id has no entry to
    // open.
    if (!m_lastResult || !m_lastResult->analysisId || m_editing)
        co_return;
    EditRun run;
    run.self = this;
    run.context = context;
    run.barHost = context ? context->window() : nullptr;
    run.generation = m_resultGeneration;
    run.id = *m_lastResult->analysisId;
    m_editing = true;
    notify();
    std::exception_ptr failure;
    try {
        auto steps = editSteps(run);
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (run.self && !run.self->m_disposed) {
        run.self->m_editing = false;
        run.self->notify();
    }
    if (failure) {
        const std::string error = util::logFailure("Analysis edit", failure);
        showClearOfBar(run.barHost, QStringLiteral("Save failed: ") + QString::fromStdString(error));
    }
}

QCoro::Task<void> AnalysisSaveController::editSteps(EditRun& run)
{
    std::vector<model::GasAnalysis> all;
    try {
        all = m_dao.list();
    } catch (...) {
        showClearOfBar(run.barHost, QStringLiteral("Could not open the analysis: ") +
                                        QString::fromStdString(util::errorText(std::current_exception())));
        co_return;
    }
    if (m_disposed || !run.context)
        co_return;
    const auto found =
        std::find_if(all.begin(), all.end(), [&run](const model::GasAnalysis& a) { return a.id == run.id; });
    if (found == all.end()) {
        // The entry is gone, but the last result is cleared only if it is still the one this edit
        // began with.
        if (m_resultGeneration == run.generation)
            setLastResult(std::nullopt);
        notify();
        showClearOfBar(run.barHost, QStringLiteral("This analysis was deleted."));
        co_return;
    }
    const model::GasAnalysis analysis = *found;
    // Noted before the sheet opens, because the sheet can sign the entry off and a new press can
    // replace the last result meanwhile.
    const bool wasIncomplete = m_lastResult && !m_lastResult->complete;
    std::vector<model::DesiredMix> mixes = model::recentDesiredMixes(all, m_recentTarget);
    std::optional<QString> initials;
    if (const QString trimmed = m_analysedBy.trimmed(); !trimmed.isEmpty())
        initials = trimmed;
    auto sheet = showAnalysisEditSheet(run.barHost, analysis, m_dao, std::move(mixes), std::move(initials), false);
    const AnalysisEditOutcome outcome = co_await std::move(sheet);
    // The sheet may stay open longer than the controller lives, so run.self is asked before any
    // member is used.
    if (!run.self || run.self->m_disposed)
        co_return;
    if (!run.context || outcome == AnalysisEditOutcome::cancelled)
        co_return;
    if (MessageBar* bar = MessageBar::current(run.barHost))
        bar->hide();
    if (outcome == AnalysisEditOutcome::deleted) {
        if (m_resultGeneration == run.generation)
            setLastResult(std::nullopt);
        notify();
        // Named from the copy read before the sheet opened, since the row no longer exists.
        showClearOfBar(run.barHost, QStringLiteral("Deleted ") + mixName(analysis.o2Percent, analysis.hePercent) +
                                        QStringLiteral(" analysis."));
        co_return;
    }
    std::optional<model::GasAnalysis> stored;
    try {
        stored = readStored(run.id);
    } catch (...) {
        util::debugLog("Analysis save card: reading the edited entry failed: " +
                       util::errorText(std::current_exception()));
        co_return;
    }
    // A newer OK result arrived while the sheet was open; it must not be overwritten by the older
    // one.
    if (m_resultGeneration != run.generation)
        co_return;
    if (!stored) {
        setLastResult(std::nullopt);
        notify();
        co_return;
    }
    // The edit turned an incomplete entry into a signed-off one, so what onOkResult() does for a
    // complete result is made up for here: the taken fields are cleared and a used blend target is
    // marked.
    if (wasIncomplete && !stored->needsSignoff) {
        useUpTaken();
        if (m_recentTarget && m_unusedTarget && stored->desiredMix() == m_recentTarget)
            useBlendTarget();
        // useBlendTarget() calls outside code that may have disposed the controller.
        if (m_disposed)
            co_return;
        // Copied because setLastResult() below replaces the original while its code, id and setup
        // are still needed.
        const analyzer::OkLogResult old = *m_lastResult;
        analyzer::OkLogResult complete;
        // A label already printed keeps its printed code; any other code becomes saved.
        complete.code = old.code == analyzer::FeedbackCode::printed ? analyzer::FeedbackCode::printed
                                                                    : analyzer::FeedbackCode::saved;
        // Built from the stored values, so a gas changed in the sheet shows up in the result.
        complete.text = analysis::gasMixName(stored->o2Percent, stored->hePercent);
        complete.analysisId = old.analysisId;
        complete.complete = true;
        complete.setupRecord = old.setupRecord;
        complete.duplicate = false;
        complete.setupUsed = old.setupUsed;
        setLastResult(std::move(complete));
        notify();
    }
}

} // namespace kb::ui
