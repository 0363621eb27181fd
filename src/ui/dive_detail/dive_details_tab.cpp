/*
 * Builds the scrolling page of one dive: a header with the main figures, then the profile chart,
 * the statistics tiles, two folding chart sections, the annotations and the bailout plan. The
 * constructor chooses between that full body and a short note for a dive without samples, and
 * connects the change signals last. After that, control runs from the notifiers: each handler
 * compares the current value with the one last shown and redoes only the work that depends on it.
 * Replays come from the engine through replayWith, are kept in m_replay and shared by the chart,
 * the tiles and the heatmap. The bailout plan runs later from a zero timer, with a replay of its
 * own.
 */
#include "ui/dive_detail/dive_details_tab.h"

#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "analysis/stats/sample_series_stats.h"
#include "data/db/sync/sync_watch.h"
#include "platform/settings/settings_notifier.h"
#include "ui/charts/cell_data_chart.h"
#include "ui/charts/fullscreen_chart_screen.h"
#include "ui/charts/profile_chart_view.h"
#include "ui/charts/tissue_saturation_heatmap.h"
#include "ui/charts/trace_segmented_bar.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/pressable.h"
#include "ui/components/divider_line.h"
#include "ui/components/hero_stat.h"
#include "ui/components/painted_label.h"
#include "ui/components/stat_tile.h"
#include "ui/components/theme_follower.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_annotations_section.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/dive_detail/mode_badge.h"
#include "ui/dive_detail/star_rating.h"
#include "ui/planner/bailout_section.h"
#include "ui/shell/nav_stack.h"
#include "ui/sites/sites_map_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"
#include "util/error_text.h"

namespace kb::ui {
namespace {

using namespace dive_details;

// The statistics tiles: one row of equal shares, or tiles as wide as the
// widest (80 px at the least) that wrap.
class StatTileRow : public QWidget {
public:
    explicit StatTileRow(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("detail-stat-row"));
        // The height depends on the width, since a narrower row may wrap its tiles onto more
        // lines; the column therefore has to ask heightForWidth rather than rely on sizeHint.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Takes ownership of the tiles and deletes the former ones at once, so a pointer taken from
    // tileWidgets earlier dangles after this call. The new list must not contain a tile of the old
    // one.
    void setTiles(std::vector<QWidget*> tiles)
    {
        for (QWidget* w : m_tiles)
            delete w;
        m_tiles = std::move(tiles);
        for (QWidget* w : m_tiles) {
            // Tiles are best made with this row as their parent: moving a
            // finished tile here styles all of its widgets again.
            if (w->parentWidget() != this)
                w->setParent(this);
            // A child added to a parent that is already visible stays hidden until it is shown
            // itself.
            w->show();
        }
        arrange();
        // A different number of tiles, or a taller one, changes the height this row needs, so the
        // enclosing layout is told to ask again.
        updateGeometry();
    }

