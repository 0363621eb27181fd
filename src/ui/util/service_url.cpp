/*
 * Judges an address by its scheme and host alone, without contacting it.
 */
#include "ui/util/service_url.h"

#include <QHostAddress>

namespace kb::ui {

bool isAllowedServiceUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

} // namespace kb::ui
