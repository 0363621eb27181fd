/*
 * Turns equipment rows and plain numbers into the English texts the screens show, and proposes the
 * next bailout order and channel. The functions keep no state and store nothing; longer texts are
 * put together from shorter ones, so a change to localDateText, for example, shows in both pack
 * titles and cell subtitles. Missing values become a question mark, a zero or a stand-by wording,
 * and an empty label, nickname or media type is treated like a missing one.
 */
#include "ui/equipment/equipment_text.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "data/models/dive_enums.h"
#include "shearwater/parser/shearwater_models.h"
#include "util/number_text.h"

namespace kb::ui {

// The match is exact and case-sensitive, so "Oxygen" or an empty role falls through and comes back
// unchanged.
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
    // Only a missing order gives the question mark; a stored 0 reads "#0".
    const QString order = cylinder.bailoutOrder ? QString::number(*cylinder.bailoutOrder) : QStringLiteral("?");
    return QStringLiteral("#") + order + QStringLiteral(" · ") + label;
}

QString volumeText(double litres)
{
    // Infinity and NaN have no useful digits, so a capacity built on one reads "?L @ 232 bar".
    if (!std::isfinite(litres))
        return QStringLiteral("?");
    return QString::fromStdString(util::shortestDouble(litres));
}

QString cylinderCapacityText(const db::Cylinder& cylinder)
{
    return volumeText(cylinder.volumeLiters) + QStringLiteral("L @ ") + QString::number(cylinder.workingPressureBar) +
        QStringLiteral(" bar");
}

// Gaps are not filled: bailout orders 1 and 3 give 4. Orders on cylinders of other roles are
// ignored, and deletedAt is not looked at, so the caller decides which rows take part.
std::int64_t nextBailoutOrder(const std::vector<db::Cylinder>& cylinders)
{
    std::int64_t highest = 0;
    for (const auto& cylinder : cylinders)
        if (cylinder.role == "bailout")
            highest = std::max(highest, cylinder.bailoutOrder.value_or(0));
    return highest + 1;
}

