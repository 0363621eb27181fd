/*
 * Shows the import flow as one page at a time, chosen by the notifier's state. Each change signal
 * makes rebuild discard the current page and build a new one from the notifier's data; the buttons
 * call back into the notifier, whose next change brings the next page. What must outlast a page
 * lives in the screen: the set of deselected dive numbers and the flag that the dive list is being
 * read. Ticks on the dive list are the exception to rebuilding, as refreshSelection updates that
 * page in place. pickDevice is the coroutine that carries the flow from a tapped card to the list.
 */
#include "ui/import/import_screen.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QTimeZone>

#include <algorithm>
#include <exception>

#include "shearwater/import/import_notifier.h"
#include "ui/components/focus_ring.h"
#include "ui/components/labeled_check_box.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/app_card.h"
#include "ui/components/component_button.h"
#include "ui/components/icon_view.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

using shearwater::ImportFlowState;
using shearwater::ManifestEntry;

constexpr int kStateIconSize = 64;

// Resolves the text colour at the moment of the call and gives a plain colour, so the result
// belongs to the palette that was active then.
QColor onSurface(const QWidget* widget, double opacity)
{
    QColor c = ColorRef(&ThemePalette::textPrimary).resolve(widget);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

PaintedLabel* label(QWidget* parent, const QString& name, const QString& text, double pixelSize, int weight,
                    ColorRef colour, Qt::Alignment align = Qt::AlignHCenter | Qt::AlignVCenter)
{
    auto* l = new PaintedLabel(text, textFont(pixelSize, weight), colour, parent);
    l->setObjectName(name);
    l->setAlignment(align);
    return l;
}

/// The share of dives downloaded, with "downloaded/count" in its centre
/// and under it the word saying what it counts.
class ProgressRing : public QWidget {
public:
    ProgressRing(double value, QString centre, QString caption, QWidget* parent)
        : QWidget(parent)
        , m_value(value)
        , m_centre(std::move(centre))
        , m_caption(std::move(caption))
    {
        setFixedSize(120, 120);
    }
    [[nodiscard]] double value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 8 wide and centred on the ellipse, so 4 pixels lie outside it; the inset of 6
        // keeps the ring within the widget.
        const QRect box = rect().adjusted(6, 6, -6, -6);
        p.setPen(QPen(onSurface(this, 0.12), 8));
        p.drawEllipse(box);
        p.setPen(QPen(ColorRef(&ThemePalette::accentPrimary).resolve(this), 8, Qt::SolidLine, Qt::FlatCap));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. 90 * 16
        // therefore starts at the top and the negative span runs clockwise: a value of 0.5 gives
        // -2880, half a turn.
        p.drawArc(box, 90 * 16, -static_cast<int>(m_value * 360 * 16));
        p.setPen(ColorRef(&ThemePalette::textPrimary).resolve(this));
        const QFont figureFont = numberFont(20, 600);
        const QFont captionFont = textFont(11, 400);
        const int figureHeight = QFontMetrics(figureFont).height();
        const int captionHeight = QFontMetrics(captionFont).height();
        // Centres the two lines as one block: with heights of 24 and 14 the first starts at (120 -
        // 24 - 14) / 2 = 41.
        const int top = (height() - figureHeight - captionHeight) / 2;
        p.setFont(figureFont);
        p.drawText(QRect(0, top, width(), figureHeight), Qt::AlignCenter, m_centre);
        p.setFont(captionFont);
        p.setPen(onSurface(this, 0.6));
        p.drawText(QRect(0, top + figureHeight, width(), captionHeight), Qt::AlignCenter, m_caption);
    }

private:
    double m_value;
    QString m_centre;
    QString m_caption;
};

/// A card the diver taps: a dive computer of the scan.
class DeviceCard : public QAbstractButton {
public:
    DeviceCard(AppIcon icon, const QString& title, const QString& subtitle, const QString& name, QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        auto* iconView = new IconView(icon, &ThemePalette::accentPrimary, 28, this);
        row->addWidget(iconView);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(label(this, name + QStringLiteral("-title"), title, 15, 600, &ThemePalette::textPrimary,
                               Qt::AlignLeft | Qt::AlignVCenter));
        texts->addWidget(label(this, name + QStringLiteral("-subtitle"), subtitle, 12, 400,
                               &ThemePalette::textSecondary, Qt::AlignLeft | Qt::AlignVCenter));
        row->addLayout(texts, 1);
        // The icon and texts cover most of the card and would otherwise be hit instead of the
        // button. This has to come after they are added, since only children present now are
        // found.
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        setMinimumWidth(320);
    }
    // Short texts still give a card of at least 320 by 56, while longer ones widen it.
    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(320, 56)); }

