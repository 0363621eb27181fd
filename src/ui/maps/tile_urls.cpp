/*
 * Builds tile URL templates from a base URL and fills them in for a single tile. The environment
 * value, or the built-in one when that is empty or unset, is stripped of trailing slashes and
 * checked before a path is added. A base that fails yields nullopt, so a template has to be tested
 * before tileUrl can use it.
 */
#include "ui/maps/tile_urls.h"

#include "ui/util/service_url.h"

namespace kb::ui {
namespace {

std::optional<QString> base(const char* environmentName, const char* builtIn)
{
    QString text = qEnvironmentVariable(environmentName);
    if (text.isEmpty())
        text = QString::fromUtf8(builtIn);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // A refused environment value ends here as well; it does not fall back to the built-in one.
    if (text.isEmpty() || !isAllowedTileBase(QUrl(text)))
        return std::nullopt;
    return text;
}

} // namespace

bool isAllowedTileBase(const QUrl& url) { return isAllowedServiceUrl(url); }

std::optional<QString> standardTileUrlTemplate()
{
    const auto url = base("KEELBRIGHT_TILES_URL", KB_TILES_URL);
    if (!url)
        return std::nullopt;
    return *url + QStringLiteral("/{z}/{x}/{y}.png");
}

std::optional<QString> satelliteTileUrlTemplate()
{
    const auto url = base("KEELBRIGHT_SATELLITE_TILES_URL", KB_SATELLITE_TILES_URL);
    if (!url)
        return std::nullopt;
    return *url + QStringLiteral("/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}");
}

std::optional<QString> tileUrlTemplate(model::MapLayerStyle style)
{
    return style == model::MapLayerStyle::satellite ? satelliteTileUrlTemplate() : standardTileUrlTemplate();
}

QString tileUrl(const QString& urlTemplate, const mercator::TileIndex& tile)
{
    QString url = urlTemplate;
    url.replace(QStringLiteral("{z}"), QString::number(tile.z));
    url.replace(QStringLiteral("{x}"), QString::number(tile.x));
    url.replace(QStringLiteral("{y}"), QString::number(tile.y));
    return url;
}

} // namespace kb::ui
