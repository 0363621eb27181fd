#include "ui/analyzer/analyzer_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "analyzer/transport/analyzer_controller.h"
#include "platform/settings/settings_notifier.h"
#include "ui/analyzer/analyzer_readout.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/analyzer/connection_strip.h"
#include "ui/analyzer/planning_grid.h"
#include "ui/components/component_style.h"
#include "ui/gas/blend_notifier.h"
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
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, 1, height()), ColorRef(&ThemePalette::surfaceRaised).resolve(this));
    }
    void changeEvent(QEvent* event) override
    {
        if (isThemeChange(event->type()))
            update();
        QWidget::changeEvent(event);
    }
};

QScrollArea* scrollArea(const QString& name, QWidget* content)
{
    auto* area = new QScrollArea;
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return area;
}

/// Takes every item out of `layout`, leaving the widgets alive.
void emptyLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
}

} // namespace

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

    auto* mainContent = new QWidget;
    mainContent->setObjectName(QStringLiteral("analyzer-scroll-content"));
    m_mainColumn = new QVBoxLayout(mainContent);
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
    row->addWidget(m_mainScroll, 3);
    row->addWidget(m_saveSide, 2);

    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);

    connect(&session, &AnalyzerSession::changed, this, [this] { util::runLogged("Analyzer page update", [this] { rebuild(); }); });
    connect(&settings, &SettingsNotifier::changed, this,
            [this] { util::runLogged("Analyzer page update", [this] { rebuild(); }); });
    connect(&blend, &BlendNotifier::changed, this,
            [this] { util::runLogged("Analyzer page update", [this] { rebuild(); }); });

    applyLayout(false);
    rebuild();
}

AnalyzerScreen::~AnalyzerScreen() = default;

bool AnalyzerScreen::showsSaveCard() const
{
    bool demo = false;
    const std::vector<AnalyzerTransportOption>& options = m_session.options();
    const int selected = m_session.selectedIndex();
    if (selected >= 0 && selected < static_cast<int>(options.size()))
        demo = options[static_cast<std::size_t>(selected)].isDemo;
    if (m_session.controller().latestReading() && m_session.runningDemo())
        demo = *m_session.runningDemo();
    return !demo;
}

void AnalyzerScreen::syncSaveController()
{
    // The save card's slot: filled once the save controller is wired in.
}

void AnalyzerScreen::rebuild()
{
    syncSaveController();
    const analyzer::AnalyzerController& controller = m_session.controller();
    m_strip->refresh();
    m_notices->refresh();
    m_band->setReading(controller.latestReading(), controller.stability());
    m_band->setWide(m_wide);
    m_grid->setInputs(controller.latestReading(), m_settings, std::nullopt, m_wide);
    m_trend->refresh();
}

void AnalyzerScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= kWideFrom;
    if (wide != m_wide || !m_laidOut) {
        applyLayout(wide);
        util::runLogged("Analyzer page update", [this] { rebuild(); });
    }
}

void AnalyzerScreen::applyLayout(bool wide)
{
    // Moving a widget to another parent takes the keyboard focus from it;
    // it is handed back once the widget is in its new place.
    QPointer<QWidget> focus = QApplication::focusWidget();
    const bool focusInside = focus && isAncestorOf(focus);
    m_wide = wide;
    m_laidOut = true;

    emptyLayout(m_root);
    emptyLayout(m_mainColumn);
    emptyLayout(m_saveColumn);
    if (m_saveSideColumn->indexOf(m_saveScroll) < 0)
        m_saveSideColumn->insertWidget(0, m_saveScroll, 1);

    if (wide) {
        m_root->addWidget(m_strip);
        m_root->addWidget(m_notices);
        m_root->addWidget(m_wideRow, 1);
        if (auto* row = static_cast<QHBoxLayout*>(m_wideRow->layout()); row->indexOf(m_mainScroll) < 0)
            row->insertWidget(0, m_mainScroll, 3);
        m_signalColumn->setContentsMargins(kPad, kPad, kPad, 0);
        m_mainColumn->addWidget(m_signal);
        m_mainColumn->addStretch(1);
        m_saveColumn->addStretch(1);
        m_wideRow->show();
    } else {
        m_root->addWidget(m_mainScroll, 1);
        m_signalColumn->setContentsMargins(kPad, 0, kPad, 0);
        m_mainColumn->addWidget(m_strip);
        m_mainColumn->addWidget(m_notices);
        m_mainColumn->addWidget(m_signal);
        m_mainColumn->addStretch(1);
        m_wideRow->hide();
    }
    m_mainScroll->show();
    m_strip->show();
    m_signal->show();
    if (focusInside && focus && focus->isVisible())
        focus->setFocus(Qt::OtherFocusReason);
}

} // namespace kb::ui
