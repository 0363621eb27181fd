#include "ui/sites/site_map_view.h"

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/settings/settings_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

SiteMapView::SiteMapView(double latitude, double longitude, SettingsNotifier& settings,
                         std::optional<std::string> siteName, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_latitude(latitude)
    , m_longitude(longitude)
    , m_siteName(std::move(siteName))
{
    (void)settings; // the layer style matters once tiles are drawn
    setObjectName(QStringLiteral("site-map"));
    setMinimumHeight(160);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    m_caption = new QPushButton(this);
    m_caption->setObjectName(QStringLiteral("site-map-caption"));
    m_caption->setProperty("kbVariant", QStringLiteral("text"));
    column->addWidget(m_caption, 0, Qt::AlignLeft);
    connect(m_caption, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            runLogged("Open sites map", onTap);
    });
    m_caption->setText(caption());
}

void SiteMapView::setSite(double latitude, double longitude, std::optional<std::string> siteName)
{
    m_latitude = latitude;
    m_longitude = longitude;
    m_siteName = std::move(siteName);
    m_caption->setText(caption());
    update();
}

QString SiteMapView::caption() const
{
    const QString position = QString::fromStdString(util::fixedDecimals(m_latitude, 4)) + QStringLiteral(", ") +
        QString::fromStdString(util::fixedDecimals(m_longitude, 4));
    if (!m_siteName || m_siteName->empty())
        return position;
    return QString::fromStdString(*m_siteName) + QStringLiteral(" · ") + position;
}

void SiteMapView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    painter.fillRect(rect(), toQColor(palette.surfaceCard));
    painter.setPen(QPen(toQColor(palette.chartGrid), 1));
    for (int x = 0; x < width(); x += 32)
        painter.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += 32)
        painter.drawLine(0, y, width(), y);
    const QPointF centre(width() / 2.0, height() / 2.0 - 12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(palette.accentPrimary));
    painter.drawEllipse(centre, 7, 7);
}

} // namespace kb::ui
