/*
 * Fills the local log from a clone of the user's Subsurface repository and reports progress
 * through an event queue. The caller gets the queue at once and the run starts on a later turn of
 * the event loop: it checks the account, clones and pulls, then walks the dated folders and
 * imports them in groups. A worker reads and maps a group while the coroutine stores the one
 * before it. A run that isn't cancelled ends with one failure event or the done event, and then
 * the queue closes.
 */
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"

#include "sync/subsurface_git/record_keys.h"
#include "sync/subsurface_git/repository_history.h"

#include "shearwater/ble/signal_wait.h"
#include "sync/subsurface_git/format/repository_layout.h"
#include "sync/subsurface_git/repo/git_failure.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/storage_file_reader.h"
#include "sync/subsurface_git/worker_call.h"
#include "util/debug_log.h"
#include "util/error_text.h"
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

// The number in a name such as "Dive-123", here 123. "Dive-" and "Dive-12a" give none, and as the
// digits are checked before the parse, a sign as in "Dive--5" is refused too.
std::optional<std::int64_t> importDiveFileNumber(const std::string& name)
{
    if (!name.starts_with("Dive-"))
        return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(5);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return util::parseInt64(rest);
}

// Puts the file's name before the reason, as in "Divecomputer is not a plain file", which is why
// the reader's reasons are worded to follow a name. The problem is left untouched when the file
// parses.
std::optional<std::vector<SsLine>> readParsed(const QString& path, SubsurfaceFileKind kind,
                                              std::string* problem = nullptr)
{
    StorageFileRead read = readStorageFile(path, kind);
    if (!read.lines && problem != nullptr)
        *problem = QFileInfo(path).fileName().toStdString() + " " + read.problem;
    return std::move(read.lines);
}

/// Folders read, mapped and stored as one group: small enough that storing a
/// group keeps the UI thread well under a frame's worth of stall budget, large
/// enough that the grouped store saves most commits.
constexpr std::size_t kImportGroupSize = 16;

/// One folder of a group as the worker left it.
struct ImportPrepared {
    QString label;
    std::int64_t diveNumber = 0;
    // Empty when the folder was refused. The store loop goes by this field, and reads the problem
    // only when it is empty.
    std::optional<ImportedSubsurfaceDive> mapped;
    std::string problem; ///< why the folder could not be read
    std::optional<std::string> siteId; ///< the site file the dive was mapped with, when read
    OwnedDiveFacts facts; ///< the dive's owned facts as read
};

/// The site files met so far, by id; only the worker of the running group
/// touches it, one group after the other.
using ImportSiteCache = std::map<std::string, std::optional<std::vector<SsLine>>>;

// Carries the kind of failure as the exception's type inside the event, without throwing it.
template <typename Exception>
BootstrapFailed failed(const QString& message)
{
    return BootstrapFailed{std::make_shared<const Exception>(message)};
}

} // namespace

// ---- The event queue.

QCoro::Task<std::optional<SubsurfaceBootstrapEvent>> SubsurfaceBootstrapEvents::next()
{
    // The order of the tests matters: a cancel wins over queued events, and queued events win over
    // the close, so what was added before close() is still handed out. The wait sits in a loop
    // because the same signal tells of an added event, a close and a cancel, and the state has to
    // be looked at again after it.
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

// Collects until next() gives none, so it finishes only once the queue is closed or cancelled.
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

// Discards what is queued and wakes a waiting next(), which then gives none. The flag is set
// before the signal, since the woken reader looks at it.
void SubsurfaceBootstrapEvents::cancel()
{
    m_cancelled = true;
    m_events.clear();
    Q_EMIT changed();
}

// An event that comes after a close or a cancel is dropped without a word, so the run can go on
// adding without testing the queue's state.
void SubsurfaceBootstrapEvents::add(SubsurfaceBootstrapEvent event)
{
    if (m_closed || m_cancelled)
        return;
    m_events.push_back(std::move(event));
    Q_EMIT changed();
}

// A second call does nothing. Events still queued stay there for next() to hand out.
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

// Nothing is read or checked before this returns: even a missing host or account arrives as an
// event, so the caller has one place to look for failures.
std::shared_ptr<SubsurfaceBootstrapEvents> SubsurfaceBootstrapImporter::import()
{
    auto events = std::make_shared<SubsurfaceBootstrapEvents>();
    // The run keeps the importer (when shared) and its queue until it ends.
    std::shared_ptr<SubsurfaceBootstrapImporter> self = weak_from_this().lock();
    // The pointer to itself is null when no shared_ptr owns the importer. The caller must then
    // keep the importer alive until the queue closes, because the run works on its members
    // throughout.
    QTimer::singleShot(0, events.get(), [this, self, events] { runAndClose(self, events); });
    return events;
}

// Both pointers are taken by value so that the coroutine's frame owns them across every
// suspension; run() itself gets a plain reference to the queue and relies on this.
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
    // Reached after a normal end and after either catch. Without it a reader waiting in next()
    // would not learn that the run is over.
    events->close();
}

