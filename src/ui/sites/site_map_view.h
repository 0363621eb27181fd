// A small map of one dive site, until the tiled map arrives: a marker on a
// plain grid with the site's caption (name and position with four
// decimals). Tapping the caption opens the map of all sites.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QPushButton;

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class SiteMapView : public QWidget {
    Q_OBJECT

public:
    SiteMapView(double latitude, double longitude, SettingsNotifier& settings, std::optional<std::string> siteName,
                std::function<void()> onTap, QWidget* parent = nullptr);

    void setSite(double latitude, double longitude, std::optional<std::string> siteName);
    [[nodiscard]] QString caption() const;
    [[nodiscard]] QPushButton* captionButton() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_latitude;
    double m_longitude;
    std::optional<std::string> m_siteName;
    QPushButton* m_caption = nullptr;
};

} // namespace kb::ui
