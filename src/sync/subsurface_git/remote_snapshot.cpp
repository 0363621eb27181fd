/*
 * Walks a checked-out repository and collects its top-level file, sites and dives in one snapshot.
 * SnapshotReader fills m_data in three passes and hands it over at the end. Files go through
 * readLines, which records a failure and lets the walk go on, while a folder that cannot be listed
 * throws and ends the read. Dives are first gathered in a list, then sorted by whether their
 * serial and start time are known.
 */
#include "sync/subsurface_git/remote_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>

#include "sync/subsurface_git/format/repository_layout.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/storage_file_reader.h"
#include "sync/subsurface_git/subsurface_sync.h"
#include "util/debug_log.h"
#include "util/number_text.h"

namespace kb::subsurface {

namespace {

constexpr auto kTopLevelName = "00-Subsurface";
constexpr auto kSitesFolderName = "01-Divesites";

void logProblem(const std::string& path, const std::string& problem)
{
    util::debugLog("Subsurface snapshot: " + path + ": " + problem);
}

// An empty leaf adds no slash. "2024", "05" and the leaf "Dive-7" give "2024/05/Dive-7", the form
// relative to the root that log lines and unreadableFiles use.
std::string joinPath(const std::vector<std::string>& segments, std::string_view leaf = {})
{
    std::string path;
    for (const auto& segment : segments) {
        if (!path.empty())
            path += '/';
        path += segment;
    }
    if (!leaf.empty()) {
        if (!path.empty())
            path += '/';
        path += leaf;
    }
    return path;
}

/// The entries of one folder, in the order the file system lists them,
/// never following a symbolic link out of the clone.
QFileInfoList listFolder(const QString& folder, QDir::Filters filters)
{
    // Listing the names takes the read permission and reaching the entries takes the execute
    // permission, so both are asked for.
    const QFileInfo info(folder);
    // QDir lists an unreadable folder as empty; that must not read as a
    // repository without dives, so the sync stops instead.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        throw SubsurfaceSyncException(QStringLiteral("Could not list the folder %1").arg(folder));
    return QDir(folder).entryInfoList(filters | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// The whole trimmed text must be one number: "1f" gives 31, while "1fz" stops early and gives
// none. from_chars takes no "0x" prefix but does take a minus sign, and a value beyond 63 bits
// gives none.
std::optional<std::int64_t> parseHex(std::string_view text)
{
    text = util::trimAscii(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Accepts "Dive-12" but neither "Dive-" nor "Dive-12~a". The digit test also keeps a sign from
// reaching the number parser.
std::optional<std::int64_t> diveFileNumber(std::string_view name)
{
    if (!name.starts_with("Dive-"))
        return std::nullopt;
    const auto rest = name.substr(5);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return util::parseInt64(rest);
}

class SnapshotReader {
public:
    explicit SnapshotReader(const QString& root)
        : m_root(root)
    {
    }

    RemoteSnapshotData read()
    {
        if (!QFileInfo(m_root).isDir())
            return {};
        readTopLevel();
        readSites();
        readDives();
        // A member is not moved from implicitly, hence the std::move. It leaves m_data spent, so a
        // reader serves one read.
        return std::move(m_data);
    }

private:
    /// Reads and parses one file; on failure records and logs it under
    /// `relative` and gives none.
    std::optional<std::vector<SsLine>> readLines(const QString& absolute, const std::string& relative,
                                                 SubsurfaceFileKind kind)
    {
        StorageFileRead read = readStorageFile(absolute, kind);
        // Success is the presence of lines, not their number: a file parsed to an empty list
        // counts as read.
        if (!read.lines) {
            logProblem(relative, read.problem);
            m_data.unreadableFiles.push_back(relative);
        }
        return std::move(read.lines);
    }

    QString absolute(const std::string& relative) const
    {
        return m_root + QLatin1Char('/') + QString::fromStdString(relative);
    }

    void readTopLevel()
    {
        const QFileInfo info(absolute(kTopLevelName));
        // exists() follows a link, so a dangling one looks absent. The isSymLink() test lets it go
        // on to be marked unreadable instead of missing.
        if (!info.exists() && !info.isSymLink())
            return;
        if (info.isSymLink() || !info.isFile()) {
            logProblem(kTopLevelName, "is not a plain file");
            m_data.topLevelUnreadable = true;
            return;
        }
        if (auto lines = readLines(info.filePath(), kTopLevelName, SubsurfaceFileKind::top))
            m_data.topLevel = std::move(*lines);
        else
            m_data.topLevelUnreadable = true;
    }

    void readSites()
    {
        const QString folder = absolute(kSitesFolderName);
        // Having no sites folder is normal, and listFolder would throw for it, so it is checked
        // here first.
        if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
            return;
        for (const auto& entry : listFolder(folder, QDir::Files)) {
            const std::string name = entry.fileName().toStdString();
            if (!name.starts_with("Site-"))
                continue;
            // The id is the text after the prefix: "Site-1a2b" gives "1a2b". An unreadable site
            // still leaves its id in unreadableSiteIds, which tells it from a site that does not
            // exist.
            std::string id = name.substr(5);
            if (auto lines =
                    readLines(entry.filePath(), std::string(kSitesFolderName) + "/" + name, SubsurfaceFileKind::site))
                m_data.sites.push_back({std::move(id), std::move(*lines)});
            else
                m_data.unreadableSiteIds.insert(std::move(id));
        }
    }

    void readDives()
    {
        std::vector<ExistingRemoteDive> found;
        for (const auto& year : listFolder(m_root, QDir::Dirs)) {
            const std::string yearName = year.fileName().toStdString();
            if (!isFourDigit(yearName))
                continue;
            for (const auto& month : listFolder(year.filePath(), QDir::Dirs)) {
                const std::string monthName = month.fileName().toStdString();
                if (!isTwoDigit(monthName))
                    continue;
                for (const auto& day : listFolder(month.filePath(), QDir::Dirs)) {
                    const std::string dayName = day.fileName().toStdString();
                    // The dive form is tested first, so a name that fits both forms is read as a
                    // dive.
                    if (isDiveFolderName(dayName)) {
                        readOneDiveFolder(day.filePath(), {yearName, monthName, dayName}, found);
                    } else if (isTripFolderName(dayName)) {
                        // A trip groups its dives one level deeper; each dive
                        // folder names its own date.
                        for (const auto& dive : listFolder(day.filePath(), QDir::Dirs)) {
                            const std::string diveName = dive.fileName().toStdString();
                            if (isTripDiveFolderName(diveName))
                                readOneDiveFolder(dive.filePath(), {yearName, monthName, dayName, diveName}, found);
                        }
                    }
                }
            }
        }
        // A dive with serial and start time is keyed by both, and of two folders with the same key
        // the one found later stays. Without a serial it goes to unkeyedDives; without a start
        // time it is dropped.
        for (auto& dive : found) {
            if (dive.serial && dive.startTime) {
                // The key is copied out before the dive is moved into the map.
                const RemoteDiveKey key{*dive.serial, *dive.startTime};
                m_data.dives.insert_or_assign(key, std::move(dive));
            } else if (dive.startTime) {
                m_data.unkeyedDives.push_back(std::move(dive));
            }
        }
    }

    // Looks through the folder once to choose one Dive and one Divecomputer file, then reads just
    // those two. The listing has no fixed order, so the choice is adjusted as the names come in.
    void readOneDiveFolder(const QString& folder, std::vector<std::string> segments,
                           std::vector<ExistingRemoteDive>& found)
    {
        std::optional<std::int64_t> diveNumber;
        QString diveFile;
        QString divecomputerFile;
        bool exactDivecomputer = false;
        bool occupied = false;
        for (const auto& entry : listFolder(folder, QDir::Files)) {
            const std::string name = entry.fileName().toStdString();
            // The prefix alone marks the folder as occupied, even where the rest of the name is
            // unusable. Its start time is then noted although no dive may come of it, and
            // PlannerRemoteMatcher relies on that to avoid a duplicate.
            if (name.starts_with("Dive-") || name.starts_with("Divecomputer"))
                occupied = true;
            if (const auto number = diveFileNumber(name)) {
                // The highest number wins, compared as a number: of "Dive-7" and "Dive-12" the
                // second is read, whichever is listed first.
                if (!diveNumber || *number > *diveNumber) {
                    diveNumber = number;
                    diveFile = entry.filePath();
                }
            } else if (name == "Divecomputer") {
                // The plain name replaces a suffixed file chosen earlier, and the flag keeps later
                // suffixed ones out.
                divecomputerFile = entry.filePath();
                exactDivecomputer = true;
            } else if (name.starts_with("Divecomputer-") && !exactDivecomputer && divecomputerFile.isEmpty()) {
                divecomputerFile = entry.filePath();
            }
        }
        const auto startTime = startTimeFromFolderSegments(segments);
        if (occupied && startTime)
            m_data.occupiedStartTimes.insert(*startTime);
        const std::string path = joinPath(segments);
        // Without a numbered Dive file the folder gives no dive. It is logged only when something
        // in it looked like part of one.
        if (!diveNumber) {
            if (occupied)
                logProblem(path, "no Dive file");
            return;
        }

        ExistingRemoteDive dive;
        // A missing or unreadable Divecomputer file does not cost the dive: its serial stays
        // empty, which puts it among the unkeyed dives.
        if (!divecomputerFile.isEmpty()) {
            const std::string relative = joinPath(segments, QFileInfo(divecomputerFile).fileName().toStdString());
            if (auto lines = readLines(divecomputerFile, relative, SubsurfaceFileKind::divecomputer)) {
                dive.serial = serialFromDivecomputer(*lines, relative);
                dive.downloadId = downloadIdOf(*lines);
                // Only its events matter to the sync; the samples, nearly all
                // of a repository's bytes, are dropped here.
                for (auto& line : *lines)
                    if (std::holds_alternative<EventLine>(line))
                        dive.divecomputerLines.push_back(std::move(line));
            }
        } else {
            logProblem(path, "no Divecomputer file");
        }
        const std::string diveRelative = joinPath(segments, QFileInfo(diveFile).fileName().toStdString());
        // If this read fails the dive is still kept, with no lines, and its path stands in
        // unreadableFiles.
        if (auto lines = readLines(diveFile, diveRelative, SubsurfaceFileKind::dive))
            dive.diveLines = std::move(*lines);
        dive.startTime = startTime;
        dive.diveNumber = *diveNumber;
        // The segments are moved out last, since the paths above are built from them.
        dive.folderSegments = std::move(segments);
        found.push_back(std::move(dive));
    }

    // The value stays text, because PlannerRemoteMatcher compares it with the first eight
    // characters of a dive's id.
    static std::optional<std::string> downloadIdOf(const std::vector<SsLine>& lines)
    {
        for (const auto& line : lines)
            if (const auto* scalar = std::get_if<ScalarLine>(&line); scalar != nullptr && scalar->keyword == "diveid")
                return scalar->value;
        return std::nullopt;
    }

    static std::optional<std::int64_t> serialFromDivecomputer(const std::vector<SsLine>& lines,
                                                              const std::string& relative)
    {
        // The first "Serial" pair decides. If its value is malformed the result is none, and later
        // pairs are not tried.
        for (const auto& line : lines) {
            const auto* pair = std::get_if<KeyvaluePairLine>(&line);
            if (pair == nullptr || pair->key != "Serial")
                continue;
            const auto serial = parseHex(pair->value);
            if (!serial)
                logProblem(relative, "Serial is not hexadecimal: " + pair->value);
            return serial;
        }
        return std::nullopt;
    }

    QString m_root;
    RemoteSnapshotData m_data;
};

} // namespace

// Each call makes its own reader, so no state passes from one read to the next.
RemoteSnapshotData RemoteSnapshot::read(const QString& rootFolder) { return SnapshotReader(rootFolder).read(); }

} // namespace kb::subsurface
