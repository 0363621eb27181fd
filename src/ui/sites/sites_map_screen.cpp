/*
 * Shows the stored dive positions as pins on a map, with the sites list as a second page. A stack
 * holds a spinner, the map page and the list page; load runs once the event loop turns, reads the
 * positions, statistics and unnamed places, and passes on to buildMap for camera and pins. Pins
 * are added in the order of m_coords, so a tapped marker's index finds its position again in
 * showSiteCard. The layer style takes its own path, from the toggle to the settings and back
 * through applyStyle.
 */
#include "ui/sites/sites_map_screen.h"

#include <QApplication>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/settings/settings_notifier.h"
#include "ui/components/app_icons.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"
#include "ui/theme/app_theme.h"
#include "ui/maps/tile_map_view.h"
#include "ui/maps/tile_urls.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/keyboard_order.h"
#include "ui/shell/nav_stack.h"
#include "ui/sites/map_layer_toggle.h"
#include "ui/sites/name_stats_list.h"
#include "ui/sites/sites_list_view.h"
#include "ui/sites/unnamed_sites.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

constexpr int kToggleInset = 8;
const QColor kCurrentPin(0xFFC97B3A);
const QColor kOtherPin(0xFF8B3A3A);
const QColor kMapNoteText = mapInk();
const QColor kMapNoteQuiet(0xFF4A555C);

// Used both to compare a place with the focus and to write the position on the card, so places
// that match also read the same.
QString fiveDecimals(double degrees) { return QString::fromStdString(util::fixedDecimals(degrees, 5)); }

/// Keeps the layer toggle in the map's top-right corner, the note of an
/// empty map in its middle and the note of missing tiles along its foot.
class MapPage : public QWidget {
public:
    using QWidget::QWidget;
    // These stay null until the screen's constructor fills them in, which is why the placing code
    // tests each one before using it.
    TileMapView* map = nullptr;
    MapLayerToggle* toggle = nullptr;
    PaintedLabel* emptyNote = nullptr;
    PaintedLabel* tilesNote = nullptr;

    // The height of a note follows from its text and width, so this has to run again after a text
    // changes as well as after a resize. The middle note keeps 16 free on each side and stops
    // growing at 460: a page 400 wide gives 368, a page 800 wide gives 460.
    void placeNotes()
    {
        const int noteWidth = std::min(width() - 32, 460);
        if (emptyNote) {
            const int h = emptyNote->heightForWidth(noteWidth);
            emptyNote->setGeometry((width() - noteWidth) / 2, (height() - h) / 2, noteWidth, h);
            emptyNote->raise();
        }
        if (tilesNote) {
            const int h = tilesNote->heightForWidth(width() - 32);
            tilesNote->setGeometry(16, height() - h - 12, width() - 32, h);
            tilesNote->raise();
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (map)
            map->setGeometry(rect());
        if (toggle) {
            toggle->move(width() - kToggleInset - toggle->width(), kToggleInset);
            toggle->raise();
        }
        placeNotes();
    }
};

PaintedLabel* mapNote(const QString& name, double size, int weight, ColorRef colour, QWidget* parent)
{
    auto* note = new PaintedLabel(QString(), textFont(size, weight), colour, parent);
    note->setObjectName(name);
    note->setAlignment(Qt::AlignCenter);
    note->setMaxLines(0);
    // The map under it still pans and zooms.
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->hide();
    return note;
}

// Closes the site card on a press anywhere outside it: on the map, the
// app bar or another window. A press on another pin still opens that pin's
// card, which replaces this one.
class SiteCardOutsidePress : public QObject {
public:
    // The card is the parent, so the filter disappears together with it and Qt then drops it from
    // the application. It sits on the application because the presses it waits for go to widgets
    // outside the card.
    explicit SiteCardOutsidePress(QDialog* card)
        : QObject(card)
        , m_card(card)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only widgets are considered, since Qt also sends the press to the native window object,
        // which the cast below could not handle.
        if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType() || !m_card)
            return false;
        const auto* widget = static_cast<QWidget*>(watched);
        // Comparing windows leaves presses on the card's own contents alone, while a press in any
        // other window of the application counts as outside.
        if (widget->window() != m_card && m_card->isVisible()) {
            // After this press has been delivered, never inside it.
            QPointer<QDialog> card = m_card;
            // The pointer names this very card, so a card that has replaced it by then is left
            // open, and it reads null if this one has already been deleted.
            QTimer::singleShot(0, card, [card] {
                if (card)
                    card->reject();
            });
        }
        // The press is never swallowed; whatever was pressed still reacts to it.
        return false;
    }

