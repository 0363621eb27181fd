// Decides which files of the diver's Subsurface repository a push changes.
// A dive the repository doesn't know yet gets a new dive folder with a new
// dive number; a dive it knows keeps every line Subsurface or the user wrote
// except the few facts we own (ratings, conditions, temperatures, tags,
// buddy, divemaster, suit, notes, weights) and the site it lacks; site files
// get their name and position, the site a dive's Dive file names taking the
// diver's edits (one site of several dives takes the newest edit, and the
// other dives take what it was given); a new dive's site joins a repository
// site only under its name, so typing a name never renames a site other
// dives name; the top-level file only gains the
// dive computer and fingerprint lines it lacks. Pure: no files, no clock,
// inputs unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/dive_computer_row.h"
#include "data/db/rows/dive_row.h"
#include "data/models/dive.h"
#include "data/models/dive_annotation.h"
#include "data/models/sample_set.h"
#include "sync/subsurface_git/format/remote_snapshot_data.h"
#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"

namespace kb::subsurface {

/// One stored dive ready for export, with everything its lines are made of.
/// The samples, gases, tanks and cylinders count only for the dives that
/// SyncPlanner::divesNeedingSamples names: for every other dive the plan
/// builds nothing from them, so they may be left empty.
struct SelkarDiveBundle {
    db::Dive dive;
    model::SampleSet samples;
    std::optional<model::DiveAnnotation> annotation;
    std::vector<model::DiveGasMixPtr> gasMixes; ///< decoded from the row
    std::vector<model::DiveTank> tanks; ///< decoded from the row
    std::map<int, db::Cylinder> cylindersByMixIndex; ///< the cylinder assigned to each gas
    std::vector<db::DiveComputer> diveComputers; ///< every known dive computer (same list in every bundle)
};

enum class AbortReason {
    /// The repository holds the dive but its Dive file is empty or unreadable.
    foreignEditConflict,
    /// Another new dive of the same plan starts in the same second and took
    /// the folder already.
    folderOccupied,
};

/// A dive the plan leaves out; it is not counted nor pushed, so the next sync
/// tries it again. Details: "<unreadable Dive-NNN>" or
/// "<occupied 2024/03/09-Sat-07=05=00>".
struct AbortedDive {
    db::Dive dive;
    AbortReason reason = AbortReason::foreignEditConflict;
    std::vector<std::string> details;
};

struct SyncPlanStats {
    std::int64_t newDives = 0;
    std::int64_t updatedDives = 0;
    std::int64_t unchangedDives = 0;
    /// Dives the one-time import stored that the repository lacks: they came
    /// from another account's repository and are not copied into this one.
    std::int64_t heldBackDives = 0;
};

/// A dive's site as the local log keeps it.
struct LocalSiteFacts {
    std::optional<std::string> name;
    std::optional<double> latitude; ///< degrees
    std::optional<double> longitude; ///< degrees
    bool operator==(const LocalSiteFacts&) const = default;
};

/// The site facts this log last wrote to, or read from, each repository site
/// (by site id). A dive still holding them has not edited the site, whatever
/// the repository holds now.
using KnownSiteFacts = std::map<std::string, LocalSiteFacts>;

/// Each owned fact of a dive, by its Dive file key, as the sync writes it
/// (the serialized lines of that key; every weightsystem line together).
/// A key the writing leaves out (no rating, say) is absent. The site the
/// Dive file names goes with them under kDiveSiteKey (its id; absent when
/// the file names none): a dive's site is a fact of the dive too.
using OwnedDiveFacts = std::map<std::string, std::string>;

/// The key of OwnedDiveFacts under which the site a Dive file names is kept.
inline constexpr const char* kDiveSiteKey = "divesiteid";

/// Owned facts of dives by local dive id.
using KnownDiveFacts = std::unordered_map<std::string, OwnedDiveFacts>;

/// What this device recorded of one dive of a repository, by content alone:
/// the facts the log and the repository last agreed on, and those a commit
/// of ours carries that may not have reached the remote. The agreed facts
/// stay true whatever happens to the history (an amend, a rebase, a forced
/// push); the pending ones count once the repository holds them in its Dive
/// file now, or once a commit of its branch, whatever commit it is, made
/// the step from the agreed facts to them after the agreed facts came
/// there. A value set back to one the repository held earlier is no
/// arrival: only the step says the write went through.
struct DiveFactsRecord {
    std::optional<OwnedDiveFacts> agreed;
    std::optional<OwnedDiveFacts> pending;
    /// False where an earlier release kept the facts: they may hold facts
    /// the log never held (its writing kept the repository's where the log
    /// had none), so a fact the log lacks is no emptying by them.
    bool agreedHeldHere = true;
    bool pendingHeldHere = true;
    bool operator==(const DiveFactsRecord&) const = default;
};

/// By local dive id.
using DiveFactsRecords = std::unordered_map<std::string, DiveFactsRecord>;

/// The owned facts (and site) of a Dive file's lines, as the sync would
/// write them after importing them.
[[nodiscard]] OwnedDiveFacts diveFactsOf(const std::vector<SsLine>& diveLines);

/// A coordinate as the local store keeps it: degrees × 100000, rounded half
/// away from zero; none when absent or too large. Site facts are compared so.
[[nodiscard]] std::optional<std::int64_t> storedE5(const std::optional<double>& degrees);

/// The facts a site file's lines give, as the local log keeps them: its
/// last non-empty name, and the position of its first gps line when both
/// numbers read.
[[nodiscard]] LocalSiteFacts siteFactsOf(const std::vector<SsLine>& lines);

/// One change a commit of the branch made to a file the plan asked the past
/// of: what the file held in its first parent (none: no such file there) and
/// what it holds, with the commit's dates (epoch seconds). It tells the order
/// the bare versions cannot: which facts followed which, and when a value
/// the repository holds now came there.
template <class Facts>
struct FactsStep {
    std::optional<Facts> before;
    Facts after;
    std::int64_t authoredAt = 0;
    std::int64_t committedAt = 0;
    bool operator==(const FactsStep&) const = default;
};
using DiveFactsStep = FactsStep<OwnedDiveFacts>;
using SiteFactsStep = FactsStep<LocalSiteFacts>;

/// What the plan is told of the local dives' sites beyond the dives it writes.
struct LocalSiteContext {
    KnownSiteFacts known;
    /// Live local dives the sync leaves out (no samples here yet), with their
    /// annotations (samples and the rest may be empty): nothing of them is
    /// written and none edits a site, but each takes a site edit where it
    /// still holds the facts the edit replaced.
    std::vector<SelkarDiveBundle> leftOut;
    /// Site facts a commit of ours carries that may not have reached the
    /// remote: they replace `known` once the repository holds them (its site
    /// file now, or a commit of its branch that made the step from the known
    /// facts to them).
    KnownSiteFacts pendingSites;
    /// For the sites SyncPlan::sitesNeedingPast names: the facts each one's
    /// file held in the branch's commits. A dive holding one of them holds
    /// what the repository had and moved on from (an edit made in
    /// Subsurface, or pushed from elsewhere, since), not an edit of its own;
    /// a fact the repository never held was made in this log.
    std::map<std::string, std::vector<LocalSiteFacts>> past;
    /// What this device recorded of the repository's dives.
    DiveFactsRecords diveRecords;
    /// For the dives SyncPlan::divesNeedingPast names (by start): the owned
    /// facts their Dive files held in the branch's commits.
    std::map<std::int64_t, std::vector<OwnedDiveFacts>> pastDives;
    /// For the same dives and sites: each change the branch's commits made
    /// to their files. A pending write counts as arrived only where a commit
    /// made the step from the agreed facts to the pending ones after the
    /// agreed facts came there; and where nothing recorded tells whose a
    /// differing value is, the date of the commit that brought the
    /// repository's value against this log's last change of the dive does.
    std::map<std::int64_t, std::vector<DiveFactsStep>> pastDiveSteps;
    std::map<std::string, std::vector<SiteFactsStep>> pastSiteSteps;
    /// True once `past` and `pastDives` hold what the history had: a plan
    /// without them judges by the records alone and names what it needs.
    bool pastRead = false;
};

/// An owned fact both sides changed since they last agreed: the log's
/// value is written over Subsurface's, and the result says so.
struct KeptFact {
    std::string diveId;
    std::string key; ///< the Dive file key ("notes", "buddy", ...)
};

/// A local dive naming a repository site that the plan writes with facts
/// another dive gave: the dive takes the facts the site file then holds, so
/// that the log says what the repository says and the next sync has no old
/// facts to mistake for an edit.
struct SiteCarry {
    std::string diveId;
    /// The dive's facts as the plan read them: a dive whose site was edited
    /// since keeps that edit, and the next sync decides again.
    LocalSiteFacts from;
    LocalSiteFacts to;
    /// The site was changed, or taken off the dive, in Subsurface: the dive
    /// takes what changed there (the result counts it as taken).
    bool fromSubsurface = false;
};

/// A local dive that takes facts of its Dive file from the repository in
/// place of writing its own over them: facts changed there (in Subsurface)
/// and not here since the log last knew them, or, where the log knows
/// nothing of the dive yet, facts of a dive not edited here since the
/// one-time import stored it (that import may have read them wrongly: an
/// earlier release reading a clone whose line ends git had converted read
/// no quoted text) and facts the log holds nothing of.
struct DiveTake {
    std::string diveId;
    /// The annotation as the plan read it, none when the dive had none: a
    /// dive edited since keeps that edit, and the next sync decides again.
    std::optional<model::DiveAnnotation> from;
    /// The annotation with the repository's facts.
    model::DiveAnnotation to;
};

/// One planned file: its repository-relative path ("/" separators) and its
/// complete text (every line followed by a line feed).
struct PlannedFile {
    std::string path;
    std::string text;
};

struct SyncPlan {
    /// In the order the paths were first planned; a later plan of the same
    /// path replaced the text in place.
    std::vector<PlannedFile> fileWrites;
    /// Dives written, new and changed, each once: new ones first, in start order.
    std::vector<std::string> pushedDiveIds;
    SyncPlanStats stats;
    std::vector<AbortedDive> aborted;
    /// Repository files the plan would have changed but left alone because
    /// the snapshot could not read them (writing would replace their content
    /// with our lines alone).
    std::vector<std::string> skippedPaths;
    /// Local dives that take the facts of the site they name, as written.
    std::vector<SiteCarry> siteCarries;
    /// Local dives that take the repository's facts (see DiveTake).
    std::vector<DiveTake> diveTakes;
    /// The owned facts of every dive the plan writes a Dive file of (new ones
    /// included) as written: what the repository holds once the push goes
    /// through, recorded as pending until it is seen there.
    KnownDiveFacts diveFacts;
    /// The owned facts of every repository dive the plan read (aborted ones
    /// left out), as the snapshot holds them.
    KnownDiveFacts repositoryFacts;
    /// Dives (by the start their folder names) whose judgement needs what
    /// their Dive files held before: a dive without a record that differs,
    /// a fact both sides changed, a pending write the Dive file does not
    /// hold now. Read only when named, and planned again with it.
    std::set<std::int64_t> divesNeedingPast;
    /// Facts both sides changed, kept from the log. The site of a dive
    /// counts as its "divesiteid"; a site's name and position as
    /// "sitename" and "sitegps", kept on the dive whose edit went up.
    std::vector<KeptFact> keptOverRepository;
    /// Dives whose Dive file names another site than it did when the log
    /// and the repository last agreed: moved in Subsurface, they take the
    /// named site's facts (a SiteCarry) and claim nothing of it.
    std::set<std::string> movedDives;
    /// The facts of every site a local dive names as the repository holds
    /// them once this plan is written: what the log knows next time.
    KnownSiteFacts siteFacts;
    /// Repository sites whose judgement needs their earlier files
    /// (LocalSiteContext::past): sites this log knows no facts of where a
    /// dive holds another name or position, a pending write the site file
    /// does not hold now, a site file gone that this log never knew.
    std::set<std::string> sitesNeedingPast;