    [[nodiscard]] const std::vector<QWidget*>& tileWidgets() const { return m_tiles; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        // Runs the same layout with the same measures as arrange, so the height reserved here fits
        // the tiles as they are placed.
        const std::vector<QRect> rects =
            statTileLayout(static_cast<int>(m_tiles.size()), width, tileHeight(), tileWidth());
        int bottom = 0;
        // QRect::bottom is the last pixel inside the rectangle, hence the 1: a single line of
        // tiles at top 0 and 56 px high has its bottom at 55, which gives 56 and, with the 8 px of
        // space below, a height of 64.
        for (const QRect& r : rects)
            bottom = std::max(bottom, r.bottom() + 1);
        return bottom + 8;
    }
    [[nodiscard]] QSize sizeHint() const override { return {600, heightForWidth(600)}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {100, tileHeight()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        arrange();
    }

private:
    [[nodiscard]] int tileHeight() const
    {
        // All tiles share the height of the tallest, so that wrapped lines stay even; 56 px is the
        // least.
        int h = 56;
        for (QWidget* w : m_tiles)
            h = std::max(h, w->sizeHint().height());
        return h;
    }

    // The width the widest caption or value needs, with the 2 px each side
    // that arrange takes; a sub-line wraps and asks for nothing.
    [[nodiscard]] int tileWidth() const
    {
        int w = 0;
        for (QWidget* tile : m_tiles) {
            const auto* caption = tile->findChild<QWidget*>(QStringLiteral("stat-tile-caption"));
            const auto* value = tile->findChild<QWidget*>(QStringLiteral("stat-tile-value"));
            // A tile without a caption widget, such as the one makeTanksTile builds, is measured
            // by its own size hint. Otherwise the wider of caption and value counts: a caption of
            // 70 px over a value of 90 px gives 90, and 94 with the margins.
            const int own = caption ? std::max(caption->sizeHint().width(), value ? value->sizeHint().width() : 0)
                                    : tile->sizeHint().width();
            w = std::max(w, own + 4);
        }
        return w;
    }

    void arrange()
    {
        const std::vector<QRect> rects =
            statTileLayout(static_cast<int>(m_tiles.size()), width(), tileHeight(), tileWidth());
        // Takes back the 4 px that tileWidth added, 2 on each side, which leaves a gap of 4 px
        // between neighbours that touch in the layout.
        for (std::size_t i = 0; i < m_tiles.size() && i < rects.size(); ++i)
            m_tiles[i]->setGeometry(rects[i].adjusted(2, 0, -2, 0));
    }

    std::vector<QWidget*> m_tiles;
};

// The tanks tile: a heading and one line per tank.
QWidget* makeTanksTile(const QStringList& lines, QWidget* parent)
{
    auto* tile = new QWidget(parent);
    auto* column = new QVBoxLayout(tile);
    // Its heading on the line of the other tiles' captions.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* heading = new PaintedLabel(QStringLiteral("TANKS  BAR"), textFont(10, 600, 0.8), &ThemePalette::textMuted,
                                     tile);
    heading->setObjectName(QStringLiteral("detail-tanks-heading"));
    column->addWidget(heading);
    for (int i = 0; i < lines.size(); ++i) {
        auto* line = new PaintedLabel(lines[i], numberFont(10, 500), &ThemePalette::textPrimary, tile);
        line->setObjectName(QStringLiteral("detail-tanks-line-%1").arg(i));
        column->addWidget(line);
    }
    // The row gives every tile the height of the tallest one; the stretch keeps the heading and
    // the lines at the top when there is room to spare.
    column->addStretch(1);
    return tile;
}

// A clickable row whose whole width toggles a section.
QToolButton* makeSectionHeader(const QString& objectName, QWidget* parent)
{
    // The caller sets the text and the icon and connects the click. The icon depends on whether
    // the section is open, so the refresh methods set it anew each time.
    auto* header = new QToolButton(parent);
    header->setObjectName(objectName);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setLayoutDirection(Qt::RightToLeft); // the expand icon at the end
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setAutoRaise(true);
    header->setIconSize(QSize(22, 22));
    header->setStyleSheet(QStringLiteral("QToolButton { text-align: left; font-size: 16px; font-weight: 600;"
                                         " padding: 10px 16px; border: none; background: transparent; }"));
    return header;
}

// A site line that opens the sites map when its site has a place: then it
// is a control (a Tab stop with the ring, Enter and Space as a click).
class SiteLine : public QWidget {
public:
    SiteLine(const QString& name, bool tappable, const QColor& modeColour, std::function<void()> onTap,
             QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("detail-site"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* label = new PaintedLabel(name, textFont(18, 600), &ThemePalette::textPrimary, this);
        label->setObjectName(QStringLiteral("detail-site-name"));
        row->addWidget(label, 1);
        // Without a place the line is plain text: no icon, no click handler, and onTap is dropped.
        if (tappable) {
            auto* icon = new QLabel(this);
            icon->setObjectName(QStringLiteral("detail-site-place"));
            icon->setPixmap(detailIcon(DetailIcon::place, modeColour, 17).pixmap(17, 17));
            row->addWidget(icon);
            Pressable::attach(
                *this, [onTap = std::move(onTap)] { runLogged("Open sites map", onTap); },
                name + QStringLiteral(", on the map"));
        }
    }
};

} // namespace

// Holds the notifiers, stores and engine by reference, so they must outlive the tab. Only the dive
// is taken over by value.
DiveDetailsTab::DiveDetailsTab(DetailsTabDive dive, DiveDetailNotifier& detail, DiveAnnotationsNotifier& annotations,
                               db::DiveAnnotationsDao& annotationsDao, db::EquipmentDao& equipment,
                               SettingsNotifier& settings, analysis::DecoReplayEngine& engine, QWidget* parent)
    : QScrollArea(parent)
    , m_dive(std::move(dive))
    , m_detail(detail)
    , m_annotations(annotations)
    , m_annotationsDao(annotationsDao)
    , m_equipment(equipment)
    , m_settings(settings)
    , m_engine(engine)
{
    setObjectName(QStringLiteral("detail-details-tab"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("detail-details-content"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 16);
    m_column->setSpacing(8);
    setWidget(content);

    // The shown values have to be set before the body is built: buildBody picks the combo box
    // entry from m_algorithmShown, and refreshTissueSection writes it into the section's heading.
    m_algorithmShown = m_annotations.displayDecoAlgorithm();
    m_buddiesShown = m_annotations.annotation() ? m_annotations.annotation()->buddies.size() : 0;
    buildHeader();
    // An empty sample set counts as none. In the other branch m_profile stays null, and that is
    // what the change handlers test before they touch any part of the body.
    if (m_detail.samples() && m_detail.samples()->sampleCount > 0) {
        buildBody();
        runLogged("Bailout carry read", [this] {
            // Reading is enough here, since refreshAnalysis below schedules the plan that uses the
            // cylinders.
            m_carry = m_equipment.listBailoutCarryWithCylinders(m_dive.annotationDiveId);
        });
        refreshAnalysis(true);
    } else {
        buildWithoutSamples();
    }
    // Keeps the content at the top when it is shorter than the view. The folding charts are
    // inserted right after their headers, so they stay above this stretch.
    m_column->addStretch(1);

    // Connected last, so that no handler runs against a half-built page.
    connect(&m_detail, &DiveDetailNotifier::changed, this, &DiveDetailsTab::onDetailChanged);
    connect(&m_annotations, &DiveAnnotationsNotifier::changed, this, &DiveDetailsTab::onAnnotationsChanged);
    connect(&m_settings, &SettingsNotifier::changed, this, &DiveDetailsTab::onSettingsChanged);
}

// Any stored text other than "vpmb" counts as ZHL-16C; the combo box and the tissue heading use
// the same test, so the three agree.
analysis::DecoAlgorithm DiveDetailsTab::algorithm() const
{
    return m_annotations.displayDecoAlgorithm() == "vpmb" ? analysis::DecoAlgorithm::vpmb
                                                          : analysis::DecoAlgorithm::zhl16c;
}

void DiveDetailsTab::buildHeader()
{
    // Made in place: a header built apart and then added would be styled
    // again, widget by widget, when it moved under the tab.
    m_header = new QWidget(widget());
    m_header->setObjectName(QStringLiteral("detail-header"));
    m_header->setAttribute(Qt::WA_StyledBackground);
    const QColor raised = toQColor(PaletteContext::palette(this).surfaceCard);
    // The selector names the header by its object name, so the background stays on the header
    // itself; a rule without a selector would be passed down to its child widgets too.
    m_header->setStyleSheet(QStringLiteral("QWidget#detail-header { background: %1; }").arg(raised.name()));
    auto* column = new QVBoxLayout(m_header);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(10);
    m_headerTop = new QWidget(m_header);
    // Constructed with the widget as its parent, the layout installs itself there. refreshHeader
    // fetches it through layout() and relies on it being a QHBoxLayout.
    new QHBoxLayout(m_headerTop);
    m_headerTop->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_headerTop);
    column->addWidget(new DividerLine(Qt::Horizontal, &ThemePalette::border, 1, 0, m_header));
    m_column->addWidget(m_header);
    // Fills m_headerTop only. The divider and the hero row lie outside it, so a later change of
    // annotations leaves them alone.
    refreshHeader();
    buildHero();
}

// Empties the top row and builds it again from the annotation as it now stands, which saves
// tracking which of site, buddies or rating changed. The row must hold nothing but the two widgets
// added at the end.
void DiveDetailsTab::refreshHeader()
{
    QLayout* row = m_headerTop->layout();
    // takeAt removes the item from the layout but destroys neither the item nor its widget, so
    // both are deleted here; otherwise the old labels would stay on screen under the new ones.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item->layout();
        delete item;
    }
    const std::optional<model::DiveAnnotation>& a = m_annotations.annotation();
    const db::Dive& d = m_dive.row;
    const QColor modeColour = diveModeColor(d.diveMode);

    auto* left = new QWidget(m_headerTop);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    if (a && a->siteName && !a->siteName->empty()) {
        // Both coordinates are needed; with only one of them the site is shown as plain text.
        const bool located = a->siteLatitude && a->siteLongitude;
        // Copied into the click handler by value: the click comes later, when the annotation
        // behind the reference may already have been replaced.
        const std::optional<double> lat = a ? a->siteLatitude : std::nullopt;
        const std::optional<double> lon = a ? a->siteLongitude : std::nullopt;
        leftColumn->addWidget(new SiteLine(QString::fromStdString(*a->siteName), located, modeColour,
                                           [this, lat, lon] {
                                               openPage(new SitesMapScreen(m_annotationsDao, lat, lon, m_settings));
                                           },
                                           left));
        leftColumn->addSpacing(3);
    }
    auto* date = new PaintedLabel(formatDateTime(d.startTime), textFont(14, 500), &ThemePalette::textPrimary, left);
    date->setObjectName(QStringLiteral("detail-date"));
    leftColumn->addWidget(date);
    QStringList detail;
    // A gradient factor that is not stored is passed on as an empty optional rather than as 0, so
    // the formatter can tell the two apart.
    const QString gf = formatGf(d.gfLow ? std::optional<int>(static_cast<int>(*d.gfLow)) : std::nullopt,
                                d.gfHigh ? std::optional<int>(static_cast<int>(*d.gfHigh)) : std::nullopt);
    if (!gf.isEmpty())
        detail << gf;
    if (a && !a->buddies.empty()) {
        QStringList buddies;
        for (const std::string& b : a->buddies)
            buddies << QString::fromStdString(b);
        detail << buddies.join(QStringLiteral(", "));
    }
    // With neither gradient factors nor buddies the line is left out, so no empty row takes up
    // height.
    if (!detail.isEmpty()) {
        auto* line = new PaintedLabel(detail.join(QStringLiteral("  ·  ")), textFont(13), &ThemePalette::textMuted,
                                      left);
        line->setObjectName(QStringLiteral("detail-gf-buddies"));
        leftColumn->addWidget(line);
    }
    leftColumn->addStretch(1);

    auto* right = new QWidget(m_headerTop);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(8);
    if (a && a->rating) {
        auto* stars = new StarRating(a->rating, {}, 15, true, right);
        stars->setObjectName(QStringLiteral("detail-rating"));
        rightColumn->addWidget(stars, 0, Qt::AlignRight);
    } else {
        auto* none = new PaintedLabel(QStringLiteral("Not rated"), textFont(12), &ThemePalette::textMuted, right);
        none->setObjectName(QStringLiteral("detail-not-rated"));
        none->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rightColumn->addWidget(none, 0, Qt::AlignRight);
    }
    rightColumn->addWidget(new ModeBadge(diveModeLabel(d.diveMode), diveComputerModelLabel(d.dcModel), modeColour, right),
                           0, Qt::AlignRight);
    rightColumn->addStretch(1);

    // The cast holds because buildHeader gave m_headerTop a QHBoxLayout. The left side takes all
    // spare width, and the right side keeps to what it needs.
    auto* h = static_cast<QHBoxLayout*>(row);
    h->addWidget(left, 1);
    h->addWidget(right, 0);
}

// Builds the three main figures anew, because centring is fixed when a HeroStat is made. The row
// is the last item in the header's column, so deleting it and appending a new one leaves it in the
// same place.
void DiveDetailsTab::buildHero()
{
    delete m_hero;
    const db::Dive& d = m_dive.row;
    // Remembers the choice this row was built with; resizeEvent compares against it.
    m_heroCentered = width() < 600;
    HeroStat::Options depth;
    depth.unit = QStringLiteral("m");
    depth.valueColor = diveModeColor(d.diveMode);
    depth.valueSize = 22;
    depth.centered = m_heroCentered;
    depth.valueKey = QStringLiteral("detail-hero-max-depth");
    HeroStat::Options runtime;
    runtime.valueSize = 22;
    runtime.centered = m_heroCentered;
    runtime.valueKey = QStringLiteral("detail-hero-runtime");
    // Copies size and centring from the runtime figure, so only the key and the unit have to be
    // set.
    HeroStat::Options avg = runtime;
    avg.valueKey = QStringLiteral("detail-hero-avg-depth");
    QString avgText = QStringLiteral("—");
    if (const auto& s = m_detail.samples()) {
        // Without samples, or when they yield no statistics, the dash stays and no unit is set, so
        // that no "m" follows it.
        if (const auto stats = analysis::minAvgMax(s->depth, s->sampleCount)) {
            avgText = QString::number(stats->avg, 'f', 1);
            avg.unit = QStringLiteral("m");
        }
    }
    m_hero = new HeroStatRow(
        {new HeroStat(QString::number(static_cast<double>(d.maxDepthMm) / 1000.0, 'f', 1), QStringLiteral("MAX DEPTH"),
                      depth),
         new HeroStat(runtimeReadout(d.durationSeconds), QStringLiteral("RUNTIME"), runtime),
         new HeroStat(avgText, QStringLiteral("AVG DEPTH"), avg)},
        m_header);
    m_hero->setObjectName(QStringLiteral("detail-hero"));
    static_cast<QVBoxLayout*>(m_header->layout())->addWidget(m_hero);
}

// The full-screen button lies on the chart outside any layout, so nothing but this filter moves it
// when the chart changes size.
bool DiveDetailsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_profile && event->type() == QEvent::Resize && m_fullscreen) {
        const QSize hint = m_fullscreen->sizeHint();
        // Leaves 48 px free at the right edge: on a chart 400 px wide, a button 30 px wide starts
        // at 322.
        m_fullscreen->setGeometry(m_profile->width() - 48 - hint.width(), 2, hint.width(), hint.height());
        m_fullscreen->raise();
    }
    // The event is passed on in every case. QScrollArea watches its content widget through this
    // same method and would stop following its size if the call were left out.
    return QScrollArea::eventFilter(watched, event);
}