protected:
    // QAbstractButton leaves painting to its subclasses. Only the box is drawn here; the icon and
    // labels are child widgets that paint themselves over it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fill = ColorRef(&ThemePalette::surfaceCard).resolve(this);
        const QColor outline = ColorRef(&ThemePalette::border).resolve(this);
        paintComponentBox(p, rect().adjusted(0, 0, -1, -1), &fill, &outline);
    }
};

// Starts a page whose content sits in the middle: the stretch here pushes from above and the one
// from finishColumn from below. Without that second call the content would sink to the bottom. The
// page has no parent until rebuild adds it to the screen's layout.
QWidget* centredColumn(const QString& name)
{
    auto* view = new QWidget;
    view->setObjectName(name);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(12);
    column->addStretch(1);
    return view;
}

// The cast is unchecked, so the view has to come from centredColumn or have a vertical box layout
// of its own.
void addCentred(QWidget* view, QWidget* child)
{
    static_cast<QVBoxLayout*>(view->layout())->addWidget(child, 0, Qt::AlignHCenter);
}

void finishColumn(QWidget* view) { static_cast<QVBoxLayout*>(view->layout())->addStretch(1); }

// Before the device info is known the general wording stands in, which gives "Connecting to dive
// computer...".
QString modelName(const shearwater::ImportNotifier& flow)
{
    if (!flow.deviceInfo())
        return QStringLiteral("dive computer");
    return diveComputerModelLabel(static_cast<std::int64_t>(flow.deviceInfo()->model));
}

/// The computer's own number of a dive: the dive list numbers the diver's
/// log from 1, so the import says whose count this is.
QString computerDiveNumber(int number) { return QStringLiteral("Computer dive #%1").arg(number); }

} // namespace

