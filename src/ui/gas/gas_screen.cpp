/*
 * Three pages, Blend, Analyse and Log, are stacked under a tab bar whose headers are custom
 * painted. The tab bar drives everything: its change signal switches the page and marks the
 * matching header, so a tab index must equal the page index. Separately, each change of the
 * analyzer session recomputes the dot on the Analyse header. The same colour choice serves the dot
 * of the section's navigation item, so both agree on what a connection looks like.
 */
#include "ui/gas/gas_screen.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "analyzer/transport/analyzer_controller.h"
#include "ui/analyzer/analyzer_screen.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/components/status_dot.h"
#include "ui/components/tab_top_bar.h"
#include "ui/gas/blend_screen.h"
#include "ui/settings/save_dialog_share_service.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

constexpr int kIconSize = 18;
constexpr int kSectionGap = 4;
constexpr int kDotSize = 8;
const QColor kConnectedGreen(0x4A, 0xDE, 0x80);

QFont tabFont() { return textFont(13, 500); }

} // namespace

// The accent is returned as a reference into the theme palette and resolved later against a
// widget, so it can follow a theme change; the green is the same in every theme.
ColorRef connectionDotColor(bool okLoggingActive)
{
    if (okLoggingActive)
        return ColorRef(&ThemePalette::accentPrimary);
    return ColorRef(kConnectedGreen);
}

GasNavItem gasNavItem(bool connected, bool okLoggingActive, bool gasSelected)
{
    GasNavItem item{QStringLiteral("Gas"), AppIcon::flask, AppIcon::flask, std::nullopt};
    // The item carries a dot only while another section is open; inside the section the Analyse
    // tab shows the connection itself.
    if (connected && !gasSelected)
        item.dot = connectionDotColor(okLoggingActive);
    return item;
}

// ---- GasTab

GasTab::GasTab(AppIcon icon, const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_label(label)
{
    setAccessibleName(label);
    m_dot = new StatusDot(kConnectedGreen, kDotSize, this);
    m_dot->hide();
}

void GasTab::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void GasTab::setDot(std::optional<ColorRef> colour)
{
    // The unresolved colour is kept for theme changes, and it must be stored before the dot is
    // placed, because the content width depends on whether there is one.
    m_dotColour = std::move(colour);
    if (m_dotColour)
        m_dot->setColor(m_dotColour->resolve(this));
    m_dot->setVisible(m_dotColour.has_value());
    placeDot();
    update();
}

// For a label 40 wide this gives 18 + 4 + 40 = 62, and 74 with a dot. Size hint, dot position and
// painting all build on this sum, so a change to the layout has to be made here and in the
// painting together.
double GasTab::contentWidth() const
{
    const QFontMetricsF fm(tabFont(), this);
    double w = kIconSize + kSectionGap + fm.horizontalAdvance(m_label);
    if (m_dotColour)
        w += kSectionGap + kDotSize;
    return w;
}

QSize GasTab::sizeHint() const
{
    return {static_cast<int>(std::ceil(contentWidth())), TabTopBar::kHeight};
}

void GasTab::placeDot()
{
    // The row is centred; the dot sits at its right end, or at the right
    // edge when the label had to be cut.
    const double left = std::max(0.0, (width() - contentWidth()) / 2);
    // With content 74 wide in a tab of 100, left is 13 and right is 87, so the dot starts at 79.
    // In a tab of 60, left is 0 and right is 60, and the dot starts at 52.
    const double right = std::min<double>(width(), left + contentWidth());
    m_dot->move(static_cast<int>(std::lround(right - kDotSize)), (height() - kDotSize) / 2);
}

void GasTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor colour = toQColor(m_selected ? palette.accentPrimary : palette.textMuted);
    const double left = std::max(0.0, (width() - contentWidth()) / 2);
    paintIcon(painter, QRectF(left, (height() - kIconSize) / 2.0, kIconSize, kIconSize), m_icon, colour, kIconSize);
    const QFont font = tabFont();
    const QFontMetricsF fm(font, this);
    const double textLeft = left + kIconSize + kSectionGap;
    const double dotRoom = m_dotColour ? kSectionGap + kDotSize : 0;
    // Space for the dot is set aside before the label is cut. In a tab of 60 with a dot, 60 - 22 -
    // 12 leaves 26 for the text; below zero it is held at 0.
    const double room = std::max(0.0, width() - textLeft - dotRoom);
    painter.setFont(font);
    painter.setPen(colour);
    // drawText takes the baseline, not the top: at height 40 with ascent 12 and descent 4 the text
    // block starts at 12 and the baseline is 24.
    const double baseline = (height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    painter.drawText(QPointF(textLeft, baseline), fm.elidedText(m_label, Qt::ElideRight, room));
}

void GasTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeDot();
}

