/*
 * Shows the log of gas analyses, for one cylinder or all, and carries out what is done to a row:
 * edit, delete, print a label, export as CSV. m_loaded holds the full list as last read and is
 * empty until the first load; refresh derives the chips, the visible page and the model's rows
 * from it. The store's change signal leads to a full reload, while the screen's own writes run
 * without that echo and must update m_loaded themselves. Dialogs, sheets and printing are
 * coroutines started through launch; after each wait they check that the screen still exists and
 * read the analysis again before acting on it.
 */
#include "ui/gas/gas_analysis_log_screen.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "analysis/gas/gas_naming.h"
#include "analysis/gas/mix_grading.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/db/sync/sync_watch.h"
#include "data/models/gas_analysis_csv.h"
#include "label_printer/label_print_service.h"
#include "platform/repair/share_service.h"
#include "ui/components/app_icons.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/component_style.h"
#include "ui/components/flow_layout.h"
#include "ui/components/focus_ring.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/row_menu.h"
#include "ui/components/theme_follower.h"
#include "ui/gas/blend_notifier.h"
#include "ui/gas/gas_analysis_log_model.h"
#include "ui/gas/gas_analysis_log_view.h"
#include "ui/gas/gas_status_colors.h"
#include "ui/gas/mix_mismatch_dialog.h"
#include "ui/labels/copies_stepper.h"
#include "ui/labels/print_feedback.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

constexpr int kRefusalMs = 4000;
const QString kRefusal = QStringLiteral("Sign off this analysis before printing it.");

// deleteLater leaves the bar in the widget tree until the event loop runs, so it is hidden and
// loses its object name at once. A lookup by name then can't find the outgoing bar beside its
// successor.
void hideMessage(QWidget* host)
{
    if (MessageBar* bar = MessageBar::current(host)) {
        bar->setObjectName(QString());
        bar->hide();
        bar->deleteLater();
    }
}

QString analysisMixName(const model::GasAnalysis& a)
{
    return QString::fromStdString(analysis::gasMixName(a.o2Percent, a.hePercent));
}

bool anyNeedsSignoff(const std::vector<model::GasAnalysis>& list)
{
    return std::any_of(list.begin(), list.end(), [](const model::GasAnalysis& a) { return a.needsSignoff; });
}

// The look is fixed at creation from `selected`; a change of filter shows by building new chips,
// not by restyling these.
QPushButton* filterChip(const QString& label, bool selected, const QString& key, const QColor& labelColour,
                        const ThemePalette& palette)
{
    auto* chip = new QPushButton(label);
    chip->setObjectName(key);
    chip->setCheckable(true);
    chip->setChecked(selected);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setFixedHeight(30);
    const QColor accent = toQColor(palette.accentPrimary);
    // The three-string arg fills %1 to %3 in one pass and the last arg puts the font weight into
    // %4. A selected chip gets the accent at alpha 46 of 255, about 18 percent, under a full
    // accent border.
    chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 8px;"
                                       " color: %3; font-size: 12px; font-weight: %4; padding: 0px 12px; }")
                            .arg(selected ? QStringLiteral("rgba(%1, %2, %3, 46)")
                                                .arg(accent.red())
                                                .arg(accent.green())
                                                .arg(accent.blue())
                                          : toQColor(palette.surfaceCard).name(),
                                 selected ? accent.name() : toQColor(palette.border).name(), labelColour.name())
                            .arg(selected ? 600 : 500));
    return chip;
}

// Both parameters are taken by value so they live in the coroutine frame while the task is
// suspended. Nobody awaits the result, so this is where an exception has to be caught and logged.
QCoro::Task<void> guarded(std::string step, QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        util::logFailure(step, std::current_exception());
    }
}

} // namespace

// ---- shareCsvFile

