/*
 * Turns the stored numbers of a dive into the short texts and colours of its badges and labels.
 * The three date formatters first pass their epoch seconds through one range-checked conversion
 * and give the empty text when it refuses. The two scrubber formatters split the sign off before
 * dividing, and the two badge functions both decode their code through the model's own mapping.
 * Nothing is kept between calls except one constant locale, so the functions can be called in any
 * order.
 */
#include "ui/util/formatting.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <iterator>
#include <limits>

#include "util/number_text.h"

namespace kb::ui {

namespace {

constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;

// Built on the first call and shared from then on; callers get a reference that stays good until
// static objects are destroyed at exit.
const QLocale& englishLocale()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// Qt keeps milliseconds in a qint64: seconds beyond this would overflow the
// conversion, so they are refused before Qt sees them.
constexpr std::int64_t kMaxAbsEpochSeconds = std::numeric_limits<std::int64_t>::max() / 1000;

std::optional<QDateTime> utcDateTime(std::int64_t epochSeconds)
{
    // Both ends are tested before the multiplication below, since overflowing a signed integer is
    // undefined behaviour and could not be detected afterwards.
    if (epochSeconds > kMaxAbsEpochSeconds || epochSeconds < -kMaxAbsEpochSeconds)
        return std::nullopt;
    QDateTime dt = QDateTime::fromMSecsSinceEpoch(epochSeconds * 1000, QTimeZone::utc());
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

// Pads to two places but does not cut: 7 gives "07" and 123 gives "123".
QString twoDigits(std::int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Remainder taken in 0..divisor-1, whatever the sign of the dividend.
std::int64_t floorMod(std::int64_t value, std::int64_t divisor)
{
    // The remainder in C++ takes the sign of the dividend: -30 % 3600 is -30, which adding 3600
    // moves to 3570.
    const std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// Magnitude and sign of a scrubber time; the magnitude of INT64_MIN does not
// fit an int64, so it is carried as unsigned.
struct SignedMagnitude {
    bool negative;
    std::uint64_t magnitude;
};

SignedMagnitude splitSign(std::int64_t value)
{
    if (value >= 0)
        return {false, static_cast<std::uint64_t>(value)};
    // Adding 1 before negating keeps the step inside int64: for -30, -29 becomes 29 and then 30.
    // For INT64_MIN the negation gives INT64_MAX, and the last 1 is added as unsigned.
    return {true, static_cast<std::uint64_t>(-(value + 1)) + 1U};
}

} // namespace

QString formatDateTime(std::int64_t epochSeconds)
{
    const auto dt = utcDateTime(epochSeconds);
    if (!dt)
        return {};
    const QTime time = dt->time();
    // Only the day and month go through the locale; the year and time are joined on as plain
    // digits.
    return englishLocale().toString(dt->date(), QStringLiteral("d MMM")) + QLatin1Char(' ') +
        QString::number(dt->date().year()) + QStringLiteral(" · ") + twoDigits(time.hour()) + QLatin1Char(':') +
        twoDigits(time.minute());
}

QString formatDateShort(std::int64_t epochSeconds)
{
    const auto dt = utcDateTime(epochSeconds);
    if (!dt)
        return {};
    return englishLocale().toString(dt->date(), QStringLiteral("d MMM"));
}

QString formatMonthYear(std::int64_t epochSeconds)
{
    const auto dt = utcDateTime(epochSeconds);
    if (!dt)
        return {};
    return englishLocale().toString(dt->date(), QStringLiteral("MMMM yyyy"));
}

QString formatDuration(std::int64_t seconds)
{
    const std::int64_t hours = seconds / kSecondsPerHour;
    // For 90060 seconds the hours are 25, the remainder is 60 and the minutes are 1.
    const std::int64_t minutes = floorMod(seconds, kSecondsPerHour) / kSecondsPerMinute;
    if (hours < 1)
        return QString::number(minutes) + QStringLiteral("min");
    return QString::number(hours) + QStringLiteral("h ") + QString::number(minutes) + QStringLiteral("min");
}

QString formatDepth(std::int64_t millimetres)
{
    const double metres = static_cast<double>(millimetres) / 1000.0;
    return QString::fromStdString(util::fixedDecimals(metres, 1)) + QLatin1Char('m');
}

QString formatGf(std::optional<int> low, std::optional<int> high)
{
    // Tests presence, not value: a factor of 0 still counts as given.
    if (!low || !high)
        return {};
    return QStringLiteral("GF ") + QString::number(*low) + QLatin1Char('/') + QString::number(*high);
}

QString formatStackUsedMs(std::int64_t seconds)
{
    // The sign is put back at the end because -30 / 60 is 0, which would lose it. The minutes have
    // no upper limit and do not roll over into hours.
    const auto [negative, s] = splitSign(seconds);
    const QString text =
        QString::number(s / 60U) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60U, 2, 10, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + text : text;
}

QString formatStackHm(std::int64_t seconds)
{
    const auto [negative, s] = splitSign(seconds);
    // For 11040 the hours are 3 and the remaining 240 seconds make 4 minutes, padded to "04";
    // leftover seconds are dropped.
    const QString text = QString::number(s / 3600U) + QLatin1Char(':') +
        QStringLiteral("%1").arg((s % 3600U) / 60U, 2, 10, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + text : text;
}

QString diveComputerModelLabel(std::int64_t modelCode)
{
    // The stored code is the index, so the order is part of the data format: code 3 is "Shearwater
    // Petrel 3". A name inserted in the middle would relabel the dives already stored.
    static const char* const kNames[] = {
        "Shearwater Predator", "Shearwater Petrel",      "Shearwater Petrel 2", "Shearwater Petrel 3",
        "Shearwater NERD",     "Shearwater NERD 2",      "Shearwater Perdix",   "Shearwater Perdix AI",
        "Shearwater Perdix 2", "Shearwater Teric",       "Shearwater Peregrine", "Shearwater Peregrine TX",
        "Shearwater Tern",     "Shearwater (unknown)",
    };
    // The limit comes from the array itself, so a name added at the end is accepted at once. The
    // size is cast to signed to keep the comparison signed on both sides.
    if (modelCode < 0 || modelCode >= static_cast<std::int64_t>(std::size(kNames)))
        return QStringLiteral("Unknown");
    return QString::fromUtf8(kNames[modelCode]);
}

QString diveModeLabel(std::int64_t diveModeCode)
{
    using model::DiveMode;
    switch (model::diveModeFromValue(diveModeCode)) {
    case DiveMode::cc:
    case DiveMode::cc2:
        return QStringLiteral("CC");
    case DiveMode::sc:
        return QStringLiteral("SC");
    case DiveMode::gauge:
    case DiveMode::ppo2:
        return QStringLiteral("GA");
    case DiveMode::freedive:
        return QStringLiteral("FD");
    case DiveMode::ocTec:
    case DiveMode::ocRec:
    case DiveMode::avelo:
        return QStringLiteral("OC");
    }
    // Reached only by a value that matches none of the cases.
    return QStringLiteral("OC");
}

// The cases are grouped as in diveModeLabel, so modes that share a badge text share its colour; a
// change to one switch belongs in the other too.
QColor diveModeColor(std::int64_t diveModeCode)
{
    using model::DiveMode;
    switch (model::diveModeFromValue(diveModeCode)) {
    case DiveMode::cc:
    case DiveMode::cc2:
        return QColor(0x4F, 0xC3, 0xF7);
    case DiveMode::sc:
        return QColor(0xAB, 0x47, 0xBC);
    case DiveMode::gauge:
    case DiveMode::ppo2:
        return QColor(0x78, 0x90, 0x9C);
    case DiveMode::freedive:
        return QColor(0x26, 0xA6, 0x9A);
    case DiveMode::ocTec:
    case DiveMode::ocRec:
    case DiveMode::avelo:
        return QColor(0xFF, 0x98, 0x00);
    }
    return QColor(0xFF, 0x98, 0x00);
}

QString tankTraceLabelFor(const model::DiveTank& tank)
{
    // The usage decides first; only a tank with none falls through to its slot, so slot 2 gives
    // "T2".
    switch (tank.usage) {
    case model::TankUsage::diluent:
        return QStringLiteral("DIL");
    case model::TankUsage::oxygen:
        return QStringLiteral("O2");
    case model::TankUsage::sidemount:
        return QStringLiteral("BO");
    case model::TankUsage::none:
        break;
    }
    return QLatin1Char('T') + QString::number(tank.slot);
}

} // namespace kb::ui
