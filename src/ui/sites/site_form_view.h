// The site of a dive as a small form: the site name with suggestions of the
// names used before, latitude and longitude, and "Pick on map". Edits go to
// the dive's annotation holder. Picking a known site fills the position it
// was last stored with, when no position has been typed.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCompleter;
class QLineEdit;
class QPushButton;

namespace kb::db {
class DiveAnnotationsDao;
}

namespace kb::ui {

class DiveAnnotationsNotifier;

class SiteFormView : public QWidget {
    Q_OBJECT

public:
    /// The site names are read once, after the constructor returns.
    SiteFormView(DiveAnnotationsNotifier& notifier, db::DiveAnnotationsDao& annotations,
                 std::function<void()> onPickOnMap, QWidget* parent = nullptr);

    /// Shows a position chosen elsewhere (the map picker) in the fields.
    void showPosition(std::optional<double> latitude, std::optional<double> longitude);
    /// What choosing a suggested site name does.
    void pickSite(const QString& name);

    [[nodiscard]] const std::vector<std::string>& siteNames() const { return m_siteNames; }

private:
    void bootstrap();
    void maybeHydrate();
    void reportPosition();

    DiveAnnotationsNotifier& m_notifier;
    db::DiveAnnotationsDao& m_annotations;
    std::function<void()> m_onPickOnMap;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    QCompleter* m_completer = nullptr;
    std::vector<std::string> m_siteNames;
    bool m_hydrated = false;
};

/// Six decimals, as typed positions are shown; "" for none.
[[nodiscard]] QString formatCoordinate(std::optional<double> degrees);

} // namespace kb::ui
