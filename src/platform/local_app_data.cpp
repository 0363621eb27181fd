/*
 * Fills LOCALAPPDATA from Qt's generic data location when it is unset or empty; a value already
 * there is kept, and an empty fallback changes nothing.
 */
#include "platform/local_app_data.h"

#include <QStandardPaths>
#include <QtGlobal>

namespace kb::platform {

QString localAppDataFallback()
{
#ifdef Q_OS_WIN
    return {};
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
}

bool supplyLocalAppData()
{
    if (!qEnvironmentVariableIsEmpty("LOCALAPPDATA"))
        return false;
    const auto fallback = localAppDataFallback();
    if (fallback.isEmpty())
        return false;
    return qputenv("LOCALAPPDATA", fallback.toLocal8Bit());
}

} // namespace kb::platform
