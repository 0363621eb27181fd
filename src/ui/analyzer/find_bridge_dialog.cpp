#include "ui/analyzer/find_bridge_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "analyzer/bridge/bridge_link.h"
#include "platform/ble/ble_central.h"
#include "shearwater/ble/signal_wait.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/component_style.h"
#include "ui/components/kept_room.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// The theme's style sheet would otherwise draw dialog text in its caption
// colour, too dark on the raised surface.
QString textStyle(const QWidget* context)
{
    return QStringLiteral("color: %1;").arg(toQColor(PaletteContext::palette(context).textPrimary).name());
}

} // namespace

FindBridgeDialog::FindBridgeDialog(platform::BleCentral& central, analyzer::BridgeScanOptions options, QWidget* parent)
    : QDialog(parent)
    , m_central(&central)
    , m_options(options)
{
    setObjectName(QStringLiteral("find-bridge-dialog"));
    setWindowTitle(QStringLiteral("Find bridge"));
    // Wide enough for every message on one line: a wrapped label does not
    // make a shown dialog taller.
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Find bridge"), this);
    title->setObjectName(QStringLiteral("find-bridge-title"));
    title->setFont(textFont(18, 600));
    title->setStyleSheet(textStyle(parent));
    column->addWidget(title);
    // The search's lines and the bridges it finds keep one room from the
    // start: a bridge that turns up never moves Cancel from under a click.
    auto* room = new KeptRoom(kFoundListLines, this);
    room->setObjectName(QStringLiteral("find-bridge-list"));
    auto* content = new QWidget(room->content());
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    room->addLine(content);
    column->addWidget(room, 1);
    auto* buttons = new QDialogButtonBox(this);
    m_dismiss = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_dismiss->setObjectName(QStringLiteral("find-bridge-cancel"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // No adapter, or one that is off, is said at once and follows the
    // adapter: the search itself waits for it to come on, and one that gave
    // up waiting starts again when it does.
    connect(&central, &platform::BleCentral::adapterStateChanged, this, [this] {
        if (m_run && m_run->ended() && m_error == QString::fromLatin1(analyzer::bridge_messages::bluetoothOff) &&
            !adapterProblem()) {
            stopScan();
            m_error.reset();
            m_searching = true;
            startScan();
        }
        refresh();
    });
    refresh();
}

std::optional<QString> FindBridgeDialog::adapterProblem() const
{
    if (!m_central)
        return std::nullopt;
    return platform::bleAdapterProblemText(m_central->adapterState());
}

FindBridgeDialog::~FindBridgeDialog() { stopScan(); }

void FindBridgeDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Styled and laid out now: the texts' height is known.
    fitToContent();
    if (!m_run)
        startScan();
}

void FindBridgeDialog::startScan()
{
    if (!m_central)
        return;
    m_run = analyzer::scanForBridges(*m_central, m_options);
    using Run = analyzer::BridgeScanRun;
    connect(m_run.get(), &Run::found, this, [this](const QList<analyzer::FoundBridge>& bridges) {
        m_found = bridges;
        refresh();
    });
    connect(m_run.get(), &Run::failed, this, [this](const QString& message) {
        m_error = message.isEmpty() ? QString::fromLatin1(analyzer::bridge_messages::scanFailed) : message;
        m_searching = false;
        refresh();
    });
    connect(m_run.get(), &Run::finished, this, [this] {
        m_searching = false;
        refresh();
    });
    m_run->start();
}

void FindBridgeDialog::stopScan()
{
    if (!m_run)
        return;
    QObject::disconnect(m_run.get(), nullptr, this, nullptr);
    m_run->cancel();
    m_run.reset();
    if (m_central)
        analyzer::stopBridgeScan(*m_central);
}

void FindBridgeDialog::done(int result)
{
    stopScan();
    QDialog::done(result);
}

void FindBridgeDialog::refresh()
{
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the dialog at once, so nothing finds the old state.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const std::optional<QString> adapter = adapterProblem();
    const bool adapterFailure = !m_error || *m_error == QString::fromLatin1(analyzer::bridge_messages::bluetoothOff);
    const bool adapterShown = adapter && m_found.isEmpty() && adapterFailure;
    // The one button stops a search that runs; once nothing runs, it only
    // closes the dialog and says so.
    m_dismiss->setText(m_searching && !m_error && !adapterShown ? QStringLiteral("Cancel") : QStringLiteral("Close"));
    if (adapterShown) {
        auto* problem = new QLabel(*adapter);
        problem->setObjectName(QStringLiteral("analyzer-bridge-scan-error"));
        problem->setFont(textFont(15, 600));
        problem->setStyleSheet(textStyle(parentWidget()));
        m_list->addWidget(problem);
        // The other sources need no Bluetooth.
        const QString alternatives =
            (m_central && m_central->adapterState() == platform::BleAdapterState::off
                 ? QStringLiteral("Switch Bluetooth on to search for the bridge, or ")
                 : QStringLiteral("The bridge needs Bluetooth. Instead, ")) +
            QStringLiteral("connect the analyzer's USB cable and choose USB, or choose Demo.");
        auto* hint = new QLabel(alternatives);
        hint->setObjectName(QStringLiteral("analyzer-bridge-alternatives"));
        hint->setWordWrap(true);
        hint->setStyleSheet(textStyle(parentWidget()));
        m_list->addWidget(hint);
    } else if (m_error) {
        auto* error = new QLabel(*m_error);
        error->setObjectName(QStringLiteral("analyzer-bridge-scan-error"));
        error->setStyleSheet(textStyle(parentWidget()));
        m_list->addWidget(error);
    } else if (m_searching) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("analyzer-bridge-searching"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->setSpacing(12);
        auto* spinner = new BusySpinner(row);
        spinner->setFixedSize(16, 16);
        layout->addWidget(spinner);
        auto* searching = new QLabel(QStringLiteral("Searching for bridges…"), row);
        searching->setStyleSheet(textStyle(parentWidget()));
        layout->addWidget(searching, 1);
        m_list->addWidget(row);
    } else if (m_found.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No bridge found. Switch it on and keep it close."));
        none->setObjectName(QStringLiteral("analyzer-bridge-none-found"));
        none->setStyleSheet(textStyle(parentWidget()));
        m_list->addWidget(none);
    }
    for (const analyzer::FoundBridge& bridge : m_found) {
        auto* entry = new QPushButton(bridge.name + QStringLiteral("\n") + bridge.remoteId);
        entry->setObjectName(QStringLiteral("analyzer-bridge-result-") + bridge.remoteId);
        entry->setFlat(true);
        entry->setAutoDefault(false);
        const ThemePalette palette = PaletteContext::palette(parentWidget());
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px; background: transparent;"
                                            " color: %1; border: 1px solid %2; border-radius: 6px; }"
                                            "QPushButton:hover { border-color: %3; }")
                                 .arg(toQColor(palette.textPrimary).name(), toQColor(palette.border).name(),
                                      toQColor(palette.accentPrimary).name()));
        connect(entry, &QPushButton::clicked, this, [this, bridge] {
            m_chosen = bridge;
            accept();
        });
        m_list->addWidget(entry);
    }
    fitToContent();
}

void FindBridgeDialog::fitToContent()
{
    // A longer message or list needs the room. A wrapped hint is as tall as
    // the width it gets: asked for that width, not for its one-line hint
    // (which left the hint's second line out of a dialog without an adapter).
    QLayout* column = layout();
    if (!column)
        return;
    column->activate();
    const int width = std::max({minimumWidth(), sizeHint().width(), isVisible() ? this->width() : 0});
    const int height =
        column->hasHeightForWidth() ? std::max(column->totalHeightForWidth(width), sizeHint().height())
                                    : sizeHint().height();
    resize(width, height);
}

QCoro::Task<std::optional<analyzer::FoundBridge>> showFindBridgeDialog(QWidget* parent, platform::BleCentral& central,
                                                                       analyzer::BridgeScanOptions options)
{
    QPointer<FindBridgeDialog> dialog(new FindBridgeDialog(central, options, parent));
    dialog->open();
    (void)co_await shearwater::SignalWait(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    if (!dialog)
        co_return std::nullopt;
    const std::optional<analyzer::FoundBridge> chosen = dialog->chosen();
    dialog->deleteLater();
    co_return chosen;
}

} // namespace kb::ui