private:
    QPointer<QDialog> m_card;
};

} // namespace

// Climbs to the nearest navigator above the page and stops there, even if nothing is popped. The
// check for the top page keeps a late or repeated call from removing a different page.
void popPage(QWidget* page)
{
    for (QWidget* w = page->parentWidget(); w; w = w->parentWidget())
        if (auto* stack = qobject_cast<NavStack*>(w)) {
            if (stack->top() == page)
                stack->pop();
            return;
        }
}

SitesMapScreen::SitesMapScreen(db::DiveAnnotationsDao& annotations, std::optional<double> focusLatitude,
                               std::optional<double> focusLongitude, SettingsNotifier& settings, QWidget* parent)
    : QWidget(parent)
    , m_annotations(annotations)
    , m_focusLatitude(focusLatitude)
    , m_focusLongitude(focusLongitude)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("sites-map"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new PageAppBar(QStringLiteral("Dive sites"), QStringLiteral("sites-map"), this);
    m_toList = m_bar->addAction(AppIcon::list, QStringLiteral("List view"), QStringLiteral("sites-map-list-mode"));
    m_toMap = m_bar->addAction(AppIcon::map, QStringLiteral("Map view"), QStringLiteral("sites-map-map-mode"));
    m_toMap->hide();
    connect(m_toList, &QToolButton::clicked, this, [this] { setListMode(true); });
    connect(m_toMap, &QToolButton::clicked, this, [this] { setListMode(false); });
    // The signal goes out before the pop, while the page still stands in its navigator.
    connect(m_bar, &PageAppBar::backRequested, this, [this] {
        Q_EMIT backRequested();
        popPage(this);
    });
    column->addWidget(m_bar);

    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);
    // The waiting page must be added first: setListMode returns to index 0 while the positions are
    // not loaded yet.
    auto* waiting = new QWidget(m_stack);
    auto* waitingLayout = new QVBoxLayout(waiting);
    auto* spinner = new BusySpinner(waiting);
    spinner->setObjectName(QStringLiteral("sites-map-progress"));
    waitingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(waiting);

    auto* mapPage = new MapPage(m_stack);
    mapPage->setObjectName(QStringLiteral("sites-map-page"));
    m_map = new TileMapView(mapPage);
    m_map->setObjectName(QStringLiteral("sites-map-tiles"));
    // Every pin says what it is, so the map and the list can be compared.
    m_map->setShowLabels(true);
    // The toggle only writes to the settings; their change signal, connected below, brings the new
    // style back to the map and the toggle together.
    m_toggle = new MapLayerToggle(
        m_settings.mapLayerStyle(), [this](model::MapLayerStyle style) { (void)m_settings.setMapLayerStyle(style); },
        mapPage);
    mapPage->map = m_map;
    mapPage->toggle = m_toggle;
    // A map without pins, or without tiles, says why rather than stand grey.
    // Dark on the map's own light ground, whatever the theme.
    mapPage->emptyNote = mapNote(QStringLiteral("sites-map-empty"), 15, 500, ColorRef(kMapNoteText), mapPage);
    mapPage->tilesNote = mapNote(QStringLiteral("sites-map-no-tiles"), 13, 400, ColorRef(kMapNoteQuiet), mapPage);
    m_mapPage = mapPage;
    m_stack->addWidget(m_mapPage);

    m_listPage = new QWidget(m_stack);
    m_listPage->setObjectName(QStringLiteral("sites-map-list-page"));
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_listPage);

    connect(m_map, &TileMapView::markerTapped, this,
            [this](int index) { util::runLogged("Site card", [&] { showSiteCard(static_cast<std::size_t>(index)); }); });
    connect(&m_settings, &SettingsNotifier::changed, this, &SitesMapScreen::applyStyle);
    // Needs the map, the toggle and the notes of the map page, so it can only run once all of them
    // exist.
    applyStyle();
    // The page opens on the map: the arrows pan, + and - zoom, Page Down
    // brings the next site to the middle and Enter opens it.
    setFirstControl(*this, [this]() -> QWidget* { return m_listMode ? nullptr : m_map; });
    // Lets the page appear with its spinner before the reads begin, and is dropped if the screen
    // is destroyed first.
    QTimer::singleShot(0, this, &SitesMapScreen::load);
}

