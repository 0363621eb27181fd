// The one-time import of a diver's whole Subsurface log: clone the Subsurface
// Cloud repository into a folder of its own ("<e-mail>-bootstrap", never the
// sync's clone), walk every dive folder (day folders and the dive folders of
// trips, in every naming form), map each dive and store those the local log
// lacks, with their annotations. Progress arrives as a queue of events that
// ends with the counts or with one failure; the counts add up to every dive
// folder, and the folders that could not be read are named.
//
// The walk, the reads and the mapping run on worker threads, a group of
// folders at a time, while the UI thread stores the group before through the
// grouped store: its dives in one turn of the event loop, their annotations
// (one commit) in the next, so the window keeps turning however large the
// repository.
#pragma once

#include "sync/subsurface_git/bootstrap_data_source.h"
#include "sync/subsurface_git/repo/subsurface_repo_factory.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kb::subsurface {

/// A failed import; its text form is "SubsurfaceBootstrapException: " and the message.
class SubsurfaceBootstrapException : public std::runtime_error {
public:
    explicit SubsurfaceBootstrapException(const QString& message)
        : std::runtime_error((QStringLiteral("SubsurfaceBootstrapException: ") + message).toStdString())
        , m_message(message)
    {
    }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QString toString() const { return QString::fromUtf8(what()); }

private:
    QString m_message;
};

class PlatformNotSupportedBootstrapException : public SubsurfaceBootstrapException {
public:
    using SubsurfaceBootstrapException::SubsurfaceBootstrapException;
};

class AuthFailedBootstrapException : public SubsurfaceBootstrapException {
public:
    using SubsurfaceBootstrapException::SubsurfaceBootstrapException;
};

class NoCredentialsBootstrapException : public SubsurfaceBootstrapException {
public:
    using SubsurfaceBootstrapException::SubsurfaceBootstrapException;
};

struct SubsurfaceBootstrapResult {
    std::int64_t imported = 0; ///< dives stored new
    std::int64_t alreadyPresent = 0; ///< dives the local log already had
    std::int64_t unmappable = 0; ///< unreadable folders and dives whose storing failed
    /// The unreadable dive folders among `unmappable`, by their labels
    /// ("2019/06/14-Blue Hole~3a9f0c1/15-Sat-09=12=40"), in import order.
    std::vector<QString> unreadableFolders;
    /// The git lock files the import removed from its clone as leftovers, in
    /// a line that says how it judged them (SubsurfaceRepo::staleLocksNote).
    std::optional<QString> locksRemoved{};
};

/// The clone and pull are starting.
struct CloningRepo { };
/// The dive folders found.
struct WalkingRepo {
    std::int64_t total = 0;
};
/// One dive folder, 1-based; the label is "Dive #" and the dive number, or
/// the folder's own label (year/month/day folder) when it cannot be read.
struct ImportingDive {
    std::int64_t index = 0;
    std::int64_t total = 0;
    QString label;
};
struct BootstrapDone {
    SubsurfaceBootstrapResult result;
};
struct BootstrapFailed {
    std::shared_ptr<const SubsurfaceBootstrapException> error;
};

using SubsurfaceBootstrapEvent = std::variant<CloningRepo, WalkingRepo, ImportingDive, BootstrapDone, BootstrapFailed>;

/// The events of one import, consumed in order by one listener. The import
/// adds them and closes the queue at its end; a listener that cancels drops
/// the rest, but the import itself goes on.
class SubsurfaceBootstrapEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The next event, waiting for it; none once the queue is closed and
    /// empty, or cancelled.
    QCoro::Task<std::optional<SubsurfaceBootstrapEvent>> next();
    /// Every event left, up to the end of the import.
    QCoro::Task<std::vector<SubsurfaceBootstrapEvent>> drain();
    void cancel();
    [[nodiscard]] bool isClosed() const { return m_closed; }

    // The import's side.
    void add(SubsurfaceBootstrapEvent event);
    void close();

Q_SIGNALS:
    /// An event was added, the queue closed or was cancelled.
    void changed();

private:
    std::deque<SubsurfaceBootstrapEvent> m_events;
    bool m_closed = false;
    bool m_cancelled = false;
};

