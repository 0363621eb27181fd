#include "sync/subsurface_git/sync_planner.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sync/subsurface_git/dive_fact_decisions.h"
#include "sync/subsurface_git/fact_order.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/plan_lines.h"
#include "sync/subsurface_git/planner_remote_matcher.h"
#include "sync/subsurface_git/site_decisions.h"
#include "sync/subsurface_git/site_index.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"
#include "util/debug_log.h"
#include "util/number_text.h"

namespace kb::subsurface {

using namespace planning;

namespace {

/// The ordered set of planned files: a path keeps the place of its first plan.
class FileWrites {
public:
    explicit FileWrites(std::vector<PlannedFile>& files)
        : m_files(files)
    {
    }

    void put(std::string path, std::string text)
    {
        if (const auto it = m_index.find(path); it != m_index.end()) {
            m_files[it->second].text = std::move(text);
            return;
        }
        m_index.emplace(path, m_files.size());
        m_files.push_back({std::move(path), std::move(text)});
    }

private:
    std::vector<PlannedFile>& m_files;
    std::unordered_map<std::string, std::size_t> m_index;
};

void skip(SyncPlan& plan, const std::string& path)
{
    util::debugLog("Subsurface sync plan: left " + path + " unchanged: the repository's copy could not be read");
    plan.skippedPaths.push_back(path);
}

/// True when the repository's Divecomputer file of `local` still holds a
/// setpoint change and is written again whole from our samples. A dive the
/// one-time import stored keeps its file: its samples were rebuilt from that
/// very file, at our coarser precision, so writing them back would only
/// change what Subsurface stored.
bool rewritesDivecomputer(const db::Dive& local, const ExistingRemoteDive& dive)
{
    if (local.parserVersion == kSubsurfaceImportParserVersion)
        return false;
    return std::any_of(dive.divecomputerLines.begin(), dive.divecomputerLines.end(), [](const SsLine& line) {
        const auto* event = std::get_if<EventLine>(&line);
        return event != nullptr && looksLikeSpChangeEvent(*event);
    });
}

/// The numbers new dives take: a repository without dives takes the dives'
/// own numbers where they are free; otherwise each new dive takes the next
/// number above every number the repository holds.
class DiveNumbers {
public:
    explicit DiveNumbers(const RemoteSnapshotData& remote)
    {
        for (const auto& [key, dive] : remote.dives) {
            m_used.insert(dive.diveNumber);
            m_highest = std::max(m_highest, dive.diveNumber);
        }
        m_repositoryHadNoDives = m_used.empty();
        // Dives without a serial hold numbers too: a new dive must not repeat one.
        for (const auto& dive : remote.unkeyedDives) {
            m_used.insert(dive.diveNumber);
            m_highest = std::max(m_highest, dive.diveNumber);
        }
    }

    std::int64_t next(const db::Dive& dive)
    {
        std::int64_t number = 0;
        if (m_repositoryHadNoDives && dive.dcDiveNumber > 0 && !m_used.contains(dive.dcDiveNumber)) {
            number = dive.dcDiveNumber;
            m_highest = std::max(m_highest, number);
        } else if (m_highest < std::numeric_limits<std::int64_t>::max()) {
            do {
                ++m_highest;
            } while (m_highest < std::numeric_limits<std::int64_t>::max() && m_used.contains(m_highest));
            number = m_highest;
        }
        if (number == 0 || m_used.contains(number)) {
            // A repository numbered up to the largest integer: take the
            // lowest free number instead of wrapping around.
            number = 1;
            while (m_used.contains(number))
                ++number;
        }
        m_used.insert(number);
        return number;
    }

private:
    std::unordered_set<std::int64_t> m_used;
    std::int64_t m_highest = 0;
    bool m_repositoryHadNoDives = true;
};

/// The bundles in start order (equal starts as given).
std::vector<const SelkarDiveBundle*> sortedByStart(std::span<const SelkarDiveBundle> bundles)
{
    std::vector<const SelkarDiveBundle*> sorted;
    sorted.reserve(bundles.size());
    for (const auto& bundle : bundles)
        sorted.push_back(&bundle);
    std::stable_sort(sorted.begin(), sorted.end(), [](const SelkarDiveBundle* a, const SelkarDiveBundle* b) {
        return a->dive.startTime < b->dive.startTime;
    });
    return sorted;
}

/// The site a repository dive's Dive file names against the one it named
/// when the two logs last agreed (or, without a record, in its history).
struct SiteMove {
    std::optional<std::string> former; ///< the site it named before, where another
    bool moved = false; ///< it names another site now
    bool unsited = false; ///< it names none now
};

/// What the plan decided of a dive the repository holds before writing it.
struct ExistingJudgement {
    std::optional<model::DiveAnnotation> taken; ///< the annotation with the repository's facts taken
    bool moved = false;
    /// The site the dive keeps against a move or a removal made in
    /// Subsurface, where it was edited here too (the log's wins).
    std::optional<std::string> keptSite;
    OwnedDiveFacts repositoryFacts;
};

/// Where a dive's site goes in the plan.
struct PlacedSite {
    std::optional<MappedSite> site;
    bool addsSiteLine = false; ///< the repository's Dive file gains the site line
};

/// One plan in the making: each step of SyncPlanner::plan is a member.
class PlanBuilder {
public:
    PlanBuilder(const SelkarToSubsurfaceMapper& mapper, const RemoteSnapshotData& remote,
                const LocalSiteContext& context)
        : m_mapper(mapper)
        , m_remote(remote)
        , m_context(context)
        , m_writes(m_plan.fileWrites)
        , m_numbers(remote)
        , m_matcher(remote)
        , m_siteIndex(indexSites(remote.sites))
        , m_siteBases(context, remote, m_siteIndex, m_plan.sitesNeedingPast)
        , m_ownSites(m_siteIndex)
    {
    }