void DiveDetailsTab::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // Rebuilds only when the width crosses 600 px: going from 590 to 599 changes nothing, from 599
    // to 600 does. The width during construction is provisional, so the first real resize may
    // already rebuild the row.
    if ((width() < 600) != m_heroCentered)
        buildHero();
}

// Adds the parts to the column in the order they appear on the page. The replay and the tiles come
// afterwards from refreshAnalysis, which needs the widgets made here.
void DiveDetailsTab::buildBody()
{
    QWidget* content = widget();
    // Profile block.
    m_profile = new ProfileChartView(content);
    m_profile->setFixedHeight(250);
    m_profile->setVisibleTraces(TraceSet(m_settings.visibleTraces()));
    m_profile->setUseSpeedColoredGraph(m_settings.useSpeedColoredGraph());
    // The chart reports the crosshair to the notifier and gets it back through onDetailChanged, so
    // a cursor set elsewhere on the notifier reaches the chart by the same path.
    connect(m_profile, &ProfileChartView::crosshairMoved, this,
            [this](std::int64_t index) { m_detail.setCrosshairIndex(index); });
    connect(m_profile, &ProfileChartView::crosshairEnded, this, [this] { m_detail.clearCrosshair(); });
    m_fullscreen = new QToolButton(m_profile);
    m_fullscreen->setObjectName(QStringLiteral("detail-fullscreen"));
    m_fullscreen->setToolTip(QStringLiteral("Fullscreen"));
    m_fullscreen->setAutoRaise(true);
    m_fullscreen->setIconSize(QSize(18, 18));
    setThemedIcon(m_fullscreen, AppIcon::zoomOutMap, &ThemePalette::textSecondary, 18);
    connect(m_fullscreen, &QToolButton::clicked, this, [this] { runLogged("Open full-screen chart", [this] {
                openFullscreenChart();
            }); });
    // Installed once the button exists and before the chart joins the column, so the resize the
    // layout causes already puts the button in its place.
    m_profile->installEventFilter(this);
    m_column->addWidget(m_profile);

    auto* algorithmRow = new QWidget(content);
    auto* ar = new QHBoxLayout(algorithmRow);
    ar->setContentsMargins(16, 0, 16, 0);
    auto* label = new QLabel(QStringLiteral("Algorithm:"), algorithmRow);
    label->setObjectName(QStringLiteral("detail-algorithm-label"));
    m_algorithm = new QComboBox(algorithmRow);
    m_algorithm->setObjectName(QStringLiteral("detail-algorithm"));
    // The order is fixed: index 0 is ZHL-16C and index 1 is VPM-B, here and in
    // onAnnotationsChanged. The item data is the text that is stored.
    m_algorithm->addItem(QStringLiteral("ZHL-16C"), QStringLiteral("zhl16c"));
    m_algorithm->addItem(QStringLiteral("VPM-B"), QStringLiteral("vpmb"));
    m_algorithm->setCurrentIndex(m_algorithmShown == "vpmb" ? 1 : 0);
    // QComboBox::activated is sent only when the user picks an entry. The setCurrentIndex calls in
    // this class therefore do not write the algorithm back to the annotations.
    connect(m_algorithm, &QComboBox::activated, this, [this](int index) {
        runLogged("Choose algorithm", [this, index] {
            m_annotations.setDisplayDecoAlgorithm(m_algorithm->itemData(index).toString().toStdString());
        });
    });
    ar->addWidget(label);
    ar->addWidget(m_algorithm);
    ar->addStretch(1);
    m_column->addWidget(algorithmRow);

    m_traceBar = new TraceSegmentedBar(content);
    m_traceBar->setObjectName(QStringLiteral("detail-trace-bar"));
    m_traceBar->bindTo(m_settings);
    m_column->addWidget(m_traceBar);

    m_tileRow = new StatTileRow(content);
    m_column->addWidget(m_tileRow);

    m_cellHeader = makeSectionHeader(QStringLiteral("detail-cell-header"), content);
    m_cellHeader->setText(QStringLiteral("Cell data"));
    // The click only writes the setting. The section opens or closes when the settings report the
    // change and onSettingsChanged calls refreshCellSection, so another view that changes the
    // setting has the same effect.
    connect(m_cellHeader, &QToolButton::clicked, this, [this] {
        runLogged("Toggle cell data", [this] {
            (void)m_settings.setCellDataGraphExpanded(!m_settings.cellDataGraphExpanded());
        });
    });
    m_column->addWidget(m_cellHeader);
    m_tissueHeader = makeSectionHeader(QStringLiteral("detail-tissue-header"), content);
    connect(m_tissueHeader, &QToolButton::clicked, this, [this] {
        runLogged("Toggle tissue heatmap", [this] {
            (void)m_settings.setTissueHeatmapExpanded(!m_settings.tissueHeatmapExpanded());
        });
    });
    // Must follow the adding of the cell header: the chart goes in at the header's index plus 1,
    // and for a header that is not in the column indexOf gives -1, which would put the chart at 0,
    // the very top.
    refreshCellSection();
    m_column->addWidget(m_tissueHeader);
    refreshTissueSection();

    m_annotationsSection = new DiveAnnotationsSection(m_annotations, m_annotationsDao, m_settings, content);
    m_annotationsSection->setPageOpener([this](QWidget* page) { openPage(page); });
    m_column->addWidget(m_annotationsSection);

    m_bailout = new BailoutSection(content);
    m_bailout->setObjectName(QStringLiteral("dive-bailout"));
    // Stays hidden until refreshBailout has a plan to show; of this section and the failure label,
    // at most one is visible.
    m_bailout->hide();
    m_column->addWidget(m_bailout);
    m_bailoutFailure = new QLabel(content);
    m_bailoutFailure->setObjectName(QStringLiteral("dive-bailout-failure"));
    m_bailoutFailure->setWordWrap(true);
    m_bailoutFailure->hide();
    m_column->addWidget(m_bailoutFailure);

    runLogged("Bailout carry watch", [this] {
        connect(&m_equipment.watchDiveBailoutCarry(), &db::SyncWatch::changed, this, &DiveDetailsTab::reloadCarry);
    });
    // Records what the coming first analysis is built with. Without it onSettingsChanged would
    // compare against stale values and might repeat the replay on the first unrelated change.
    m_conservatismShown = m_settings.vpmbConservatism();
    m_endCountsOxygenShown = m_settings.endCountsOxygen();
}

