// The page of every dive site, until the tiled map arrives: the distinct
// stored positions as a list, the focused one (the open dive's site) marked.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class SitesMapScreen : public QWidget {
    Q_OBJECT

public:
    SitesMapScreen(db::DiveAnnotationsDao& annotations, std::optional<double> focusLatitude,
                   std::optional<double> focusLongitude, SettingsNotifier& settings, QWidget* parent = nullptr);

    [[nodiscard]] std::optional<double> focusLatitude() const { return m_focusLatitude; }
    [[nodiscard]] std::optional<double> focusLongitude() const { return m_focusLongitude; }
    [[nodiscard]] const std::vector<db::SitePosition>& sites() const { return m_sites; }

private:
    std::optional<double> m_focusLatitude;
    std::optional<double> m_focusLongitude;
    std::vector<db::SitePosition> m_sites;
};

} // namespace kb::ui
