/*
 * Builds the analyzer page and keeps it in step with the analyzer session, the settings and the
 * blend. One set of widgets serves both the narrow and the wide layout: applyLayout moves them
 * between columns, while rebuild reads the present state and passes it to them. A change signal
 * from any of the three sources runs the full rebuild, and so does a resize that crosses the width
 * limit. The save controller, its card and its action bar exist as a trio, made when the source is
 * not a demo and retired when it is.
 */
#include "ui/analyzer/analyzer_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "analyzer/transport/analyzer_controller.h"
#include "platform/settings/settings_notifier.h"
#include "ui/analyzer/analysis_action_bar.h"
#include "ui/analyzer/analysis_save_card.h"
#include "ui/analyzer/analysis_save_controller.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/painted_label.h"
#include "ui/labels/label_printer_settings_section.h"
#include "ui/shell/nav_stack.h"
#include "ui/analyzer/analyzer_readout.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/analyzer/connection_strip.h"
#include "ui/analyzer/planning_grid.h"
#include "ui/components/component_style.h"
#include "ui/gas/blend_notifier.h"
#include "ui/watermark/background_watermark.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

constexpr int kPad = 16;
constexpr int kGap = 14;

/// The right-hand column of the wide layout, set off by a line on its left.
class SaveSide : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The line is one pixel wide; the column layout placed on this widget leaves a left margin of
    // 1 so that its content does not cover it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, 1, height()), ColorRef(&ThemePalette::surfaceRaised).resolve(this));
    }
    void changeEvent(QEvent* event) override
    {
        // The colour is resolved at each paint, so a theme change needs a repaint and nothing
        // else.
        if (isThemeChange(event->type()))
            update();
        QWidget::changeEvent(event);
    }
};

// The area takes ownership of `content` but is returned without a parent itself; the layout it is
// added to gives it one.
QScrollArea* scrollArea(const QString& name, QWidget* content)
{
    auto* area = new QScrollArea;
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // Must follow setWidget, which turns the content's background fill on; set earlier, this would
    // be undone.
    content->setAutoFillBackground(false);
    return area;
}

/// Takes every item out of `layout`, leaving the widgets alive.
void emptyLayout(QLayout* layout)
{
    // takeAt hands over the item, and deleting a widget's item does not touch the widget, which
    // keeps its parent until it is added elsewhere. Stretches go for good, so applyLayout adds
    // them again. A nested layout would be deleted too, so use this on flat columns.
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
}

} // namespace