// Makes none of the body's widgets, so m_profile, m_bailout and the section headers stay unset.
// The annotations section is added all the same, because notes do not depend on samples.
void DiveDetailsTab::buildWithoutSamples()
{
    QWidget* content = widget();
    auto* note = new QWidget(content);
    note->setObjectName(QStringLiteral("detail-no-samples"));
    auto* column = new QVBoxLayout(note);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(6);
    auto* title = new PaintedLabel(QStringLiteral("No samples for this dive"), textFont(15, 600),
                                   &ThemePalette::textPrimary, note);
    title->setObjectName(QStringLiteral("detail-no-samples-title"));
    column->addWidget(title);
    // A dive another device logged replicates before its samples do: the
    // usual way to meet one, and the one that mends itself.
    auto* why = new PaintedLabel(
        QStringLiteral("The profile, its replay and the tiles are drawn from the samples the dive computer "
                       "recorded, and this device has none of this dive's yet: a dive logged on another device "
                       "can arrive before its samples. Its summary above, its notes below and the other tabs "
                       "show what is stored."),
        textFont(13), &ThemePalette::textSecondary, note);
    why->setObjectName(QStringLiteral("detail-no-samples-text"));
    why->setMaxLines(0);
    column->addWidget(why);
    m_column->addWidget(note);

    m_annotationsSection = new DiveAnnotationsSection(m_annotations, m_annotationsDao, m_settings, content);
    m_annotationsSection->setPageOpener([this](QWidget* page) { openPage(page); });
    m_column->addWidget(m_annotationsSection);
}