// Goes through the steps in a fixed order, and a step that fails adds one failure event and
// returns. Only a run that gets through all of them adds the done event.
QCoro::Task<> SubsurfaceBootstrapImporter::run(SubsurfaceBootstrapEvents& events)
{
    if (m_config.gitHost.isEmpty()) {
        events.add(failed<SubsurfaceBootstrapException>(SubsurfaceCloudConfig::noHostText()));
        co_return;
    }
    auto reading = readSavedAccount(*m_credentials);
    const SavedAccountRead account = co_await std::move(reading);
    // Tested before the credentials, so that a keyring that could not be read is reported as such
    // and not as an account that was never saved.
    if (account.keyringProblem) {
        events.add(failed<SubsurfaceBootstrapException>(*account.keyringProblem));
        co_return;
    }
    const std::optional<SubsurfaceCredentials>& credentials = account.credentials;
    if (!credentials || credentials->email.isEmpty() || credentials->password.isEmpty()) {
        events.add(failed<NoCredentialsBootstrapException>(QStringLiteral("No Subsurface Cloud credentials saved")));
        co_return;
    }
    // The email goes into a folder name and into the repository's URL below, so it is checked
    // before either is built.
    if (const std::optional<QString> problem = SubsurfaceRepo::emailProblem(credentials->email)) {
        events.add(failed<SubsurfaceBootstrapException>(*problem));
        co_return;
    }

    // The email in the name gives each account a clone of its own, and the suffix marks it as the
    // import's. mkpath also succeeds when the folder is already there, so a later import finds the
    // same clone again.
    const QString folder = m_baseDirectory + QDir::separator() + credentials->email + QStringLiteral("-bootstrap");
    if (!QDir().mkpath(folder)) {
        events.add(failed<SubsurfaceBootstrapException>(QStringLiteral("cannot create the folder %1").arg(folder)));
        co_return;
    }
    const std::unique_ptr<SubsurfaceRepo> repo =
        m_factory(folder, SubsurfaceRepo::urlForEmail(credentials->email, m_config.gitHost), m_credentials);
    // As for the sync: the import clone is ours alone while the import runs,
    // so a lock file nobody holds is a leftover of a write cut short, and one
    // a process holds (a git run by hand there) stays, by the same rule.
    std::optional<QString> locksRemoved;
    try {
        locksRemoved = repo->staleLocksNote(repo->removeStaleLocks());
    } catch (const GitException& e) {
        events.add(failed<SubsurfaceBootstrapException>(e.message()));
        co_return;
    }
    repo->setNetworkWatch(m_networkWatch);

    // A lock removed is said whatever the import then does.
    const auto said = [&locksRemoved](const QString& message) { return withNote(message, locksRemoved); };
    events.add(CloningRepo{});
    // Handlers are tried from the top, so the general GitException has to stay last: a handler for
    // a base type placed first would also take the failures of the types derived from it, and
    // their more exact events would be lost.
    std::optional<BootstrapFailed> cloneFailure;
    try {
        auto clone = repo->ensureCloned();
        co_await std::move(clone);
    } catch (const GitNoAnswerException& e) {
        cloneFailure = failed<SubsurfaceBootstrapException>(said(e.message()));
    } catch (const PlatformNotSupportedException& e) {
        cloneFailure = failed<PlatformNotSupportedBootstrapException>(said(e.message()));
    } catch (const GitAuthException& e) {
        cloneFailure = failed<AuthFailedBootstrapException>(said(e.message()));
    } catch (const GitException& e) {
        cloneFailure = failed<SubsurfaceBootstrapException>(cloneFailedText(said(e.message())));
    }
    if (cloneFailure) {
        events.add(std::move(*cloneFailure));
        co_return;
    }

    // The facts it reads are kept for the repository's remote and branch,
    // known before the pull. Records an earlier release kept by this
    // clone's first commit move to that key first, while the clone still
    // holds the history they were read from (see the sync).
    auto identify = runOnWorker([folder] { return repositoryIdentity(folder); });
    const std::optional<std::string> identity = co_await std::move(identify);
    // Without an identity there is no key to move records to, so the move is skipped and the
    // import goes on.
    if (identity) {
        RecordKeyStore store{[source = m_dataSource] { return source->hasFirstCommitRecords(); },
                             [source = m_dataSource](const std::string& from, const std::string& to) {
                                 return source->moveRecords(from, to);
                             }};
        auto moving = moveFirstCommitRecords({folder}, *identity, std::move(store));
        (void)co_await std::move(moving);
    }

    std::optional<BootstrapFailed> pullFailure;
    try {
        auto pull = repo->pull();
        co_await std::move(pull);
    } catch (const GitNoAnswerException& e) {
        pullFailure = failed<SubsurfaceBootstrapException>(said(e.message()));
    } catch (const GitAuthException& e) {
        pullFailure = failed<AuthFailedBootstrapException>(said(e.message()));
    } catch (const PullConflictException&) {
        // The import clone is only read: go on with it as it is.
    } catch (const GitException& e) {
        pullFailure = failed<SubsurfaceBootstrapException>(said(QStringLiteral("pull failed: ") + e.message()));
    }
    if (pullFailure) {
        events.add(std::move(*pullFailure));
        co_return;
    }

    // An unknown identity is passed on as an empty string, which makes importFolders store the
    // dives but record no facts about them.
    auto imported = importFolders(folder, events, QString::fromStdString(identity.value_or(std::string())));
    SubsurfaceBootstrapResult counts = co_await std::move(imported);
    counts.locksRemoved = locksRemoved;
    events.add(BootstrapDone{counts});
}

