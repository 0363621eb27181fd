// Every place the diver has stored a position for, as pins on a tiled map;
// the open dive's site (the focus) drawn larger. A pin opens a card with
// the site's name, position and dive statistics. The app bar flips to the
// sites list and back. The positions are read once per opening; only the
// layer style changes the map while it is open.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <map>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/sites/unnamed_sites.h"

class QStackedWidget;
class QToolButton;

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {


class MapLayerToggle;
class PageAppBar;
class SitesListView;
class TileMapView;

class SitesMapScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr double kFocusZoom = 14;
    static constexpr double kSingleZoom = 11;
    static constexpr double kEmptyZoom = 2;
    static constexpr double kFitPadding = 48;

    SitesMapScreen(db::DiveAnnotationsDao& annotations, std::optional<double> focusLatitude,
                   std::optional<double> focusLongitude, SettingsNotifier& settings, QWidget* parent = nullptr);

    [[nodiscard]] std::optional<double> focusLatitude() const { return m_focusLatitude; }
    [[nodiscard]] std::optional<double> focusLongitude() const { return m_focusLongitude; }
    /// The positions, once loaded.
    [[nodiscard]] const std::optional<std::vector<db::SitePosition>>& coords() const { return m_coords; }
    [[nodiscard]] const std::optional<std::vector<db::SiteStat>>& siteStats() const { return m_stats; }

    /// Whether a place is the focus: both written with 5 decimals read the
    /// same as the focus (never without a focus).
    [[nodiscard]] bool isCurrent(double latitude, double longitude) const;
    [[nodiscard]] bool listMode() const { return m_listMode; }
    void setListMode(bool listMode);
    /// Opens the card of a loaded position.
    void showSiteCard(std::size_t index);
    /// What a loaded position is called on its pin and card: its site name,
    /// else after the dives that put it there without a name ("Unnamed site,
    /// dives #4 and #6", numbered as the dive list shows them), else "Unnamed
    /// site".
    [[nodiscard]] QString placeName(const db::SitePosition& position) const;

    [[nodiscard]] TileMapView* map() const { return m_map; }
    [[nodiscard]] MapLayerToggle* layerToggle() const { return m_toggle; }
    [[nodiscard]] SitesListView* listView() const { return m_list; }
    [[nodiscard]] BottomSheet* siteCard() const { return m_card; }

Q_SIGNALS:
    void backRequested();

private:
    void load();
    void buildMap();
    void applyStyle();
    [[nodiscard]] const UnnamedSite* unnamedSite(const db::SitePosition& position) const;

    db::DiveAnnotationsDao& m_annotations;
    std::optional<double> m_focusLatitude;
    std::optional<double> m_focusLongitude;
    SettingsNotifier& m_settings;
    std::optional<std::vector<db::SitePosition>> m_coords;
    std::optional<std::vector<db::SiteStat>> m_stats;
    /// The places without a site name, by placeKey.
    std::map<std::string, UnnamedSite> m_unnamed;
    bool m_listMode = false;

    PageAppBar* m_bar = nullptr;
    QToolButton* m_toList = nullptr;
    QToolButton* m_toMap = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_mapPage = nullptr;
    TileMapView* m_map = nullptr;
    MapLayerToggle* m_toggle = nullptr;
    QWidget* m_listPage = nullptr;
    SitesListView* m_list = nullptr;
    QPointer<BottomSheet> m_card;
};

/// Pops `page` off the navigator holding it when it is on top.
void popPage(QWidget* page);

} // namespace kb::ui
