/*
 * Builds the widgets that show the analyzer session and passes the user's choice, connect and
 * disconnect back to it. Both session widgets follow one pattern: the constructor makes the child
 * widgets, then refresh() reads the controller again and sets texts, colours and visibility from
 * it. A click changes nothing here directly; it calls the session, and the result shows at the
 * next refresh(). The session is held by reference and so must outlive both widgets.
 */
#include "ui/analyzer/connection_strip.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "analyzer/bridge/ble_bridge_transport.h"
#include "analyzer/transport/analyzer_controller.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/components/status_dot.h"
#include "util/error_text.h"
#include "util/number_text.h"

namespace kb::ui {

using analyzer::AnalyzerConnectionStatus;

namespace {

const QColor kConnected(0x4A, 0xDE, 0x80);
const QColor kConnecting(0xF3, 0x9C, 0x12);
constexpr int kStripHeight = 32;

/// The session's connect and disconnect run on; nothing may escape them.
QCoro::Task<void> runDetached(QCoro::Task<void> task, const char* step)
{
    // The task's exception is rethrown at the co_await, so the try has to enclose it. It ends here
    // as a log entry, since the callers drop the returned task and nobody would see it. `step` is
    // kept as a bare pointer across the wait; the callers pass string literals, which live long
    // enough.
    try {
        co_await std::move(task);
    } catch (...) {
        util::logFailure(step, std::current_exception());
    }
}

} // namespace

// The wording depends on the transport's real type, found by dynamic_cast. A null transport fails
// the cast too and ends in the last line with an empty name, so no caller has to check for null
// first.
QString connectedText(const analyzer::AnalyzerTransport* transport)
{
    if (const auto* bridge = dynamic_cast<const analyzer::BleBridgeTransport*>(transport)) {
        // The status is empty until the bridge has one to give. That case reads "no SOLO" and
        // leaves the power part out, rather than showing a battery voltage nobody measured.
        const std::optional<analyzer::BridgeStatus>& status = bridge->lastStatus();
        QString text = status && status->solo ? QStringLiteral("Bridge · SOLO connected")
                                              : QStringLiteral("Bridge · no SOLO");
        // The battery value is in millivolts: 2999 gives "USB powered", 3000 gives "battery 3.0 V"
        // and 3740 gives "battery 3.7 V".
        if (status) {
            // Below 3 V the bridge runs from USB, not from its cell.
            if (status->battery < 3000)
                text += QStringLiteral(" · USB powered");
            else
                text += QStringLiteral(" · battery ") +
                        QString::fromStdString(util::fixedDecimals(static_cast<double>(status->battery) / 1000, 1)) +
                        QStringLiteral(" V");
        }
        // Asked of the transport and not of the status, so this part can appear even while no
        // status is there: "Bridge · no SOLO · 5 V on".
        if (bridge->vbusOn())
            text += QStringLiteral(" · 5 V on");
        return text;
    }
    return QStringLiteral("SOLO connected · ") + (transport ? transport->name() : QString());
}

QString noDataHintText()
{
    return QStringLiteral("No data is arriving. On the SOLO set Menu → Preferences → \"Send data to USB\" above zero, "
                          "and turn printer mode off.");
}

// ---- ConnectionStrip

ConnectionStrip::ConnectionStrip(AnalyzerSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("analyzer-connection-strip"));
    setMinimumHeight(kStripHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 12, 4);
    row->setSpacing(8);
    m_dot = new StatusDot(ColorRef(&ThemePalette::textMuted).resolve(this), 8, this);
    m_dot->setObjectName(QStringLiteral("analyzer-status-dot"));
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_status = new PaintedLabel(QString(), textFont(13), &ThemePalette::textSecondary, this);
    m_status->setObjectName(QStringLiteral("analyzer-status"));
    // With its width hint ignored, a long status text can't widen the strip or push the buttons
    // out; the label just takes the room the others leave.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_status, 1);

    m_picker = new QComboBox(this);
    m_picker->setObjectName(QStringLiteral("analyzer-transport"));
    m_picker->setAccessibleName(QStringLiteral("Analyzer source"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(m_picker);
    // `activated` fires only when the user picks an entry, unlike currentIndexChanged. Changes
    // made by syncPicker() therefore don't come back to the session as a choice.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        util::runLogged("Analyzer source choice", [&] { m_session.select(index < 0 ? 0 : index); });
    });

    m_connect = new QPushButton(QStringLiteral("Connect"), this);
    m_connect->setObjectName(QStringLiteral("analyzer-connect"));
    row->addWidget(m_connect);
    connect(m_connect, &QPushButton::clicked, this, [this] { connectSelected(); });

    m_disconnect = new QPushButton(QStringLiteral("Disconnect"), this);
    m_disconnect->setObjectName(QStringLiteral("analyzer-disconnect"));
    m_disconnect->setProperty("kbVariant", QStringLiteral("text"));
    row->addWidget(m_disconnect);
    connect(m_disconnect, &QPushButton::clicked, this, [this] { disconnectSession(); });

    // Must stay last: refresh() uses the dot, the status label, the picker and both buttons
    // without a null check.
    refresh();
}

void ConnectionStrip::connectSelected()
{
    // The configure step may open a dialog over the page's window.
    (void)runDetached(m_session.connectSelected(window()), "Analyzer connect");
}

// Like connecting, this returns while the session may still be working; the strip changes only
// once refresh() runs again.
void ConnectionStrip::disconnectSession() { (void)runDetached(m_session.disconnect(), "Analyzer disconnect"); }