    /// The planned text of `path`, or null.
    [[nodiscard]] const std::string* file(const std::string& path) const;
};

class SyncPlanner {
public:
    explicit SyncPlanner(SelkarToSubsurfaceMapper mapper = {})
        : m_mapper(mapper)
    {
    }

    /// Plans the files for the local dives against the repository as read.
    /// Never fails on repository content: unreadable Dive files and occupied
    /// folders abort their dive, unreadable top-level and site files are left
    /// alone (each named in a debug line), unparseable site positions only
    /// disable site matching.
    [[nodiscard]] SyncPlan plan(std::span<const SelkarDiveBundle> bundles, const RemoteSnapshotData& remote,
                                const LocalSiteContext& context = {}) const;

    /// The ids of the dives among `dives` whose files the plan builds from
    /// their samples, gases, tanks and cylinders: those the repository lacks
    /// (written whole, as new) and those whose Divecomputer file holds a
    /// setpoint change (written again whole). For every other dive the plan
    /// compares and writes only facts of its row and annotation.
    [[nodiscard]] static std::set<std::string> divesNeedingSamples(std::span<const db::Dive> dives,
                                                                   const RemoteSnapshotData& remote);

    /// True for a dive the one-time import stored that has not been edited
    /// here since: it has no annotation, or the import's own one, never
    /// written again (first version, made no later than the dive was stored).
    /// Its owned facts are then the import's reading of the repository.
    [[nodiscard]] static bool untouchedSinceImport(const db::Dive& dive, const model::DiveAnnotation* annotation);

    /// The lines of an existing Dive file with our owned facts replaced or
    /// appended from `local`; every other remote line is kept as it is.
    /// An owned fact the remote lines hold and the local ones lack is taken
    /// off (emptied here). `remoteFacts`, when given, is diveFactsOf(remote).
    [[nodiscard]] static std::vector<SsLine> mergeDiveLines(const std::vector<SsLine>& remote,
                                                            const std::vector<SsLine>& local,
                                                            const OwnedDiveFacts* remoteFacts = nullptr);
    /// An existing site file with the local name and gps position; its
    /// description, notes and other lines stay.
    [[nodiscard]] static std::vector<SsLine> mergeSiteLines(const std::vector<SsLine>& remote,
                                                            const std::vector<SsLine>& local);
    /// The top-level lines with the delta's divecomputerid and fingerprint
    /// lines the repository lacks inserted after their kind.
    [[nodiscard]] static std::vector<SsLine> mergeTopLevel(const TopLevelDelta& delta,
                                                           const std::vector<SsLine>& remote);

private:
    SelkarToSubsurfaceMapper m_mapper;
};

} // namespace kb::subsurface