ImportScreen::ImportScreen(shearwater::ImportNotifier& notifier, std::function<void()> viewDives, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
    , m_viewDives(std::move(viewDives))
{
    setObjectName(QStringLiteral("import-screen"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 16, 16, 16);
    // Connected with the screen as receiver, so the link ends with the screen even if the notifier
    // lives on.
    connect(&m_notifier, &shearwater::ImportNotifier::changed, this, &ImportScreen::rebuild);
    // The flow may already be under way when the screen is made, so the first page is built
    // without waiting for a change.
    rebuild();
}

// The timestamp is read as seconds since 1970 in UTC and shown in the local zone: 0 reads
// "1970-01-01 01:00" where local time was one hour ahead.
QString ImportScreen::entryDate(const ManifestEntry& entry)
{
    return QDateTime::fromSecsSinceEpoch(entry.timestamp, QTimeZone::utc())
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The screen remembers what was unticked, not what was ticked, so newly offered dives are selected
// from the start. The result keeps the notifier's order, and entries with the same number are kept
// or left out together.
std::vector<ManifestEntry> ImportScreen::selectedEntries() const
{
    std::vector<ManifestEntry> out;
    for (const ManifestEntry& e : m_notifier.newDives())
        if (!m_deselected.contains(e.diveNumber))
            out.push_back(e);
    return out;
}

void ImportScreen::rebuild()
{
    // The old view goes later: the click that led here may still be running
    // inside one of its buttons.
    if (m_view) {
        // Hidden and out of the layout at once, so the old page does not share the space with the
        // new one until it is deleted.
        m_view->hide();
        m_layout->removeWidget(m_view);
        m_view->deleteLater();
    }
    // These point into the page that is going away. refreshSelection takes a missing count label
    // or button row as the sign that no dive list is up and returns, so they are cleared on each
    // change of page.
    m_selectedCount = nullptr;
    m_selectAll = nullptr;
    m_selectNone = nullptr;
    m_importButton = nullptr;
    m_importRow = nullptr;
    // The page is used below without a null test, so a state added to the flow needs its own case
    // in this switch.
    QWidget* view = nullptr;
    switch (m_notifier.state()) {
    case ImportFlowState::idle:
        view = idleView();
        break;
    case ImportFlowState::scanning:
        view = scanningView();
        break;
    case ImportFlowState::connecting:
        view = connectingView();
        break;
    case ImportFlowState::readingManifest:
        view = manifestView();
        break;
    case ImportFlowState::downloading:
        view = downloadingView();
        break;
    case ImportFlowState::done:
        view = doneView();
        break;
    case ImportFlowState::error:
        view = errorView();
        break;
    }
    // Set only after the page is built: while manifestView runs, m_view still refers to the page
    // before it.
    m_view = view;
    m_layout->addWidget(view);
    // Shown now rather than by the layout's queued show: a second change in
    // the same turn (a scan result right after Retry) must not leave the
    // screen between two hidden views.
    view->show();
}

QWidget* ImportScreen::idleView()
{
    QWidget* view = centredColumn(QStringLiteral("import-idle"));
    addCentred(view, new IconView(AppIcon::bluetooth, &ThemePalette::accentPrimary, kStateIconSize, view));
    addCentred(view,
               label(view, QStringLiteral("import-title"), QStringLiteral("Import Dives"), 22, 600,
                     &ThemePalette::textPrimary));
    addCentred(view,
               label(view, QStringLiteral("import-subtitle"),
                     QStringLiteral("Connect to your Shearwater dive computer"), 14, 400, onSurface(this, 0.5)));
    auto* row = new LabeledCheckBox(QStringLiteral("Re-import all dives (ignore prior imports)"), view);
    row->setObjectName(QStringLiteral("import-reimport-all-row"));
    QCheckBox* box = row->box();
    box->setObjectName(QStringLiteral("import-reimport-all"));
    // Restored before the connect below, so building the page does not write the option back to
    // the notifier.
    box->setChecked(m_notifier.forceFullReimport());
    connect(box, &QCheckBox::toggled, this, [this](bool on) { m_notifier.setForceFullReimport(on); });
    row->label()->setObjectName(QStringLiteral("import-reimport-all-label"));
    // The ARGB form of the name carries the opacity into the style sheet; the plain form would
    // drop it and give the full text colour.
    row->label()->setStyleSheet(QStringLiteral("QLabel { background: transparent; color: %1; "
                                               "font-family: Inter; font-size: 14px; }")
                                    .arg(onSurface(this, 0.7).name(QColor::HexArgb)));
    addCentred(view, row);
    auto* start = new AccentButton(
        QStringLiteral("Start Scan"), [this] { m_notifier.startScan(); }, AppIcon::search, view);
    start->setObjectName(QStringLiteral("import-start-scan"));
    markPrimaryAction(*start);
    addCentred(view, start);
    finishColumn(view);
    return view;
}

// Puts the page together from separate parts: the adapter's trouble or the search texts, then the
// simulated computer if enabled, then a card for each device found. The cards do not depend on the
// adapter branch, so the simulated one stays usable without Bluetooth.
QWidget* ImportScreen::scanningView()
{
    QWidget* view = centredColumn(QStringLiteral("import-scanning"));
    // Without an adapter, or with it off, no search runs: saying so beats a
    // spinner that turns for ever. What works without one stays offered.
    const platform::BleAdapterState adapter = m_notifier.adapterState();
    const std::optional<QString> adapterProblem = platform::bleAdapterProblemText(adapter);
    if (adapterProblem) {
        addCentred(view, new IconView(AppIcon::warning, toQColor(kStatusWarning), kStateIconSize, view));
        addCentred(view,
                   label(view, QStringLiteral("import-adapter-problem"), *adapterProblem, 18, 600,
                         &ThemePalette::textPrimary));
        // Only a switched-off adapter can be cured by the switch; each other problem gets the
        // advice to connect one and start again.
        const QString hint = adapter == platform::BleAdapterState::off
            ? QStringLiteral("Switch Bluetooth on and the search for your dive computer starts by itself.")
            : QStringLiteral("Dive computers are read over Bluetooth. Connect a Bluetooth adapter and start "
                             "Keelbright again.");
        PaintedLabel* hintLabel = label(view, QStringLiteral("import-adapter-hint"), hint, 14, 400, onSurface(this, 0.6));
        hintLabel->setMaxLines(2);
        hintLabel->setMinimumWidth(420);
        addCentred(view, hintLabel);
        if (m_notifier.showMockDevice())
            addCentred(view,
                       label(view, QStringLiteral("import-adapter-simulated"),
                             QStringLiteral("The simulated dive computer works without Bluetooth:"), 14, 400,
                             onSurface(this, 0.6)));
    } else {
        addCentred(view, new BusySpinner(view));
        addCentred(view,
                   label(view, QStringLiteral("import-searching"), QStringLiteral("Searching for dive computers..."),
                         16, 400, &ThemePalette::textPrimary));
        addCentred(view,
                   label(view, QStringLiteral("import-upload-mode"),
                         QStringLiteral("Make sure your dive computer is in upload mode"), 14, 400,
                         onSurface(this, 0.4)));
    }
    if (m_notifier.showMockDevice()) {
        auto* card = new DeviceCard(AppIcon::bluetoothConnected,
                                    diveComputerModelLabel(static_cast<std::int64_t>(model::ShearwaterModel::petrel3)),
                                    QStringLiteral("Simulated dive computer"), QStringLiteral("import-mock-device"),
                                    view);
        // An empty optional stands for the simulated computer. The task is dropped on purpose: a
        // QCoro task starts at once and keeps running without its handle.
        connect(card, &QAbstractButton::clicked, this, [this] { (void)pickDevice(std::nullopt); });
        addCentred(view, card);
    }
    const std::vector<platform::BleDevice> devices = m_notifier.discoveredDevices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Copied into the handler below, because the list is local to this function and the click
        // comes long after it has returned.
        const platform::BleDevice device = devices[i];
        const QString known = m_notifier.knownDeviceName(device.remoteId);
        // A computer without a known name gets the general title, so the remote id underneath
        // tells two of them apart. The object name counts the position in the current list and
        // does not identify the device.
        auto* card = new DeviceCard(AppIcon::bluetooth, known.isEmpty() ? QStringLiteral("Shearwater DC") : known,
                                    device.remoteId, QStringLiteral("import-device-%1").arg(i), view);
        connect(card, &QAbstractButton::clicked, this, [this, device] { (void)pickDevice(device); });
        addCentred(view, card);
    }
    // Shown only if the page has no card at all and a search can run; with an adapter problem the
    // hint above already explains the empty page.
    if (!adapterProblem && !m_notifier.showMockDevice() && devices.empty())
        addCentred(view,
                   label(view, QStringLiteral("import-no-devices"), QStringLiteral("No devices found yet..."), 14, 400,
                         onSurface(this, 0.3)));
    auto* cancel = new GhostButton(
        QStringLiteral("Cancel"), [this] { cancelFlow(); }, view);
    cancel->setObjectName(QStringLiteral("import-cancel"));
    addCentred(view, cancel);
    finishColumn(view);
    return view;
}

QWidget* ImportScreen::connectingView()
{
    QWidget* view = centredColumn(QStringLiteral("import-connecting"));
    addCentred(view, new BusySpinner(view));
    addCentred(view,
               label(view, QStringLiteral("import-connecting-text"),
                     QStringLiteral("Connecting to ") + modelName(m_notifier) + QStringLiteral("..."), 16, 400,
                     &ThemePalette::textPrimary));
    finishColumn(view);
    return view;
}

// Serves one flow state with three pages: a spinner while the list is read, a notice when nothing
// is new, and the list to choose from. The first two both start from an empty offer, and
// m_readingList tells them apart, so the reading test has to come first.
QWidget* ImportScreen::manifestView()
{
    const std::vector<ManifestEntry> offered = m_notifier.newDives();
    if (offered.empty() && m_readingList) {
        // The read runs: nothing on offer yet is not "all imported".
        QWidget* view = centredColumn(QStringLiteral("import-reading-list"));
        addCentred(view, new BusySpinner(view));
        addCentred(view,
                   label(view, QStringLiteral("import-reading-text"), QStringLiteral("Reading dive list..."), 16, 400,
                         &ThemePalette::textPrimary));
        auto* cancel = new GhostButton(
            QStringLiteral("Cancel"), [this] { cancelFlow(); }, view);
        cancel->setObjectName(QStringLiteral("import-cancel"));
        addCentred(view, cancel);
        finishColumn(view);
        return view;
    }
    if (offered.empty() && m_notifier.deviceInfo()) {
        QWidget* view = centredColumn(QStringLiteral("import-all-imported"));
        addCentred(view, new IconView(AppIcon::checkCircle, &ThemePalette::accentPrimary, kStateIconSize, view));
        addCentred(view,
                   label(view, QStringLiteral("import-all-imported-text"), QStringLiteral("All dives already imported"),
                         18, 600, &ThemePalette::textPrimary));
        auto* viewDives = new AccentButton(
            QStringLiteral("View Dives"), [this] { m_viewDives(); }, AppIcon::list, view);
        viewDives->setObjectName(QStringLiteral("import-view-dives"));
        markPrimaryAction(*viewDives);
        addCentred(view, viewDives);
        // Nothing is left to import: the flow is finished, not abandoned.
        auto* done = new GhostButton(
            QStringLiteral("Done"), [this] { cancelFlow(); }, view);
        // Shares its object name with the Cancel buttons of the other pages, as it runs the same
        // cancelFlow.
        done->setObjectName(QStringLiteral("import-cancel"));
        addCentred(view, done);
        finishColumn(view);
        return view;
    }

    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("import-manifest"));
    auto* column = new QVBoxLayout(view);
    column->setSpacing(10);
    // Without device info the card is left out and the list starts with the count row.
    if (const auto& info = m_notifier.deviceInfo()) {
        auto* inner = new QWidget;
        auto* row = new QHBoxLayout(inner);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new IconView(AppIcon::bluetoothConnected, &ThemePalette::accentPrimary, 28, inner));
        auto* texts = new QVBoxLayout;
        texts->addWidget(label(inner, QStringLiteral("import-device-model"), modelName(m_notifier), 16, 600,
                               &ThemePalette::textPrimary, Qt::AlignLeft | Qt::AlignVCenter));
        texts->addWidget(label(inner, QStringLiteral("import-device-serial"),
                               // In lower case, as the dive's Information tab shows it.
                               QStringLiteral("S/N ") + QString::fromStdString(info->serial).toLower() +
                                   QStringLiteral(" · ") + QString::fromStdString(info->firmware),
                               13, 400, onSurface(this, 0.5), Qt::AlignLeft | Qt::AlignVCenter));
        row->addLayout(texts, 1);
        column->addWidget(new AppCard(inner, false, 12, view));
    }

    const std::vector<ManifestEntry> selected = selectedEntries();
    const int count = static_cast<int>(selected.size());
    const int total = static_cast<int>(offered.size());
    auto* countRow = new QHBoxLayout;
    m_selectedCount =
        label(view, QStringLiteral("import-selected-count"), QStringLiteral("%1 of %2 selected").arg(count).arg(total),
              15, 600, &ThemePalette::textPrimary, Qt::AlignLeft | Qt::AlignVCenter);
    countRow->addWidget(m_selectedCount, 1);
    // Makes the two flat text buttons above the list. The inner lambda captures the button pointer
    // by value, because it runs again after this helper has returned.
    const auto textButton = [this, view](const QString& text, const QString& name) {
        auto* b = new QToolButton(view);
        b->setObjectName(name);
        b->setText(text);
        b->setAutoRaise(true);
        followTheme(b, QStringLiteral("style"), [this, b] {
            const QString sheet =
                QStringLiteral("QToolButton { border: none; background: transparent; color: %1; font-family: Inter; "
                               "font-size: 14px; font-weight: 600; padding: 4px 8px; } "
                               "QToolButton:disabled { color: %2; }")
                    .arg(ColorRef(&ThemePalette::accentPrimary).resolve(b).name(),
                         onSurface(this, 0.38).name(QColor::HexArgb));
            // An unchanged sheet is left alone, since setting one makes Qt restyle the widget and
            // send it a style change event.
            if (b->styleSheet() != sheet)
                b->setStyleSheet(sheet);
        });
        return b;
    };
    QToolButton* all = textButton(QStringLiteral("All"), QStringLiteral("import-select-all"));
    connect(all, &QToolButton::clicked, this, [this] {
        // Empties the whole set, including numbers that are no longer on offer, whereas None below
        // adds just the dives offered now.
        m_deselected.clear();
        refreshSelection();
    });
    QToolButton* none = textButton(QStringLiteral("None"), QStringLiteral("import-select-none"));
    connect(none, &QToolButton::clicked, this, [this] {
        for (const ManifestEntry& e : m_notifier.newDives())
            m_deselected.insert(e.diveNumber);
        refreshSelection();
    });
    // Kept for refreshSelection, which switches the two buttons on and off, and therefore set
    // before its first call at the end of this method.
    m_selectAll = all;
    m_selectNone = none;
    countRow->addWidget(all);
    countRow->addWidget(none);
    column->addLayout(countRow);
    PaintedLabel* tip = label(view, QStringLiteral("import-batch-tip"),
                              QStringLiteral("Tip: import in batches if you have a lot of dives. Petrel log-mode "
                                             "sessions can time out around the 60-second mark."),
                              13, 400, onSurface(this, 0.5), Qt::AlignLeft | Qt::AlignVCenter);
    tip->setMaxLines(3);
    column->addWidget(tip);

    auto* scroll = new QScrollArea(view);
    scroll->setObjectName(QStringLiteral("import-dive-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The theme's page colour shows through the list.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; } "
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; } "
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; } "
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; } "
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(onSurface(this, 0.25).name(QColor::HexArgb)));
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("import-dive-list-body"));
    list->setAutoFillBackground(false);
    // The id selector limits the rule to this widget; a bare background rule would pass down to
    // the rows and their boxes.
    list->setStyleSheet(QStringLiteral("#import-dive-list-body { background: transparent; }"));
    auto* rows = new QVBoxLayout(list);
    rows->setSpacing(0);
    for (const ManifestEntry& entry : offered) {
        // Copied so that the tick handler can hold it by value; the entry belongs to a list that
        // ends with this method.
        const int number = entry.diveNumber;
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("import-dive-%1").arg(number));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        auto* box = new QCheckBox(row);
        // refreshSelection finds the box by this name and reads the dive number back out of it, so
        // the prefix and the suffix have to change in both places together.
        box->setObjectName(QStringLiteral("import-dive-%1-check").arg(number));
        // The remembered choice is set before the handler is connected, so filling the list does
        // not count as ticking.
        box->setChecked(!m_deselected.contains(number));
        // A tick changes the selection's texts in place: the list keeps its
        // scroll position and the box its focus.
        connect(box, &QCheckBox::toggled, this, [this, number](bool on) {
            if (on)
                m_deselected.erase(number);
            else
                m_deselected.insert(number);
            refreshSelection();
        });
        rowLayout->addWidget(box);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(label(row, QStringLiteral("import-dive-%1-title").arg(number),
                               computerDiveNumber(number), 14, 500, &ThemePalette::textPrimary,
                               Qt::AlignLeft | Qt::AlignVCenter));
        texts->addWidget(label(row, QStringLiteral("import-dive-%1-date").arg(number), entryDate(entry), 12, 400,
                               onSurface(this, 0.5), Qt::AlignLeft | Qt::AlignVCenter));
        rowLayout->addLayout(texts, 1);
        rows->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading its rows.
    rows->addStretch(1);
    // The scroll area takes ownership of the list here; until now it had no parent.
    scroll->setWidget(list);
    // The only stretching item of the column: the list gets the spare height, and the rows above
    // and below keep theirs.
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new GhostButton(
        QStringLiteral("Cancel"), [this] { cancelFlow(); }, view);
    cancel->setObjectName(QStringLiteral("import-cancel"));
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    // The row has to join the column before refreshSelection runs, because that asks it for its
    // parent widget, which a layout standing alone does not have.
    column->addLayout(buttons);
    m_importRow = buttons;
    m_importButton = nullptr;
    // Makes the import button, which does not exist yet at this point. The tick boxes were already
    // set above, so they do not rely on this call.
    refreshSelection();
    return view;
}

