// The About settings tab: the brand mark (a long press opens the component
// gallery), version, build and build date, author and channel, and sharing
// the Bluetooth debug log.
#pragma once

#include "ui/settings/settings_tab_page.h"

#include <functional>

namespace kb::ui {

struct AboutInfo {
    QString version;
    int buildNumber = 0;
    QString buildDate; ///< year-month-day; not a real day hides the Date stat
    QString author;
    QString channel = QStringLiteral("Release");
};

/// The About tab's facts of this build.
[[nodiscard]] AboutInfo currentAboutInfo();

class AboutTab : public SettingsTabPage {
    Q_OBJECT

public:
    static constexpr int kLongPressMs = 500;

    AboutTab(AboutInfo info, std::function<void()> openGallery, std::function<void()> shareBleLog,
             QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_openGallery;
    QWidget* m_logo = nullptr;
    class QTimer* m_longPress = nullptr;
};

} // namespace kb::ui
