// The page that picks a position for a dive site on the map: it opens on
// the site's position, or where the diver is now, or (0, 0); a tap moves the
// pin, "Use …" returns it. Always the standard tiles: a pin is placed
// against streets and coastlines, whatever layer the other maps show.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kb::ui {

class PageAppBar;
class TileMapView;

/// Latitude and longitude in degrees.
using LatLon = std::pair<double, double>;

class MapPickerScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr double kZoom = 13;

    MapPickerScreen(std::optional<double> latitude, std::optional<double> longitude, QWidget* parent = nullptr);

    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] LatLon pin() const { return m_pin; }
    /// Puts the pin on a place (what a tap on the map does; the camera stays).
    void setPin(double latitude, double longitude);
    /// Reports the pin ("Use …") or none (back), and closes.
    void finish(bool usePosition);
    /// The my-location action: the pin and the camera go to where the diver
    /// is, when that can be had.
    void useCurrent();

    [[nodiscard]] TileMapView* map() const { return m_map; }
    [[nodiscard]] QPushButton* useButton() const { return m_use; }
    [[nodiscard]] PageAppBar* appBar() const { return m_bar; }

Q_SIGNALS:
    /// Once: the chosen position, or none when the page was left without one.
    void finished(std::optional<kb::ui::LatLon> position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void becomeReady(LatLon pin);
    void placeUseButton();
    /// Where the diver is, or none (refused or failed: no message).
    void currentLocation(std::function<void(std::optional<LatLon>)> done);

    LatLon m_pin{0, 0};
    bool m_ready = false;
    bool m_finished = false;
    PageAppBar* m_bar = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_mapPage = nullptr;
    TileMapView* m_map = nullptr;
    QPushButton* m_use = nullptr;
};

} // namespace kb::ui