// Brings the dive list page in line with m_deselected: the count, the two text buttons, the ticks
// and the import button. It runs once while the page is built and again after each tick, All or
// None. With 8 dives offered and 3 of them deselected it shows "5 of 8 selected" and "Import 5
// selected".
void ImportScreen::refreshSelection()
{
    if (!m_selectedCount || !m_importRow)
        return;
    const int total = static_cast<int>(m_notifier.newDives().size());
    const int count = static_cast<int>(selectedEntries().size());
    m_selectedCount->setText(QStringLiteral("%1 of %2 selected").arg(count).arg(total));
    // All has work to do only while something is deselected, and None only while something is
    // selected.
    if (m_selectAll)
        m_selectAll->setEnabled(!m_deselected.empty());
    if (m_selectNone)
        m_selectNone->setEnabled(count != 0);
    // Before the first page is in place m_view is null, and the empty list makes the loop do
    // nothing.
    for (auto* box : m_view ? m_view->findChildren<QCheckBox*>() : QList<QCheckBox*>()) {
        const QString name = box->objectName();
        // Passes over check boxes that are not dive rows, such as the re-import option of the idle
        // page.
        if (!name.startsWith(QLatin1String("import-dive-")) || !name.endsWith(QLatin1String("-check")))
            continue;
        // 12 is the length of "import-dive-" and 6 that of "-check". For "import-dive-42-check",
        // 20 characters long, this takes 2 characters from position 12, which is "42".
        const int number = name.mid(12, name.size() - 12 - 6).toInt();
        // Without the blocker each changed box would run its tick handler, which edits
        // m_deselected and calls this method again from within its own loop.
        const QSignalBlocker quiet(box);
        box->setChecked(!m_deselected.contains(number));
    }
    QString importText = QStringLiteral("Import %1 selected").arg(count);
    // A full selection gets its own wording: "Import 1 dive" for a single dive and "Import all 8
    // dives" for eight. A partial one keeps the text above.
    if (count == total)
        importText = total == 1 ? QStringLiteral("Import 1 dive") : QStringLiteral("Import all %1 dives").arg(count);
    // Left empty when nothing is selected, so the button then has no action. Otherwise the handler
    // collects the entries at the moment of the click, not when the button is made.
    std::function<void()> onImport;
    if (count > 0)
        onImport = [this] { (void)m_notifier.downloadAll(selectedEntries()); };
    // The painted button takes its label and action once: a new one stands
    // in the old one's place.
    auto* importButton = new AccentButton(importText, onImport, AppIcon::download, m_importRow->parentWidget());
    importButton->setObjectName(QStringLiteral("import-download"));
    markPrimaryAction(*importButton);
    if (m_importButton) {
        // replaceWidget hands back the layout item of the old button, which now belongs to the
        // caller, hence the delete. The old button itself is untouched by this and is removed by
        // the next two lines.
        delete m_importRow->replaceWidget(m_importButton, importButton);
        m_importButton->hide();
        m_importButton->deleteLater();
        // A widget added to a parent that is already visible starts hidden, so it is shown
        // explicitly. On the first pass the page itself is not shown yet and brings the button up
        // with it.
        importButton->show();
    } else {
        m_importRow->addWidget(importButton);
    }
    m_importButton = importButton;
}

