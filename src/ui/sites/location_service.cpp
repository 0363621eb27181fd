/*
 * Asks a Qt Positioning source for single positions and turns each answer or error into one
 * PositionResult. The permission check makes a source just to read its error, while each position
 * request makes another that is released once it has answered. Callers get the service from
 * instance(), which prefers the one set by setInstance() over a platform service built on first
 * use.
 */
#include "ui/sites/location_service.h"

#include <QGeoPositionInfoSource>
#include <QTimer>

#include <cmath>

namespace kb::ui {
namespace {

// Not owned: whoever sets it must set it back to null before that service is destroyed.
LocationService* g_override = nullptr;

QString sourceErrorText(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return QStringLiteral("access to the position was refused");
    case QGeoPositionInfoSource::ClosedError:
        return QStringLiteral("the position source closed");
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return QStringLiteral("no position in time");
    case QGeoPositionInfoSource::NoError:
    case QGeoPositionInfoSource::UnknownSourceError:
        break;
    }
    return QStringLiteral("the position source failed");
}

} // namespace

LocationService& LocationService::instance()
{
    if (g_override)
        return *g_override;
    static QtLocationService platform;
    return platform;
}

void LocationService::setInstance(LocationService* service) { g_override = service; }

QtLocationService::QtLocationService(SourceFactory makeSource)
    : m_makeSource(std::move(makeSource))
{
    if (!m_makeSource)
        m_makeSource = [](QObject* parent) { return QGeoPositionInfoSource::createDefaultSource(parent); };
}

LocationPermission QtLocationService::checkPermission()
{
    // Parent of the probe source, so the default factory's source is deleted on return.
    QObject owner;
    QGeoPositionInfoSource* source = m_makeSource(&owner);
    if (!source || source->error() == QGeoPositionInfoSource::AccessError)
        return LocationPermission::denied;
    return LocationPermission::whileInUse;
}

LocationPermission QtLocationService::requestPermission()
{
    // Nothing to ask on these platforms: the answer is what the check finds.
    return checkPermission();
}

void QtLocationService::currentPosition(QObject* context, PositionCallback done)
{
    QGeoPositionInfoSource* source = m_makeSource(nullptr);
    if (!source) {
        // The zero timer keeps done from running inside this call, and drops it if the context is
        // destroyed first.
        QTimer::singleShot(0, context, [done] { done({std::nullopt, QStringLiteral("no position source")}); });
        return;
    }
    // The source lives until it answers or the asking screen goes.
    QObject::connect(context, &QObject::destroyed, source, &QObject::deleteLater);
    // Shared by the copies of finish in both connections below: should a position and an error
    // both arrive, only the first counts.
    auto answered = std::make_shared<bool>(false);
    auto finish = [source, answered, context = QPointer<QObject>(context), done](const PositionResult& result) {
        if (*answered)
            return;
        *answered = true;
        source->stopUpdates();
        // Deferred, because finish runs inside a signal of this very source.
        source->deleteLater();
        if (context)
            done(result);
    };
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, source,
                     [finish](const QGeoPositionInfo& info) {
                         const QGeoCoordinate c = info.coordinate();
                         if (!c.isValid() || !std::isfinite(c.latitude()) || !std::isfinite(c.longitude())) {
                             finish({std::nullopt, QStringLiteral("the position source gave no coordinate")});
                             return;
                         }
                         finish({GeoPosition{c.latitude(), c.longitude()}, {}});
                     });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source,
                     [finish](QGeoPositionInfoSource::Error error) { finish({std::nullopt, sourceErrorText(error)}); });
    // Comes after the connections so no answer is missed. Without a position within 10000 ms the
    // source reports UpdateTimeoutError, told as "no position in time".
    source->requestUpdate(kTimeoutMs);
}

} // namespace kb::ui