// Compares the written text instead of the doubles, so tiny differences in storage do not matter:
// 12.345671 and 12.345674 both read 12.34567 and match, while 12.345691 reads 12.34569 and does
// not. The fifth decimal of latitude is about one metre.
bool SitesMapScreen::isCurrent(double latitude, double longitude) const
{
    if (!m_focusLatitude || !m_focusLongitude)
        return false;
    return fiveDecimals(latitude) == fiveDecimals(*m_focusLatitude) &&
        fiveDecimals(longitude) == fiveDecimals(*m_focusLongitude);
}

void SitesMapScreen::load()
{
    util::runLogged("Load dive sites", [this] {
        // Both reads go into locals first. If either throws, no member has been touched, so
        // positions are never kept without the statistics that belong to them.
        auto coords = m_annotations.distinctSiteCoords();
        auto stats = m_annotations.siteStats();
        // Pins without a site name are told apart by their dives; a failed
        // read only leaves them "Unnamed site".
        std::map<std::string, UnnamedSite> unnamed;
        // Has its own guard, so a failure here does not stop the pins from being shown. It still
        // reads coords, which may therefore be moved away only afterwards.
        util::runLogged("Dives of unnamed sites", [&] { unnamed = unnamedSites(m_annotations, coords); });
        m_coords = std::move(coords);
        m_stats = std::move(stats);
        // Must be in place before buildMap, which asks placeName for the label of each pin.
        m_unnamed = std::move(unnamed);
        buildMap();
    });
}

void SitesMapScreen::buildMap()
{
    if (!m_coords)
        return;
    const auto& coords = *m_coords;
    std::vector<MapMarker> markers;
    markers.reserve(coords.size());
    std::vector<mercator::LatLon> points;
    for (const auto& coord : coords) {
        points.push_back({coord.lat, coord.lon});
        // The focused place gets the larger pin; this affects only the drawing, as the camera
        // below follows the focus whether or not a stored position matches it.
        if (isCurrent(coord.lat, coord.lon))
            markers.push_back(MapMarker{{coord.lat, coord.lon}, 44, kCurrentPin, 44, placeName(coord)});
        else
            markers.push_back(MapMarker{{coord.lat, coord.lon}, 28, kOtherPin, 36, placeName(coord)});
    }
    // The order of the cases decides the view. Without positions it shows the wide empty map, even
    // if a focus was given; otherwise a focus wins, however many pins there are, so distant pins
    // may lie outside the view. A single position is centred, and only two or more without a focus
    // are fitted together.
    if (coords.empty())
        m_map->moveCamera({0, 0}, kEmptyZoom);
    else if (m_focusLatitude && m_focusLongitude)
        m_map->moveCamera({*m_focusLatitude, *m_focusLongitude}, kFocusZoom);
    else if (coords.size() == 1)
        m_map->moveCamera(points.front(), kSingleZoom);
    else
        m_map->fitBounds(points, kFitPadding);
    m_map->setMarkers(std::move(markers));
    // The cast holds because the constructor stores nothing but a MapPage here; the header knows
    // it as a plain QWidget, the class being local to this source.
    auto* page = static_cast<MapPage*>(m_mapPage);
    if (coords.empty()) {
        // Only sites with a position have a pin: sites without one are in
        // the list, not here.
        const bool namedSites = m_stats && !m_stats->empty();
        page->emptyNote->setText(
            namedSites ? QStringLiteral("None of your dive sites has a position yet. Give a site its position on a "
                                        "dive and its pin will show here.")
                       : QStringLiteral("No dive sites recorded yet. Add a site with its position to your dives and "
                                        "its pin will show here."));
    }
    page->emptyNote->setVisible(coords.empty());
    // Follows the new text, whose height decides where the centred note sits.
    page->placeNotes();
    // If the list was opened while the positions were still loading, it stays in front; going back
    // to the map then finds m_coords set and shows this page.
    if (!m_listMode)
        m_stack->setCurrentWidget(m_mapPage);
}