// Built anew from the notifier's figures at each change it reports, so the widgets here hold no
// progress of their own.
QWidget* ImportScreen::downloadingView()
{
    QWidget* view = centredColumn(QStringLiteral("import-downloading"));
    const int imported = m_notifier.importedCount();
    // The count that comes with the progress goes first; until there is one, the notifier's total
    // is used.
    const int count = m_notifier.progressCount().value_or(m_notifier.totalCount());
    // Each figure says what it counts: the ring the dives downloaded (while
    // dive 5 of 8 comes, 4 are in), the line under it the one coming, and
    // the last line the dives newly saved to the log, which go in groups
    // and leave out the ones stored before (none on a re-import).
    const int downloaded = std::clamp(m_notifier.progressIndex().value_or(0), 0, std::max(count, 0));
    // With no count yet the ring stays empty, which also avoids a division by zero.
    auto* ring = new ProgressRing(count < 1 ? 0.0 : static_cast<double>(downloaded) / count,
                                  QStringLiteral("%1/%2").arg(downloaded).arg(count), QStringLiteral("downloaded"), view);
    ring->setObjectName(QStringLiteral("import-progress-ring"));
    ring->setAccessibleName(QStringLiteral("%1 of %2 downloaded").arg(downloaded).arg(count));
    addCentred(view, ring);
    QString status;
    // The position in the batch is preferred, with 1 added because the index starts at 0: index 4
    // of 8 reads "Downloading dive 5 of 8". Failing that, the computer's own number is shown, and
    // with neither the line is left out.
    if (m_notifier.progressIndex() && count >= 1)
        status = QStringLiteral("Downloading dive %1 of %2").arg(*m_notifier.progressIndex() + 1).arg(count);
    else if (m_notifier.currentDiveNumber())
        status = QStringLiteral("Downloading computer dive #%1...").arg(*m_notifier.currentDiveNumber());
    if (!status.isEmpty())
        addCentred(view,
                   label(view, QStringLiteral("import-download-status"), status, 16, 400, &ThemePalette::textPrimary));
    if (const auto& entry = m_notifier.currentEntry())
        addCentred(view,
                   label(view, QStringLiteral("import-download-entry"),
                         computerDiveNumber(entry->diveNumber) + QStringLiteral("  ·  ") + entryDate(*entry), 13, 400,
                         onSurface(this, 0.5)));
    auto* bar = new QProgressBar(view);
    bar->setObjectName(QStringLiteral("import-download-bar"));
    bar->setTextVisible(false);
    bar->setFixedSize(320, 6);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; } "
                                      "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                           .arg(onSurface(this, 0.12).name(QColor::HexArgb),
                                ColorRef(&ThemePalette::accentPrimary).resolve(this).name()));
    const std::int64_t expected = m_notifier.bytesExpected().value_or(0);
    // An unknown size counts as 0 and takes the other branch, so the division below is never by
    // zero.
    if (expected != 0) {
        // Scaled to int: a dive's log may exceed the bar's int range.
        bar->setRange(0, 1000);
        const double share =
            static_cast<double>(m_notifier.bytesReceived().value_or(0)) / static_cast<double>(expected);
        // 300 of 400 bytes give 0.75 and set the bar to 750. The clamp holds the bar at its end if
        // more arrives than was expected.
        bar->setValue(static_cast<int>(std::clamp(share, 0.0, 1.0) * 1000));
    } else {
        // An empty range makes QProgressBar show a busy bar without a share, which fits a size
        // that is not known.
        bar->setRange(0, 0);
    }
    addCentred(view, bar);
    addCentred(view, label(view, QStringLiteral("import-saved-count"),
                           (imported == 1 ? QStringLiteral("1 new dive")
                                          : QStringLiteral("%1 new dives").arg(imported)) +
                               QStringLiteral(" saved to your log so far"),
                           13, 400, onSurface(this, 0.5)));
    finishColumn(view);
    return view;
}