QCoro::Task<void> shareCsvFile(repair::ShareService& share, QString csv, QString fileName,
                               std::optional<QRect> origin)
{
    (void)origin; // the desktop's save dialog has no anchor
    // The name is joined to the temporary folder below; a separator or a dot name would make the
    // path point somewhere other than a file in it.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')) ||
        fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        throw std::invalid_argument("not a plain file name: " + fileName.toStdString());
    // The folder is deleted with its contents when this object goes. Living in the coroutine
    // frame, it lasts until the share has finished with the file.
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        throw std::runtime_error("temporary folder: " + folder->errorString().toStdString());
    const QString path = folder->filePath(fileName);
    {
        // The inner block closes the file before its path is handed to the share service.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = csv.toUtf8();
        // write may only fill a buffer, so the flush is what brings out an error such as a full
        // disk while it can still be reported.
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw std::runtime_error(file.errorString().toStdString());
    }
    auto task = share.shareFile(std::filesystem::path(QFile::encodeName(path).toStdString()),
                                QStringLiteral("Keelbright gas analyses"), QString());
    // The service reports failure as a returned text; it is turned into an exception so that the
    // caller has one kind of failure to handle.
    const std::optional<QString> error = co_await std::move(task);
    if (error)
        throw std::runtime_error(error->toStdString());
}

// ---- GasAnalysisLogScreen

