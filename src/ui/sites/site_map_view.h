// The dive's site on a small still map: the layer toggle at the top right,
// and along the bottom a caption box with the site's name and its position
// (four decimals). Tapping the caption opens the map of every site.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class MapLayerToggle;
class SiteMiniMap;

class SiteMapView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDefaultWidth = 360;
    static constexpr int kDefaultHeight = 220;

    SiteMapView(double latitude, double longitude, SettingsNotifier& settings, std::optional<std::string> siteName,
                std::function<void()> onTap, QWidget* parent = nullptr);

    void setSite(double latitude, double longitude, std::optional<std::string> siteName);
    /// Latitude + ", " + longitude, four decimals each.
    [[nodiscard]] QString caption() const;
    [[nodiscard]] QPushButton* captionButton() const { return m_caption; }
    [[nodiscard]] SiteMiniMap* miniMap() const { return m_map; }
    [[nodiscard]] MapLayerToggle* layerToggle() const { return m_toggle; }

    [[nodiscard]] QSize sizeHint() const override { return {kDefaultWidth, kDefaultHeight}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void place();

    double m_latitude;
    double m_longitude;
    SettingsNotifier& m_settings;
    std::optional<std::string> m_siteName;
    SiteMiniMap* m_map = nullptr;
    MapLayerToggle* m_toggle = nullptr;
    QPushButton* m_caption = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_position = nullptr;
};

} // namespace kb::ui
