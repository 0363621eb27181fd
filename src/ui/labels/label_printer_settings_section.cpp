/*
 * Draws the printer settings from the stored values and runs a printer search or a test print from
 * its buttons. The section keeps no copy of the settings: a click writes to the notifier, whose
 * changed signal has the body built anew. Searching and printing are coroutines that wait while
 * the event loop runs on, so they hold guarded pointers and check them after the wait. The search
 * dialog subscribes to a scanner it does not own, starts it when shown, and turns each signal into
 * a full redraw of its list.
 */
#include "ui/labels/label_printer_settings_section.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "label_printer/label_print_service.h"
#include "platform/settings/settings_notifier.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/components/divider_line.h"
#include "ui/components/flow_layout.h"
#include "ui/components/kept_room.h"
#include "ui/components/setting_row.h"
#include "ui/components/theme_follower.h"
#include "ui/settings/settings_tab_page.h"
#include "ui/theme/app_theme.h"
#include "ui/shell/message_bar.h"
#include "util/debug_log.h"

namespace kb::ui {

using label_printer::FoundLabelPrinter;
using label_printer::LabelPrinterException;

LabelPrinterSettingsSection::LabelPrinterSettingsSection(SettingsNotifier& settings,
                                                         label_printer::LabelPrintService& service, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_service(&service)
{
    setObjectName(QStringLiteral("label-printer-section"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The signal tells only of later changes, so the first body is built by hand.
    connect(&m_settings, &SettingsNotifier::changed, this, &LabelPrinterSettingsSection::rebuild);
    rebuild();
}

// Replaces the whole body instead of patching rows. State that must outlive a rebuild, such as
// m_testBusy, therefore sits in the section and not in a button.
void LabelPrinterSettingsSection::rebuild()
{
    // A rebuild can start from a click on a button inside the old body, so that body is deleted
    // only once control is back in the event loop. Hiding it first keeps it from showing beside
    // the new one until then.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const std::optional<QString>& id = m_settings.labelPrinterId();
    const std::optional<QString>& name = m_settings.labelPrinterName();
    SettingRowOptions printerOptions;
    if (id)
        printerOptions.subtitle = QStringLiteral("Set up on this device");
    // The id alone decides whether a printer is set up; the name only makes a better title, and a
    // printer stored without one is shown by its id.
    const QString title = id ? (name ? *name : *id) : QStringLiteral("No printer set up");
    auto* printer = new SettingRow(title, std::move(printerOptions));
    printer->setObjectName(QStringLiteral("label-printer-current"));
    column->addWidget(printer);

    auto* buttons = new QWidget(m_body);
    auto* flow = new FlowLayout(8, 8, buttons);
    flow->setContentsMargins(16, 0, 16, 8);
    auto* find = new GhostButton(QStringLiteral("Find printer"), [this] { findPrinter(); });
    find->setObjectName(QStringLiteral("label-printer-find"));
    flow->addWidget(find);
    auto* test = new GhostButton(QStringLiteral("Print test label"), [this] {
        if (!m_testBusy)
            printTestLabel();
    });
    test->setObjectName(QStringLiteral("label-printer-test"));
    // printTestLabel() rebuilds at its start and end, so the button stays greyed for as long as a
    // test runs.
    test->setEnabled(id.has_value() && !m_testBusy);
    flow->addWidget(test);
    if (id) {
        auto* forget = new QPushButton(QStringLiteral("Forget printer"));
        forget->setObjectName(QStringLiteral("label-printer-forget"));
        forget->setFlat(true);
        forget->setCursor(Qt::PointingHandCursor);
        forget->setMinimumHeight(36);
        // A text button: accent text on nothing, unlike the outlined two.
        setThemedStyleSheet(forget, [](const ThemePalette& theme) {
            return QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                  " font-size: 13px; font-weight: 600; padding: 0 12px; }")
                .arg(toQColor(theme.accentPrimary).name());
        });
        connect(forget, &QPushButton::clicked, this, [this] {
            invokeGuarded("forgetLabelPrinter", [&] { m_settings.forgetLabelPrinter(); });
        });
        flow->addWidget(forget);
    }
    column->addWidget(buttons);

    column->addWidget(new DividerLine(Qt::Horizontal, &ThemePalette::border, 1, 0, m_body));
    column->addWidget(switchRow(QStringLiteral("Use 1.4 for deeper mixes"),
                                QStringLiteral("MOD at ppO₂ 1.4 below 50 % O₂. Off: 1.6 for all"),
                                QStringLiteral("label-printer-use14"), m_settings.labelUse14ForDeeperMixes(),
                                [this](bool on) { m_settings.setLabelUse14ForDeeperMixes(on); }));
    column->addStretch(1);
    m_column->addWidget(m_body);
    // A child added to a parent already on screen starts hidden, so a rebuild has to show it.
    m_body->show();
}

QCoro::Task<> LabelPrinterSettingsSection::printTestLabel()
{
    if (!m_service)
        co_return;
    // The section may be deleted while the print is awaited; members are used again only after
    // this pointer is checked. The window is taken now, so that the outcome can be shown even when
    // the section is gone.
    QPointer<LabelPrinterSettingsSection> self(this);
    QPointer<QWidget> host(window());
    m_testBusy = true;
    rebuild();
    QString message;
    try {
        const auto faults = co_await m_service->printTestLabel();
        message = label_printer::labelPrintedMessage(1, faults);
    } catch (const LabelPrinterException& e) {
        message = QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        label_printer::reportLabelPrintError(QStringLiteral("test print"), QString::fromStdString(e.what()));
        message = QStringLiteral("Printing failed");
    }
    if (self) {
        m_testBusy = false;
        rebuild();
    }
    if (host && host->isVisible())
        MessageBar::show(host, message);
}

QCoro::Task<> LabelPrinterSettingsSection::findPrinter()
{
    if (!m_service)
        co_return;
    QPointer<LabelPrinterSettingsSection> self(this);
    const std::optional<FoundLabelPrinter> chosen = co_await showFindPrinterDialog(this, m_service->scanner());
    // A cancelled dialog leaves the stored printer as it was. The section is checked too, since
    // m_settings is reached through it.
    if (!self || !chosen)
        co_return;
    invokeGuarded("setLabelPrinter", [&] { m_settings.setLabelPrinter(chosen->remoteId, chosen->name); });
}

LabelPrinterSettingsScreen::LabelPrinterSettingsScreen(SettingsNotifier& settings,
                                                       label_printer::LabelPrintService& service, QWidget* parent,
                                                       Title title)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("label-printer-settings-screen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (title == Title::shown) {
        auto* heading = new QLabel(QStringLiteral("Label printer"), this);
        heading->setObjectName(QStringLiteral("label-printer-settings-title"));
        heading->setFont(textFont(20, 600));
        heading->setContentsMargins(16, 12, 16, 12);
        column->addWidget(heading);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(0, 0, 0, 0);
    // Made without a parent: the layout hands the section to the holder, and the scroll area takes
    // the holder.
    inner->addWidget(new LabelPrinterSettingsSection(settings, service));
    inner->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
}

FindPrinterDialog::FindPrinterDialog(label_printer::LabelPrinterScanner& scanner, QWidget* parent)
    : QDialog(parent)
    , m_scanner(&scanner)
{
    setObjectName(QStringLiteral("find-printer-dialog"));
    setWindowTitle(QStringLiteral("Find printer"));
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Find printer"), this);
    title->setFont(textFont(18, 600));
    column->addWidget(title);
    // The search's lines and the printers it finds keep one room from the
    // start: a printer that turns up never moves Cancel from under a click.
    auto* room = new KeptRoom(kFoundListLines, this);
    room->setObjectName(QStringLiteral("find-printer-list"));
    m_content = new QWidget(room->content());
    m_list = new QVBoxLayout(m_content);
    m_list->setContentsMargins(0, 0, 0, 0);
    room->addLine(m_content);
    column->addWidget(room, 1);
    auto* buttons = new QDialogButtonBox(this);
    m_dismiss = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_dismiss->setObjectName(QStringLiteral("find-printer-cancel"));
    // The button keeps its reject role when its text turns to "Close", so both texts end in
    // done().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);

    using Scanner = label_printer::LabelPrinterScanner;
    m_subscription << connect(m_scanner.data(), &Scanner::found, this, [this](const QList<FoundLabelPrinter>& list) {
        m_found = list;
        refresh();
    });
    m_subscription << connect(m_scanner.data(), &Scanner::failed, this, [this](const QString& message) {
        m_error = message.isEmpty() ? QStringLiteral("Bluetooth scan failed") : message;
        m_searching = false;
        refresh();
    });
    m_subscription << connect(m_scanner.data(), &Scanner::finished, this, [this] {
        m_searching = false;
        refresh();
    });
    // m_searching starts out true, so the search row is there before the scan begins in
    // showEvent().
    refresh();
}

// Covers a dialog destroyed without being closed; after done() there is nothing left to stop and
// the call has no effect.
FindPrinterDialog::~FindPrinterDialog() { stopScan(); }

void FindPrinterDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can get more than one show event; the flag keeps a later one from starting a second
    // scan. stopScan() reads it too, so a dialog never shown does not stop the scanner.
    if (m_started || !m_scanner)
        return;
    m_started = true;
    m_scanner->scan();
}

void FindPrinterDialog::stopScan()
{
    // The connections go first, so that signals sent while the scanner stops no longer reach
    // refresh().
    for (const QMetaObject::Connection& c : m_subscription)
        disconnect(c);
    m_subscription.clear();
    if (m_scanner && m_started) {
        m_started = false;
        m_scanner->stop();
    }
}

void FindPrinterDialog::done(int result)
{
    // accept() and reject() both come through here. The scan ends before QDialog::done() emits
    // finished(), which resumes showFindPrinterDialog().
    stopScan();
    QDialog::done(result);
}

// Builds the rows anew from m_error, m_searching and m_found. An error takes the place of the
// search row, and the hint that nothing was found needs a search that has ended; printers are
// listed in every case. With two found, a running search shows the search row and two entries, a
// finished one the two entries alone, a failed one the error and two entries.
void FindPrinterDialog::refresh()
{
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the dialog at once: a refresh may run inside one of
            // these rows' own signals, so the row itself goes later, but a
            // look for the dialog's rows must not find it meanwhile.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // As the bridge search: "Cancel" stops a search that runs, "Close" ends
    // a dialog whose search is over.
    m_dismiss->setText(m_searching && !m_error ? QStringLiteral("Cancel") : QStringLiteral("Close"));
    if (m_error) {
        auto* error = new QLabel(*m_error);
        error->setObjectName(QStringLiteral("label-printer-scan-error"));
        error->setWordWrap(true);
        m_list->addWidget(error);
    } else if (m_searching) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("label-printer-searching"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->setSpacing(12);
        auto* spinner = new BusySpinner(row);
        spinner->setFixedSize(16, 16);
        layout->addWidget(spinner);
        layout->addWidget(new QLabel(QStringLiteral("Searching for printers…"), row), 1);
        m_list->addWidget(row);
    } else if (m_found.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No printers found. Turn the printer on, keep it close, and try again."));
        none->setObjectName(QStringLiteral("label-printer-none-found"));
        none->setWordWrap(true);
        m_list->addWidget(none);
    }
    for (const FoundLabelPrinter& printer : m_found) {
        auto* entry = new QPushButton(printer.name + QStringLiteral("\n") + printer.remoteId);
        entry->setObjectName(QStringLiteral("label-printer-result-") + printer.remoteId);
        entry->setFlat(true);
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px; }"));
        // The click keeps its own copy of the printer, since a later found signal replaces
        // m_found.
        connect(entry, &QPushButton::clicked, this, [this, printer] {
            // Stored before accept(), which emits finished(): the waiting coroutine reads chosen()
            // after that.
            m_chosen = printer;
            accept();
        });
        m_list->addWidget(entry);
    }
}

QCoro::Task<std::optional<FoundLabelPrinter>> showFindPrinterDialog(QWidget* context,
                                                                     label_printer::LabelPrinterScanner& scanner)
{
    // The dialog belongs to the context and can go with it during the wait, which then counts as
    // no choice.
    QPointer<FindPrinterDialog> dialog(new FindPrinterDialog(scanner, context));
    // Returns at once, unlike exec(), so no nested event loop runs while the coroutine waits.
    dialog->open();
    (void)co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    // Copied out before the dialog goes, as chosen() returns a reference into it. The deletion
    // waits for the event loop because the coroutine may be resumed from within the dialog's own
    // finished() signal.
    const std::optional<FoundLabelPrinter> chosen = dialog->chosen();
    dialog->deleteLater();
    co_return chosen;
}

} // namespace kb::ui