// Takes the folders in groups of 16: 40 folders make groups starting at 0, 16 and 32, the last
// with 8. A worker reads and maps a group, then its dives, their annotations and the facts read
// are stored in that order. Each folder ends up in one of the three counts, so imported,
// alreadyPresent and unmappable add up to the total. The strings are taken by value because the
// coroutine outlives the temporary its caller passes.
QCoro::Task<SubsurfaceBootstrapResult> SubsurfaceBootstrapImporter::importFolders(QString clone,
                                                                                 SubsurfaceBootstrapEvents& events,
                                                                                 QString repository)
{
    auto walk = runOnWorker([clone] { return enumerateDiveFolders(clone); });
    // Shared and const: the worker and this coroutine read the same list without copying it, and
    // neither can change it under the other.
    const auto folders = std::make_shared<const std::vector<DiveFolder>>(co_await std::move(walk));
    const auto total = static_cast<std::int64_t>(folders->size());
    events.add(WalkingRepo{total});

    // Read once for the whole import; the loop below adds the keys of the dives it stores, which
    // keeps the set current for later groups.
    std::set<DiveKey> existing = m_dataSource->existingDiveKeys();
    SubsurfaceBootstrapResult counts;
    auto sites = std::make_shared<ImportSiteCache>();
    const SubsurfaceToSelkarMapper mapper = m_mapper;
    // Reads and maps folders [first, first + kImportGroupSize) on a worker.
    auto prepare = [folders, sites, mapper, clone](std::size_t first) {
        return runOnWorker([folders, sites, mapper, clone, first] {
            std::vector<ImportPrepared> group;
            const std::size_t end = std::min(folders->size(), first + kImportGroupSize);
            for (std::size_t i = first; i < end; ++i) {
                const DiveFolder& folder = (*folders)[i];
                ImportPrepared prepared;
                prepared.label = folder.label;
                std::optional<ParsedDiveFolder> parsed = parseDiveFolder(folder, &prepared.problem);
                if (parsed) {
                    prepared.diveNumber = parsed->diveNumber;
                    const std::vector<SsLine>* siteLines = nullptr;
                    if (const std::optional<std::string> siteId =
                            SubsurfaceToSelkarMapper::divesiteIdOf(parsed->diveLines)) {
                        // A failed read is kept in the cache too, as an empty entry, so a missing
                        // site file is tried once and not again for each dive that names it.
                        auto it = sites->find(*siteId);
                        if (it == sites->end())
                            it = sites->emplace(*siteId, readSiteFile(clone, *siteId)).first;
                        // The id is set only when the site's lines were read. The store loop
                        // remembers site facts for dives with this id, so a site that could not be
                        // read leaves no facts behind.
                        if (it->second) {
                            siteLines = &*it->second;
                            prepared.siteId = *siteId;
                        }
                    }
                    prepared.facts = diveFactsOf(parsed->diveLines);
                    // The start time comes from the folder's name and the number from the Dive
                    // file's name, not from the lines parsed.
                    prepared.mapped = mapper.mapDive(parsed->diveLines, parsed->divecomputerLines, siteLines,
                                                     model::EpochSeconds(std::chrono::seconds(parsed->start)),
                                                     parsed->diveNumber);
                }
                // A folder that failed is pushed as well, with no mapped dive, so the store loop
                // meets every folder of the group and can count and name it.
                group.push_back(std::move(prepared));
            }
            return group;
        });
    };

    std::int64_t index = 0;
    std::optional<QCoro::Task<std::vector<ImportPrepared>>> next;
    if (!folders->empty())
        next.emplace(prepare(0));
    for (std::size_t first = 0; first < folders->size(); first += kImportGroupSize) {
        // The running read is awaited before the next one is started, so no two workers use the
        // site cache at once. The optional is filled here: the first group before the loop, each
        // later one by the pass before it, under the same bound as the loop's own condition.
        std::vector<ImportPrepared> group = co_await std::move(*next);
        next.reset();
        // The worker reads the next group while this one is stored.
        if (first + kImportGroupSize < folders->size())
            next.emplace(prepare(first + kImportGroupSize));

        // These lists run in parallel: entry i of each belongs to the i-th dive accepted for
        // storing. A group of 16 with 2 unreadable folders and 3 known dives leaves 11 entries in
        // each. A path that accepts a dive must add to all of them, or later steps pair a dive
        // with another one's data.
        std::vector<model::ConvertedDive> toStore;
        std::vector<std::optional<model::DiveAnnotation>> annotations;
        std::vector<std::optional<std::pair<std::string, LocalSiteFacts>>> siteFacts;
        std::vector<OwnedDiveFacts> diveFacts;
        std::vector<DiveKey> keys;
        // Catches two folders of one group with the same key. It is kept apart from the known keys
        // because nothing is stored yet: if storing fails, the same dive met in a later group
        // still gets its try.
        std::set<DiveKey> inGroup;
        for (ImportPrepared& prepared : group) {
            // Counts skipped and unreadable folders too and starts at 1, so the progress shown
            // ends at the total.
            ++index;
            if (!prepared.mapped) {
                util::debugLog("Subsurface import: " + prepared.label.toStdString() + " unreadable: " +
                               prepared.problem);
                ++counts.unmappable;
                counts.unreadableFolders.push_back(prepared.label);
                events.add(ImportingDive{index, total, prepared.label});
                continue;
            }
            events.add(ImportingDive{index, total, QStringLiteral("Dive #%1").arg(prepared.diveNumber)});
            const model::Dive& dive = prepared.mapped->converted.dive;
            const DiveKey key = makeDiveKey(dive.dcSerial, dive.startTime.time_since_epoch().count(), dive.dcDiveNumber);
            if (existing.contains(key) || !inGroup.insert(key).second) {
                ++counts.alreadyPresent;
                continue;
            }
            keys.push_back(key);
            // The facts are taken from the mapped annotation and not from the site file's lines,
            // so they are what the local log is about to hold. A dive without an annotation leaves
            // them at their defaults.
            if (prepared.siteId) {
                LocalSiteFacts facts;
                if (const auto& annotation = prepared.mapped->annotation) {
                    facts.name = annotation->siteName;
                    facts.latitude = annotation->siteLatitude;
                    facts.longitude = annotation->siteLongitude;
                }
                siteFacts.emplace_back(std::pair{std::move(*prepared.siteId), std::move(facts)});
            } else {
                // An empty entry holds the place of a dive without a site and keeps the lists in
                // step.
                siteFacts.emplace_back();
            }
            // Moved only now, because the site facts above are copied out of it. The converted
            // dive goes last for the same reason: the key was made from it.
            annotations.push_back(std::move(prepared.mapped->annotation));
            diveFacts.push_back(std::move(prepared.facts));
            toStore.push_back(std::move(prepared.mapped->converted));
        }
        if (!toStore.empty()) {
            // The ids are copied before the dives are moved into the store call; the facts
            // recorded further down are keyed by them.
            std::vector<std::string> toStoreIds;
            toStoreIds.reserve(toStore.size());
            for (const model::ConvertedDive& dive : toStore)
                toStoreIds.push_back(dive.dive.id);
            std::vector<BootstrapStoreResult> results;
            try {
                results = m_dataSource->importDives(std::move(toStore));
            } catch (const std::exception& error) {
                util::debugLog(std::string("Subsurface import: storing a group failed: ") + error.what());
            }
            // After an exception the results are empty, so this marks the whole group as failed:
            // with 11 dives, 11 failures. An answer that is too short is filled up in the same
            // way, which keeps the indexing below in range.
            results.resize(keys.size(), BootstrapStoreResult::failed);
            // Only a dive this import stored gets the repository's
            // annotation: one already stored (deleted here, say) keeps what
            // the diver wrote locally.
            std::vector<model::DiveAnnotation> toAnnotate;
            // Leads from a place in the annotation list back to the dive's index. If dives 0, 1
            // and 2 are stored and only 0 and 2 have annotations, this holds 0 and 2, and a
            // failure at place 1 marks dive 2.
            std::vector<std::size_t> annotatedAt;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (results[i] != BootstrapStoreResult::inserted)
                    continue;
                // Only a stored dive becomes known, so a later folder with the key of a failed one
                // is not taken for a duplicate.
                existing.insert(keys[i]);
                if (annotations[i]) {
                    toAnnotate.push_back(std::move(*annotations[i]));
                    annotatedAt.push_back(i);
                }
            }
            // Stays false for a dive that has no annotation, which therefore counts as imported.
            std::vector<bool> annotationFailed(keys.size(), false);
            if (!toAnnotate.empty()) {
                // The dives' commit and the annotations' each get a turn of
                // the window of their own: together they held it too long.
                auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
                co_await std::move(turn);
                std::vector<bool> written;
                try {
                    written = m_dataSource->upsertAnnotations(toAnnotate);
                } catch (const std::exception& error) {
                    util::debugLog(std::string("Subsurface import: storing annotations failed: ") + error.what());
                }
                // An exception leaves this empty, and the missing answers then read as not
                // written.
                written.resize(toAnnotate.size(), false);
                for (std::size_t j = 0; j < toAnnotate.size(); ++j)
                    annotationFailed[annotatedAt[j]] = !written[j];
            }
            // The sync tells a site moved in Subsurface since from an edit
            // made here by the facts this log last read there: the dives this
            // import stored hold the facts it read.
            KnownSiteFacts read;
            // A dive whose annotation was not written does not hold the site's facts locally, so
            // nothing is remembered on its account.
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (results[i] == BootstrapStoreResult::inserted && !annotationFailed[i] && siteFacts[i])
                    read.insert(std::move(*siteFacts[i]));
            }
            // Unlike the site facts, these are kept for stored dives without a site as well, by
            // the local dive's id.
            KnownDiveFacts readFacts;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (results[i] == BootstrapStoreResult::inserted && !annotationFailed[i])
                    readFacts.emplace(toStoreIds[i], std::move(diveFacts[i]));
            }
            if (!readFacts.empty() && !repository.isEmpty()) {
                try {
                    m_dataSource->recordImportedDiveFacts(repository.toStdString(), readFacts);
                } catch (const std::exception& error) {
                    // The sync then judges these dives as ones it has no record of.
                    util::debugLog(std::string("Subsurface import: recording dive facts failed: ") + error.what());
                }
            }
            if (!read.empty() && !repository.isEmpty()) {
                try {
                    m_dataSource->rememberImportedSiteFacts(repository.toStdString(), read);
                } catch (const std::exception& error) {
                    // The dives are stored; the sync then judges these sites
                    // as it does a site this log never read.
                    util::debugLog(std::string("Subsurface import: remembering site facts failed: ") + error.what());
                }
            }
            // Counted only now, when the outcome of the annotations is known: a dive that was
            // stored but whose annotation was not written falls to the last branch, together with
            // those that failed to store.
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (results[i] == BootstrapStoreResult::inserted && !annotationFailed[i])
                    ++counts.imported;
                else if (results[i] == BootstrapStoreResult::alreadyStored)
                    ++counts.alreadyPresent;
                else
                    ++counts.unmappable;
            }
        }
        // Let the window turn between groups.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(pause);
    }
    co_return counts;
}