// Sums up a finished import. Failures get a line of their own only when there are some, so a run
// without them shows just the imported count.
QWidget* ImportScreen::doneView()
{
    QWidget* view = centredColumn(QStringLiteral("import-done"));
    addCentred(view, new IconView(AppIcon::checkCircle, &ThemePalette::accentPrimary, kStateIconSize, view));
    addCentred(view,
               label(view, QStringLiteral("import-done-text"),
                     m_notifier.importedCount() == 1
                         ? QStringLiteral("Imported 1 dive")
                         : QStringLiteral("Imported %1 dives").arg(m_notifier.importedCount()),
                     18, 600,
                     &ThemePalette::textPrimary));
    if (m_notifier.failedCount() > 0)
        addCentred(view,
                   label(view, QStringLiteral("import-failed-count"),
                         QStringLiteral("%1 failed").arg(m_notifier.failedCount()), 14, 500, toQColor(kStatusDanger)));
    auto* viewDives = new AccentButton(
        QStringLiteral("View Dives"), [this] { m_viewDives(); }, AppIcon::list, view);
    viewDives->setObjectName(QStringLiteral("import-view-dives"));
    markPrimaryAction(*viewDives);
    addCentred(view, viewDives);
    // Only resets the notifier; the page itself changes when the notifier reports its new state
    // and rebuild runs.
    auto* more = new GhostButton(
        QStringLiteral("Import More"), [this] { m_notifier.reset(); }, view);
    more->setObjectName(QStringLiteral("import-more"));
    addCentred(view, more);
    finishColumn(view);
    return view;
}

