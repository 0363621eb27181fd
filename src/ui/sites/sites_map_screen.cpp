#include "ui/sites/sites_map_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/settings/settings_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "util/number_text.h"

namespace kb::ui {

SitesMapScreen::SitesMapScreen(db::DiveAnnotationsDao& annotations, std::optional<double> focusLatitude,
                               std::optional<double> focusLongitude, SettingsNotifier& settings, QWidget* parent)
    : QWidget(parent)
    , m_focusLatitude(focusLatitude)
    , m_focusLongitude(focusLongitude)
{
    (void)settings; // the layer style matters once tiles are drawn
    setObjectName(QStringLiteral("sites-map"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(makeSmallTitle(QStringLiteral("Dive sites"), this));
    runLogged("Dive sites", [&] { m_sites = annotations.distinctSiteCoords(); });
    for (const db::SitePosition& site : m_sites) {
        const bool focused = focusLatitude && focusLongitude &&
            util::fixedDecimals(site.lat, 5) == util::fixedDecimals(*focusLatitude, 5) &&
            util::fixedDecimals(site.lon, 5) == util::fixedDecimals(*focusLongitude, 5);
        const QString text = (focused ? QStringLiteral("● ") : QString()) +
            QString::fromStdString(site.siteName.value_or("")) + QStringLiteral("  ") +
            QString::fromStdString(util::fixedDecimals(site.lat, 4)) + QStringLiteral(", ") +
            QString::fromStdString(util::fixedDecimals(site.lon, 4));
        column->addWidget(new QLabel(text, this));
    }
    column->addStretch(1);
}

} // namespace kb::ui
