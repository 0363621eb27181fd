#include "platform/app_info.h"

#include <QLocale>
#include <QRegularExpression>

#ifndef KB_BUILD_DATE
#define KB_BUILD_DATE ""
#endif

namespace kb::platform {

QString appVersionName() { return QStringLiteral("1.1.0"); }

int appBuildNumber() { return 45; }

QString buildDate() { return QStringLiteral(KB_BUILD_DATE); }

std::optional<QString> formatBuildDate(const QString& date)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!shape.match(date).hasMatch())
        return std::nullopt;
    const QDate parsed = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    // A day that does not exist (30 February) does not parse, or parses to
    // another day: either way it is not the build date.
    if (!parsed.isValid() || parsed.toString(Qt::ISODate).left(10) != date)
        return std::nullopt;
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(parsed, QStringLiteral("d MMM yyyy"));
}

std::optional<QString> formatBuildDate() { return formatBuildDate(buildDate()); }

} // namespace kb::platform