// The shape of all three names is checked before the time is worked out from them; a name of
// another shape gives none.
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

// Finds dives at year/month/day and at year/month/trip/dive and gives them oldest first. Names of
// another shape are passed over without notice, and a root that is no folder gives an empty list,
// so the import then ends with zero counts.
std::vector<SubsurfaceBootstrapImporter::DiveFolder> SubsurfaceBootstrapImporter::enumerateDiveFolders(
    const QString& root)
{
    std::vector<DiveFolder> folders;
    if (!QFileInfo(root).isDir())
        return folders;
    // A folder that cannot be listed would read as empty: give it as one
    // folder, which then fails to read and is named.
    const auto listable = [&folders](const QFileInfo& info, const QString& label, std::int64_t start) {
        // Listing a folder takes the read permission and reaching its entries the execute
        // permission. The start passed in only places the refused folder in the order: an
        // unreadable 2023/07 sorts as midnight UTC on the first of July 2023.
        if (info.isReadable() && info.isExecutable())
            return true;
        folders.push_back({info.filePath(), label, start});
        return false;
    };
    for (const QFileInfo& year : subfolders(root)) {
        const std::string yearName = year.fileName().toStdString();
        if (!isFourDigit(yearName))
            continue;
        const std::int64_t yearNumber = util::parseInt64(yearName).value_or(0);
        if (!listable(year, year.fileName(), utcEpochSeconds(yearNumber, 1, 1, 0, 0, 0)))
            continue;
        for (const QFileInfo& month : subfolders(year.filePath())) {
            const std::string monthName = month.fileName().toStdString();
            if (!isTwoDigit(monthName))
                continue;
            const QString monthLabel = year.fileName() + QLatin1Char('/') + month.fileName();
            const std::int64_t monthStart =
                utcEpochSeconds(yearNumber, util::parseInt64(monthName).value_or(1), 1, 0, 0, 0);
            if (!listable(month, monthLabel, monthStart))
                continue;
            for (const QFileInfo& day : subfolders(month.filePath())) {
                const std::string dayName = day.fileName().toStdString();
                const QString dayLabel = monthLabel + QLatin1Char('/') + day.fileName();
                if (isDiveFolderName(dayName)) {
                    // A folder with a dive's name whose segments give no time is left out; it is
                    // not tried as a trip afterwards.
                    if (const auto start = startTimeFromFolderSegments({yearName, monthName, dayName}))
                        folders.push_back({day.filePath(), dayLabel, *start});
                } else if (isTripFolderName(dayName)) {
                    // A trip that cannot be listed is placed at the start of its month and named
                    // as one folder, whatever number of dives it holds.
                    if (!listable(day, dayLabel, monthStart))
                        continue;
                    // A trip holds its dives one level deeper, each folder
                    // naming its own date in full, by month and day, or by
                    // the day alone.
                    for (const QFileInfo& dive : subfolders(day.filePath())) {
                        const std::vector<std::string> segments{yearName, monthName, dayName,
                                                                dive.fileName().toStdString()};
                        if (const auto start = startTimeFromFolderSegments(segments))
                            folders.push_back(
                                {dive.filePath(), dayLabel + QLatin1Char('/') + dive.fileName(), *start});
                    }
                }
            }
        }
    }
    // Stable, so folders with the same start keep the order in which the walk found them. That
    // decides between duplicates: the first folder with a key is stored and the next one counts as
    // already present.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const DiveFolder& a, const DiveFolder& b) { return a.start < b.start; });
    return folders;
}

