// The site of a dive as a small form: the site name with suggestions of the
// names used before, latitude and longitude, "Use current location" and
// "Pick on map". Edits go to the dive's annotation holder; nothing is
// stored until the dive is saved. Choosing a known site fills the position
// it was last stored with, when no position has been typed. A position is
// stored whole or not at all: while one coordinate cannot be read, or only
// one is given, the form says which field holds it back and the annotation
// holder refuses to save.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCompleter;
class QLineEdit;
class QPushButton;

namespace kb::db {
class DiveAnnotationsDao;
}

namespace kb::ui {

class CheckedNumber;
class DiveAnnotationsNotifier;
class PaintedLabel;

class SiteFormView : public QWidget {
    Q_OBJECT

public:
    /// The site names are read once, after the constructor returns.
    SiteFormView(DiveAnnotationsNotifier& notifier, db::DiveAnnotationsDao& annotations,
                 std::function<void()> onPickOnMap, QWidget* parent = nullptr);
    ~SiteFormView() override;

    /// Shows a position in the fields (six decimals; empty for none).
    void showPosition(std::optional<double> latitude, std::optional<double> longitude);
    /// What choosing a suggested site name does.
    void pickSite(const QString& name);
    /// The "Use current location" button.
    void useCurrentLocation();

    [[nodiscard]] const std::vector<std::string>& siteNames() const { return m_siteNames; }
    /// The names offered for what the name field holds: all of them while it
    /// is empty, else those containing its text (letter case aside).
    [[nodiscard]] QStringList suggestions() const;
    [[nodiscard]] QCompleter* completer() const { return m_completer; }
    /// Whether the typed coordinates are held back from the annotation.
    [[nodiscard]] bool positionHeldBack() const { return m_positionHeldBack; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bootstrap();
    void maybeHydrate();
    void reportPosition();
    /// Judges both coordinate fields, shows what holds the position back and
    /// marks the holder; answers the position to store, if it is whole or
    /// empty.
    std::optional<std::pair<std::optional<double>, std::optional<double>>> judgePosition();
    void showSuggestions();

    DiveAnnotationsNotifier& m_notifier;
    db::DiveAnnotationsDao& m_annotations;
    std::function<void()> m_onPickOnMap;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    CheckedNumber* m_latitudeCheck = nullptr;
    CheckedNumber* m_longitudeCheck = nullptr;
    PaintedLabel* m_positionStatus = nullptr;
    QCompleter* m_completer = nullptr;
    std::vector<std::string> m_siteNames;
    bool m_hydrated = false;
    bool m_positionHeldBack = false;
};

/// Six decimals, as positions are filled in; "" for none.
[[nodiscard]] QString formatCoordinate(std::optional<double> degrees);

} // namespace kb::ui