class SubsurfaceBootstrapImporter : public std::enable_shared_from_this<SubsurfaceBootstrapImporter> {
public:
    /// One dive folder of the repository.
    struct DiveFolder {
        QString path;
        QString label; ///< the folder's path in the repository, "2024/03/15-Fri-10=30=00"
        std::int64_t start = 0; ///< epoch seconds of the UTC time its names spell
    };
    /// A dive folder as read.
    struct ParsedDiveFolder {
        std::int64_t diveNumber = 0;
        std::int64_t start = 0;
        std::vector<SsLine> diveLines;
        std::vector<SsLine> divecomputerLines;
    };

    /// `baseDirectory` is the data folder's Subsurface clone folder; the
    /// stores behind `dataSource` must outlive every import.
    SubsurfaceBootstrapImporter(std::shared_ptr<SubsurfaceCredentialsSource> credentials, QString baseDirectory,
                                std::shared_ptr<BootstrapDataSource> dataSource,
                                SubsurfaceToSelkarMapper mapper = SubsurfaceToSelkarMapper(),
                                SubsurfaceCloudConfig config = SubsurfaceCloudConfig::fromBuild(),
                                SubsurfaceRepoFactory factory = {});

    /// Starts an import on the next turn of the event loop (so the caller can
    /// take the queue first) and gives its events. Between dive folders it
    /// lets the event loop run.
    [[nodiscard]] std::shared_ptr<SubsurfaceBootstrapEvents> import();

    /// The watch the import's network steps report to and can be cancelled
    /// through (the sync's own).
    void setNetworkWatch(GitNetworkWatch* watch) { m_networkWatch = watch; }

    /// The dive folders under `root`, earliest start first: year (four
    /// digits) / month (two digits) / day folder (optionally "~hex"), and the
    /// dive folders of the trip folders in a month folder in all three name
    /// forms. Symbolic links are not followed. A year, month or trip folder
    /// that cannot be listed is given as one folder, so that it is counted
    /// and named as unreadable rather than silently absent.
    [[nodiscard]] static std::vector<DiveFolder> enumerateDiveFolders(const QString& root);
    /// The UTC time the year, month and day folder names spell (out-of-range
    /// values carry over as on a calendar), or none.
    [[nodiscard]] static std::optional<std::int64_t> parseDayFolderName(const QString& year, const QString& month,
                                                                       const QString& name);
    /// The highest-numbered Dive file and the Divecomputer file of a folder,
    /// parsed; none when either is missing or unreadable (too large among
    /// them), with the reason in `problem` when given.
    [[nodiscard]] static std::optional<ParsedDiveFolder> parseDiveFolder(const DiveFolder& folder,
                                                                        std::string* problem = nullptr);
    /// "01-Divesites/Site-<id>" of the clone, parsed; none when missing or unreadable.
    [[nodiscard]] static std::optional<std::vector<SsLine>> readSiteFile(const QString& cloneDir, const std::string& id);

private:
    /// `keepAlive` holds the importer (when it is shared) until the run ends.
    QCoro::Task<> runAndClose(std::shared_ptr<SubsurfaceBootstrapImporter> keepAlive,
                              std::shared_ptr<SubsurfaceBootstrapEvents> events);
    QCoro::Task<> run(SubsurfaceBootstrapEvents& events);
    /// Imports the clone's dive folders; `repository` (its identity,
    /// repositoryIdentity(): its remote and branch; none for a clone that
    /// cannot be read) keys the facts the import read for the sync.
    QCoro::Task<SubsurfaceBootstrapResult> importFolders(QString clone, SubsurfaceBootstrapEvents& events,
                                                         QString repository);

    std::shared_ptr<SubsurfaceCredentialsSource> m_credentials;
    QString m_baseDirectory;
    std::shared_ptr<BootstrapDataSource> m_dataSource;
    SubsurfaceToSelkarMapper m_mapper;
    SubsurfaceCloudConfig m_config;
    SubsurfaceRepoFactory m_factory;
    QPointer<GitNetworkWatch> m_networkWatch;
};

} // namespace kb::subsurface