// Keeps references to the settings, session and blend, so all three must outlive the page. The
// widgets are made first without a final place; the closing applyLayout puts them into columns and
// rebuild fills them.
AnalyzerScreen::AnalyzerScreen(SettingsNotifier& settings, AnalyzerSession& session, BlendNotifier& blend,
                               QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_session(session)
    , m_blend(blend)
{
    setObjectName(QStringLiteral("analyzer-screen"));
    const analyzer::AnalyzerController& controller = session.controller();

    m_strip = new ConnectionStrip(session, this);
    m_notices = new ConnectionNotices(session, this);
    // The live signal stays together in both layouts.
    m_signal = new QWidget(this);
    m_signal->setObjectName(QStringLiteral("analyzer-signal"));
    m_signalColumn = new QVBoxLayout(m_signal);
    m_signalColumn->setSpacing(kGap);
    m_band = new ReadoutBand(controller.latestReading(), controller.stability(), false, m_signal);
    m_grid = new PlanningGrid(m_signal);
    m_trend = new TrendRow(session.controller(), m_signal);
    m_signalColumn->addWidget(m_band);
    m_signalColumn->addWidget(m_grid);
    m_signalColumn->addWidget(m_trend);

    // The demo's readings are never saved: the save area says so instead of
    // standing empty.
    m_demoNote = new QWidget(this);
    m_demoNote->setObjectName(QStringLiteral("analyzer-demo-note"));
    {
        auto* column = new QVBoxLayout(m_demoNote);
        column->setContentsMargins(kPad, kPad, kPad, kPad);
        column->setSpacing(6);
        auto* title = new PaintedLabel(QStringLiteral("Demo readings are not saved"), textFont(16, 600),
                                       &ThemePalette::textPrimary, m_demoNote);
        title->setObjectName(QStringLiteral("analyzer-demo-not-saved"));
        title->setMaxLines(0);
        column->addWidget(title);
        auto* hint = new PaintedLabel(
            QStringLiteral("The demo shows how the page works. Connect the analyzer by USB or through the bridge "
                           "to save analyses and print labels."),
            textFont(13), &ThemePalette::textSecondary, m_demoNote);
        hint->setObjectName(QStringLiteral("analyzer-demo-not-saved-hint"));
        hint->setMaxLines(0);
        column->addWidget(hint);
    }

    auto* mainContent = new QWidget;
    mainContent->setObjectName(QStringLiteral("analyzer-scroll-content"));
    m_mainColumn = new QVBoxLayout(mainContent);
    // No side margins here: in the narrow layout the strip and notices run the full width, while
    // the signal column brings its own padding.
    m_mainColumn->setContentsMargins(0, 0, 0, kPad);
    m_mainColumn->setSpacing(kGap);
    m_mainScroll = scrollArea(QStringLiteral("analyzer-scroll"), mainContent);

    auto* saveContent = new QWidget;
    saveContent->setObjectName(QStringLiteral("analyzer-save-scroll-content"));
    m_saveColumn = new QVBoxLayout(saveContent);
    m_saveColumn->setContentsMargins(kPad, kPad, kPad, kPad);
    m_saveScroll = scrollArea(QStringLiteral("analyzer-save-scroll"), saveContent);

    m_saveSide = new SaveSide;
    m_saveSide->setObjectName(QStringLiteral("analyzer-save-side"));
    m_saveSideColumn = new QVBoxLayout(m_saveSide);
    // One pixel on the left stays free for the line that SaveSide paints.
    m_saveSideColumn->setContentsMargins(1, 0, 0, 0);
    m_saveSideColumn->setSpacing(0);
    m_saveSideColumn->addWidget(m_saveScroll, 1);

    m_wideRow = new QWidget(this);
    m_wideRow->setObjectName(QStringLiteral("analyzer-wide-row"));
    auto* row = new QHBoxLayout(m_wideRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Both sides ignore their size hints so the row splits exactly 3 : 2.
    m_mainScroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    m_saveSide->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // With no spacing, a row of 1000 px gives the signal 600 and the save side 400.
    row->addWidget(m_mainScroll, 3);
    row->addWidget(m_saveSide, 2);

    // The watermark never shows through what the diver fills in and saves:
    // wide, the whole save column; narrow, the card down to its Save bar.
    keepClearOfWatermark(*m_saveSide);
    // The box is given as a function because it moves with scrolling and resizing; each call works
    // it out from the present positions.
    keepClearOfWatermark(*this, [this] { return narrowSaveBox(); });

    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);

    // The three signals need no data of their own, since rebuild reads everything afresh. With the
    // page as context object, the connections end when it is destroyed.
    connect(&session, &AnalyzerSession::changed, this, [this] { util::runLogged("Analyzer page update", [this] { rebuild(); }); });
    connect(&settings, &SettingsNotifier::changed, this,
            [this] { util::runLogged("Analyzer page update", [this] { rebuild(); }); });
    connect(&blend, &BlendNotifier::changed, this,
            [this] { util::runLogged("Analyzer page update", [this] { rebuild(); }); });

    // Starts narrow; the first resize event switches to wide if there is room. The layout has to
    // come before rebuild, which passes m_wide on to the band and the grid.
    applyLayout(false);
    rebuild();
}

AnalyzerScreen::~AnalyzerScreen()
{
    // The page goes: its controller stops at once (nothing may reach it
    // after this) and goes with the card and bar it feeds.
    if (m_saveController) {
        m_saveController->dispose();
        // The card and the bar were given a pointer to the controller, so they are deleted before
        // it.
        delete m_card;
        delete m_bar;
        delete m_saveController;
    }
}

// Null while the page stands for a demo source, and so are the card and the bar; callers must
// check.
AnalysisSaveController* AnalyzerScreen::saveController() const { return m_saveController; }

AnalysisSaveCard* AnalyzerScreen::saveCard() const { return m_card; }

AnalysisActionBar* AnalyzerScreen::actionBar() const { return m_bar; }

// Decides between the save card and the demo note. An index outside the options, such as -1 for no
// selection, counts as not a demo.
bool AnalyzerScreen::showsSaveCard() const
{
    bool demo = false;
    const std::vector<AnalyzerTransportOption>& options = m_session.options();
    const int selected = m_session.selectedIndex();
    if (selected >= 0 && selected < static_cast<int>(options.size()))
        demo = options[static_cast<std::size_t>(selected)].isDemo;
    // A reading on display outranks the selection. If the demo produced the reading and a USB
    // option is then selected, the first test gives false but this one sets it back to true, so a
    // demo reading cannot be saved under the new selection.
    if (m_session.controller().latestReading() && m_session.runningDemo())
        demo = *m_session.runningDemo();
    return !demo;
}

// Brings the trio into line with showsSaveCard, then hands the controller, card and bar their
// present inputs. It is called on every rebuild, so everything after the creation block must bear
// being repeated.
void AnalyzerScreen::syncSaveController()
{
    if (!showsSaveCard()) {
        retireSaveController();
        return;
    }
    const analyzer::AnalyzerController& controller = m_session.controller();
    if (!m_saveController) {
        m_saveController = new AnalysisSaveController(m_session.analyses(), m_session.printService(), m_settings, {},
                                                      this);
        connect(m_saveController, &AnalysisSaveController::changed, this,
                [this] { util::runLogged("Analyzer page planning", [this] { refreshPlanning(); }); });
        // Made once for this controller: they move between the layouts.
        m_card = new AnalysisSaveCard(
            m_saveController, [this] { openPrinterSettings(); }, !m_session.sourceIsDemo());
        m_card->setObjectName(QStringLiteral("analysis-save-card"));
        m_bar = new AnalysisActionBar(m_saveController, m_session.held(), {});
        m_bar->setObjectName(QStringLiteral("analysis-action-bar"));
        // The new card and bar have no parent yet; laying out again with the same width mode gives
        // them one and puts them in place.
        applyLayout(m_wide);
    }
    // The callbacks capture the notifier itself and not the page, so they depend only on the
    // notifier's lifetime.
    BlendNotifier* blend = &m_blend;
    m_saveController->setMarkTargetUsed([blend] { blend->markRecentTargetUsed(); });
    m_saveController->update(m_blend.recentTarget(), controller.status() == analyzer::AnalyzerConnectionStatus::connected,
                             controller.latestReading(), controller.readingSerial(), controller.stability(),
                             m_blend.unusedRecentTarget());
    m_saveController->bindLogger(m_session.okLogger());

    SettingsNotifier* settings = &m_settings;
    m_card->setOffersLogOnOk(!m_session.sourceIsDemo());
    // Offering the option depends on the source alone, but starting it also needs a live
    // connection; otherwise an empty callback replaces any earlier one.
    if (canStartLogOnOk())
        m_card->setStartLogOnOk([settings] { (void)settings->setAnalyzerLogOnOk(true); });
    else
        m_card->setStartLogOnOk({});
    m_bar->setHeld(m_session.held());
    m_bar->setStopAction([settings] { (void)settings->setAnalyzerLogOnOk(false); });
}

void AnalyzerScreen::retireSaveController()
{
    if (!m_saveController)
        return;
    // The member is cleared at once, so rebuild already sees no controller and a new one can be
    // made before the old one is gone. The guarded pointer covers the page, its parent, being
    // destroyed before the queued call runs.
    QPointer<AnalysisSaveController> retired = m_saveController;
    m_saveController = nullptr;
    // What was typed goes with the card; a later source starts afresh.
    for (QWidget* view : {static_cast<QWidget*>(m_card.data()), static_cast<QWidget*>(m_bar.data())}) {
        if (!view)
            continue;
        view->hide();
        view->deleteLater();
    }
    m_card = nullptr;
    m_bar = nullptr;
    // Disposed once the current frame has been drawn.
    QMetaObject::invokeMethod(
        retired,
        [retired] {
            if (!retired)
                return;
            retired->dispose();
            retired->deleteLater();
        },
        Qt::QueuedConnection);
}

bool AnalyzerScreen::canStartLogOnOk() const
{
    return m_session.controller().status() == analyzer::AnalyzerConnectionStatus::connected &&
           !m_session.sourceIsDemo();
}

// Runs on each rebuild and also whenever the save controller reports a change, so an edited mix
// reaches the grid without a full rebuild. Without a controller the grid gets no mix.
void AnalyzerScreen::refreshPlanning()
{
    const analyzer::AnalyzerController& controller = m_session.controller();
    const std::optional<model::DesiredMix> mix =
        m_saveController ? m_saveController->currentMix() : std::optional<model::DesiredMix>();
    m_grid->setInputs(controller.latestReading(), m_settings, mix, m_wide);
}

void AnalyzerScreen::openPrinterSettings()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("analyzer-label-printer-page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageAppBar(QStringLiteral("Label printer"), QStringLiteral("analyzer-label-printer"), page);
    column->addWidget(bar);
    // The app bar names the page: the section adds no second heading.
    column->addWidget(new LabelPrinterSettingsScreen(m_settings, m_session.printService(), page,
                                                     LabelPrinterSettingsScreen::Title::leftToThePage),
                      1);
    // The shell's navigator when the page is inside it; else a window.
    NavStack* nav = nullptr;
    // Climbs from the page's parent and stops at the nearest navigator.
    for (QWidget* w = parentWidget(); w && !nav; w = w->parentWidget())
        nav = qobject_cast<NavStack*>(w);
    if (nav) {
        // The page's back signal may come after the navigator is gone, so the pointer is guarded.
        QPointer<NavStack> stack(nav);
        connect(bar, &PageAppBar::backRequested, page, [stack] {
            if (stack)
                stack->pop();
        });
        nav->push(page);
        return;
    }
    // This window has no parent to free it, so closing it, also through the back button, must
    // delete it.
    page->setAttribute(Qt::WA_DeleteOnClose);
    connect(bar, &PageAppBar::backRequested, page, &QWidget::close);
    page->resize(480, 640);
    page->show();
}

// Returns the box in page coordinates, or an empty one when wide or when the card or bar is not
// visible. Take a page 400 wide with the view at 0 and a 60 px bar at 700. A card at 300 gives
// rows 300 to 759, one at 900 gives only the bar, from 700, and one at -500 gives everything from
// 0.
QRect AnalyzerScreen::narrowSaveBox() const
{
    if (m_wide || !m_card || !m_bar || !m_card->isVisible() || !m_bar->isVisible())
        return {};
    const int viewTop = m_mainScroll->viewport()->mapTo(this, QPoint(0, 0)).y();
    const int barTop = m_bar->mapTo(this, QPoint(0, 0)).y();
    const int cardTop = m_card->mapTo(this, QPoint(0, 0)).y();
    // Scrolled up out of sight, the card leaves the empty room below it
    // clear; further down than the bar, it is out of sight below.
    const int top = std::min(std::max(cardTop, viewTop), barTop);
    // QRect counts both corner points as inside, hence the -1 on the right and bottom.
    return {QPoint(0, top), QPoint(width() - 1, barTop + m_bar->height() - 1)};
}

void AnalyzerScreen::rebuild()
{
    // Comes first, because the demo note and the planning inputs below depend on whether a
    // controller exists.
    syncSaveController();
    const analyzer::AnalyzerController& controller = m_session.controller();
    // The note is placed in both layouts, so switching it needs no new layout.
    m_demoNote->setVisible(!m_saveController);
    m_strip->refresh();
    m_notices->refresh();
    m_band->setReading(controller.latestReading(), controller.stability(),
                       controller.status() == analyzer::AnalyzerConnectionStatus::connected);
    m_band->setWide(m_wide);
    refreshPlanning();
    m_trend->refresh();
}

void AnalyzerScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= kWideFrom;
    // Only crossing kWideFrom moves widgets; a width equal to it is already wide. The rebuild that
    // follows tells the band and the grid about the new mode.
    if (wide != m_wide || !m_laidOut) {
        applyLayout(wide);
        util::runLogged("Analyzer page update", [this] { rebuild(); });
    }
}

