/*
 * Writes a synthetic Subsurface repository to disk and returns a record of what it wrote, for
 * tests to compare against. writeSubsurfaceRepository() writes the root file, then the sites,
 * whose ids the dives refer to, then the dives in blocks of ten that mix trips, plain dives and
 * pairs starting in the same second. The helpers build the text; values, ids and name suffixes
 * follow from indexes and the given spec, so equal specs give equal contents.
 */
#include "support/subsurface_repo_generator.h"

#include <array>
#include <cstdio>
#include <fstream>

#include "util/civil_date.h"

namespace kb::test {
namespace {

namespace fs = std::filesystem;

// 2018-12-30: the first trip runs over the new year.
constexpr std::int64_t kGeneratorFirstDay = 17895;

struct GenCivilDate {
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    int weekday = 0; ///< 0 Monday
};

GenCivilDate genCivilFromDays(std::int64_t days)
{
    const kb::util::CivilDate date = kb::util::civilFromDays(days);
    return {date.year, date.month, date.day, kb::util::weekdayFromDays(days)};
}

std::string genPadded(std::int64_t value, int width)
{
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

/// "DD-Www-hh=mm=ss" of a start.
std::string genDayTimeName(std::int64_t start)
{
    static constexpr std::array<const char*, 7> kNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Day 17895 plus 9 h and 7 s gives 30-Sun-09=00=07.
    const GenCivilDate date = genCivilFromDays(start / 86400);
    const std::int64_t second = start % 86400;
    return genPadded(date.day, 2) + "-" + kNames[static_cast<std::size_t>(date.weekday)] + "-" +
        genPadded(second / 3600, 2) + "=" + genPadded(second / 60 % 60, 2) + "=" + genPadded(second % 60, 2);
}

// Fills from the right and drops higher digits: 0x1234 in three digits is 234.
std::string genHex(std::uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

// Spreads neighbouring indexes over 64 bits. Each step can be reversed, so different inputs give
// different results before callers cut them down; 0 stays 0.
std::uint64_t genMix(std::uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    return value;
}

std::string genSiteId(int index) { return genHex(genMix(static_cast<std::uint64_t>(index) + 11) & 0xffffffffU, 8); }

// Binary mode keeps newlines as they are on every platform, so the returned text size is also the
// file's size.
std::uint64_t genWrite(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return text.size();
}

/// "d.dd" of a count of hundredths.
std::string genHundredths(int hundredths)
{
    return std::to_string(hundredths / 100) + "." + genPadded(hundredths % 100, 2);
}

// Remainders of the number pick the lines, so the variants combine. Dive 12 gets two decimals, a
// rating of 3, tags, 24.18 and 15.23 degrees, and no notes, as 12 is a multiple of 4.
std::string genDiveText(std::int64_t number, const std::string& siteId)
{
    // Every other dive carries its figures with two decimals, as Subsurface
    // writes what the diver typed or the computer measured.
    const bool fine = number % 2 == 0;
    const int n = static_cast<int>(number % 50);
    std::string text = "duration 62:10 min\n";
    text += "rating " + std::to_string(1 + number % 5) + "\n";
    if (number % 3 == 0)
        text += "tags \"wreck\", \"deep\"\n";
    text += "visibility " + std::to_string(1 + number % 4) + "\n";
    if (fine)
        text += "airtemp " + genHundredths(2406 + n) + "°C\n";
    text += "watertemp " + (fine ? genHundredths(1403 + n * 10) : "14.0") + "°C\n";
    text += "divesiteid " + siteId + "\n";
    text += "buddy \"Kim, Lee\"\n";
    if (number % 4 != 0)
        text += "notes \"Dive " + std::to_string(number) + " along the north wall.\"\n";
    const std::string pressures =
        fine ? " start=" + genHundredths(19835 + n) + "bar end=" + genHundredths(5270 + n) + "bar" : "";
    text += "cylinder vol=3.0l workpressure=232.0bar description=\"3l O2\" o2=100.0%" + pressures + " use=oxygen\n";
    text += "cylinder vol=" + std::string(fine ? "2.95" : "3.0") +
        "l workpressure=232.0bar description=\"3l diluent\" o2=10.0% he=50.0% use=diluent\n";
    text += "weightsystem weight=" + std::string(fine ? "4.25" : "4.0") + "kg description=\"integrated\"\n";
    return text;
}

std::string genDivecomputerText(std::int64_t number, int samples)
{
    // Written as older versions of Subsurface do: no "Serial" keyvalue.
    std::string text = "model \"Shearwater Petrel 3\"\ndeviceid 7c5e0a12\n";
    text += "diveid " + genHex(genMix(static_cast<std::uint64_t>(number)) & 0xffffffffU, 8) + "\n";
    text += "dctype CCR\nkeyvalue \"Deco model\" \"GF 30/70\"\nkeyvalue \"Logversion\" \"14(PNF)\"\n";
    text += "event 0:00 type=25 flags=1 name=\"gaschange\" cylinder=1\n";
    if (number % 5 == 0)
        text += "event 1:00 type=20 flags=0 name=\"SP change\" value=1300\n";
    const bool fine = number % 2 == 0;
    for (int i = 0; i < samples; ++i) {
        const int seconds = (i + 1) * 10;
        std::string time =
            std::to_string(seconds / 60) + ':' + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
        // Times are padded to six characters, 0:10 gaining two spaces; the test stops the unsigned
        // subtraction from wrapping once a time is longer.
        text.append(time.size() < 6 ? 6 - time.size() : 0, ' ');
        text += time;
        // Depth grows 0.7 m per sample and wraps within 10.0 to 39.9 m; the two-decimal form adds
        // i % 10 hundredths, so dive 2 at i = 1 reads 10.91m.
        const int depth = 100 + (i * 7 + static_cast<int>(number)) % 300; // decimetres
        if (fine)
            text += ' ' + genHundredths(depth * 10 + i % 10) + 'm';
        else
            text += ' ' + std::to_string(depth / 10) + '.' + std::to_string(depth % 10) + 'm';
        // Temperature comes with every sixth sample, once a minute, and in even dives so does a
        // pressure that falls by 0.10 bar a sample: 197.75 at i = 6.
        if (i % 6 == 0)
            text += fine ? " 12.25°C " + genHundredths(19835 - i * 10) + "bar" : " 12.0°C";
        // The ndl falls from 99 to 10, then starts at 99 again at i = 90.
        text += " ndl=" + std::to_string(99 - i % 90) + ":00 sensor1=1.28bar sensor2=1.30bar sensor3=1.29bar";
        text += '\n';
    }
    return text;
}

struct GenPosition {
    double latitude = 0;
    double longitude = 0;
};

GenPosition genSitePosition(int index) { return {-31.124762 + index * 0.013579, 152.903317 - index * 0.024681}; }

std::string genSiteText(const std::string& name, GenPosition at)
{
    char gps[64];
    // Six decimals, as Subsurface writes them; finer than the local store keeps.
    std::snprintf(gps, sizeof gps, "gps %.6f %.6f\n", at.latitude, at.longitude);
    return "name \"" + name + "\"\ndescription \"Generated\"\n" + gps;
}

/// The site file text for site `index`; the close neighbour of site 0 has
/// the index `sites`.
std::string generatedSiteText(int index, int sites)
{
    if (index == sites) {
        // 2e-6 degree north-east of site 0: the same position to 1e-5 degree.
        const GenPosition first = genSitePosition(0);
        return genSiteText("Site 0 annex", {first.latitude + 0.000002, first.longitude + 0.000002});
    }
    return genSiteText("Site " + std::to_string(index), genSitePosition(index));
}

} // namespace

GeneratedSubsurfaceRepo writeSubsurfaceRepository(const fs::path& root, const SubsurfaceRepoSpec& spec)
{
    static constexpr std::array<const char*, 4> kTripNames{"Blue Hole", "Reef week", "Wrecks", "North Wall"};
    GeneratedSubsurfaceRepo repo;
    fs::create_directories(root);
    repo.bytes += genWrite(root / "00-Subsurface", "version 3\nautogroup\n");
    // At least one site, since the dives below take remainders by this number.
    const int sites = spec.sites > 0 ? spec.sites : 1;
    // Runs one past the numbered sites, so three sites give four files, the last being site 0's
    // neighbour.
    for (int s = 0; s <= sites; ++s) {
        repo.siteIds.push_back(genSiteId(s));
        repo.bytes += genWrite(root / "01-Divesites" / ("Site-" + repo.siteIds.back()), generatedSiteText(s, sites));
    }
    repo.closeSiteIds = {repo.siteIds.front(), repo.siteIds.back()};

    for (int i = 0; i < spec.dives; ++i) {
        // Each block spans five days: k 0 to 5 form a trip on the first three, k 6 to 9 are plain
        // dives on the last two.
        const int block = i / 10;
        const int k = i % 10;
        const std::int64_t day0 = kGeneratorFirstDay + 5LL * block;
        // Minutes and seconds vary from block to block.
        const std::int64_t offset = (block % 50) * 61 + 7;
        const bool inTrip = k < 6;
        // A same-second twin: in every other block the second plain dive, in
        // every fifth the second trip dive.
        const bool twin = (k == 7 && block % 2 == 1) || (k == 1 && block % 5 == 2);
        const int slot = inTrip ? k : k - 6;
        const std::int64_t day = inTrip ? day0 + slot / 2 : day0 + 3 + slot / 2;
        // Even slots dive at 9:00, odd ones at 14:00. The offset peaks at 49 x 61 + 7 = 2996 s, so
        // the hour holds. Dive i = 13 (block 1, slot 3) starts on day 17901 at 14:01:08.
        std::int64_t start = day * 86400 + (slot % 2 == 0 ? 9 * 3600 : 14 * 3600) + offset;
        // Twins have k 1 or 7, so the dive before exists and is of the same kind.
        if (twin)
            start = repo.dives.back().start;

        const GenCivilDate date = genCivilFromDays(start / 86400);
        // A plain twin has the same date and time in its folder name, so without the suffix its
        // Divecomputer file would overwrite the other's.
        const std::string suffix = twin ? "~" + genHex(genMix(static_cast<std::uint64_t>(i) + 977) & 0xfffffffU, 7) : "";
        std::string folder;
        if (inTrip) {
            // The trip sits under its first day's month, and a dive's name carries at least the
            // parts of the date that differ from it. The first trip's k = 4 falls on New Year:
            // 2018/12/30-Blue Hole~0000000/2019-01-01-Tue-09=00=07.
            const GenCivilDate tripDate = genCivilFromDays(day0);
            std::string trip = genPadded(tripDate.day, 2) + "-" + kTripNames[static_cast<std::size_t>(block % 4)];
            if (block % 2 == 0)
                trip += "~" + genHex(genMix(static_cast<std::uint64_t>(block)) & 0xfffffffU, 7);
            const std::string fullDate = genPadded(date.year, 4) + "-" + genPadded(date.month, 2) + "-";
            const std::string monthDate = genPadded(date.month, 2) + "-";
            std::string name;
            if (date.year != tripDate.year)
                name = fullDate + genDayTimeName(start);
            else if (date.month != tripDate.month)
                name = (k % 2 == 0 ? monthDate : fullDate) + genDayTimeName(start);
            else
                name = (k % 3 == 0 ? "" : k % 3 == 1 ? monthDate : fullDate) + genDayTimeName(start);
            folder = genPadded(tripDate.year, 4) + "/" + genPadded(tripDate.month, 2) + "/" + trip + "/" + name + suffix;
        } else {
            folder = genPadded(date.year, 4) + "/" + genPadded(date.month, 2) + "/" + genDayTimeName(start) + suffix;
        }

        GeneratedSubsurfaceDive dive;
        dive.folder = folder;
        dive.number = i + 1;
        dive.start = start;
        dive.inTrip = inTrip;
        dive.siteId = repo.siteIds[static_cast<std::size_t>(i % sites)];
        // The neighbour takes over site 0's dives in every second round: with three sites, i = 3,
        // 9 and 15 go to it, while 0, 6 and 12 keep site 0.
        if (i % sites == 0 && i / sites % 2 == 1)
            dive.siteId = repo.closeSiteIds.second;
        repo.bytes += genWrite(root / folder / ("Dive-" + std::to_string(dive.number)),
                               genDiveText(dive.number, dive.siteId));
        repo.bytes += genWrite(root / folder / "Divecomputer", genDivecomputerText(dive.number, spec.samplesPerDive));
        // Moved last, as the writes above still read dive.
        repo.dives.push_back(std::move(dive));
    }
    return repo;
}

} // namespace kb::test