// Chooses one Dive file and one Divecomputer file and parses both; if either is missing or
// refused, the folder gives nothing, not a half-filled dive. The reason goes to the problem when
// the caller passes one.
std::optional<SubsurfaceBootstrapImporter::ParsedDiveFolder> SubsurfaceBootstrapImporter::parseDiveFolder(
    const DiveFolder& folder, std::string* problem)
{
    const auto fail = [problem](std::string why) -> std::optional<ParsedDiveFolder> {
        if (problem != nullptr)
            *problem = std::move(why);
        return std::nullopt;
    };
    const QFileInfo info(folder.path);
    // The walk hands over folders it could not list on purpose. Without this test they would look
    // empty and be reported as having no Dive file.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return fail("the folder cannot be listed");
    std::optional<std::int64_t> number;
    QString diveFile;
    QString divecomputerFile;
    bool exactDivecomputer = false;
    for (const QFileInfo& entry :
         QDir(folder.path).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name)) {
        const std::string name = entry.fileName().toStdString();
        if (const auto n = importDiveFileNumber(name)) {
            // The highest number wins, compared as a number: of "Dive-7" and "Dive-12" the second
            // is taken, although a plain comparison of the names would put it first.
            if (!number || *n > *number) {
                number = n;
                diveFile = entry.filePath();
            }
        } else if (name == "Divecomputer") {
            // The plain name wins over a suffixed one whichever is listed first; among suffixed
            // names the first listed is kept.
            divecomputerFile = entry.filePath();
            exactDivecomputer = true;
        } else if (name.starts_with("Divecomputer-") && !exactDivecomputer && divecomputerFile.isEmpty()) {
            divecomputerFile = entry.filePath();
        }
    }
    if (!number)
        return fail("no Dive file");
    if (divecomputerFile.isEmpty())
        return fail("no Divecomputer file");
    // readParsed has already set the problem when this fails, so the empty result is returned
    // directly; going through fail would overwrite the reason.
    auto diveLines = readParsed(diveFile, SubsurfaceFileKind::dive, problem);
    if (!diveLines)
        return std::nullopt;
    auto divecomputerLines = readParsed(divecomputerFile, SubsurfaceFileKind::divecomputer, problem);
    if (!divecomputerLines)
        return std::nullopt;
    return ParsedDiveFolder{*number, folder.start, std::move(*diveLines), std::move(*divecomputerLines)};
}

// A site file that is missing or refused gives none, and its reason is not passed on: the dive is
// then mapped without site lines instead of being refused.
std::optional<std::vector<SsLine>> SubsurfaceBootstrapImporter::readSiteFile(const QString& cloneDir,
                                                                            const std::string& id)
{
    const QString sites = cloneDir + QDir::separator() + QLatin1String(kImportSitesFolderName);
    // readStorageFile tests the last part of the path for a link, not the folders above it, so a
    // linked sites folder has to be refused here.
    if (QFileInfo(sites).isSymLink())
        return std::nullopt;
    return readParsed(sites + QDir::separator() + QStringLiteral("Site-") + QString::fromStdString(id),
                      SubsurfaceFileKind::site);
}

} // namespace kb::subsurface