// Brings the section in line with the setting and may be called at any time: the chart exists
// exactly while the section is open, and a call that finds both in agreement only renews the icon.
void DiveDetailsTab::refreshCellSection()
{
    const bool expanded = m_settings.cellDataGraphExpanded();
    const QColor colour = toQColor(PaletteContext::palette(this).textSecondary);
    m_cellHeader->setIcon(detailIcon(expanded ? DetailIcon::expandLess : DetailIcon::expandMore, colour, 22));
    if (expanded && !m_cellChart) {
        m_cellChart = new CellDataChart(widget());
        m_cellChart->setObjectName(QStringLiteral("detail-cell-chart"));
        m_cellChart->setFixedHeight(CellDataChart::kHeight);
        std::map<int, QString> names;
        // Only slots with a non-empty label get a name; the others are left out of the map, not
        // entered as empty text.
        for (const auto& [slot, cell] : m_detail.activeCells())
            if (cell.label && !cell.label->empty())
                names.emplace(slot, QString::fromStdString(*cell.label));
        m_cellChart->setData(m_detail.samples(), std::move(names));
        m_column->insertWidget(m_column->indexOf(m_cellHeader) + 1, m_cellChart);
    } else if (!expanded && m_cellChart) {
        delete m_cellChart;
        m_cellChart = nullptr;
    }
}