// Brings the picker in line with the session in two steps, first the entries and then the
// selection. The order matters, because refilling the list moves the current index.
void ConnectionStrip::syncPicker()
{
    const std::vector<AnalyzerTransportOption>& options = m_session.options();
    // The list is rebuilt only if the count or a label differs, so an ordinary refresh leaves the
    // entries alone. The count is compared first, which keeps the loop's index inside `options`.
    bool same = m_picker->count() == static_cast<int>(options.size());
    for (int i = 0; same && i < m_picker->count(); ++i)
        same = m_picker->itemText(i) == options[static_cast<std::size_t>(i)].label;
    if (!same) {
        const QSignalBlocker block(m_picker);
        m_picker->clear();
        for (const AnalyzerTransportOption& option : options)
            m_picker->addItem(option.label);
    }
    // After a rebuild the first entry is current. With three options and index 2 selected in the
    // session, the picker stands at 0 here and is put back to 2.
    if (m_picker->currentIndex() != m_session.selectedIndex()) {
        const QSignalBlocker block(m_picker);
        m_picker->setCurrentIndex(m_session.selectedIndex());
    }
}

// Safe to repeat at any time, as everything is derived from the controller's present state. The
// picker is synced only while it is shown; changes to the options during a connection are caught
// up by the first refresh after it ends.
void ConnectionStrip::refresh()
{
    const analyzer::AnalyzerController& controller = m_session.controller();
    m_status->setText(statusText());
    m_dot->setColor(dotColor());
    const bool busy = controller.isBusy();
    m_disconnect->setVisible(busy);
    m_picker->setVisible(!busy);
    m_connect->setVisible(!busy);
    if (!busy)
        syncPicker();
}

QString ConnectionStrip::statusText() const
{
    switch (m_session.controller().status()) {
    case AnalyzerConnectionStatus::connected:
        return connectedText(m_session.controller().transport());
    case AnalyzerConnectionStatus::connecting:
        return QStringLiteral("Connecting…");
    // A failed connection reads the same as none at all, because ConnectionNotices shows the
    // error's text in its own banner. dotColor() groups the two states in the same way.
    case AnalyzerConnectionStatus::disconnected:
    case AnalyzerConnectionStatus::error:
        break;
    }
    return QStringLiteral("Not connected");
}

QColor ConnectionStrip::dotColor() const
{
    switch (m_session.controller().status()) {
    case AnalyzerConnectionStatus::connected:
        return kConnected;
    case AnalyzerConnectionStatus::connecting:
        return kConnecting;
    case AnalyzerConnectionStatus::disconnected:
    case AnalyzerConnectionStatus::error:
        break;
    }
    // The muted colour comes from the theme in force at the time of the call, while the connected
    // and connecting colours are fixed.
    return ColorRef(&ThemePalette::textMuted).resolve(this);
}

// ---- AnalyzerBanner

AnalyzerBanner::AnalyzerBanner(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    m_label = new PaintedLabel(text, textFont(13), &ThemePalette::textPrimary, this);
    m_label->setObjectName(QStringLiteral("analyzer-banner-text"));
    m_label->setMaxLines(0);
    layout->addWidget(m_label);
}

void AnalyzerBanner::setText(const QString& text) { m_label->setText(text); }

QString AnalyzerBanner::text() const { return m_label->text(); }

void AnalyzerBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Resolved at each paint and not stored, which is why a theme change needs no more than a
    // repaint.
    QColor accent = ColorRef(&ThemePalette::accentPrimary).resolve(this);
    QColor fill = accent;
    fill.setAlphaF(0.15F);
    painter.fillRect(rect(), fill);
    // The lines are drawn after the fill so that they keep the full accent colour. The last pixel
    // row is height() - 1: in a banner 40 pixels high the lines lie in rows 0 and 39.
    painter.fillRect(QRect(0, 0, width(), 1), accent);
    painter.fillRect(QRect(0, height() - 1, width(), 1), accent);
}

void AnalyzerBanner::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

// ---- ConnectionNotices

ConnectionNotices::ConnectionNotices(AnalyzerSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("analyzer-notices"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_error = new AnalyzerBanner(QString(), this);
    m_error->setObjectName(QStringLiteral("analyzer-error-banner"));
    column->addWidget(m_error);
    m_noData = new AnalyzerBanner(noDataHintText(), this);
    m_noData->setObjectName(QStringLiteral("analyzer-no-data-hint"));
    column->addWidget(m_noData);
    refresh();
}

// Sets both banners from the controller, then hides the whole widget if neither has anything to
// say. The error's text is written only on failure; an older one stays in the label but is hidden
// with its banner.
void ConnectionNotices::refresh()
{
    const analyzer::AnalyzerController& controller = m_session.controller();
    const bool failed = controller.status() == AnalyzerConnectionStatus::error;
    if (failed) {
        // A missing message and one of blanks alone both get the general sentence, so the banner
        // never appears without words.
        const std::optional<QString> message = controller.errorMessage();
        m_error->setText(message && !message->trimmed().isEmpty() ? *message
                                                                    : QStringLiteral("Connection to the analyzer failed."));
    }
    m_error->setVisible(failed);
    // Only an analyzer that never sent a line since connecting gets the
    // hint; one that stopped after sending has been set up right.
    m_noData->setVisible(controller.noData() && !controller.hasData());
    // isHidden() tells whether a banner itself was hidden. isVisible() would also be false while
    // this parent is hidden, and the notices, once hidden, could then never come back.
    setVisible(!m_error->isHidden() || !m_noData->isHidden());
}

} // namespace kb::ui