    void planDive(const SelkarDiveBundle& bundle);
    void followLeftOut();
    void decideSiteFiles();
    void orderPushed();
    void writeTopLevel();
    SyncPlan take() { return std::move(m_plan); }

private:
    ExistingJudgement judgeExisting(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                    const ExistingRemoteDive& existing);
    const std::vector<OwnedDiveFacts>* pastOf(std::int64_t start) const;
    const std::vector<DiveFactsStep>* stepsOf(std::int64_t start) const;
    DiveBase recordBase(const db::Dive& dive, const OwnedDiveFacts& repositoryFacts,
                        const std::vector<OwnedDiveFacts>* past, const std::vector<DiveFactsStep>* steps,
                        bool& needsPast) const;
    static SiteMove siteMoveOf(const DiveBase& base, const std::vector<OwnedDiveFacts>* past,
                               const OwnedDiveFacts& repositoryFacts);
    void settleSiteMove(const db::Dive& dive, const LocalSiteFacts& here, bool hasSite, const SiteMove& move,
                        ExistingJudgement& judged);
    bool differsBySite(const ExistingRemoteDive& existing, const LocalSiteFacts& here) const;
    PlacedSite placeSite(const db::Dive& dive, const model::DiveAnnotation* annotation,
                         const ExistingRemoteDive* existing, const std::optional<std::string>& keptSite);
    void settleDeletedSite(const db::Dive& dive, const model::DiveAnnotation& annotation,
                           std::optional<MappedSite>& site);
    bool writeNewDive(const SelkarDiveBundle& bundle, const model::DiveAnnotation* annotation,
                      const std::optional<MappedSite>& site);
    bool writeExistingDive(const SelkarDiveBundle& bundle, const model::DiveAnnotation* annotation,
                           const ExistingRemoteDive& existing, const PlacedSite& placed,
                           const ExistingJudgement& judged);
    void markUpdated(const db::Dive& dive);