// The heading is taken from m_algorithmShown, not from the annotations, so a caller that reacts to
// a new algorithm has to update that field first.
void DiveDetailsTab::refreshTissueSection()
{
    const bool expanded = m_settings.tissueHeatmapExpanded();
    const QColor colour = toQColor(PaletteContext::palette(this).textSecondary);
    m_tissueHeader->setText(QStringLiteral("Tissue saturation [") +
                            (m_algorithmShown == "vpmb" ? QStringLiteral("VPM-B") : QStringLiteral("ZHL-16C")) +
                            QStringLiteral("]"));
    m_tissueHeader->setIcon(detailIcon(expanded ? DetailIcon::expandLess : DetailIcon::expandMore, colour, 22));
    if (expanded && !m_heatmap) {
        m_heatmap = new TissueSaturationHeatmap(widget());
        m_heatmap->setObjectName(QStringLiteral("detail-tissue-heatmap"));
        m_heatmap->setFixedHeight(TissueSaturationHeatmap::kHeight);
        m_column->insertWidget(m_column->indexOf(m_tissueHeader) + 1, m_heatmap);
    } else if (!expanded && m_heatmap) {
        delete m_heatmap;
        m_heatmap = nullptr;
    }
    // Runs on every call, not only when the heatmap is made, because refreshAnalysis comes here to
    // hand over a new replay. During buildBody there is no replay yet, and the heatmap waits for
    // that call.
    if (m_heatmap && m_replay)
        m_heatmap->setReplay(m_replay, std::chrono::seconds(m_dive.row.durationSeconds));
}

// Replays the dive with the algorithm and conservatism now in force; without a trigger this is the
// replay the chart and tiles use, with one it serves the bailout plan. The samples are
// dereferenced, so callers check for them first.
std::shared_ptr<const analysis::DecoReplayResult> DiveDetailsTab::replayWith(std::optional<std::int64_t> trigger)
{
    const db::Dive& d = m_dive.row;
    ++m_replayRequests;
    auto result = m_engine.replay(
        algorithm(), d.id, m_dive.gases, d.gfHigh ? std::optional<int>(static_cast<int>(*d.gfHigh)) : std::nullopt,
        d.gfLow ? std::optional<int>(static_cast<int>(*d.gfLow)) : std::nullopt,
        surfacePressureBar(d.atmosphericPressureMbar), *m_detail.samples(), m_settings.vpmbConservatism(), trigger);
    // Tells a cached result from a new one by identity: if the engine returns the same object for
    // a second equal request, m_replayRequests stands at 2 and m_replayComputations at 1. Weak
    // pointers are kept so that this bookkeeping holds no replay in memory.
    const bool seen = std::any_of(m_seenResults.begin(), m_seenResults.end(),
                                  [&](const auto& weak) { return weak.lock() == result; });
    if (!seen) {
        ++m_replayComputations;
        // Drops the entries of results already freed, so the list does not grow with every replay.
        std::erase_if(m_seenResults, [](const auto& weak) { return weak.expired(); });
        m_seenResults.push_back(result);
    }
    return result;
}

// Runs the replay and passes it to everything drawn from it. The statistics do not depend on the
// algorithm or the conservatism, so callers pass false when only those changed, and the tiles
// reuse m_stats.
void DiveDetailsTab::refreshAnalysis(bool statistics)
{
    const auto& samples = m_detail.samples();
    if (!samples || !m_profile)
        return;
    runLogged("Replay dive", [this] { m_replay = replayWith(std::nullopt); });
    if (statistics) {
        runLogged("Dive statistics", [this, &samples] {
            ++m_statisticsComputations;
            m_stats = computeDetailsStatistics(*samples, m_dive.gases, m_settings.endCountsOxygen(),
                                               isLoopDive(m_dive.row.diveMode));
        });
    }
    ProfileDive chart;
    chart.samples = samples;
    chart.cellsBySlot = m_detail.activeCells();
    chart.tanks = m_dive.tanks;
    chart.cylindersByChannel = m_detail.mappedCylinders();
    chart.gasMixes = m_dive.gases;
    chart.endCountsOxygen = m_settings.endCountsOxygen();
    chart.useLoopPpo2 = isLoopDive(m_dive.row.diveMode);
    chart.replay = m_replay;
    // The chart receives the dive as a whole, replay included, so the cursor is set again after it
    // and recorded as shown; otherwise onDetailChanged would see no difference and leave the chart
    // without it.
    m_profile->setDive(std::move(chart));
    m_profile->setCursorIndex(m_detail.crosshairIndex());
    m_cursorShown = m_detail.crosshairIndex();
    refreshTiles();
    refreshTissueSection();
    scheduleBailout();
}