// Covers failures from the whole flow, with a general text when the notifier has no message.
QWidget* ImportScreen::errorView()
{
    QWidget* view = centredColumn(QStringLiteral("import-error"));
    addCentred(view, new IconView(AppIcon::error, toQColor(kStatusDanger), kStateIconSize, view));
    PaintedLabel* message = label(view, QStringLiteral("import-error-text"),
                                  m_notifier.errorMessage().value_or(QStringLiteral("An error occurred")), 15, 400,
                                  &ThemePalette::textPrimary);
    message->setMaxLines(0);
    message->setMinimumWidth(360);
    addCentred(view, message);
    // Dives saved before the failure are reported, so the diver can see that the run was not
    // wholly lost.
    if (m_notifier.importedCount() > 0)
        addCentred(view,
                   label(view, QStringLiteral("import-error-imported"),
                         m_notifier.importedCount() == 1
                             ? QStringLiteral("1 dive was imported successfully")
                             : QStringLiteral("%1 dives were imported successfully").arg(m_notifier.importedCount()),
                         13, 400,
                         onSurface(this, 0.5)));
    auto* retry = new AccentButton(
        QStringLiteral("Retry"), [this] { m_notifier.retry(); }, AppIcon::refresh, view);
    retry->setObjectName(QStringLiteral("import-retry"));
    markPrimaryAction(*retry);
    addCentred(view, retry);
    finishColumn(view);
    return view;
}

