#include "sync/subsurface_git/subsurface_bootstrap_importer.h"

#include "shearwater/ble/signal_wait.h"
#include "sync/subsurface_git/format/repository_layout.h"
#include "sync/subsurface_git/repo/git_failure.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "util/number_text.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>

namespace kb::subsurface {
namespace {

constexpr auto kImportSitesFolderName = "01-Divesites";

/// The folders directly in `folder`, by name, never through a symbolic link.
QFileInfoList subfolders(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<std::int64_t> importDiveFileNumber(const std::string& name)
{
    if (!name.starts_with("Dive-"))
        return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(5);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return util::parseInt64(rest);
}

std::optional<std::vector<SsLine>> readParsed(const QString& path, SubsurfaceFileKind kind)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!isValidUtf8(text))
        return std::nullopt;
    try {
        return parseSubsurfaceFile(text, kind).lines;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

template <typename Exception>
BootstrapFailed failed(const QString& message)
{
    return BootstrapFailed{std::make_shared<const Exception>(message)};
}

} // namespace

// ---- The event queue.

QCoro::Task<std::optional<SubsurfaceBootstrapEvent>> SubsurfaceBootstrapEvents::next()
{
    for (;;) {
        if (m_cancelled)
            co_return std::nullopt;
        if (!m_events.empty()) {
            SubsurfaceBootstrapEvent event = std::move(m_events.front());
            m_events.pop_front();
            co_return event;
        }
        if (m_closed)
            co_return std::nullopt;
        (void)co_await shearwater::SignalWait(this, &SubsurfaceBootstrapEvents::changed,
                                              std::chrono::milliseconds(-1));
    }
}

QCoro::Task<std::vector<SubsurfaceBootstrapEvent>> SubsurfaceBootstrapEvents::drain()
{
    std::vector<SubsurfaceBootstrapEvent> events;
    for (;;) {
        auto nextEvent = next();
        std::optional<SubsurfaceBootstrapEvent> event = co_await std::move(nextEvent);
        if (!event)
            break;
        events.push_back(std::move(*event));
    }
    co_return events;
}

void SubsurfaceBootstrapEvents::cancel()
{
    m_cancelled = true;
    m_events.clear();
    Q_EMIT changed();
}

void SubsurfaceBootstrapEvents::add(SubsurfaceBootstrapEvent event)
{
    if (m_closed || m_cancelled)
        return;
    m_events.push_back(std::move(event));
    Q_EMIT changed();
}

void SubsurfaceBootstrapEvents::close()
{
    if (m_closed)
        return;
    m_closed = true;
    Q_EMIT changed();
}

// ---- The importer.

SubsurfaceBootstrapImporter::SubsurfaceBootstrapImporter(std::shared_ptr<SubsurfaceCredentialsSource> credentials,
                                                         QString baseDirectory,
                                                         std::shared_ptr<BootstrapDataSource> dataSource,
                                                         SubsurfaceToSelkarMapper mapper, SubsurfaceCloudConfig config,
                                                         SubsurfaceRepoFactory factory)
    : m_credentials(std::move(credentials))
    , m_baseDirectory(std::move(baseDirectory))
    , m_dataSource(std::move(dataSource))
    , m_mapper(std::move(mapper))
    , m_config(std::move(config))
    , m_factory(factory ? std::move(factory) : defaultRepoFactory(m_config))
{
}

std::shared_ptr<SubsurfaceBootstrapEvents> SubsurfaceBootstrapImporter::import()
{
    auto events = std::make_shared<SubsurfaceBootstrapEvents>();
    // The run keeps the importer (when shared) and its queue until it ends.
    std::shared_ptr<SubsurfaceBootstrapImporter> self = weak_from_this().lock();
    QTimer::singleShot(0, events.get(), [this, self, events] { runAndClose(self, events); });
    return events;
}

QCoro::Task<> SubsurfaceBootstrapImporter::runAndClose([[maybe_unused]] std::shared_ptr<SubsurfaceBootstrapImporter> keepAlive,
                                                       std::shared_ptr<SubsurfaceBootstrapEvents> events)
{
    try {
        auto work = run(*events);
        co_await std::move(work);
    } catch (const std::exception& error) {
        events->add(failed<SubsurfaceBootstrapException>(QStringLiteral("Unexpected error: ") +
                                                         QString::fromUtf8(error.what())));
    } catch (...) {
        events->add(failed<SubsurfaceBootstrapException>(QStringLiteral("Unexpected error: unknown error")));
    }
    events->close();
}

QCoro::Task<> SubsurfaceBootstrapImporter::run(SubsurfaceBootstrapEvents& events)
{
    auto read = m_credentials->read();
    const std::optional<SubsurfaceCredentials> credentials = co_await std::move(read);
    if (!credentials || credentials->email.isEmpty() || credentials->password.isEmpty()) {
        events.add(failed<NoCredentialsBootstrapException>(QStringLiteral("No Subsurface Cloud credentials saved")));
        co_return;
    }
    if (const std::optional<QString> problem = SubsurfaceRepo::emailProblem(credentials->email)) {
        events.add(failed<SubsurfaceBootstrapException>(*problem));
        co_return;
    }
    if (m_config.gitHost.isEmpty()) {
        events.add(failed<SubsurfaceBootstrapException>(QStringLiteral("No Subsurface Cloud host configured")));
        co_return;
    }

    const QString folder = m_baseDirectory + QDir::separator() + credentials->email + QStringLiteral("-bootstrap");
    if (!QDir().mkpath(folder)) {
        events.add(failed<SubsurfaceBootstrapException>(QStringLiteral("cannot create the folder %1").arg(folder)));
        co_return;
    }
    const std::unique_ptr<SubsurfaceRepo> repo =
        m_factory(folder, SubsurfaceRepo::urlForEmail(credentials->email, m_config.gitHost), m_credentials);

    events.add(CloningRepo{});
    std::optional<BootstrapFailed> cloneFailure;
    try {
        auto clone = repo->ensureCloned();
        co_await std::move(clone);
    } catch (const PlatformNotSupportedException& e) {
        cloneFailure = failed<PlatformNotSupportedBootstrapException>(e.message());
    } catch (const GitAuthException& e) {
        cloneFailure = failed<AuthFailedBootstrapException>(e.message());
    } catch (const GitException& e) {
        cloneFailure = failed<SubsurfaceBootstrapException>(cloneFailedText(e.message()));
    }
    if (cloneFailure) {
        events.add(std::move(*cloneFailure));
        co_return;
    }

    std::optional<BootstrapFailed> pullFailure;
    try {
        auto pull = repo->pull();
        co_await std::move(pull);
    } catch (const GitAuthException& e) {
        pullFailure = failed<AuthFailedBootstrapException>(e.message());
    } catch (const PullConflictException&) {
        // The import clone is only read: go on with it as it is.
    } catch (const GitException& e) {
        pullFailure = failed<SubsurfaceBootstrapException>(QStringLiteral("pull failed: ") + e.message());
    }
    if (pullFailure) {
        events.add(std::move(*pullFailure));
        co_return;
    }

    const std::vector<DiveFolder> folders = enumerateDiveFolders(folder);
    const auto total = static_cast<std::int64_t>(folders.size());
    events.add(WalkingRepo{total});

    std::set<DiveKey> existing = m_dataSource->existingDiveKeys();
    std::map<std::string, std::optional<std::vector<SsLine>>> sites;
    SubsurfaceBootstrapResult counts;
    std::int64_t index = 0;
    for (const DiveFolder& diveFolder : folders) {
        ++index;
        if (index > 1) {
            // Let the screen breathe between folders.
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await std::move(pause);
        }
        std::optional<ParsedDiveFolder> parsed = parseDiveFolder(diveFolder);
        if (!parsed) {
            ++counts.unmappable;
            events.add(ImportingDive{index, total, diveFolder.label});
            continue;
        }
        const QString label = QStringLiteral("Dive #%1").arg(parsed->diveNumber);
        const std::vector<SsLine>* siteLines = nullptr;
        if (const std::optional<std::string> siteId = findDivesiteId(parsed->diveLines)) {
            auto it = sites.find(*siteId);
            if (it == sites.end())
                it = sites.emplace(*siteId, readSiteFile(folder, *siteId)).first;
            if (it->second)
                siteLines = &*it->second;
        }
        events.add(ImportingDive{index, total, label});

        const ImportedSubsurfaceDive mapped = m_mapper.mapDive(parsed->diveLines, parsed->divecomputerLines, siteLines,
                                                               model::EpochSeconds(std::chrono::seconds(parsed->start)),
                                                               parsed->diveNumber);
        const model::Dive& dive = mapped.converted.dive;
        const DiveKey key{dive.dcSerial, dive.startTime.time_since_epoch().count()};
        if (existing.contains(key)) {
            ++counts.alreadyPresent;
            continue;
        }
        try {
            if (m_dataSource->importDive(mapped.converted)) {
                // Only a dive this import stored gets the repository's
                // annotation: one already stored (deleted here, say) keeps
                // what the diver wrote locally.
                if (mapped.annotation)
                    m_dataSource->upsertAnnotation(*mapped.annotation);
                ++counts.imported;
                existing.insert(key);
            } else {
                ++counts.alreadyPresent;
            }
        } catch (const std::exception&) {
            ++counts.unmappable;
        }
    }
    events.add(BootstrapDone{counts});
}

std::optional<std::int64_t> SubsurfaceBootstrapImporter::parseDayFolderName(const QString& year, const QString& month,
                                                                           const QString& name)
{
    const std::string y = year.toStdString();
    const std::string m = month.toStdString();
    const std::string d = name.toStdString();
    if (!isFourDigit(y) || !isTwoDigit(m) || !isDayFolderName(d))
        return std::nullopt;
    return startTimeFromFolderSegments({y, m, d});
}

std::vector<SubsurfaceBootstrapImporter::DiveFolder> SubsurfaceBootstrapImporter::enumerateDiveFolders(
    const QString& root)
{
    std::vector<DiveFolder> folders;
    if (!QFileInfo(root).isDir())
        return folders;
    for (const QFileInfo& year : subfolders(root)) {
        if (!isFourDigit(year.fileName().toStdString()))
            continue;
        for (const QFileInfo& month : subfolders(year.filePath())) {
            if (!isTwoDigit(month.fileName().toStdString()))
                continue;
            const QString monthLabel = year.fileName() + QLatin1Char('/') + month.fileName();
            for (const QFileInfo& day : subfolders(month.filePath())) {
                const std::string dayName = day.fileName().toStdString();
                if (isDayFolderName(dayName)) {
                    if (const auto start = parseDayFolderName(year.fileName(), month.fileName(), day.fileName()))
                        folders.push_back({day.filePath(), monthLabel + QLatin1Char('/') + day.fileName(), *start});
                } else if (isTripFolderName(dayName)) {
                    // A trip holds its dives one level deeper, each folder
                    // naming its own date.
                    for (const QFileInfo& dive : subfolders(day.filePath())) {
                        const std::vector<std::string> segments{year.fileName().toStdString(),
                                                                month.fileName().toStdString(), dayName,
                                                                dive.fileName().toStdString()};
                        if (const auto start = startTimeFromFolderSegments(segments))
                            folders.push_back({dive.filePath(),
                                               monthLabel + QLatin1Char('/') + day.fileName() + QLatin1Char('/') +
                                                   dive.fileName(),
                                               *start});
                    }
                }
            }
        }
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const DiveFolder& a, const DiveFolder& b) { return a.start < b.start; });
    return folders;
}

std::optional<SubsurfaceBootstrapImporter::ParsedDiveFolder> SubsurfaceBootstrapImporter::parseDiveFolder(
    const DiveFolder& folder)
{
    const QFileInfo info(folder.path);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return std::nullopt;
    std::optional<std::int64_t> number;
    QString diveFile;
    QString divecomputerFile;
    bool exactDivecomputer = false;
    for (const QFileInfo& entry :
         QDir(folder.path).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name)) {
        const std::string name = entry.fileName().toStdString();
        if (const auto n = importDiveFileNumber(name)) {
            if (!number || *n > *number) {
                number = n;
                diveFile = entry.filePath();
            }
        } else if (name == "Divecomputer") {
            divecomputerFile = entry.filePath();
            exactDivecomputer = true;
        } else if (name.starts_with("Divecomputer-") && !exactDivecomputer && divecomputerFile.isEmpty()) {
            divecomputerFile = entry.filePath();
        }
    }
    if (!number || divecomputerFile.isEmpty())
        return std::nullopt;
    auto diveLines = readParsed(diveFile, SubsurfaceFileKind::dive);
    auto divecomputerLines = readParsed(divecomputerFile, SubsurfaceFileKind::divecomputer);
    if (!diveLines || !divecomputerLines)
        return std::nullopt;
    return ParsedDiveFolder{*number, folder.start, std::move(*diveLines), std::move(*divecomputerLines)};
}

std::optional<std::string> SubsurfaceBootstrapImporter::findDivesiteId(const std::vector<SsLine>& diveLines)
{
    for (const SsLine& line : diveLines) {
        const auto* scalar = std::get_if<ScalarLine>(&line);
        if (scalar == nullptr || scalar->keyword != "divesiteid")
            continue;
        const std::string id(util::trimAscii(scalar->value));
        // The id becomes a file name: one that could name another folder's
        // file names none.
        if (id.empty() || id.find_first_of("/\\") != std::string::npos || id.find("..") != std::string::npos ||
            std::any_of(id.begin(), id.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
            return std::nullopt;
        return id;
    }
    return std::nullopt;
}

std::optional<std::vector<SsLine>> SubsurfaceBootstrapImporter::readSiteFile(const QString& cloneDir,
                                                                            const std::string& id)
{
    const QString sites = cloneDir + QDir::separator() + QLatin1String(kImportSitesFolderName);
    if (QFileInfo(sites).isSymLink())
        return std::nullopt;
    return readParsed(sites + QDir::separator() + QStringLiteral("Site-") + QString::fromStdString(id),
                      SubsurfaceFileKind::site);
}

} // namespace kb::subsurface
