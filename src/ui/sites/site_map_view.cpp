/*
 * Stacks a layer toggle and a tappable caption over a still map of one position. The constructor
 * builds the child widgets once; after that, a settings change and a new site both go through
 * rebuild, which hands the layer style to the map and the toggle, refreshes the caption texts and
 * ends in place for the geometry. A resize goes straight to place. A layer picked on the toggle is
 * only written to the settings, and the map picks it up when the settings report the change.
 */
#include "ui/sites/site_map_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/settings/settings_notifier.h"
#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/maps/tile_map_view.h"
#include "ui/maps/tile_urls.h"
#include "ui/sites/map_layer_toggle.h"
#include "ui/sites/site_mini_map.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {
constexpr int kInset = 8;
}

SiteMapView::SiteMapView(double latitude, double longitude, SettingsNotifier& settings,
                         std::optional<std::string> siteName, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_latitude(latitude)
    , m_longitude(longitude)
    , m_settings(settings)
    , m_siteName(std::move(siteName))
{
    setObjectName(QStringLiteral("site-map"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(160, 120);
    // Its controls stand on the map's light ground: their rings are dark.
    setFocusRingColour(*this, mapInk());
    m_map = new SiteMiniMap(latitude, longitude, kDefaultWidth, kDefaultHeight, 24,
                            tileUrlTemplate(settings.mapLayerStyle()), this);
    m_toggle = new MapLayerToggle(
        settings.mapLayerStyle(), [this](model::MapLayerStyle style) { (void)m_settings.setMapLayerStyle(style); },
        this);

    const ThemePalette palette = PaletteContext::palette(this);
    QColor surface = toQColor(palette.surfaceBg);
    surface.setAlphaF(0.85);
    m_caption = new QPushButton(this);
    m_caption->setObjectName(QStringLiteral("site-map-caption"));
    m_caption->setCursor(Qt::PointingHandCursor);
    // The colour is written with its alpha, since the default form of a colour name leaves it out
    // and the box would turn opaque instead of 85 percent.
    m_caption->setStyleSheet(QStringLiteral("QPushButton#site-map-caption { background: %1; border: none; "
                                            "border-radius: 8px; padding: 0; }")
                                 .arg(surface.name(QColor::HexArgb)));
    auto* captionLayout = new QVBoxLayout(m_caption);
    captionLayout->setContentsMargins(10, 6, 10, 6);
    captionLayout->setSpacing(1);
    m_name = new QLabel(m_caption);
    m_name->setObjectName(QStringLiteral("site-map-name"));
    m_name->setFont(textFont(14, 500));
    m_name->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(toQColor(palette.textPrimary).name(QColor::HexArgb)));
    m_position = new QLabel(m_caption);
    m_position->setObjectName(QStringLiteral("site-map-position"));
    m_position->setFont(numberFont(12));
    m_position->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                  .arg(toQColor(palette.textSecondary).name(QColor::HexArgb)));
    // The labels lie on top of the button, so the mouse is let through them and a press on the
    // text lands on the button itself.
    for (QLabel* label : {m_name, m_position}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        captionLayout->addWidget(label);
    }
    // An empty callback is accepted: the caption then shows its texts and a click does nothing.
    connect(m_caption, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            util::runLogged("Open sites map", onTap);
    });
    connect(&m_settings, &SettingsNotifier::changed, this, &SiteMapView::rebuild);
    // Comes last because it dereferences the map, the toggle, the caption and both labels.
    rebuild();
}

void SiteMapView::setSite(double latitude, double longitude, std::optional<std::string> siteName)
{
    m_latitude = latitude;
    m_longitude = longitude;
    m_siteName = std::move(siteName);
    m_map->setSite(latitude, longitude);
    rebuild();
}

QString SiteMapView::caption() const
{
    return QString::fromStdString(util::fixedDecimals(m_latitude, 4)) + QStringLiteral(", ") +
        QString::fromStdString(util::fixedDecimals(m_longitude, 4));
}

void SiteMapView::rebuild()
{
    const auto style = m_settings.mapLayerStyle();
    m_map->setUrlTemplate(tileUrlTemplate(style));
    m_toggle->setLayerStyle(style);
    // An empty name counts as no name. Its label is hidden, which takes it out of the caption
    // layout, so the box that place measures is only as high as the position line.
    const bool named = m_siteName && !m_siteName->empty();
    m_name->setVisible(named);
    // The full name goes in here and place shortens it afterwards, so this must run before place.
    m_name->setText(named ? QString::fromStdString(*m_siteName) : QString());
    m_position->setText(caption());
    place();
}

void SiteMapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void SiteMapView::place()
{
    m_map->setGeometry(rect());
    // The camera stays on the site whatever the size.
    m_map->setSite(m_latitude, m_longitude);
    m_toggle->move(width() - kInset - m_toggle->width(), kInset);
    const int captionHeight = m_caption->layout()->sizeHint().height();
    // In a view 360 wide the box starts at 8 and is 344 wide; the max keeps a very narrow view
    // from giving a negative width.
    m_caption->setGeometry(kInset, height() - kInset - captionHeight, std::max(0, width() - 2 * kInset),
                           captionHeight);
    // Elide long names to the box.
    const int textWidth = std::max(0, m_caption->width() - 20);
    // The 20 taken off is the caption layout's two side margins of 10, so a box of 344 leaves 324
    // for the text. The cut starts from the stored name, not from the label, so a view that grows
    // shows more of the name again.
    if (m_siteName && !m_siteName->empty())
        m_name->setText(QFontMetrics(m_name->font())
                            .elidedText(QString::fromStdString(*m_siteName), Qt::ElideRight, textWidth));
    m_toggle->raise();
    m_caption->raise();
}

} // namespace kb::ui