// Connects to the chosen computer and then reads its dive list; without a device it uses the
// simulated one. The screen and the notifier can both be destroyed while it is suspended, so after
// each wait it tests its guarded pointers before touching a member.
QCoro::Task<void> ImportScreen::pickDevice(std::optional<platform::BleDevice> device)
{
    QPointer<ImportScreen> self(this);
    // Kept in the coroutine's own frame, so that after a wait the notifier can be tested and used
    // without going through the screen.
    shearwater::ImportNotifier* flow = &m_notifier;
    QPointer<shearwater::ImportNotifier> flowAlive(flow);
    try {
        if (device)
            co_await flow->selectRealDevice(*device);
        else
            co_await flow->selectMockDevice();
        // The screen is tested first, then the notifier, and only then is its state read. A
        // connection that failed or was cancelled leaves the flow in another state, and the list
        // must not be read then.
        if (!self || !flowAlive || flow->state() != ImportFlowState::readingManifest)
            co_return;
        // The flow state stays readingManifest during the read, so the flag is what selects the
        // spinner page. Setting it changes nothing on screen by itself, hence the rebuild.
        m_readingList = true;
        rebuild();
        co_await flow->readManifestAndFilterNew();
        if (!self)
            co_return;
        // Cleared before the rebuild; otherwise an empty result would go on showing the spinner
        // instead of the notice that all dives are imported.
        m_readingList = false;
        rebuild();
    } catch (const std::exception& e) {
        // The click handlers drop the task, so nobody is waiting to receive an exception; it ends
        // here in the debug log.
        util::debugLog(std::string("pickDevice failed: ") + e.what());
    }
}

void ImportScreen::cancelFlow()
{
    // Cleared before the notifier is told, so a rebuild set off by the cancel no longer finds a
    // read in progress.
    m_readingList = false;
    (void)m_notifier.cancel();
}

} // namespace kb::ui