    const SelkarToSubsurfaceMapper& m_mapper;
    const RemoteSnapshotData& m_remote;
    const LocalSiteContext& m_context;
    SyncPlan m_plan;
    FileWrites m_writes;
    DiveNumbers m_numbers;
    PlannerRemoteMatcher m_matcher;
    RemoteSiteIndex m_siteIndex;
    SiteBases m_siteBases;
    /// Dives whose site was taken off in Subsurface and goes here too.
    std::unordered_set<std::string> m_clearedSites;
    /// Every local dive's claim on the site it names, by site id in the
    /// order the ids were first met: the facts of one repository site are
    /// decided once all of its dives are known (see decideSites).
    SiteClaims m_claims;
    OwnSiteIds m_ownSites;
    std::size_t m_order = 0;
    std::vector<db::DiveComputer> m_computers;
    std::unordered_set<std::int64_t> m_computerSerials;
    std::vector<const db::Dive*> m_newDives;
    std::vector<const db::Dive*> m_updatedDives;
    std::unordered_set<std::string> m_pushed;
    /// Existing dives whose Dive file stays as it is: updated only when the
    /// site they name is written with their facts, unchanged otherwise.
    std::vector<const db::Dive*> m_unchangedButForSite;
    /// The start order of every dive, which the pushed dives keep.
    std::unordered_map<std::string, std::size_t> m_startOrder;
    /// Folders a new dive of this plan goes to: a second new dive starting
    /// in the same second must not take them over either.
    std::set<std::vector<std::string>> m_plannedFolders;
};

void PlanBuilder::markUpdated(const db::Dive& dive)
{
    if (!m_pushed.insert(dive.id).second)
        return;
    m_plan.pushedDiveIds.push_back(dive.id);
    m_updatedDives.push_back(&dive);
    ++m_plan.stats.updatedDives;
}

void PlanBuilder::planDive(const SelkarDiveBundle& bundle)
{
    const db::Dive& dive = bundle.dive;
    m_startOrder.emplace(dive.id, m_order++);
    const model::DiveAnnotation* annotation = bundle.annotation ? &*bundle.annotation : nullptr;
    const ExistingRemoteDive* existing = m_matcher.find(dive);
    if (existing == nullptr && m_matcher.presentWithoutFolder(dive)) {
        if (m_matcher.heldBack(dive))
            ++m_plan.stats.heldBackDives;
        else
            ++m_plan.stats.unchangedDives;
        return;
    }
    // A fact changed in the repository and not here is the diver's latest:
    // the log takes it, and it is never written over.
    ExistingJudgement judged;
    if (existing != nullptr && !existing->diveLines.empty()) {
        judged = judgeExisting(dive, annotation, *existing);
        if (judged.taken)
            annotation = &*judged.taken;
    }
    const PlacedSite placed = placeSite(dive, annotation, existing, judged.keptSite);
    const bool written = existing == nullptr ? writeNewDive(bundle, annotation, placed.site)
                                             : writeExistingDive(bundle, annotation, *existing, placed, judged);
    if (!written)
        return;
    if (placed.site)
        m_claims.add(*placed.site, *annotation, dive, m_startOrder.at(dive.id), false, judged.moved);
    for (const auto& computer : bundle.diveComputers) {
        if (m_computerSerials.insert(computer.serial).second)
            m_computers.push_back(computer);
    }
}

const std::vector<OwnedDiveFacts>* PlanBuilder::pastOf(std::int64_t start) const
{
    static const std::vector<OwnedDiveFacts> kNoPastDives;
    if (!m_context.pastRead)
        return nullptr;
    const auto found = m_context.pastDives.find(start);
    return found != m_context.pastDives.end() ? &found->second : &kNoPastDives;
}

const std::vector<DiveFactsStep>* PlanBuilder::stepsOf(std::int64_t start) const
{
    static const std::vector<DiveFactsStep> kNoSteps;
    if (!m_context.pastRead)
        return nullptr;
    const auto found = m_context.pastDiveSteps.find(start);
    return found != m_context.pastDiveSteps.end() ? &found->second : &kNoSteps;
}

DiveBase PlanBuilder::recordBase(const db::Dive& dive, const OwnedDiveFacts& repositoryFacts,
                                 const std::vector<OwnedDiveFacts>* past, const std::vector<DiveFactsStep>* steps,
                                 bool& needsPast) const
{
    DiveBase base;
    const auto record = m_context.diveRecords.find(dive.id);
    if (record == m_context.diveRecords.end())
        return base;
    const DiveFactsRecord& held = record->second;
    if (held.pending) {
        // Arrived where the file holds it now, or where the history shows
        // our step from the agreed facts to it (an earlier release's record
        // without agreed facts: where any version held it).
        const auto same = [](const OwnedDiveFacts& a, const OwnedDiveFacts& b) { return a == b; };
        std::optional<bool> arrived;
        if (*held.pending == repositoryFacts)
            arrived = true;
        else if (held.agreed && steps != nullptr)
            arrived = arrivedAfter(*steps, *held.agreed, *held.pending, same);
        else if (!held.agreed && past != nullptr)
            arrived = std::find(past->begin(), past->end(), *held.pending) != past->end();
        if (!arrived)
            needsPast = true;
        else if (*arrived)
            base = {&*held.pending, held.pendingHeldHere};
    }
    if (base.facts == nullptr && held.agreed)
        base = {&*held.agreed, held.agreedHeldHere};
    return base;
}

SiteMove PlanBuilder::siteMoveOf(const DiveBase& base, const std::vector<OwnedDiveFacts>* past,
                                 const OwnedDiveFacts& repositoryFacts)
{
    SiteMove move;
    const auto now = repositoryFacts.find(kDiveSiteKey);
    if (base.facts != nullptr) {
        const auto before = base.facts->find(kDiveSiteKey);
        if (before != base.facts->end() && (now == repositoryFacts.end() || before->second != now->second))
            move.former = before->second;
        move.moved = now != repositoryFacts.end() && (before == base.facts->end() || before->second != now->second);
        move.unsited = now == repositoryFacts.end() && move.former.has_value();
    } else if (past != nullptr) {
        // Without a record, the dive's history tells a site it left.
        for (const OwnedDiveFacts& version : *past) {
            const auto before = version.find(kDiveSiteKey);
            if (before == version.end() || (now != repositoryFacts.end() && before->second == now->second))
                continue;
            move.former = before->second;
            move.moved = now != repositoryFacts.end();
            move.unsited = !move.moved;
            break;
        }
    }
    return move;
}

void PlanBuilder::settleSiteMove(const db::Dive& dive, const LocalSiteFacts& here, bool hasSite, const SiteMove& move,
                                 ExistingJudgement& judged)
{
    judged.moved = move.moved;
    if (!(move.moved || move.unsited) || !move.former || !hasSite)
        return;
    const std::optional<bool> edited = m_siteBases.editedHere(*move.former, here);
    if (edited && *edited) {
        judged.keptSite = move.former;
        m_plan.keptOverRepository.push_back({dive.id, kDiveSiteKey});
        judged.moved = false;
    } else if (edited && move.unsited) {
        // Taken off in Subsurface and not edited here: gone here too.
        m_plan.siteCarries.push_back({dive.id, here, LocalSiteFacts{}, true});
        m_clearedSites.insert(dive.id);
    }
}

bool PlanBuilder::differsBySite(const ExistingRemoteDive& existing, const LocalSiteFacts& here) const
{
    const auto siteId = SubsurfaceToSelkarMapper::divesiteIdOf(existing.diveLines);
    if (!siteId)
        return false;
    const auto named = m_siteIndex.byId.find(*siteId);
    return named != m_siteIndex.byId.end() && !sameSiteFacts(siteFactsOf(named->second->lines), here);
}

ExistingJudgement PlanBuilder::judgeExisting(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                             const ExistingRemoteDive& existing)
{
    ExistingJudgement judged;
    judged.repositoryFacts = diveFactsOf(existing.diveLines);
    const std::int64_t start = existing.startTime.value_or(dive.startTime);
    const std::vector<OwnedDiveFacts>* past = pastOf(start);
    const std::vector<DiveFactsStep>* steps = stepsOf(start);
    bool needsPast = false;
    const DiveBase base = recordBase(dive, judged.repositoryFacts, past, steps, needsPast);
    const LocalSiteFacts here = annotation != nullptr
        ? LocalSiteFacts{annotation->siteName, annotation->siteLatitude, annotation->siteLongitude}
        : LocalSiteFacts{};
    const bool hasSite = annotation != nullptr && SelkarToSubsurfaceMapper::siteIdFor(*annotation).has_value();
    // The site a Dive file names is the dive's: one it names now and did not
    // when the two logs last agreed was given it in Subsurface, so the dive
    // takes that site's facts and claims nothing of it with the facts of the
    // site it left; one it no longer names was taken off it there, and the
    // dive's site here goes too. Unless the dive's site was edited here since
    // as well: then, as for any fact, the log's stays and goes up, named.
    settleSiteMove(dive, here, hasSite, siteMoveOf(base, past, judged.repositoryFacts), judged);
    DiveFactOutcome facts = decideDiveFacts({.dive = dive,
                                             .annotation = annotation,
                                             .diveLines = existing.diveLines,
                                             .repository = judged.repositoryFacts,
                                             .sites = m_siteIndex,
                                             .base = base,
                                             .past = past,
                                             .steps = steps,
                                             .takesSite = judged.moved && !hasSite});
    for (std::string& key : facts.kept)
        m_plan.keptOverRepository.push_back({dive.id, std::move(key)});
    needsPast = needsPast || facts.needsPast;
    const bool differs = facts.differs;
    if (facts.take) {
        judged.taken = facts.take->to;
        m_plan.diveTakes.push_back(std::move(*facts.take));
    }
    if (base.facts == nullptr && !differs && hasSite && past == nullptr) {
        // A site here other than the one the Dive file names: an edit made
        // here, or a move made in Subsurface.
        needsPast = needsPast || differsBySite(existing, here);
    }
    if (needsPast)
        m_plan.divesNeedingPast.insert(start);
    if (judged.moved)
        m_plan.movedDives.insert(dive.id);
    m_plan.repositoryFacts.emplace(dive.id, judged.repositoryFacts);
    return judged;
}

void PlanBuilder::settleDeletedSite(const db::Dive& dive, const model::DiveAnnotation& annotation,
                                    std::optional<MappedSite>& site)
{
    // A site file Subsurface deleted: a dive that did not edit the site here
    // loses it too; one that did makes it again, named as a fact both sides
    // changed.
    const std::optional<bool> gone = m_siteBases.deletedThere(site->hex);
    if (!gone || !*gone)
        return;
    const LocalSiteFacts here{annotation.siteName, annotation.siteLatitude, annotation.siteLongitude};
    const std::optional<bool> edited = m_siteBases.editedHere(site->hex, here);
    if (edited && !*edited) {
        m_plan.siteCarries.push_back({dive.id, here, LocalSiteFacts{}, true});
        site.reset();
    } else if (edited) {
        m_plan.keptOverRepository.push_back({dive.id, kDiveSiteKey});
    }
}

PlacedSite PlanBuilder::placeSite(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                  const ExistingRemoteDive* existing, const std::optional<std::string>& keptSite)
{
    PlacedSite placed;
    if (annotation == nullptr || m_clearedSites.contains(dive.id))
        return placed;
    placed.site = m_mapper.mapSite(*annotation);
    if (!placed.site)
        return placed;
    // A dive the repository holds with a site keeps that site: the diver's
    // site facts are written into the site its Dive file names, so a rename
    // or a move changes that file and nothing refers to a new one. Without
    // one there, the diver's site is the dive's only site: it is found or
    // made as for a new dive and the Dive file gains the line.
    if (keptSite) {
        // Back to the site it had, which takes its facts.
        placed.site->hex = *keptSite;
        placed.addsSiteLine = !hasDivesiteLine(existing->diveLines);
    } else if (existing != nullptr && hasDivesiteLine(existing->diveLines)) {
        if (const auto own = SubsurfaceToSelkarMapper::divesiteIdOf(existing->diveLines)) {
            placed.site->hex = *own;
            settleDeletedSite(dive, *annotation, placed.site);
        } else {
            placed.site.reset(); // an id no file can have: nothing to write it to
        }
    } else {
        const std::string name = annotation->siteName.value_or("");
        if (auto joined = repositorySiteFor(*placed.site, name, m_siteIndex))
            placed.site->hex = std::move(*joined);
        else
            placed.site->hex = m_ownSites.idFor(placed.site->hex, name);
        placed.addsSiteLine = existing != nullptr;
    }
    return placed;
}

bool PlanBuilder::writeNewDive(const SelkarDiveBundle& bundle, const model::DiveAnnotation* annotation,
                               const std::optional<MappedSite>& site)
{
    const db::Dive& dive = bundle.dive;
    auto folder = SelkarToSubsurfaceMapper::folderSegments(dive.startTime);
    if (m_plannedFolders.contains(folder)) {
        m_plan.aborted.push_back({dive, AbortReason::folderOccupied, {"<occupied " + joinSegments(folder) + ">"}});
        return false;
    }
    const std::int64_t number = m_numbers.next(dive);
    auto mapped =
        m_mapper.mapDive(annotation, bundle.cylindersByMixIndex, dive, bundle.gasMixes, bundle.samples, bundle.tanks);
    if (site)
        referToSite(mapped.diveLines, site->hex);
    const std::string base = joinSegments(folder);
    m_writes.put(base + "/Dive-" + std::to_string(number), serialize(mapped.diveLines));
    m_writes.put(base + "/Divecomputer", serialize(mapped.divecomputerLines));
    m_plan.diveFacts.insert_or_assign(dive.id, diveFactsOf(mapped.diveLines));
    m_plannedFolders.insert(std::move(folder));
    m_plan.pushedDiveIds.push_back(dive.id);
    m_pushed.insert(dive.id);
    m_newDives.push_back(&dive);
    ++m_plan.stats.newDives;
    return true;
}

bool PlanBuilder::writeExistingDive(const SelkarDiveBundle& bundle, const model::DiveAnnotation* annotation,
                                    const ExistingRemoteDive& existing, const PlacedSite& placed,
                                    const ExistingJudgement& judged)
{
    const db::Dive& dive = bundle.dive;
    if (existing.diveLines.empty()) {
        m_plan.aborted.push_back({dive, AbortReason::foreignEditConflict, {"<unreadable Dive-NNN>"}});
        return false;
    }
    // The Divecomputer lines are built only when they are written: they
    // hold every sample.
    auto localLines =
        m_mapper.diveLines(annotation, bundle.cylindersByMixIndex, dive, bundle.gasMixes, bundle.samples, bundle.tanks);
    if (placed.site)
        referToSite(localLines, placed.site->hex);
    const std::string base = joinSegments(existing.folderSegments);
    auto mergedLines = SyncPlanner::mergeDiveLines(existing.diveLines, localLines, &judged.repositoryFacts);
    if (placed.addsSiteLine)
        mergedLines = addDivesiteLine(mergedLines, localLines);
    else if (judged.keptSite)
        referToSite(mergedLines, *judged.keptSite);
    const auto merged = serialize(mergedLines);
    const bool rewritten = merged != serialize(existing.diveLines);
    m_plan.diveFacts.insert_or_assign(dive.id, rewritten ? diveFactsOf(mergedLines) : judged.repositoryFacts);
    if (rewritten) {
        m_writes.put(base + "/Dive-" + std::to_string(existing.diveNumber), merged);
        markUpdated(dive);
    } else {
        m_unchangedButForSite.push_back(&dive);
    }
    if (rewritesDivecomputer(dive, existing)) {
        // The repository's Dive file keeps its cylinder lines: the samples
        // name those, by the gas each tank holds.
        const auto pairing =
            SelkarToSubsurfaceMapper::pairCylinders(SelkarToSubsurfaceMapper::cylinderGasesOf(existing.diveLines),
                                                    bundle.gasMixes, bundle.samples, bundle.tanks);
        m_writes.put(base + "/Divecomputer",
                     serialize(m_mapper.divecomputerLines(dive, bundle.gasMixes, bundle.samples, pairing)));
        markUpdated(dive);
    }
    return true;
}

void PlanBuilder::followLeftOut()
{
    // The dives the sync leaves out follow an edit of a site they name (the
    // one their Dive file names, or the one they would join as new dives).
    for (const SelkarDiveBundle& other : m_context.leftOut) {
        if (!other.annotation)
            continue;
        std::optional<MappedSite> site = m_mapper.mapSite(*other.annotation);
        if (!site)
            continue;
        const ExistingRemoteDive* existing = m_matcher.find(other.dive);
        if (existing != nullptr && hasDivesiteLine(existing->diveLines)) {
            const auto own = SubsurfaceToSelkarMapper::divesiteIdOf(existing->diveLines);
            if (!own)
                continue;
            site->hex = *own;
        } else if (existing == nullptr && m_matcher.presentWithoutFolder(other.dive)) {
            continue;
        } else if (auto joined = repositorySiteFor(*site, other.annotation->siteName.value_or(""), m_siteIndex)) {
            site->hex = std::move(*joined);
        } else {
            continue;
        }
        if (!m_claims.contains(site->hex) && !m_siteIndex.byId.contains(site->hex))
            continue;
        m_claims.add(*site, *other.annotation, other.dive, m_order++, true);
    }
}

void PlanBuilder::decideSiteFiles()
{
    const SiteDecisions sites = decideSites(m_claims, m_remote, m_siteIndex, m_context, m_siteBases);
    for (const auto& path : sites.skipped)
        skip(m_plan, path);
    for (const auto& file : sites.writes)
        m_writes.put(file.path, file.text);
    m_plan.siteCarries.insert(m_plan.siteCarries.end(), sites.carries.begin(), sites.carries.end());
    m_plan.siteFacts = sites.facts;
    m_plan.sitesNeedingPast.insert(sites.withoutFacts.begin(), sites.withoutFacts.end());
    m_plan.keptOverRepository.insert(m_plan.keptOverRepository.end(), sites.kept.begin(), sites.kept.end());
    // A renamed or moved site is an edit of the dive it was made on.
    for (const db::Dive* dive : m_unchangedButForSite) {
        if (sites.editedOn.contains(dive->id))
            markUpdated(*dive);
        else
            ++m_plan.stats.unchangedDives;
    }
}

void PlanBuilder::orderPushed()
{
    const auto byStart = [this](const std::string& a, const std::string& b) {
        return m_startOrder.at(a) < m_startOrder.at(b);
    };
    std::stable_sort(m_plan.pushedDiveIds.begin(), m_plan.pushedDiveIds.end(), byStart);
    std::stable_sort(m_updatedDives.begin(), m_updatedDives.end(),
                     [&byStart](const db::Dive* a, const db::Dive* b) { return byStart(a->id, b->id); });
}

void PlanBuilder::writeTopLevel()
{
    std::vector<db::Dive> pushedDives;
    pushedDives.reserve(m_newDives.size() + m_updatedDives.size());
    // Only a download of ours adds a fingerprint. A dive the one-time import
    // stored came from this repository, which knows its download under its
    // own device id already; and one without a known computer (serial 0)
    // would name no real download.
    const auto fingerprinted = [](const db::Dive* dive) {
        return dive->dcSerial != 0 && dive->parserVersion != kSubsurfaceImportParserVersion;
    };
    for (const auto* dive : m_newDives)
        if (fingerprinted(dive))
            pushedDives.push_back(*dive);
    for (const auto* dive : m_updatedDives)
        if (fingerprinted(dive))
            pushedDives.push_back(*dive);
    const auto delta = m_mapper.topLevelDelta(m_computers, pushedDives);
    const auto topText = serialize(SyncPlanner::mergeTopLevel(delta, m_remote.topLevel));
    if (topText == serialize(m_remote.topLevel))
        return;
    if (m_remote.topLevelUnreadable)
        skip(m_plan, "00-Subsurface");
    else
        m_writes.put("00-Subsurface", topText);
}

} // namespace

LocalSiteFacts siteFactsOf(const std::vector<SsLine>& lines) { return factsOf(siteNameOf(lines), firstGps(lines)); }

OwnedDiveFacts diveFactsOf(const std::vector<SsLine>& diveLines)
{
    OwnedDiveFacts facts = ownedTextsAsWritten(diveLines);
    if (auto site = divesiteTextOf(diveLines))
        facts.emplace(kDiveSiteKey, std::move(*site));
    return facts;
}

std::optional<std::int64_t> storedE5(const std::optional<double>& degrees)
{
    if (!degrees || !util::fitsInt64(*degrees * 100000))
        return std::nullopt;
    return util::roundHalfAway(*degrees * 100000);
}

bool SyncPlanner::untouchedSinceImport(const db::Dive& dive, const model::DiveAnnotation* annotation)
{
    if (dive.parserVersion != kSubsurfaceImportParserVersion)
        return false;
    if (annotation == nullptr)
        return true;
    // The import dates its annotation when it reads the dive, before storing
    // it; every later write raises the version, and an annotation the diver
    // made afterwards is dated after the dive was stored.
    return annotation->version <= 1 && annotation->createdAt.time_since_epoch().count() < (dive.importedAt + 1) * 1000;
}

std::set<std::string> SyncPlanner::divesNeedingSamples(std::span<const db::Dive> dives,
                                                       const RemoteSnapshotData& remote)
{
    const PlannerRemoteMatcher matcher(remote);
    std::set<std::string> ids;
    for (const db::Dive& dive : dives) {
        const ExistingRemoteDive* existing = matcher.find(dive);
        // An existing dive with an unreadable Dive file is left alone.
        const bool needed = existing == nullptr ? !matcher.presentWithoutFolder(dive)
                                                : !existing->diveLines.empty() && rewritesDivecomputer(dive, *existing);
        if (needed)
            ids.insert(dive.id);
    }
    return ids;
}

const std::string* SyncPlan::file(const std::string& path) const
{
    for (const auto& planned : fileWrites)
        if (planned.path == path)
            return &planned.text;
    return nullptr;
}

SyncPlan SyncPlanner::plan(std::span<const SelkarDiveBundle> bundles, const RemoteSnapshotData& remote,
                           const LocalSiteContext& context) const
{
    PlanBuilder builder(m_mapper, remote, context);
    for (const SelkarDiveBundle* bundle : sortedByStart(bundles))
        builder.planDive(*bundle);
    builder.followLeftOut();
    builder.decideSiteFiles();
    builder.orderPushed();
    builder.writeTopLevel();
    return builder.take();
}

std::vector<SsLine> SyncPlanner::mergeDiveLines(const std::vector<SsLine>& remote, const std::vector<SsLine>& local,
                                                const OwnedDiveFacts* remoteFacts)
{
    // Local owned lines by key: the last line of a single key, at the place
    // its key first appeared; every weightsystem line in order.
    std::vector<std::string> singleOrder;
    std::unordered_map<std::string, const SsLine*> single;
    std::vector<const SsLine*> weights;
    for (const auto& line : local) {
        const auto key = keyOf(line);
        if (!key || !kOwnedKeys.contains(*key))
            continue;
        if (*key == kWeightsystem) {
            weights.push_back(&line);
        } else if (!isGroupKey(*key)) {
            if (!single.contains(*key))
                singleOrder.push_back(*key);
            single[*key] = &line;
        }
    }

    // A fact the repository already holds, written another way, stays as
    // written: the repository's lines of a key are read as the import reads
    // them and written as we write them, and when that gives our lines the
    // two agree to the precision we write ("watertemp 21.93°C" against our
    // 21.9, "rating 7" that we keep as 5, "buddy "Kim,Lee""). Only a real
    // change of the fact rewrites it.
    OwnedDiveFacts read;
    if (remoteFacts == nullptr)
        read = diveFactsOf(remote);
    const OwnedDiveFacts& agreed = remoteFacts != nullptr ? *remoteFacts : read;
    // An owned fact the repository holds and the local lines lack was
    // emptied here (a fact Subsurface holds and this log never had is taken
    // before the merge): its lines go, so that Subsurface shows it empty too.
    std::unordered_set<std::string> emptied;
    for (const auto& [key, text] : agreed) {
        if (!kOwnedKeys.contains(key) || saysNothing(key, text))
            continue;
        const bool held = key == kWeightsystem ? !weights.empty() : single.contains(key);
        if (!held)
            emptied.insert(key);
    }
    std::erase_if(single, [&agreed](const auto& entry) {
        const auto it = agreed.find(entry.first);
        return it != agreed.end() && it->second == serialize({*entry.second});
    });
    if (!weights.empty()) {
        std::vector<SsLine> ours;
        for (const auto* weight : weights)
            ours.push_back(*weight);
        if (const auto it = agreed.find(std::string(kWeightsystem));
            it != agreed.end() && it->second == serialize(ours))
            weights.clear();
    }
    std::erase_if(singleOrder, [&single](const std::string& key) { return !single.contains(key); });

    std::vector<SsLine> merged;
    merged.reserve(remote.size() + local.size());
    std::unordered_set<std::string> written;
    bool weightsWritten = false;
    for (const auto& line : remote) {
        const auto key = keyOf(line);
        if (!key || !kOwnedKeys.contains(*key)) {
            merged.push_back(line);
        } else if (emptied.contains(*key)) {
            continue;
        } else if (*key == kWeightsystem) {
            if (weights.empty()) {
                merged.push_back(line);
            } else if (!weightsWritten) {
                for (const auto* weight : weights)
                    merged.push_back(*weight);
                weightsWritten = true;
            }
        } else if (const auto it = single.find(*key); it != single.end()) {
            merged.push_back(*it->second);
            written.insert(*key);
        } else {
            merged.push_back(line);
        }
    }
    for (const auto& key : singleOrder) {
        // An empty text adds nothing the repository lacks: a Dive file
        // without a divemaster must not gain an empty "divemaster" line.
        const SsLine& line = *single.at(key);
        if (const auto* quoted = std::get_if<QuotedLine>(&line); quoted != nullptr && quoted->value.empty())
            continue;
        if (!written.contains(key))
            merged.push_back(line);
    }
    if (!weightsWritten) {
        for (const auto* weight : weights)
            merged.push_back(*weight);
    }
    return merged;
}

std::vector<SsLine> SyncPlanner::mergeSiteLines(const std::vector<SsLine>& remote, const std::vector<SsLine>& local)
{
    return mergeSiteFileLines(remote, local);
}

std::vector<SsLine> SyncPlanner::mergeTopLevel(const TopLevelDelta& delta, const std::vector<SsLine>& remote)
{
    std::set<std::string> knownSerials;
    std::set<std::string> knownFingerprints;
    std::optional<std::size_t> version;
    std::optional<std::size_t> lastFingerprint;
    std::optional<std::size_t> lastComputer;
    for (std::size_t i = 0; i < remote.size(); ++i) {
        const auto& line = remote[i];
        if (const auto* computer = std::get_if<DivecomputerIdLine>(&line)) {
            if (const auto serial = serialOf(*computer))
                knownSerials.insert(*serial);
            lastComputer = i;
        } else if (const auto* fingerprint = std::get_if<FingerprintLine>(&line)) {
            knownFingerprints.insert(fingerprintKey(*fingerprint));
            lastFingerprint = i;
        } else if (const auto* scalar = std::get_if<ScalarLine>(&line); scalar && scalar->keyword == "version") {
            if (!version)
                version = i;
        }
    }

    std::vector<SsLine> newComputers;
    std::set<std::string> takenSerials;
    for (const auto& line : delta.divecomputerIds) {
        const auto serial = serialOf(line);
        if (!serial || (!knownSerials.contains(*serial) && takenSerials.insert(*serial).second))
            newComputers.emplace_back(line);
    }
    std::vector<SsLine> newFingerprints;
    std::set<std::string> takenFingerprints;
    for (const auto& line : delta.fingerprints) {
        const auto key = fingerprintKey(line);
        if (!knownFingerprints.contains(key) && takenFingerprints.insert(key).second)
            newFingerprints.emplace_back(line);
    }
    if (newComputers.empty() && newFingerprints.empty())
        return remote;

    auto after = [](std::optional<std::size_t> index) { return *index + 1; };
    const std::size_t fingerprintAt = lastFingerprint ? after(lastFingerprint)
        : lastComputer                                ? after(lastComputer)
        : version                                     ? after(version)
                                                      : 0;
    // Taken before the fingerprint lines go in and not shifted by them.
    const std::size_t computerAt = lastComputer ? after(lastComputer) : version ? after(version) : 0;

    std::vector<SsLine> merged = remote;
    merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(fingerprintAt), newFingerprints.begin(),
                  newFingerprints.end());
    merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(computerAt), newComputers.begin(), newComputers.end());
    return merged;
}

} // namespace kb::subsurface