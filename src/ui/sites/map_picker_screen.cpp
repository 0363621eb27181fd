/*
 * Shows a spinner until a starting position is known, then a map with one pin and a button that
 * returns it. With both coordinates given the map comes at once; otherwise currentLocation() is
 * asked and becomeReady() runs with its answer or (0, 0). The pin changes only through setPin(),
 * which keeps m_pin, the marker and the button's text in step. The button and the back arrow both
 * end in finish().
 */
#include "ui/sites/map_picker_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/components/app_icons.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/focus_ring.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/theme_follower.h"
#include "ui/maps/map_icons.h"
#include "ui/maps/tile_map_view.h"
#include "ui/maps/tile_urls.h"
#include "ui/shell/keyboard_order.h"
#include "ui/sites/location_service.h"
#include "ui/sites/sites_map_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/watermark/background_watermark.h"
#include "util/error_text.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {
const QColor kPinColour(0xFFF44336);
constexpr int kSideInset = 16;
constexpr int kBottomInset = 24;
} // namespace

MapPickerScreen::MapPickerScreen(std::optional<double> latitude, std::optional<double> longitude, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("map-picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new PageAppBar(QStringLiteral("Pick location"), QStringLiteral("map-picker"), this);
    auto* mine = new QToolButton(m_bar);
    mine->setObjectName(QStringLiteral("map-picker-my-location"));
    mine->setToolTip(QStringLiteral("Use current location"));
    mine->setAccessibleName(QStringLiteral("Use current location"));
    mine->setAutoRaise(true);
    mine->setIconSize(QSize(22, 22));
    mine->setIcon(mapIcon(MapIcon::myLocation, toQColor(PaletteContext::palette(this).textPrimary), 22,
                          devicePixelRatioF()));
    m_bar->layout()->addWidget(mine);
    connect(mine, &QToolButton::clicked, this, &MapPickerScreen::useCurrent);
    connect(m_bar, &PageAppBar::backRequested, this, [this] { finish(false); });
    column->addWidget(m_bar);

    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);
    auto* waiting = new QWidget(m_stack);
    auto* waitingLayout = new QVBoxLayout(waiting);
    auto* spinner = new BusySpinner(waiting);
    spinner->setObjectName(QStringLiteral("map-picker-progress"));
    waitingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    // The first page added is the current one, so the spinner shows until becomeReady() switches
    // the stack.
    m_stack->addWidget(waiting);

    m_mapPage = new QWidget(m_stack);
    // The map page has no layout: its children are placed by hand, so its resizes are watched to
    // place them again.
    m_mapPage->installEventFilter(this);
    // A picture of its own, and the button over it: no watermark over them.
    keepClearOfWatermark(*m_mapPage);
    // Its controls stand on the map's light ground: their rings are dark.
    setFocusRingColour(*m_mapPage, mapInk());
    m_map = new TileMapView(m_mapPage);
    m_map->setObjectName(QStringLiteral("map-picker-map"));
    m_map->setUrlTemplate(standardTileUrlTemplate());
    m_use = new QPushButton(m_mapPage);
    m_use->setObjectName(QStringLiteral("map-picker-use"));
    setThemedIcon(m_use, AppIcon::check, &ThemePalette::onAccent, 20);
    m_use->setMinimumHeight(44);
    m_stack->addWidget(m_mapPage);
    connect(m_map, &TileMapView::mapTapped, this, [this](double lat, double lon) { setPin(lat, lon); });
    connect(m_use, &QPushButton::clicked, this, [this] { finish(true); });
    // The page opens on the map once it is there: the arrows move it and
    // Enter picks its middle.
    setFirstControl(*this, [this] { return m_map; });

    // Half a position counts as none: with only one coordinate given, the current location is
    // asked for.
    if (latitude && longitude) {
        becomeReady({*latitude, *longitude});
    } else {
        // Has to come after the widgets are built: a refused permission is answered within this
        // very call, and becomeReady() uses the map, the stack and the button.
        currentLocation([this](std::optional<LatLon> here) { becomeReady(here.value_or(LatLon{0, 0})); });
    }
}

void MapPickerScreen::becomeReady(LatLon pin)
{
    m_ready = true;
    m_map->moveCamera({pin.first, pin.second}, kZoom);
    setPin(pin.first, pin.second);
    m_stack->setCurrentWidget(m_mapPage);
    placeUseButton();
}

void MapPickerScreen::setPin(double latitude, double longitude)
{
    m_pin = {latitude, longitude};
    m_map->setMarkers({MapMarker{{latitude, longitude}, 36, kPinColour, 36}});
    // Only the text is limited to five decimals, about 1.1 m of latitude; m_pin keeps the full
    // value, and that is what finish() reports.
    m_use->setText(QStringLiteral("Use ") + QString::fromStdString(util::fixedDecimals(latitude, 5)) +
                   QStringLiteral(", ") + QString::fromStdString(util::fixedDecimals(longitude, 5)));
}

void MapPickerScreen::useCurrent()
{
    currentLocation([this](std::optional<LatLon> here) {
        // Without a position the pin and the camera stay where they are.
        if (!here)
            return;
        setPin(here->first, here->second);
        m_map->moveCamera({here->first, here->second}, kZoom);
    });
}

// Calls done with none during this call when permission is refused or the asking fails, and
// otherwise later, from the service's callback. Passing this page as the context keeps that
// callback from running once the page is gone.
void MapPickerScreen::currentLocation(std::function<void(std::optional<LatLon>)> done)
{
    const bool asked = util::runLogged("Current location", [&] {
        LocationService& location = LocationService::instance();
        LocationPermission permission = location.checkPermission();
        // Only the two denied answers lead to a request; an undetermined permission goes straight
        // on to asking for the position.
        if (permission == LocationPermission::denied || permission == LocationPermission::deniedForever) {
            permission = location.requestPermission();
            if (!isGranted(permission)) {
                done(std::nullopt);
                return;
            }
        }
        location.currentPosition(this, [done](const PositionResult& result) {
            util::runLogged("Current location", [&] {
                done(result.position ? std::optional<LatLon>(LatLon{result.position->latitude,
                                                                    result.position->longitude})
                                     : std::nullopt);
            });
        });
    });
    if (!asked)
        done(std::nullopt);
}

void MapPickerScreen::finish(bool usePosition)
{
    // A second press, or going back after "Use", must neither report again nor pop another page.
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT finished(usePosition ? std::optional<LatLon>(m_pin) : std::nullopt);
    popPage(this);
}

bool MapPickerScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mapPage && event->type() == QEvent::Resize)
        placeUseButton();
    // The resize is only observed here; it still reaches the map page.
    return QWidget::eventFilter(watched, event);
}

void MapPickerScreen::placeUseButton()
{
    // The map fills the page and the button floats over its lower edge. On a page of 400 by 800
    // with a button 44 high, the button gets x 16, y 800 - 24 - 44 = 732 and width 400 - 32 = 368;
    // below 32 pixels of page width the button's width stops at 0.
    m_map->setGeometry(m_mapPage->rect());
    const int height = std::max(44, m_use->sizeHint().height());
    m_use->setGeometry(kSideInset, m_mapPage->height() - kBottomInset - height,
                       std::max(0, m_mapPage->width() - 2 * kSideInset), height);
    m_use->raise();
}

} // namespace kb::ui