void DiveDetailsTab::scheduleBailout()
{
    // The bailout's own replay (to the bailout point) waits until the tab
    // has painted: it sits at the foot of the tab.
    if (m_bailoutPending)
        return;
    m_bailoutPending = true;
    // Given this tab as its context, the timer does not fire once the tab is destroyed. Several
    // requests made before it fires, say a new algorithm and new cylinders, end in a single plan.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work starts, so a request made during the refresh, or after one that
        // threw, can schedule another run.
        m_bailoutPending = false;
        refreshBailout();
    });
}

// Makes all tiles anew from the statistics, the replay and the dive's row. The replay may be null,
// and detailsTiles gets it as a plain pointer for the length of the call.
void DiveDetailsTab::refreshTiles()
{
    m_tiles = detailsTiles(m_stats, m_replay.get(), m_dive.row, activeTanks(m_dive.tanks), m_detail.mappedCylinders());
    std::vector<QWidget*> widgets;
    for (const DetailsTile& tile : m_tiles) {
        QWidget* w = nullptr;
        // The tanks tile lists one line per tank and has no single value, so it cannot be a
        // StatTile.
        if (tile.key == QLatin1String("tanks")) {
            w = makeTanksTile(tile.tankLines, m_tileRow);
        } else {
            StatTile::Options options;
            options.unit = tile.unit;
            options.sub = tile.sub;
            options.valueColor = tile.colour;
            w = new StatTile(tile.label, tile.value, options, m_tileRow);
        }
        w->setObjectName(QStringLiteral("detail-tile-") + tile.key);
        widgets.push_back(w);
    }
    // The cast holds because buildBody makes m_tileRow as a StatTileRow, a class known only in
    // this file. The row deletes the former tiles.
    static_cast<StatTileRow*>(m_tileRow)->setTiles(std::move(widgets));
}

void DiveDetailsTab::reloadCarry()
{
    // A merged dive's carried cylinders are kept under its first member, as
    // its Equipment tab writes them.
    runLogged("Bailout carry read", [this] {
        m_carry = m_equipment.listBailoutCarryWithCylinders(m_dive.annotationDiveId);
        // Inside the same step as the read: if the read throws, no new plan is scheduled and
        // m_carry keeps the cylinders it had.
        scheduleBailout();
    });
}

// Plans the bailout from the samples, the carried cylinders, the settings and the number of
// buddies, and shows either the plan or the reason there is none. Returns early on a page built
// without samples, where the section does not exist.
void DiveDetailsTab::refreshBailout()
{
    if (!m_bailout || !m_detail.samples())
        return;
    BailoutSettings settings;
    settings.ascentFast = m_settings.bailoutAscentRateFast();
    settings.ascentSlow = m_settings.bailoutAscentRateSlow();
    settings.sacBottom = m_settings.bailoutSacBottom();
    settings.sacDeco = m_settings.bailoutSacDeco();
    settings.gueDiluentConfig = m_settings.gueDiluentConfig();
    settings.tank68L300Available = m_settings.tank68L300Available();
    settings.tank12L300Available = m_settings.tank12L300Available();
    // The settings this plan is made with, for onSettingsChanged to compare. The order must match
    // the list there, because the vectors are compared element by element.
    m_bailoutSettingsShown = {settings.ascentFast,       settings.ascentSlow,          settings.sacBottom,
                              settings.sacDeco,          settings.gueDiluentConfig,    settings.tank68L300Available,
                              settings.tank12L300Available};
    const std::optional<model::DiveAnnotation>& a = m_annotations.annotation();
    // No annotation counts as no buddies.
    const int buddies = a ? static_cast<int>(a->buddies.size()) : 0;
    const db::Dive& d = m_dive.row;
    try {
        m_plan = planLoggedDiveBailout(
            *m_detail.samples(), m_dive.gases,
            d.gfLow ? std::optional<int>(static_cast<int>(*d.gfLow)) : std::nullopt,
            d.gfHigh ? std::optional<int>(static_cast<int>(*d.gfHigh)) : std::nullopt,
            [this](std::int64_t trigger) { return replayWith(trigger); }, m_carry, settings, buddies);
        BailoutSectionInputs inputs;
        inputs.result = m_plan->result;
        inputs.bailoutDepthM = m_plan->bailoutDepth;
        inputs.bottomSac = settings.sacBottom;
        inputs.decoSac = settings.sacDeco;
        // The cast to seconds cuts off any fraction and does not round: 90.7 s becomes 90 s.
        inputs.timeBeforeBailout = std::chrono::duration_cast<std::chrono::seconds>(m_plan->bailoutTime);
        inputs.team = m_plan->team;
        m_bailout->setInputs(std::move(inputs));
        m_bailoutFailure->hide();
        m_bailout->show();
    } catch (const std::exception& e) {
        // The old plan is dropped and its section hidden, so that figures from earlier settings
        // are not left standing beside the failure message.
        m_plan.reset();
        util::logFailure("Bailout plan", std::current_exception());
        m_bailout->hide();
        m_bailoutFailure->setText(QStringLiteral("Bailout plan unavailable: ") + QString::fromUtf8(e.what()));
        m_bailoutFailure->show();
    }
}

