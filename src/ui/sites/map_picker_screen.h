// The page that picks a position for a dive site, until the tiled map
// arrives: latitude and longitude fields started from the site's position,
// "Use position" and "Cancel". It reports once and closes.
#pragma once

#include <QWidget>

#include <optional>
#include <utility>

class QLineEdit;

namespace kb::ui {

/// Latitude and longitude in degrees.
using LatLon = std::pair<double, double>;

class MapPickerScreen : public QWidget {
    Q_OBJECT

public:
    MapPickerScreen(std::optional<double> latitude, std::optional<double> longitude, QWidget* parent = nullptr);

    /// The position the fields hold, when both read as numbers.
    [[nodiscard]] std::optional<LatLon> typedPosition() const;
    /// Reports the typed position ("Use position") or none ("Cancel").
    void finish(bool usePosition);

Q_SIGNALS:
    /// Once: the chosen position, or none when the page was left without one.
    void finished(std::optional<kb::ui::LatLon> position);

private:
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    bool m_finished = false;
};

} // namespace kb::ui