void SitesMapScreen::applyStyle()
{
    const auto style = m_settings.mapLayerStyle();
    // No template means that the style has no tile source, and this alone decides whether the note
    // along the foot is shown.
    const std::optional<QString> tiles = tileUrlTemplate(style);
    m_map->setUrlTemplate(tiles);
    m_toggle->setLayerStyle(style);
    auto* page = static_cast<MapPage*>(m_mapPage);
    // The text is set even while the note is hidden, so it always fits the current style.
    page->tilesNote->setText(style == model::MapLayerStyle::satellite
                                 ? QStringLiteral("No satellite imagery: no imagery server is configured for this "
                                                  "installation.")
                                 : QStringLiteral("No map tiles: no tile server is configured for this "
                                                  "installation, so pins show on a plain background."));
    page->tilesNote->setVisible(!tiles);
    page->placeNotes();
}

void SitesMapScreen::setListMode(bool listMode)
{
    // Without this, asking for the list twice would create a second list view and lose the pointer
    // to the first.
    if (listMode == m_listMode)
        return;
    m_listMode = listMode;
    // The switch stays where the diver pressed it: the focus goes to the
    // button that takes its place before the pressed one hides, or Qt would
    // hand it to the next stop round the bar, Back, and a second Enter
    // would leave the page.
    QToolButton* pressed = listMode ? m_toList : m_toMap;
    QToolButton* shown = listMode ? m_toMap : m_toList;
    shown->setVisible(true);
    if (pressed->hasFocus()) {
        // The focus reason tells whether the pressed button wore the focus ring, so a switch made
        // from the keyboard is handed on as a Tab step and one made with the mouse is not.
        const bool ringed = FocusRing::current() && FocusRing::current()->ringed() == pressed;
        shown->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
    }
    // Hidden only after the other button is visible and has taken over the focus.
    pressed->setVisible(false);
    if (listMode) {
        // A new view for each visit, which also means that the sites are read anew each time the
        // list is opened.
        m_list = new SitesListView(m_annotations, m_listPage);
        m_listPage->layout()->addWidget(m_list);
        m_stack->setCurrentWidget(m_listPage);
        return;
    }
    // The list's holder lives only as long as the list is shown.
    delete m_list;
    // Cleared so that listView answers null on the map page instead of a deleted widget.
    m_list = nullptr;
    // Before the positions are loaded this goes back to the spinner at index 0, and buildMap
    // brings up the map page when they arrive.
    m_stack->setCurrentIndex(m_coords ? m_stack->indexOf(m_mapPage) : 0);
}