void GasTab::changeEvent(QEvent* event)
{
    // The dot was given a resolved colour and has to get a new one, while the icon and label read
    // the palette at each paint and need only the repaint.
    if (isThemeChange(event->type())) {
        if (m_dotColour)
            m_dot->setColor(m_dotColour->resolve(this));
        update();
    }
    QWidget::changeEvent(event);
}

// ---- GasScreen

GasScreen::GasScreen(BlendNotifier& blend, SettingsNotifier& settings, AnalyzerSession& session,
                     std::function<void()> onHome, db::GasAnalysesDao& analyses,
                     label_printer::LabelPrintService& printService, ShareCsvOperation share, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("gas-screen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const struct {
        AppIcon icon;
        const char* label;
        const char* key;
    } tabs[] = {{AppIcon::tune, "Blend", "gas-tab-blend"},
                {AppIcon::sensors, "Analyse", "gas-tab-analyse"},
                {AppIcon::history, "Log", "gas-tab-log"}};
    QStringList labels;
    for (const auto& tab : tabs)
        labels << QString::fromLatin1(tab.label);
    m_topBar = new TabTopBar(labels, std::move(onHome), this);
    m_topBar->setObjectName(QStringLiteral("gas-top-bar"));
    for (int i = 0; i < 3; ++i) {
        auto* header = new GasTab(tabs[i].icon, QString::fromLatin1(tabs[i].label));
        header->setObjectName(QString::fromLatin1(tabs[i].key));
        m_topBar->tabBar()->setTabHeader(i, header);
    }
    // This dereferences the header without a check, so it must come after the loop that installs
    // the headers.
    tabHeader(Analyse)->dot()->setObjectName(QStringLiteral("gas-tab-analyse-dot"));
    column->addWidget(m_topBar);

    if (!share) {
        // The operation passes the service on by reference, so the lambda shares ownership to keep
        // it alive. A shared pointer also keeps the lambda copyable, which std::function requires.
        auto service = std::make_shared<SaveDialogShareService>(this);
        share = [service](QString csv, QString fileName, std::optional<QRect> origin) {
            return shareCsvFile(*service, std::move(csv), std::move(fileName), origin);
        };
    }
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("gas-pages"));
    m_blendPage = new BlendScreen(blend);
    m_analyzerPage = new AnalyzerScreen(settings, session, blend);
    // No cylinder id means the log covers all cylinders, and true embeds it without an app bar of
    // its own.
    m_logPage = new GasAnalysisLogScreen(analyses, std::nullopt, std::nullopt, std::move(share), &printService, true,
                                         &blend);
    // The pages are added in the order of the tabs above, since the tab index is used directly as
    // the page index.
    m_pages->addWidget(m_blendPage);
    m_pages->addWidget(m_analyzerPage);
    m_pages->addWidget(m_logPage);
    column->addWidget(m_pages, 1);

    connect(m_topBar->tabBar(), &QTabBar::currentChanged, this, &GasScreen::onTabChanged);
    connect(&session, &AnalyzerSession::changed, this, &GasScreen::refreshAnalyseDot);
    // The tab bar was filled before the signal was connected, so the first page and header are set
    // by hand, and the dot likewise for a session that is already connected.
    onTabChanged(Blend);
    refreshAnalyseDot();
}

int GasScreen::currentTab() const { return m_pages->currentIndex(); }

// Going through the tab bar keeps bar, page and headers in step; switching the page stack directly
// would leave the other two behind.
void GasScreen::setCurrentTab(int index) { m_topBar->tabBar()->setCurrentIndex(index); }

GasTab* GasScreen::tabHeader(int index) const
{
    // The result is null when the index has no header or one of another type, so callers that
    // cannot rule this out check it.
    return qobject_cast<GasTab*>(m_topBar->tabBar()->tabHeader(index));
}

void GasScreen::onTabChanged(int index)
{
    if (index < 0 || index >= m_pages->count())
        return;
    m_pages->setCurrentIndex(index);
    for (int i = 0; i < m_pages->count(); ++i)
        if (GasTab* header = tabHeader(i))
            header->setSelected(i == index);
}

void GasScreen::refreshAnalyseDot()
{
    GasTab* header = tabHeader(Analyse);
    if (!header)
        return;
    if (m_session.controller().isConnected())
        header->setDot(connectionDotColor(m_session.okRunning()));
    else
        header->setDot(std::nullopt);
}

} // namespace kb::ui
