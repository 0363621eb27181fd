#include "ui/settings/relative_time.h"

namespace kb::ui {

QString numericDateTime(const QDateTime& moment, const QLocale& locale)
{
    // Qt's short date writes a two-digit year in many locales; the Sync tab
    // wants the full year.
    QString date = locale.dateFormat(QLocale::ShortFormat);
    if (!date.contains(QStringLiteral("yyyy")))
        date.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local, date) + QLatin1Char(' ') + locale.toString(local, QStringLiteral("HH:mm"));
}

QString relativeTimeText(const QDateTime& moment, const QDateTime& now, FutureMoment future)
{
    const qint64 ms = moment.msecsTo(now);
    if (ms < 0 && future == FutureMoment::dateTime)
        return numericDateTime(moment);
    // Whole units, truncated towards zero as the elapsed time reads.
    const qint64 seconds = ms / 1000;
    if (seconds < 45)
        return QStringLiteral("just now");
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" sec ago");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min ago");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return hours == 1 ? QStringLiteral("1 hour ago") : QString::number(hours) + QStringLiteral(" hours ago");
    return numericDateTime(moment);
}

} // namespace kb::ui
