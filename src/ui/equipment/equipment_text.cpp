#include "ui/equipment/equipment_text.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "util/number_text.h"

namespace kb::ui {

QString cylinderRoleLabel(const QString& role)
{
    if (role == QLatin1String("oxygen"))
        return QStringLiteral("Oxygen");
    if (role == QLatin1String("diluent"))
        return QStringLiteral("Diluent");
    if (role == QLatin1String("bailout"))
        return QStringLiteral("Bailout");
    if (role == QLatin1String("offboard"))
        return QStringLiteral("Offboard");
    return role;
}

QString cylinderTitle(const db::Cylinder& cylinder)
{
    const QString label = QString::fromStdString(cylinder.label);
    if (cylinder.role != "bailout")
        return label;
    const QString order = cylinder.bailoutOrder ? QString::number(*cylinder.bailoutOrder) : QStringLiteral("?");
    return QStringLiteral("#") + order + QStringLiteral(" · ") + label;
}

QString volumeText(double litres)
{
    if (!std::isfinite(litres))
        return QStringLiteral("?");
    return QString::fromStdString(util::shortestDouble(litres));
}

QString cylinderCapacityText(const db::Cylinder& cylinder)
{
    return volumeText(cylinder.volumeLiters) + QStringLiteral("L @ ") + QString::number(cylinder.workingPressureBar) +
        QStringLiteral(" bar");
}

std::int64_t nextBailoutOrder(const std::vector<db::Cylinder>& cylinders)
{
    std::int64_t highest = 0;
    for (const auto& cylinder : cylinders)
        if (cylinder.role == "bailout")
            highest = std::max(highest, cylinder.bailoutOrder.value_or(0));
    return highest + 1;
}

ParsedDecimal parseDecimal(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {true, std::nullopt};
    QString dotted = trimmed;
    dotted.replace(QLatin1Char(','), QLatin1Char('.'));
    // The house parser refuses "nan", "inf" and overflow, which a plain
    // parser would hand on as a number no sync peer can read.
    const auto value = util::parseFiniteDouble(dotted.toStdString());
    if (!value)
        return {false, std::nullopt};
    return {true, value};
}

std::optional<std::int64_t> parseWhole(const QString& text) { return util::parseInt64(text.trimmed().toStdString()); }

QString localDateText(std::optional<std::int64_t> epochMs)
{
    if (!epochMs)
        return QStringLiteral("?");
    return QDateTime::fromMSecsSinceEpoch(*epochMs).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString hoursMinutesText(std::int64_t minutes)
{
    return QString::number(minutes / 60) + QStringLiteral("h ") + QString::number(minutes % 60) + QStringLiteral("m");
}

QString packTitle(const db::ScrubberSession& pack)
{
    return QStringLiteral("Pack started ") + localDateText(pack.startedDate);
}

QString packSubtitle(const db::ScrubberSession& pack)
{
    QString text = hoursMinutesText(pack.totalMinutes.value_or(0)) + QStringLiteral(" used");
    if (pack.mediaType && !pack.mediaType->empty())
        text += QStringLiteral(" · ") + QString::fromStdString(*pack.mediaType);
    return text;
}

} // namespace kb::ui