void DiveDetailsTab::onDetailChanged()
{
    if (!m_profile)
        return;
    const std::optional<std::int64_t> cursor = m_detail.crosshairIndex();
    // The notifier sends one signal for all its changes; only the crosshair is followed here.
    // Comparing with the last value spares the chart a redraw when something else changed.
    if (cursor != m_cursorShown) {
        m_cursorShown = cursor;
        m_profile->setCursorIndex(cursor);
    }
}

// Rebuilds the header on every change, but replays only for another algorithm and replans only for
// another number of buddies. On a page without samples the later steps return by their own checks.
void DiveDetailsTab::onAnnotationsChanged()
{
    refreshHeader();
    const std::string algorithmNow = m_annotations.displayDecoAlgorithm();
    if (m_algorithm) {
        const int index = algorithmNow == "vpmb" ? 1 : 0;
        if (m_algorithm->currentIndex() != index)
            m_algorithm->setCurrentIndex(index);
    }
    const std::size_t buddies = m_annotations.annotation() ? m_annotations.annotation()->buddies.size() : 0;
    // Both fields are updated before refreshAnalysis, which reads the algorithm for the heading
    // and schedules the bailout itself; a change in buddies that arrives together with the
    // algorithm is thereby covered.
    if (algorithmNow != m_algorithmShown) {
        m_algorithmShown = algorithmNow;
        m_buddiesShown = buddies;
        // Passes false because the statistics are the same under either algorithm.
        refreshAnalysis(false);
    } else if (buddies != m_buddiesShown) {
        // Only the number matters to the plan: replacing one buddy with another renews the header
        // but not the plan.
        m_buddiesShown = buddies;
        scheduleBailout();
    }
}

// Goes from cheap to costly: trace choice, colouring and the cell section are applied each time,
// while the replay, the statistics and the bailout wait for a setting they depend on.
void DiveDetailsTab::onSettingsChanged()
{
    if (!m_profile)
        return;
    m_profile->setVisibleTraces(TraceSet(m_settings.visibleTraces()));
    m_profile->setUseSpeedColoredGraph(m_settings.useSpeedColoredGraph());
    refreshCellSection();
    const bool endChanged = m_settings.endCountsOxygen() != m_endCountsOxygenShown;
    const bool replayChanged = m_settings.vpmbConservatism() != m_conservatismShown;
    if (endChanged || replayChanged) {
        m_endCountsOxygenShown = m_settings.endCountsOxygen();
        m_conservatismShown = m_settings.vpmbConservatism();
        // The statistics take part only if the oxygen setting changed. With a new conservatism
        // alone, the replay runs again and m_stats stays.
        refreshAnalysis(endChanged);
        // refreshAnalysis has already renewed the tissue section and scheduled the bailout, which
        // reads all its settings afresh, so the rest would be done twice.
        return;
    }
    refreshTissueSection();
    const std::vector<int> bailoutNow = {m_settings.bailoutAscentRateFast(), m_settings.bailoutAscentRateSlow(),
                                         m_settings.bailoutSacBottom(),      m_settings.bailoutSacDeco(),
                                         m_settings.gueDiluentConfig(),      m_settings.tank68L300Available(),
                                         m_settings.tank12L300Available()};
    if (bailoutNow != m_bailoutSettingsShown)
        scheduleBailout();
}

void DiveDetailsTab::openFullscreenChart()
{
    if (!m_profile)
        return;
    FullscreenChartInputs inputs;
    // Takes the dive as the tab's chart shows it, replay included, so opening the full screen
    // computes nothing again.
    inputs.dive = m_profile->chart()->dive();
    inputs.visibleTraces = TraceSet(m_settings.visibleTraces());
    inputs.useSpeedColoredGraph = m_settings.useSpeedColoredGraph();
    inputs.title = QStringLiteral("Dive #%1 profile").arg(m_dive.diveNumber);
    auto* screen = new FullscreenChartScreen(std::move(inputs));
    screen->setObjectName(QStringLiteral("detail-fullscreen-chart"));
    openPage(screen);
    // The guard turns null when the screen is destroyed, so a late signal does not reach a freed
    // widget.
    QPointer<FullscreenChartScreen> guard(screen);
    connect(screen, &FullscreenChartScreen::backRequested, this, [guard] {
        if (!guard)
            return;
        // The stack is looked up when the user goes back, from the screen's own parents, because
        // openPage decides where the screen ends up. Without a stack the screen is a window of its
        // own and is closed.
        for (QWidget* w = guard->parentWidget(); w; w = w->parentWidget())
            if (auto* stack = qobject_cast<NavStack*>(w)) {
                stack->pop();
                return;
            }
        guard->close();
    });
}

// Tries three ways in turn: the opener that was set, the nearest NavStack among the parents, and a
// separate window. The page arrives without a parent, so whoever receives it has to take charge of
// it.
void DiveDetailsTab::openPage(QWidget* page)
{
    if (m_openPage) {
        m_openPage(page);
        return;
    }
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<NavStack*>(w)) {
            stack->push(page);
            return;
        }
    }
    // A separate window has no parent to delete it, so it deletes itself on closing.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->show();
}

} // namespace kb::ui