// Empties the columns and fills them again for the given mode. It may be called with the mode
// unchanged, as happens when a new card and bar need a place.
void AnalyzerScreen::applyLayout(bool wide)
{
    // Moving a widget to another parent takes the keyboard focus from it;
    // it is handed back once the widget is in its new place.
    QPointer<QWidget> focus = QApplication::focusWidget();
    // Focus elsewhere in the application is left alone.
    const bool focusInside = focus && isAncestorOf(focus);
    m_wide = wide;
    m_laidOut = true;

    emptyLayout(m_root);
    emptyLayout(m_mainColumn);
    emptyLayout(m_saveColumn);
    // This column is not emptied: the save scroll area stays in it and only the bar comes and
    // goes.
    if (m_bar)
        m_saveSideColumn->removeWidget(m_bar);
    if (m_saveSideColumn->indexOf(m_saveScroll) < 0)
        m_saveSideColumn->insertWidget(0, m_saveScroll, 1);

    if (wide) {
        m_root->addWidget(m_strip);
        m_root->addWidget(m_notices);
        m_root->addWidget(m_wideRow, 1);
        // The narrow layout takes the main scroll area out of this row. It goes back at index 0,
        // left of the save side; if the page was already wide, it is still there.
        if (auto* row = static_cast<QHBoxLayout*>(m_wideRow->layout()); row->indexOf(m_mainScroll) < 0)
            row->insertWidget(0, m_mainScroll, 3);
        // The signal is the first item of the scrolled column here and needs its own top padding.
        // In the narrow layout it follows the notices, and the column's spacing makes the gap.
        m_signalColumn->setContentsMargins(kPad, kPad, kPad, 0);
        m_mainColumn->addWidget(m_signal);
        m_mainColumn->addStretch(1);
        m_saveColumn->addWidget(m_demoNote);
        if (m_card)
            m_saveColumn->addWidget(m_card);
        m_saveColumn->addStretch(1);
        if (m_bar)
            m_saveSideColumn->addWidget(m_bar);
        m_wideRow->show();
    } else {
        m_root->addWidget(m_mainScroll, 1);
        m_signalColumn->setContentsMargins(kPad, 0, kPad, 0);
        m_mainColumn->addWidget(m_strip);
        m_mainColumn->addWidget(m_notices);
        m_mainColumn->addWidget(m_signal);
        m_mainColumn->addWidget(m_demoNote);
        if (m_card)
            m_mainColumn->addWidget(m_card);
        m_mainColumn->addStretch(1);
        // The bar sits below the scroll area and not inside it, so it stays in view while the card
        // scrolls.
        if (m_bar)
            m_root->addWidget(m_bar);
        m_wideRow->hide();
    }
    // Moving to another parent hides a widget, so those that belong in both layouts are shown
    // explicitly, before the focus check below asks for visibility. The demo note is left out
    // because rebuild decides on it.
    m_mainScroll->show();
    m_strip->show();
    m_signal->show();
    if (m_card)
        m_card->show();
    if (m_bar)
        m_bar->show();
    if (focusInside && focus && focus->isVisible())
        focus->setFocus(Qt::OtherFocusReason);
}

} // namespace kb::ui