GasAnalysisLogScreen::GasAnalysisLogScreen(db::GasAnalysesDao& dao, std::optional<std::string> cylinderId,
                                           std::optional<QString> cylinderLabel, ShareCsvOperation share,
                                           label_printer::LabelPrintService* print, bool embedded,
                                           BlendNotifier* blend, Today today, QWidget* parent)
    : QWidget(parent)
    , m_dao(dao)
    , m_cylinderId(std::move(cylinderId))
    , m_cylinderLabel(std::move(cylinderLabel))
    , m_share(std::move(share))
    , m_print(print)
    , m_embedded(embedded)
    , m_blend(blend)
    , m_today(std::move(today))
{
    setObjectName(QStringLiteral("analysis-log-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const auto exportNow = [this] { launch("Gas analysis log: export", exportCsv()); };
    // The export button sits in the app bar on a page of its own and in the tools row when
    // embedded. Either way m_export is set before the connect below and before refresh uses it.
    if (!m_embedded) {
        m_appBar = new PageAppBar(title(), QStringLiteral("analysis-log"), this);
        m_export = m_appBar->addAction(AppIcon::share, QStringLiteral("Export CSV"),
                                       QStringLiteral("analysis-log-export"));
        QObject::connect(m_appBar, &PageAppBar::backRequested, this, &GasAnalysisLogScreen::backRequested);
        layout->addWidget(m_appBar);
    }

    m_tools = new QWidget(this);
    m_tools->setObjectName(QStringLiteral("analysis-log-tools"));
    auto* tools = new QHBoxLayout(m_tools);
    tools->setContentsMargins(12, 8, 8, 8);
    tools->setSpacing(8);
    m_chips = new QWidget(m_tools);
    m_chipFlow = new FlowLayout(8, 8, m_chips);
    m_chipFlow->setContentsMargins(0, 0, 0, 0);
    tools->addWidget(m_chips, 1);
    if (m_embedded) {
        m_export = new QToolButton(m_tools);
        m_export->setObjectName(QStringLiteral("analysis-log-export"));
        m_export->setToolTip(QStringLiteral("Export CSV"));
        m_export->setAccessibleName(QStringLiteral("Export CSV"));
        m_export->setAutoRaise(true);
        m_export->setIconSize(QSize(22, 22));
        setThemedIcon(m_export, AppIcon::share, &ThemePalette::textPrimary, 22);
        tools->addWidget(m_export, 0, Qt::AlignTop);
    }
    QObject::connect(m_export, &QToolButton::clicked, this, exportNow);
    layout->addWidget(m_tools);

    // The order of adding matters: refresh picks the pages by number, 0 for loading, 1 for the
    // empty text and 2 for the list.
    m_body = new QStackedWidget(this);
    auto* loading = new QWidget(m_body);
    loading->setObjectName(QStringLiteral("analysis-log-loading"));
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new BusySpinner(loading), 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_body->addWidget(loading);
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("analysis-log-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(32, 0, 32, 0);
    m_empty->setText(m_cylinderId
                         ? QStringLiteral("No analyses for this cylinder yet.")
                         : QStringLiteral("No analyses saved yet. Save a reading from the gas analyzer to start the log."));
    m_empty->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; background: transparent;")
                               .arg(toQColor(PaletteContext::palette(parent).textMuted).name()));
    m_body->addWidget(m_empty);
    m_model = new GasAnalysisLogModel(
        [this] { return m_today ? m_today() : QDate::currentDate(); }, this);
    // On the page of a single cylinder its name would repeat on every tile, so it is left out.
    m_model->setShowCylinder(!m_cylinderId);
    m_model->setPrintAvailable([this] { return canPrint(); });
    m_view = new GasAnalysisLogView(*m_model, m_body);
    m_body->addWidget(m_view);
    layout->addWidget(m_body, 1);

    QObject::connect(m_view, &GasAnalysisLogView::regionTapped, this, &GasAnalysisLogScreen::regionTapped);
    QObject::connect(m_view, &GasAnalysisLogView::contextMenuRequested, this, &GasAnalysisLogScreen::showRowMenu);
    QObject::connect(m_view, &GasAnalysisLogView::deleteRequested, this, [this](int row) {
        if (const model::GasAnalysis* analysis = m_model->analysisAt(row)) {
            // The id is copied because deleting resets the model, which destroys the analysis this
            // pointer refers to.
            const std::string id = analysis->id;
            util::runLogged("Gas analysis log: delete", [this, &id] { deleteAnalysis(id); });
        }
    });

    // m_loaded isn't set yet, so this shows the loading page. It touches the chips, the export
    // button, the stack and the model, so all of them must be built by now.
    refresh(true);
    util::runLogged("Gas analysis log: load", [this] { (void)reload(); });
    util::runLogged("Gas analysis log: watch", [this] {
        m_watch = m_dao.watchChanges();
        QObject::connect(m_watch.get(), &db::SyncWatch::changed, this,
                         [this] { util::runLogged("Gas analysis log: reload", [this] { (void)reload(); }); });
    });
}

GasAnalysisLogScreen::~GasAnalysisLogScreen()
{
    // Loads after this point change nothing: the subscription ends first.
    m_watch.reset();
}

QString GasAnalysisLogScreen::title() const
{
    if (!m_cylinderId)
        return QStringLiteral("Analysis log");
    return QStringLiteral("Analyses · ") + m_cylinderLabel.value_or(QStringLiteral("Cylinder"));
}

// Asked anew for each paint and each menu, so a printer configured later is noticed without
// rebuilding the screen.
bool GasAnalysisLogScreen::canPrint() const { return m_print && m_print->isConfigured(); }

// With the filter on but nothing pending, the whole list is returned, so a log that has rows never
// shows as blank.
std::vector<model::GasAnalysis> GasAnalysisLogScreen::shownOf(const std::vector<model::GasAnalysis>& list,
                                                              bool signoffFilter)
{
    if (!signoffFilter)
        return list;
    std::vector<model::GasAnalysis> pending;
    std::copy_if(list.begin(), list.end(), std::back_inserter(pending),
                 [](const model::GasAnalysis& a) { return a.needsSignoff; });
    return pending.empty() ? list : pending;
}

// Reads the full list again and returns it unfiltered. m_loaded is replaced only after the read
// succeeds, so a throwing read leaves the shown rows as they were.
std::vector<model::GasAnalysis> GasAnalysisLogScreen::reload()
{
    std::vector<model::GasAnalysis> list = m_dao.list(m_cylinderId);
    m_loaded = list;
    // The filter's chip vanishes when nothing is pending, so the filter is switched off too. This
    // comes before refresh, which reads the flag.
    if (!anyNeedsSignoff(list))
        m_signoffFilter = false;
    refresh(true);
    return list;
}

// Brings a single analysis up to date in m_loaded without reading the whole list, and returns it
// as stored. The result is empty if it is not found or now belongs to another cylinder than this
// page's; its row then goes as well. Before the first load there is no list to mend, so it only
// looks the analysis up.
std::optional<model::GasAnalysis> GasAnalysisLogScreen::stored(const std::string& id)
{
    std::optional<model::GasAnalysis> found = m_dao.find(id);
    if (found && m_cylinderId && found->cylinderId != m_cylinderId)
        found.reset(); // moved to another cylinder: not on this page
    if (!m_loaded)
        return found;
    // The old entry goes first, whether or not a new one follows: the time may have been edited,
    // and the row must move rather than appear twice.
    std::erase_if(*m_loaded, [&](const model::GasAnalysis& a) { return a.id == id; });
    if (found) {
        // Where list() puts it: the latest analysis first, after those it
        // ties with.
        const auto place = std::upper_bound(
            m_loaded->begin(), m_loaded->end(), *found,
            [](const model::GasAnalysis& a, const model::GasAnalysis& b) { return a.analysedAt > b.analysedAt; });
        // With times 12:00, 11:00, 11:00 and 10:00 in the list, an analysis of 11:00 goes in at
        // position 3, just before 10:00.
        m_loaded->insert(place, *found);
    }
    if (!anyNeedsSignoff(*m_loaded))
        m_signoffFilter = false;
    refresh(true);
    return found;
}

// The write doesn't come back as a reload, so each caller has to bring m_loaded in line:
// deleteAnalysis does so before the write, edit afterwards through stored.
void GasAnalysisLogScreen::runWithoutEcho(const std::function<void()>& write)
{
    db::writeWithoutEcho(m_watch.get(), write);
}

void GasAnalysisLogScreen::setSignoffFilter(bool on)
{
    if (on == m_signoffFilter)
        return;
    m_signoffFilter = on;
    refresh(true);
}

// Run this after any change to m_loaded or the filter. With `listChanged` the model is reset,
// which also drops the cached tile texts and any swipe in progress.
void GasAnalysisLogScreen::refresh(bool listChanged)
{
    const bool hasRows = m_loaded && !m_loaded->empty();
    // When embedded, the tools row holds the export button, so it stays even without rows.
    m_tools->setVisible(m_embedded || hasRows);
    m_export->setEnabled(hasRows);
    rebuildChips();
    if (!m_loaded)
        m_body->setCurrentIndex(0);
    else if (m_loaded->empty())
        m_body->setCurrentIndex(1);
    else
        m_body->setCurrentIndex(2);
    if (listChanged)
        m_model->setAnalyses(m_loaded ? shownOf(*m_loaded, m_signoffFilter) : std::vector<model::GasAnalysis>());
}

void GasAnalysisLogScreen::rebuildChips()
{
    // takeAt hands over the layout item but not the widget, so the two are freed separately. The
    // chip must wait for deleteLater: a click on it leads here through setSignoffFilter, and
    // deleting it at once would destroy the sender inside its own signal.
    while (QLayoutItem* item = m_chipFlow->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
        }
        delete item;
    }
    if (!m_loaded || m_loaded->empty())
        return;
    const ThemePalette palette = PaletteContext::palette(this);
    // Both counts come from the full list, whatever the filter: 12 analyses with 3 pending read
    // "All 12" and "Needs sign-off 3" in either state.
    const auto pending = std::count_if(m_loaded->begin(), m_loaded->end(),
                                       [](const model::GasAnalysis& a) { return a.needsSignoff; });
    QPushButton* all = filterChip(QStringLiteral("All ") + QString::number(m_loaded->size()), !m_signoffFilter,
                                  QStringLiteral("analysis-log-filter-all"), toQColor(palette.textPrimary), palette);
    QObject::connect(all, &QPushButton::clicked, this, [this] { setSignoffFilter(false); });
    m_chipFlow->addWidget(all);
    // Shown now, not from the event loop: a reload in between would
    // otherwise leave the row without chips for a moment.
    all->show();
    if (pending > 0) {
        QPushButton* signoff =
            filterChip(QStringLiteral("Needs sign-off ") + QString::number(pending), m_signoffFilter,
                       QStringLiteral("analysis-log-signoff-filter"), QColor::fromRgba(gas_colors::kOrange), palette);
        // A second click on this chip switches the filter off again, just as "All" does.
        QObject::connect(signoff, &QPushButton::clicked, this, [this] { setSignoffFilter(!m_signoffFilter); });
        m_chipFlow->addWidget(signoff);
        signoff->show();
    }
}

// Starts the task and returns at its first wait; guarded logs whatever it throws.
void GasAnalysisLogScreen::launch(const char* step, QCoro::Task<void> task)
{
    guarded(step, std::move(task));
}

void GasAnalysisLogScreen::regionTapped(int row, const QString& key, QPoint globalPos)
{
    const model::GasAnalysis* tapped = m_model->analysisAt(row);
    if (!tapped)
        return;
    // A copy, since the pointer refers into the model's list and any reload while a sheet or
    // dialog is open replaces that list.
    const model::GasAnalysis analysis = *tapped;
    if (key.startsWith(QStringLiteral("analysis-print-"))) {
        printTapped(analysis);
        return;
    }
    if (key.startsWith(QStringLiteral("analysis-notes-"))) {
        QToolTip::showText(globalPos, QString::fromStdString(analysis.notes.value_or(std::string())), m_view);
        return;
    }
    // The remaining keys, those of the role, the sign-off tag and the body, all open the edit
    // sheet.
    launch("Gas analysis log: edit", edit(analysis));
}

void GasAnalysisLogScreen::showRowMenu(int row, QPoint globalPos)
{
    const model::GasAnalysis* picked = m_model->analysisAt(row);
    if (!picked)
        return;
    const model::GasAnalysis analysis = *picked;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("analysis-row-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* editAction = menu->addAction(QStringLiteral("Edit"));
    editAction->setObjectName(QStringLiteral("analysis-menu-edit"));
    // The actions capture copies because they fire after this function has returned, and the list
    // may have been reloaded under the open menu.
    QObject::connect(editAction, &QAction::triggered, this,
                     [this, analysis] { launch("Gas analysis log: edit", edit(analysis)); });
    if (canPrint()) {
        QAction* printAction = menu->addAction(QStringLiteral("Print label"));
        printAction->setObjectName(QStringLiteral("analysis-menu-print"));
        // Greyed out while a reprint of this analysis is running, matching the tile's print
        // button.
        printAction->setEnabled(!m_printing.count(analysis.id));
        QObject::connect(printAction, &QAction::triggered, this, [this, analysis] { printTapped(analysis); });
    }
    QAction* deleteAction = menu->addAction(QStringLiteral("Delete"));
    deleteAction->setObjectName(QStringLiteral("analysis-menu-delete"));
    QObject::connect(deleteAction, &QAction::triggered, this, [this, id = analysis.id] {
        util::runLogged("Gas analysis log: delete", [this, &id] { deleteAnalysis(id); });
    });
    // The list wears the ring while the keyboard is on it: the menu then
    // opens with its first line lit and gives the keys back, ringed.
    const FocusRing* ring = FocusRing::current();
    popupRowMenu(*menu, *m_view, globalPos, ring && ring->ringed() == m_view);
}

void GasAnalysisLogScreen::printTapped(const model::GasAnalysis& analysis)
{
    // An analysis that needs sign-off only explains why nothing prints.
    if (refuseUnsigned(analysis))
        return;
    // A second tap during a running reprint does nothing. reprint makes the same test, as edit
    // reaches it without passing through here.
    if (m_printing.count(analysis.id))
        return;
    launch("Gas analysis log: reprint", reprint(analysis));
}

// Returns true when printing is refused, with the message already shown; the caller then just
// stops.
bool GasAnalysisLogScreen::refuseUnsigned(const model::GasAnalysis& analysis)
{
    if (!analysis.needsSignoff)
        return false;
    hideMessage(this);
    MessageBar::show(this, kRefusal, kRefusalMs);
    return true;
}

void GasAnalysisLogScreen::announceDeleted(const model::GasAnalysis& analysis)
{
    hideMessage(this);
    MessageBar::show(this, QStringLiteral("Deleted ") + analysisMixName(analysis) + QStringLiteral(" analysis."));
}

// Removes the row first and writes second. `id` must not refer into m_loaded or the model, because
// both change before the write uses it. An id that isn't in the list is ignored.
void GasAnalysisLogScreen::deleteAnalysis(const std::string& id)
{
    if (!m_loaded)
        return;
    const auto it = std::find_if(m_loaded->begin(), m_loaded->end(),
                                 [&](const model::GasAnalysis& a) { return a.id == id; });
    if (it == m_loaded->end())
        return;
    // Copied before the erase, as the closing message still needs the mix name.
    const model::GasAnalysis analysis = *it;
    // The row goes at once; the store catches up.
    m_loaded->erase(it);
    refresh(true);
    try {
        runWithoutEcho([&] { m_dao.softDelete(id); });
    } catch (...) {
        // Logs the failure and yields the text that the message below shows.
        const std::string error = util::logFailure("Gas analysis log: delete", std::current_exception());
        // The row comes back rather than staying hidden over a failure.
        util::runLogged("Gas analysis log: reload", [this] { (void)reload(); });
        hideMessage(this);
        MessageBar::show(this, QStringLiteral("Delete failed: ") + QString::fromStdString(error));
        return;
    }
    // The list already shows the delete; the write's echo reads nothing.
    announceDeleted(analysis);
}

// Takes the first name in list order that isn't blank, hence the most recent one. Entries with no
// name, then "  ", then " AB " give "AB".
std::optional<QString> GasAnalysisLogScreen::suggestedAnalysedBy() const
{
    if (!m_loaded)
        return std::nullopt;
    for (const model::GasAnalysis& analysis : *m_loaded) {
        if (!analysis.analysedBy)
            continue;
        const QString trimmed = QString::fromStdString(*analysis.analysedBy).trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}

// Shows the sheet and deals with the messages, but leaves m_loaded alone: the caller must call
// stored afterwards to pick up what the sheet wrote.
QCoro::Task<AnalysisEditOutcome> GasAnalysisLogScreen::openEditSheet(model::GasAnalysis analysis)
{
    const std::vector<model::DesiredMix> options =
        m_loaded ? model::recentDesiredMixes(*m_loaded, std::nullopt) : std::vector<model::DesiredMix>();
    QPointer<GasAnalysisLogScreen> self(this);
    QPointer<GasAnalysisLogScreen> host(this);
    // The sheet may write after this screen is gone. The runner therefore holds a guarded pointer
    // and falls back to a plain write, so the edit isn't lost.
    AnalysisWriteRunner runWrite = [host](const std::function<void()>& write) {
        if (host)
            host->runWithoutEcho(write);
        else
            write();
    };
    auto sheet = showAnalysisEditSheet(this, analysis, m_dao, options, suggestedAnalysedBy(), canPrint(),
                                       std::move(runWrite));
    const AnalysisEditOutcome outcome = co_await std::move(sheet);
    // The screen may have been destroyed during the wait, so no member may be touched before this
    // check. The outcome is a plain value and can still be returned.
    if (!self)
        co_return outcome;
    // A message from before, such as the sign-off refusal, may no longer hold once the analysis
    // has changed.
    if (outcome != AnalysisEditOutcome::cancelled)
        hideMessage(this);
    if (outcome == AnalysisEditOutcome::deleted)
        announceDeleted(analysis);
    co_return outcome;
}

// Marks the blend's recent target as used once a signed-off analysis asks for that same mix. One
// that still needs sign-off leaves the target open.
void GasAnalysisLogScreen::useBlendTarget(const std::optional<model::GasAnalysis>& analysis)
{
    if (!m_blend || !analysis || analysis->needsSignoff)
        return;
    const std::optional<model::DesiredMix> target = m_blend->unusedRecentTarget();
    // The target is tested first because two empty optionals compare equal, and an analysis
    // without a wanted mix would otherwise match no target.
    if (target && analysis->desiredMix() == target)
        m_blend->markRecentTargetUsed();
}

QCoro::Task<void> GasAnalysisLogScreen::edit(model::GasAnalysis analysis)
{
    QPointer<GasAnalysisLogScreen> self(this);
    auto sheet = openEditSheet(analysis);
    const AnalysisEditOutcome outcome = co_await std::move(sheet);
    if (!self || outcome == AnalysisEditOutcome::cancelled)
        co_return;
    // The sheet's write ran without echo: the log takes what it wrote.
    const std::optional<model::GasAnalysis> current = stored(analysis.id);
    // Works on the row as stored, not on the copy the sheet was opened with, since the wanted mix
    // may have been edited there.
    if (outcome == AnalysisEditOutcome::signedOff || outcome == AnalysisEditOutcome::signOffAndPrint)
        useBlendTarget(current);
    // The sheet's answer alone isn't enough: the stored row must still exist and be free of the
    // sign-off mark before anything prints.
    if (outcome == AnalysisEditOutcome::signOffAndPrint && current && !refuseUnsigned(*current)) {
        auto print = reprint(*current);
        co_await std::move(print);
    }
}

// m_printing serves the menu and the tap check; the model gets a copy so that the tiles can switch
// their buttons off.
void GasAnalysisLogScreen::setPrinting(const std::string& id, bool on)
{
    if (on)
        m_printing.insert(id);
    else
        m_printing.erase(id);
    m_model->setPrinting(m_printing);
}

// Wraps reprintSteps so that the analysis counts as printing from before the first dialog until
// the last step, however that ends.
QCoro::Task<void> GasAnalysisLogScreen::reprint(model::GasAnalysis analysis)
{
    if (!m_print || m_printing.count(analysis.id))
        co_return;
    // Taken before the analysis is moved into the steps, as it is needed again at the end.
    const std::string id = analysis.id;
    setPrinting(id, true);
    QPointer<GasAnalysisLogScreen> self(this);
    std::exception_ptr failure;
    try {
        auto steps = reprintSteps(std::move(analysis));
        co_await std::move(steps);
    } catch (...) {
        // Kept rather than handled here, so the button is restored first; the rethrow below then
        // passes the failure on to the caller.
        failure = std::current_exception();
    }
    // However the steps ended, the button comes back.
    if (self)
        setPrinting(id, false);
    if (failure)
        std::rethrow_exception(failure);
}

// Asks for the number of copies, checks the stored analysis, settles a bad mismatch with the user
// and then prints. Leaving any dialog by cancelling ends it without printing.
QCoro::Task<void> GasAnalysisLogScreen::reprintSteps(model::GasAnalysis analysis)
{
    QPointer<GasAnalysisLogScreen> self(this);
    auto askCopies = showCopiesDialog(this);
    const std::optional<int> copies = co_await std::move(askCopies);
    if (!copies || !self)
        co_return;
    // The analysis may have been edited, moved or deleted while the dialog was open, so the passed
    // copy is used only for its id.
    std::optional<model::GasAnalysis> current = stored(analysis.id);
    if (!current || refuseUnsigned(*current))
        co_return;

    // While the analysed mix is far off its wanted mix, ask.
    while (true) {
        const std::optional<model::DesiredMix> wanted = current->desiredMix();
        if (!wanted)
            break;
        const analysis::MixMatch grade =
            analysis::gradeMix(wanted->o2, wanted->he, current->o2Percent, current->hePercent);
        // Milder grades print without a question.
        if (grade.level != analysis::MixMatchLevel::hard)
            break;
        auto ask = showMixMismatchDialog(this, *current);
        const MismatchChoice choice = co_await std::move(ask);
        if (choice == MismatchChoice::cancel || !self)
            co_return;
        // After an edit the loop comes round and grades the new wanted mix, so a mix that is still
        // far off brings the question up again.
        if (choice == MismatchChoice::changeMix) {
            auto sheet = openEditSheet(*current);
            const AnalysisEditOutcome outcome = co_await std::move(sheet);
            if (!self || outcome == AnalysisEditOutcome::cancelled)
                co_return;
        }
        // Read again after either choice, because the row can change while the mismatch dialog is
        // open as well.
        std::optional<model::GasAnalysis> reread = stored(current->id);
        if (!reread)
            co_return;
        // An edit can leave the analysis in need of sign-off, so the earlier check doesn't cover
        // this point.
        if (reread->needsSignoff) {
            hideMessage(this);
            MessageBar::show(this, kRefusal, kRefusalMs);
            co_return;
        }
        // Printing as analysed stands only while nobody changed what the
        // label depends on meanwhile; otherwise grade the new state again.
        const bool unchanged = reread->desiredMix() == current->desiredMix() && reread->gasRole == current->gasRole;
        current = std::move(reread);
        // If the wanted mix went from 32/0 to 50/0 while the user chose to print as analysed, that
        // answer was given about 32/0. The loop then grades against 50/0 instead of printing.
        if (choice == MismatchChoice::printAnalysed && unchanged)
            break;
    }

    if (!m_print)
        co_return;
    db::GasAnalysesDao& dao = m_dao;
    const std::string id = current->id;
    // Captures the store and the id but not the screen, so it still works once the screen has
    // closed; the store must outlive the print. It searches the analyses of all cylinders, so one
    // that has moved away from this page is still found.
    ReloadAnalysis reread = [&dao, id]() -> std::optional<model::GasAnalysis> {
        for (model::GasAnalysis& a : dao.list())
            if (a.id == id)
                return std::move(a);
        return std::nullopt;
    };
    auto print = printWithFeedback(this, *current, *copies, std::move(reread), *m_print);
    co_await std::move(print);
}

// Writes what the list shows, so with the sign-off filter on only the pending analyses are
// exported. With nothing loaded it returns quietly.
QCoro::Task<void> GasAnalysisLogScreen::exportCsv()
{
    if (!m_loaded || m_loaded->empty())
        co_return;
    QPointer<GasAnalysisLogScreen> self(this);
    try {
        // A separate copy, so a reload during the share can't alter the rows being exported.
        const std::vector<model::GasAnalysis> rows = shownOf(*m_loaded, m_signoffFilter);
        std::optional<QRect> origin;
        // A hidden or zero-sized screen has no useful rectangle to anchor a share panel to, so
        // none is passed.
        if (isVisible() && width() > 0 && height() > 0)
            origin = globalRect(*this);
        // The same day source as the headers; 3 March 2026 gives "gas-analyses-2026-03-03.csv".
        const QDate today = m_today ? m_today() : QDate::currentDate();
        const QString fileName =
            QStringLiteral("gas-analyses-") + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".csv");
        const QString csv = QString::fromStdString(model::gasAnalysesToCsv(rows));
        // Thrown inside the try so that a missing share operation reaches the user as the same
        // kind of message as a failed one.
        if (!m_share)
            throw std::runtime_error("no way to share a file here");
        auto share = m_share(csv, fileName, origin);
        co_await std::move(share);
    } catch (...) {
        // Logged before the screen is checked, so a failure is recorded even if the page was
        // closed meanwhile; only the message needs the screen.
        const std::string error = util::logFailure("Gas analysis log: export", std::current_exception());
        if (self)
            MessageBar::show(this, QStringLiteral("Export failed: ") + QString::fromStdString(error));
    }
}

} // namespace kb::ui
