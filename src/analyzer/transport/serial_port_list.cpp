/*
 * Finds the serial ports an analyzer could be on, orders them and picks one to preselect.
 * listDesktopSerialPorts turns the entries of a tty class directory into /dev names and passes
 * them to rankSerialPorts, which filters, removes duplicates and sorts. preselectSerialPort
 * expects such a ranked list, as it takes the first likely port it meets.
 */
#include "analyzer/transport/serial_port_list.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kb::analyzer {

namespace {

const QRegularExpression& comPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString lastSegment(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : name.mid(slash + 1);
}

/// Compares two runs of decimal digits by value, whatever their length.
int compareNumbers(QStringView a, QStringView b)
{
    // Keeps the last digit, so "007" becomes "7" and "000" becomes "0". Without leading zeros the
    // longer run is the larger number, and equal lengths compare digit by digit; nothing is
    // converted, so no length can overflow.
    const auto strip = [](QStringView s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i] == QLatin1Char('0'))
            ++i;
        return s.mid(i);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

bool isCandidateSerialPort(const QString& name)
{
    if (comPattern().match(name).hasMatch())
        return true;
    const QString last = lastSegment(name);
    // Must come before the general /dev/ test, which would refuse these names for lacking a ttyACM
    // or ttyUSB prefix.
    if (name.startsWith(QLatin1String("/dev/cu.")))
        return last != QLatin1String("cu.Bluetooth-Incoming-Port") && last != QLatin1String("cu.debug-console");
    // Other device names are refused, for example /dev/ttyS0.
    if (name.startsWith(QLatin1String("/dev/")))
        return last.startsWith(QLatin1String("ttyACM")) || last.startsWith(QLatin1String("ttyUSB"));
    return false;
}

bool isLikelyAnalyzerPort(const QString& name)
{
    const QString last = lastSegment(name);
    return last.startsWith(QLatin1String("cu.usbmodem")) || last.startsWith(QLatin1String("tty.usbmodem")) ||
        last.startsWith(QLatin1String("ttyACM"));
}

QStringList rankSerialPorts(const QStringList& names)
{
    QStringList ranked;
    QSet<QString> seen;
    for (const QString& name : names) {
        if (isCandidateSerialPort(name) && !seen.contains(name)) {
            seen.insert(name);
            ranked.append(name);
        }
    }
    // Likely ports come first, so /dev/ttyACM1 precedes /dev/ttyUSB0. Within a group COM ports go
    // by number, COM9 before COM10, which a text comparison would reverse.
    std::stable_sort(ranked.begin(), ranked.end(), [](const QString& a, const QString& b) {
        const bool likelyA = isLikelyAnalyzerPort(a);
        const bool likelyB = isLikelyAnalyzerPort(b);
        if (likelyA != likelyB)
            return likelyA;
        const auto comA = comPattern().match(a);
        const auto comB = comPattern().match(b);
        if (comA.hasMatch() && comB.hasMatch())
            return compareNumbers(comA.capturedView(1), comB.capturedView(1)) < 0;
        return a.compare(b) < 0;
    });
    return ranked;
}

std::optional<QString> preselectSerialPort(const QStringList& ports, const std::optional<QString>& previous)
{
    // The earlier choice wins over a likelier port, but only while it is still listed.
    if (previous && ports.contains(*previous))
        return previous;
    for (const QString& port : ports)
        if (isLikelyAnalyzerPort(port))
            return port;
    // A single port is taken even if it does not look like an analyzer; among several unlikely
    // ones nothing is chosen.
    if (ports.size() == 1)
        return ports.front();
    return std::nullopt;
}

QStringList listDesktopSerialPorts(const QString& ttyClassRoot)
{
    const QDir root(ttyClassRoot);
    QStringList names;
    const auto entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        // Virtual terminals have no device behind them; real serial lines do.
        const QFileInfo device(root.filePath(entry + QStringLiteral("/device")));
        // exists() follows links and is false for one whose target is missing, so the link itself
        // is accepted too.
        if (device.isSymLink() || device.exists())
            names.append(QStringLiteral("/dev/") + entry);
    }
    return rankSerialPorts(names);
}

} // namespace kb::analyzer
