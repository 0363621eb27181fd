/*
 * Lets the user choose one serial port and hands it to a waiting coroutine. The port list and the
 * selection are the dialog's state: reload() replaces both from the lister, select() changes only
 * the selection, and both end in rebuildRow(), which brings the widgets in line with them.
 * showSerialPortPicker() opens the dialog, suspends until it finishes and reads the selection only
 * if it was accepted.
 */
#include "ui/analyzer/serial_port_picker_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "shearwater/ble/signal_wait.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_button.h"
#include "ui/components/theme_follower.h"
#include "ui/theme/app_theme.h"
#include "ui/components/row_menu.h"
#include "util/debug_log.h"

namespace kb::ui {

namespace {
constexpr int kDialogWidth = 420;
constexpr int kRefreshGap = 8;
constexpr int kIconSize = 22;
} // namespace

SerialPortPickerDialog::SerialPortPickerDialog(analyzer::SerialPortLister lister, std::optional<QString> initialPort,
                                               QWidget* parent)
    : QDialog(parent)
    , m_lister(std::move(lister))
    , m_initialPort(std::move(initialPort))
{
    setObjectName(QStringLiteral("serial-port-picker"));
    setWindowTitle(QStringLiteral("Analyzer port"));
    setModal(true);
    setMinimumWidth(kDialogWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Analyzer port"), this);
    title->setObjectName(QStringLiteral("serial-port-title"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    // The theme's style sheet would otherwise colour it as a caption.
    title->setStyleSheet(
        QStringLiteral("color: %1;").arg(toQColor(PaletteContext::palette(parent).textPrimary).name()));
    layout->addWidget(title);

    auto* row = new QHBoxLayout;
    row->setSpacing(kRefreshGap);
    // The hint and the drop-down share the row with equal stretch, and rebuildRow() shows exactly
    // one of them, so the refresh button keeps its place at the right.
    m_none = new QLabel(
        QStringLiteral("No serial ports found. Plug in the analyzer with a USB data cable, then refresh."), this);
    m_none->setObjectName(QStringLiteral("serial-port-none"));
    m_none->setWordWrap(true);
    row->addWidget(m_none, 1);
    m_dropdown = new QComboBox(this);
    m_dropdown->setObjectName(QStringLiteral("serial-port-dropdown"));
    m_dropdown->setPlaceholderText(QStringLiteral("Choose a port"));
    // With this policy the width follows the minimum contents length set below, not the longest
    // port name, so a long name cannot widen the dialog.
    m_dropdown->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    keepListInsideWindow(*m_dropdown);
    m_dropdown->setMinimumContentsLength(12);
    row->addWidget(m_dropdown, 1);
    auto* refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("serial-port-refresh"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    refresh->setAutoRaise(true);
    setThemedIcon(refresh, AppIcon::refresh, &ThemePalette::textPrimary, kIconSize);
    refresh->setIconSize(QSize(kIconSize, kIconSize));
    row->addWidget(refresh);
    layout->addLayout(row);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("serial-port-cancel"));
    cancel->setFlat(true);
    // A text action beside the filled one, as dialogs show a dismissal.
    const QColor accent = toQColor(PaletteContext::palette(parent).accentPrimary);
    cancel->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                         " padding: 6px 12px; font-weight: 600; }"
                                         "QPushButton:hover { background: rgba(%2, %3, %4, 30); }")
                              .arg(accent.name())
                              .arg(accent.red())
                              .arg(accent.green())
                              .arg(accent.blue()));
    cancel->setCursor(Qt::PointingHandCursor);
    actions->addWidget(cancel);
    // Accepts only with a port selected, which is the same condition rebuildRow() uses to enable
    // the button.
    m_connect = new AccentButton(QStringLiteral("Connect"), [this] {
        if (m_selected)
            accept();
    });
    m_connect->setObjectName(QStringLiteral("serial-port-connect"));
    m_connect->setDefault(true); // Enter answers Connect, not Cancel
    actions->addWidget(m_connect);
    // This also makes the dialog the parent of the Connect button, which was created without one.
    layout->addLayout(actions);

    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(refresh, &QToolButton::clicked, this, [this] { reload(); });
    // activated reports only the user's own choice, not index changes made in code, so the refill
    // in rebuildRow() does not come back here. The index fits m_ports because the items are added
    // in that order.
    QObject::connect(m_dropdown, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_ports.size())
            select(m_ports.at(index));
    });

    // Must stay last: it reaches rebuildRow(), which uses the hint, the drop-down and the Connect
    // button.
    reload();
}

void SerialPortPickerDialog::reload()
{
    QStringList ports;
    // A lister that throws a std::exception is treated like one that found nothing: the failure is
    // logged and the hint appears in place of the drop-down.
    try {
        if (m_lister)
            ports = m_lister();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Listing serial ports failed: ") + e.what());
        ports.clear();
    }
    m_ports = ports;
    // The initial port stands in as long as nothing is selected, so it is offered again on each
    // refresh, for instance when the analyzer is plugged in after the dialog opened.
    const std::optional<QString> previous = m_selected ? m_selected : m_initialPort;
    m_selected = analyzer::preselectSerialPort(m_ports, previous);
    rebuildRow();
}

void SerialPortPickerDialog::select(std::optional<QString> port)
{
    m_selected = std::move(port);
    rebuildRow();
}

void SerialPortPickerDialog::rebuildRow()
{
    const bool empty = m_ports.isEmpty();
    m_none->setVisible(empty);
    m_dropdown->setVisible(!empty);
    {
        // Clearing and refilling would otherwise emit index changes for half-built contents; the
        // block ends with this scope.
        const QSignalBlocker block(m_dropdown);
        m_dropdown->clear();
        for (const QString& port : m_ports) {
            m_dropdown->addItem(port);
            // The closed drop-down may cut a long name short, so each item carries its full name
            // as a tooltip.
            m_dropdown->setItemData(m_dropdown->count() - 1, port, Qt::ToolTipRole);
        }
        // Index -1 selects nothing, which makes the placeholder text show.
        m_dropdown->setCurrentIndex(m_selected ? static_cast<int>(m_ports.indexOf(*m_selected)) : -1);
    }
    m_connect->setEnabled(m_selected.has_value());
}

QCoro::Task<std::optional<QString>> showSerialPortPicker(QWidget* parent, std::optional<QString> initialPort,
                                                         analyzer::SerialPortLister lister)
{
    // A parent destroyed during the wait takes the dialog with it; the QPointer is then null and
    // the result is none.
    QPointer<SerialPortPickerDialog> dialog =
        new SerialPortPickerDialog(std::move(lister), std::move(initialPort), parent);
    // Closing must not delete the dialog, since its result and port are read after it has
    // finished; it is deleted explicitly below.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // open() returns at once, unlike exec(), so no nested event loop runs while the coroutine
    // waits.
    dialog->open();
    co_await shearwater::SignalWait(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    std::optional<QString> chosen;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted)
            chosen = dialog->selectedPort();
        // Deletion is left to the event loop, because the dialog's finished signal may still be on
        // the call stack here.
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace kb::ui