QString localDateText(std::optional<std::int64_t> epochMs)
{
    if (!epochMs)
        return QStringLiteral("?");
    // The date depends on the machine's time zone: 23:30 UTC on 9 March is already 10 March one
    // hour further east. A stored 0 is a real time and gives a date, not the question mark.
    return QDateTime::fromMSecsSinceEpoch(*epochMs).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString hoursMinutesText(std::int64_t minutes)
{
    // Division and remainder split the total, so 125 gives 2 and 5. Minutes are not padded and
    // hours do not roll over into days: 1500 reads "25h 0min".
    return QString::number(minutes / 60) + QStringLiteral("h ") + QString::number(minutes % 60) + QStringLiteral("min");
}

QString packTitle(const db::ScrubberSession& pack)
{
    return QStringLiteral("Pack started ") + localDateText(pack.startedDate);
}

QString packSubtitle(const db::ScrubberSession& pack)
{
    // A pack without a stored total counts as 0 minutes.
    QString text = hoursMinutesText(pack.totalMinutes.value_or(0)) + QStringLiteral(" used");
    if (pack.mediaType && !pack.mediaType->empty())
        text += QStringLiteral(" · ") + QString::fromStdString(*pack.mediaType);
    return text;
}

QString cellTitle(const db::OxygenCell& cell)
{
    if (cell.label && !cell.label->empty())
        return QString::fromStdString(*cell.label);
    return QStringLiteral("Slot ") + QString::number(cell.slot);
}

QString cellSubtitle(const db::OxygenCell& cell)
{
    const QString installed = cell.installedDate ? QStringLiteral("installed ") + localDateText(cell.installedDate)
                                                 : QStringLiteral("install date unset");
    // The slot stands here even when cellTitle already shows it, because the title of a labelled
    // cell does not.
    return QStringLiteral("Slot ") + QString::number(cell.slot) + QStringLiteral(" · ") + installed;
}

QString slotInUseText(std::int64_t slot, const std::optional<std::string>& otherLabel)
{
    // The fallback wording lands inside the same quotes as a real label would.
    const QString holder = otherLabel && !otherLabel->empty() ? QString::fromStdString(*otherLabel)
                                                              : QStringLiteral("unlabeled cell");
    return QStringLiteral("Slot ") + QString::number(slot) + QStringLiteral(" is already in use by '") + holder +
        QStringLiteral("'. Retire that cell first.");
}

QString mvDataCountText(std::size_t peakPoints, std::size_t surfacePoints)
{
    QString text = QStringLiteral("Dives with mV data: ") + QString::number(peakPoints);
    // Equal counts would only repeat the number. With 7 and 0 the addition still appears, as "(0
    // with surface readings)".
    if (surfacePoints != peakPoints)
        text += QStringLiteral(" (") + QString::number(surfacePoints) + QStringLiteral(" with surface readings)");
    return text;
}

// The range is tested before the value is narrowed to 16 bits; without that 65537 would wrap to 1
// and could take the name of an unrelated model.
QString diveComputerModelName(std::int64_t hardwareId)
{
    // The identifier is 16 bits on the wire; anything else stored names no model.
    const model::ShearwaterModel model = hardwareId >= 0 && hardwareId <= 0xFFFF
        ? shearwater::modelFromHardware(static_cast<std::uint16_t>(hardwareId))
        : model::ShearwaterModel::unknown;
    // There is no default case, so a compiler that checks enum switches can point out a model
    // added without a name. A value that matches no case ends at "Unknown" below.
    switch (model) {
    case model::ShearwaterModel::predator:
        return QStringLiteral("Predator");
    case model::ShearwaterModel::petrel:
        return QStringLiteral("Petrel");
    case model::ShearwaterModel::petrel2:
        return QStringLiteral("Petrel 2");
    case model::ShearwaterModel::petrel3:
        return QStringLiteral("Petrel 3");
    case model::ShearwaterModel::nerd:
        return QStringLiteral("NERD");
    case model::ShearwaterModel::nerd2:
        return QStringLiteral("NERD 2");
    case model::ShearwaterModel::perdix:
        return QStringLiteral("Perdix");
    case model::ShearwaterModel::perdixAi:
        return QStringLiteral("Perdix AI");
    case model::ShearwaterModel::perdix2:
        return QStringLiteral("Perdix 2");
    case model::ShearwaterModel::teric:
        return QStringLiteral("Teric");
    case model::ShearwaterModel::peregrine:
        return QStringLiteral("Peregrine");
    case model::ShearwaterModel::peregrineTx:
        return QStringLiteral("Peregrine TX");
    case model::ShearwaterModel::tern:
        return QStringLiteral("Tern");
    case model::ShearwaterModel::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

QString diveComputerDisplayName(const db::DiveComputer& computer)
{
    if (computer.nickname && !computer.nickname->empty())
        return QString::fromStdString(*computer.nickname);
    // The serial zero-padded to eight hexadecimal digits, of which the last four.
    const QString hex = QString::number(static_cast<quint64>(computer.serial), 16).toLower().rightJustified(8, QLatin1Char('0'));
    // The padding matters for small serials: 0x1f becomes "0000001f" and shows as "001f". Two
    // computers of one model whose serials end in the same four digits read alike until one has a
    // nickname.
    return diveComputerModelName(computer.model) + QStringLiteral(" · …") + hex.right(4);
}

// Each unit is cut down, not rounded, so 119 minutes read "1h ago". The tests run from the
// smallest unit up, and each relies on the ones before it having failed.
QString relativeAgoText(std::int64_t thenMs, std::int64_t nowMs)
{
    const std::int64_t elapsedMs = nowMs - thenMs;
    const std::int64_t minutes = elapsedMs / 60000;
    const std::int64_t hours = elapsedMs / 3600000;
    const std::int64_t days = elapsedMs / 86400000;
    // A time in the future gives a negative or zero count and ends here too.
    if (minutes < 1)
        return QStringLiteral("just now");
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min ago");
    if (hours < 24)
        return QString::number(hours) + QStringLiteral("h ago");
    if (days < 7)
        return QString::number(days) + QStringLiteral("d ago");
    if (days < 30)
        return QString::number(days / 7) + QStringLiteral("w ago");
    // Weeks are 7 days and months a flat 30: 29 days read "4w ago", 30 days "1mo ago" and 365 days
    // "12mo ago". There is no unit for years, so the months go on counting.
    return QString::number(days / 30) + QStringLiteral("mo ago");
}

std::int64_t nextFreeChannel(const std::vector<std::int64_t>& usedChannels)
{
    std::int64_t channel = 0;
    // Fills the first gap, unlike nextBailoutOrder: channels 0, 1 and 3 give 2, and an empty list
    // gives 0. The order of the list and repeated values do not matter, and the search ends
    // because the list is finite.
    while (std::find(usedChannels.begin(), usedChannels.end(), channel) != usedChannels.end())
        ++channel;
    return channel;
}

} // namespace kb::ui