// Answers null for a place with a name, and also for a nameless one that has no entry because
// reading the unnamed places failed. The pointer leads into m_unnamed, so it must not be kept
// beyond a change of that map.
const UnnamedSite* SitesMapScreen::unnamedSite(const db::SitePosition& position) const
{
    if (hasSiteName(position))
        return nullptr;
    const auto site = m_unnamed.find(placeKey(position.lat, position.lon));
    return site == m_unnamed.end() ? nullptr : &site->second;
}

QString SitesMapScreen::placeName(const db::SitePosition& position) const
{
    if (hasSiteName(position))
        return QString::fromStdString(*position.siteName);
    const UnnamedSite* site = unnamedSite(position);
    // The plain text is the fallback for when no dives are known for the place.
    return site ? site->name() : QStringLiteral("Unnamed site");
}

void SitesMapScreen::showSiteCard(std::size_t index)
{
    // Also covers a negative marker index: the cast to size_t turns -1 into the largest value,
    // which fails the range check. Nothing opens before the positions are loaded.
    if (!m_coords || index >= m_coords->size())
        return;
    const db::SitePosition coord = (*m_coords)[index];
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sites-card"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(6);
    auto* name = new PaintedLabel(placeName(coord), textFont(22, 500), &ThemePalette::textPrimary, content);
    name->setMaxLines(0);
    name->setObjectName(QStringLiteral("sites-card-name"));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(name, 1);
    auto* close = new QToolButton(content);
    close->setObjectName(QStringLiteral("sites-card-close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setAutoRaise(true);
    close->setIconSize(QSize(20, 20));
    setThemedIcon(close, AppIcon::close, &ThemePalette::textPrimary, 20);
    header->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(header);
    auto* position = new PaintedLabel(fiveDecimals(coord.lat) + QStringLiteral(", ") + fiveDecimals(coord.lon),
                                      numberFont(14), &ThemePalette::textSecondary, content);
    position->setObjectName(QStringLiteral("sites-card-coords"));
    layout->addWidget(position);
    // A place without a name: the dives its name lists, counted and dated.
    if (const UnnamedSite* unnamed = unnamedSite(coord); unnamed && !unnamed->diveNumbers.empty()) {
        auto* stats = new PaintedLabel(
            diveStatsLine(static_cast<std::int64_t>(unnamed->diveNumbers.size()), unnamed->firstDiveTime,
                          unnamed->lastDiveTime),
            textFont(14), &ThemePalette::textSecondary, content);
        stats->setObjectName(QStringLiteral("sites-card-stats"));
        layout->addWidget(stats);
    } else if (coord.siteName && m_stats) {
        // Matches the name exactly and stops at the first hit. The figures belong to the name, not
        // to this one position, so two pins with the same site name show the same line; a name
        // missing from the statistics leaves the card without one.
        for (const auto& site : *m_stats) {
            if (site.name != *coord.siteName)
                continue;
            auto* stats = new PaintedLabel(diveStatsLine(site.diveCount, site.firstDiveTime, site.lastDiveTime),
                                           textFont(14), &ThemePalette::textSecondary, content);
            stats->setObjectName(QStringLiteral("sites-card-stats"));
            layout->addWidget(stats);
            break;
        }
    }
    // The previous card is closed while m_card still points to it, as the assignment below drops
    // the screen's only handle on it. A card closed earlier deletes itself, which turns the
    // QPointer null and skips this step.
    if (m_card)
        m_card->reject();
    m_card = new BottomSheet(this, content);
    m_card->setObjectName(QStringLiteral("sites-card-sheet"));
    m_card->setAttribute(Qt::WA_DeleteOnClose);
    connect(close, &QToolButton::clicked, m_card.data(), &QDialog::reject);
    // Not modal: the map stays usable, and a press on it closes the card.
    m_card->setModal(false);
    // Not leaked: the card it is given becomes its parent. One filter is made per card, and it
    // ignores presses for as long as its card is not visible.
    new SiteCardOutsidePress(m_card);
    m_card->show();
}

} // namespace kb::ui
