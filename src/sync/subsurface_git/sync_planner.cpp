#include "sync/subsurface_git/sync_planner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"
#include "util/debug_log.h"
#include "util/digest.h"
#include "util/number_text.h"

namespace kb::subsurface {

namespace {

// The facts of a Dive file that are ours; everything else there belongs to
// the repository once the dive exists in it.
const std::set<std::string, std::less<>> kOwnedKeys = {
    "rating",    "visibility", "wavesize", "current", "surge", "chill",        "airtemp",
    "watertemp", "tags",       "buddy",    "suit",    "notes", "weightsystem", "divemaster",
};

constexpr std::string_view kWeightsystem = "weightsystem";

/// The parser version of a dive the one-time import stored from a Subsurface repository.
constexpr std::int64_t kSubsurfaceImportParserVersion = -1;

std::string serialize(const std::vector<SsLine>& lines) { return serializeSubsurfaceFile(SubsurfaceFile{lines}); }

std::string joinSegments(const std::vector<std::string>& segments)
{
    std::string path;
    for (const auto& segment : segments) {
        if (!path.empty())
            path += '/';
        path += segment;
    }
    return path;
}

/// The key a line is merged under, or none.
std::optional<std::string> keyOf(const SsLine& line)
{
    return std::visit(
        [](const auto& l) -> std::optional<std::string> {
            using T = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<T, WeightsystemLine>)
                return std::string(kWeightsystem);
            else if constexpr (std::is_same_v<T, CylinderLine>)
                return "cylinder";
            else if constexpr (std::is_same_v<T, FingerprintLine>)
                return "fingerprint";
            else if constexpr (std::is_same_v<T, DivecomputerIdLine>)
                return "divecomputerid";
            else if constexpr (std::is_same_v<T, GpsLine>)
                return "gps";
            else if constexpr (std::is_same_v<T, TagsLine>)
                return "tags";
            else if constexpr (std::is_same_v<T, KeyvaluePairLine>)
                return l.key;
            else if constexpr (std::is_same_v<T, QuotedLine> || std::is_same_v<T, FlagLine> ||
                               std::is_same_v<T, ScalarLine>)
                return l.keyword;
            else
                return std::nullopt;
        },
        line);
}

bool isGroupKey(std::string_view key) { return key == kWeightsystem || key == "cylinder"; }

/// A setpoint change in a Divecomputer file: its Dive file can't say it, so
/// such a file is written again whole from our samples.
bool looksLikeSpChangeEvent(const EventLine& event)
{
    for (const auto& field : event.fields) {
        if (field.key == "name")
            return field.value == "\"SP change\"" || field.value == "\"setpoint change\"";
    }
    return false;
}

struct SiteCoords {
    std::int64_t latE5 = 0;
    std::int64_t lonE5 = 0;
    friend auto operator<=>(const SiteCoords&, const SiteCoords&) = default;
};

/// The rounded position of the first gps line, or none when there is none or
/// either number doesn't parse (or can't be rounded to an integer).
std::optional<SiteCoords> coordsOf(const std::vector<SsLine>& lines)
{
    for (const auto& line : lines) {
        const auto* gps = std::get_if<GpsLine>(&line);
        if (gps == nullptr)
            continue;
        const auto lat = util::parseFiniteDouble(gps->latitude);
        const auto lon = util::parseFiniteDouble(gps->longitude);
        if (!lat || !lon || !util::fitsInt64(*lat * 100000) || !util::fitsInt64(*lon * 100000))
            return std::nullopt;
        return SiteCoords{util::roundHalfAway(*lat * 100000), util::roundHalfAway(*lon * 100000)};
    }
    return std::nullopt;
}

/// True when two coordinate texts name the same degree at the local store's
/// resolution of 1e-5 degree.
bool sameCoordinate(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    const auto x = util::parseFiniteDouble(a);
    const auto y = util::parseFiniteDouble(b);
    if (!x || !y || !util::fitsInt64(*x * 100000) || !util::fitsInt64(*y * 100000))
        return false;
    if (util::roundHalfAway(*x * 100000) == util::roundHalfAway(*y * 100000))
        return true;
    // Half a unit of the last kept digit, with room for binary rounding.
    constexpr double kHalfUnit = 0.5e-5 * (1 + 1e-9);
    return std::abs(*x - *y) <= kHalfUnit;
}

/// True when two gps lines name the same place at the local store's
/// resolution of 1e-5 degree.
bool samePosition(const GpsLine& a, const GpsLine& b)
{
    return sameCoordinate(a.latitude, b.latitude) && sameCoordinate(a.longitude, b.longitude);
}

/// The name the import reads from a site file: its last non-empty quoted
/// "name" line.
std::string siteNameOf(const std::vector<SsLine>& lines)
{
    std::string name;
    for (const auto& line : lines) {
        if (const auto* quoted = std::get_if<QuotedLine>(&line);
            quoted != nullptr && quoted->keyword == "name" && !quoted->value.empty())
            name = quoted->value;
    }
    return name;
}

/// The repository's sites as the plan looks them up: by rounded position
/// (every site of a pair, in listing order: two sites a few decimetres apart
/// share one), by id, and those without a position.
struct RemoteSiteIndex {
    std::map<SiteCoords, std::vector<const RemoteSiteFile*>> byCoords;
    std::unordered_map<std::string, const RemoteSiteFile*> byId;
    std::vector<const RemoteSiteFile*> withoutPosition;
};

RemoteSiteIndex indexSites(const std::vector<RemoteSiteFile>& sites)
{
    RemoteSiteIndex index;
    for (const auto& site : sites) {
        index.byId.emplace(site.id, &site);
        if (const auto coords = coordsOf(site.lines))
            index.byCoords[*coords].push_back(&site);
        else if (std::none_of(site.lines.begin(), site.lines.end(),
                              [](const SsLine& line) { return std::holds_alternative<GpsLine>(line); }))
            index.withoutPosition.push_back(&site);
    }
    return index;
}

/// The repository site a local site of a dive without a site in the
/// repository joins, or none when it is a site of its own. At its rounded
/// position: the site of its name, or, for a dive that gives no name, the
/// last listed; a dive naming another name there gets a site of its own, so
/// that a name typed on one dive never renames the site of others. A site
/// known by name alone joins a site without a position of that name.
std::optional<std::string> repositorySiteFor(const MappedSite& site, const std::string& localName,
                                             const RemoteSiteIndex& index)
{
    const auto named = [&localName](const RemoteSiteFile* remote) {
        return !localName.empty() && siteNameOf(remote->lines) == localName;
    };
    if (const auto coords = coordsOf(site.lines)) {
        const auto it = index.byCoords.find(*coords);
        if (it == index.byCoords.end())
            return std::nullopt;
        const auto& candidates = it->second;
        for (const auto* candidate : candidates)
            if (named(candidate))
                return candidate->id;
        if (localName.empty())
            return candidates.back()->id;
        return std::nullopt;
    }
    const bool hasPosition = std::any_of(site.lines.begin(), site.lines.end(),
                                         [](const SsLine& l) { return std::holds_alternative<GpsLine>(l); });
    if (hasPosition)
        return std::nullopt; // a position that can't be read matches nothing
    for (const auto* candidate : index.withoutPosition)
        if (named(candidate))
            return candidate->id;
    return std::nullopt;
}

/// The ids of the sites of their own that this plan makes. A site's id comes
/// from its position, so two names at one position, or a name at the
/// position of a repository site that took that id, need ids apart: the
/// first name of a position keeps the position's id, each other name gets
/// one made from it and the name (the same on every sync).
class OwnSiteIds {
public:
    explicit OwnSiteIds(const RemoteSiteIndex& index)
        : m_index(index)
    {
    }

    std::string idFor(const std::string& positionId, const std::string& name)
    {
        std::string id = positionId;
        for (int attempt = 0;; ++attempt) {
            if (!m_index.byId.contains(id)) {
                auto [it, added] = m_names.try_emplace(id, name);
                if (added || name.empty() || it->second == name)
                    return id;
                if (it->second.empty()) {
                    it->second = name;
                    return id;
                }
            }
            id = util::sha256Hex(positionId + ":" + std::to_string(attempt) + ":name:" + name).substr(0, 8);
        }
    }

private:
    const RemoteSiteIndex& m_index;
    std::unordered_map<std::string, std::string> m_names; ///< by id, the name the site was given
};

/// True when the Dive file names a site, usable or not.
bool hasDivesiteLine(const std::vector<SsLine>& diveLines)
{
    return std::any_of(diveLines.begin(), diveLines.end(), [](const SsLine& line) {
        const auto* scalar = std::get_if<ScalarLine>(&line);
        return scalar != nullptr && scalar->keyword == "divesiteid";
    });
}

/// Gives the divesiteid line of `lines` the value `hex`. A line read from
/// the repository is written from its source text: it is made anew.
void referToSite(std::vector<SsLine>& lines, const std::string& hex)
{
    for (auto& line : lines) {
        if (auto* scalar = std::get_if<ScalarLine>(&line);
            scalar && scalar->keyword == "divesiteid" && scalar->value != hex)
            line = ScalarLine{.source = std::nullopt, .keyword = "divesiteid", .value = hex};
    }
}

/// `remote` with the local divesiteid line added: the repository's Dive file
/// names no site, so the diver's site is the only one the dive has. It goes
/// where a Dive file of ours has it, before the people, notes and equipment.
std::vector<SsLine> addDivesiteLine(const std::vector<SsLine>& remote, const std::vector<SsLine>& local)
{
    const auto siteLine = std::find_if(local.begin(), local.end(), [](const SsLine& line) {
        const auto* scalar = std::get_if<ScalarLine>(&line);
        return scalar != nullptr && scalar->keyword == "divesiteid";
    });
    if (siteLine == local.end())
        return remote;
    static const std::set<std::string, std::less<>> kAfterSite = {"divemaster", "buddy",        "suit",
                                                                  "notes",      "weightsystem", "cylinder"};
    auto merged = remote;
    const auto at = std::find_if(merged.begin(), merged.end(), [](const SsLine& line) {
        const auto key = keyOf(line);
        return key && kAfterSite.contains(*key);
    });
    merged.insert(at, *siteLine);
    return merged;
}

/// The serial of a divecomputerid line, without one pair of surrounding quotes.
std::optional<std::string> serialOf(const DivecomputerIdLine& line)
{
    for (const auto& field : line.fields) {
        if (field.key != "serial")
            continue;
        const auto& v = field.value;
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            return v.substr(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

std::string fingerprintKey(const FingerprintLine& line)
{
    auto first = [&line](std::string_view key) -> std::string {
        for (const auto& field : line.fields)
            if (field.key == key)
                return field.value;
        return {};
    };
    return first("model") + "|" + first("serial") + "|" + first("deviceid") + "|" + first("diveid");
}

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

/// Where a local dive stands against the repository as read.
class PlannerRemoteMatcher {
public:
    explicit PlannerRemoteMatcher(const RemoteSnapshotData& remote)
        : m_remote(remote)
    {
        for (const auto& dive : remote.unkeyedDives) {
            if (dive.startTime)
                m_unkeyedByStart.emplace(*dive.startTime, &dive);
        }
    }

    /// The repository's folder of this dive, or null.
    [[nodiscard]] const ExistingRemoteDive* find(const db::Dive& dive) const
    {
        if (const auto found = m_remote.dives.find(RemoteDiveKey{dive.dcSerial, dive.startTime});
            found != m_remote.dives.end())
            return &found->second;
        // A repository dive without a serial is this dive when it starts in
        // the same second under the same number: so the one-time import
        // stores it, and so two dives of one second stay apart.
        const auto [first, last] = m_unkeyedByStart.equal_range(dive.startTime);
        for (auto it = first; it != last; ++it) {
            if (it->second->diveNumber == dive.dcDiveNumber)
                return it->second;
        }
        return nullptr;
    }

    /// True for a dive without a folder of its own that is in the repository
    /// all the same: a dive folder there starts in its second (in a trip,
    /// under a suffix, of another or no known computer), or the dive came
    /// from the repository in the first place. A new copy would be a
    /// duplicate in the diver's log.
    [[nodiscard]] bool presentWithoutFolder(const db::Dive& dive) const
    {
        return m_remote.occupiedStartTimes.contains(dive.startTime) ||
            dive.parserVersion == kSubsurfaceImportParserVersion;
    }

    /// True for a dive the one-time import stored that this repository
    /// lacks: it came from another account's repository (or was removed
    /// from this one), and pushing it would copy it there.
    [[nodiscard]] bool heldBack(const db::Dive& dive) const
    {
        return dive.parserVersion == kSubsurfaceImportParserVersion &&
            !m_remote.occupiedStartTimes.contains(dive.startTime);
    }

private:
    const RemoteSnapshotData& m_remote;
    std::unordered_multimap<std::int64_t, const ExistingRemoteDive*> m_unkeyedByStart;
};

/// The owned facts of an annotation (or of none) as we write them: the
/// serialized lines of each owned key (all weightsystem lines together), for
/// the keys our writing gives.
OwnedDiveFacts ownedTextsOf(const model::DiveAnnotation* annotation)
{
    const auto written = SelkarToSubsurfaceMapper{}.diveLines(annotation, {}, db::Dive{}, {}, {}, {});
    OwnedDiveFacts texts;
    for (const auto& line : written) {
        const auto key = keyOf(line);
        if (key && kOwnedKeys.contains(*key))
            texts[*key] += serialize({line});
    }
    return texts;
}

/// The owned facts of a Dive file's lines as we would write them after
/// importing them.
OwnedDiveFacts ownedTextsAsWritten(const std::vector<SsLine>& diveLines)
{
    const auto read = SubsurfaceToSelkarMapper::readAnnotation({}, diveLines, nullptr, {});
    return ownedTextsOf(read ? &*read : nullptr);
}

/// The site a Dive file names, as its divesiteid line says it (usable or not).
std::optional<std::string> divesiteTextOf(const std::vector<SsLine>& diveLines)
{
    for (const auto& line : diveLines)
        if (const auto* scalar = std::get_if<ScalarLine>(&line); scalar != nullptr && scalar->keyword == "divesiteid")
            return scalar->value;
    return std::nullopt;
}

/// Gives `to` the facts of `from` that an owned key of a Dive file holds.
void copyOwnedFact(std::string_view key, const model::DiveAnnotation& from, model::DiveAnnotation& to)
{
    if (key == "rating")
        to.rating = from.rating;
    else if (key == "visibility")
        to.visibility = from.visibility;
    else if (key == "wavesize")
        to.wavesize = from.wavesize;
    else if (key == "current")
        to.current = from.current;
    else if (key == "surge")
        to.surge = from.surge;
    else if (key == "chill")
        to.chill = from.chill;
    else if (key == "airtemp")
        to.airTempC = from.airTempC;
    else if (key == "watertemp")
        to.waterTempC = from.waterTempC;
    else if (key == "tags")
        to.tags = from.tags;
    else if (key == "buddy")
        to.buddies = from.buddies;
    else if (key == "suit")
        to.suit = from.suit;
    else if (key == "notes")
        to.notes = from.notes;
    else if (key == kWeightsystem)
        to.weights = from.weights;
    else if (key == "divemaster")
        to.divemaster = from.divemaster;
}

/// True when a fact's text says nothing: absent, or an empty quoted text.
bool saysNothing(const std::string& key, const std::string& text)
{
    return text.empty() || text == key + " \"\"\n";
}

/// The facts the log and the repository last agreed on for a dive, as
/// the plan judges by them.
struct DiveBase {
    const OwnedDiveFacts* facts = nullptr; ///< none: no record counts
    /// The log held them (a record of this release's): a fact it lacks now
    /// was emptied here.
    bool heldHere = false;
};

/// The text of `key` in `facts`, with an empty quoted text read as none.
std::string factText(const OwnedDiveFacts& facts, const std::string& key)
{
    const auto it = facts.find(key);
    if (it == facts.end() || saysNothing(key, it->second))
        return {};
    return it->second;
}

/// The repository's facts a local dive takes, where the two differ. A dive
/// not edited here since its import takes every fact that differs (it holds
/// the import's reading, a wrong one where an earlier release read a clone
/// with converted line ends), whatever else is known. Otherwise, by the
/// facts both last agreed on (`base`): one the log still holds as agreed
/// changed in the repository and is taken; one the repository still holds
/// as agreed changed here and is written; one both changed is the log's
/// and goes into `kept`, unless the log holds a value the repository held
/// before (`past`: it reached the log from there, through another device,
/// and Subsurface changed it since). Without a record the repository's
/// history alone decides: a value it ever held is no edit made here and
/// is taken; one it never held is written. A fact the log lacks is an
/// emptying only where the base says the log held it; otherwise the
/// repository's is taken. Where the history is needed and `past` is null,
/// `needsPast` is set and the fact judged as both changed. Likewise, without
/// a record, a site fact the dive lacks is taken from the site its Dive file
/// names; one it has is left to the site rules. None when the dive takes
/// nothing. `differs` tells whether any fact differed.
std::optional<DiveTake> takeFromRepository(const db::Dive& dive, const model::DiveAnnotation* annotation,
                                           const std::vector<SsLine>& diveLines, const OwnedDiveFacts& repository,
                                           const RemoteSiteIndex& sites, const DiveBase& base,
                                           const std::vector<OwnedDiveFacts>* past, bool takesSite,
                                           std::vector<KeptFact>& kept, bool& needsPast, bool& differs)
{
    // Before every other base, but not before a record of what this
    // release's import read: that tells an edit made here better than the
    // dates the untouched rule reads (a clock set behind the import's).
    const bool untouched = SyncPlanner::untouchedSinceImport(dive, annotation) && !(base.facts && base.heldHere);
    const OwnedDiveFacts local = ownedTextsOf(annotation);
    const auto heldBefore = [&](const std::string& key, const std::string& text) {
        if (past == nullptr) {
            needsPast = true;
            return false;
        }
        return std::any_of(past->begin(), past->end(),
                           [&](const OwnedDiveFacts& version) { return factText(version, key) == text; });
    };
    std::vector<std::string> taking;
    differs = false;
    for (const std::string& key : kOwnedKeys) {
        const std::string ours = factText(local, key);
        const std::string remote = factText(repository, key);
        if (ours == remote)
            continue;
        differs = true;
        if (untouched) {
            taking.push_back(key);
        } else if (base.facts != nullptr) {
            const std::string agreed = factText(*base.facts, key);
            if (ours == agreed || (ours.empty() && !base.heldHere)) {
                // Not changed here; or lacking where nothing says the log
                // held it, which is no emptying.
                taking.push_back(key);
            } else if (remote == agreed) {
                // Changed here: written (emptied, where the log held it).
            } else if (heldBefore(key, ours)) {
                taking.push_back(key);
            } else {
                kept.push_back({dive.id, key});
            }
        } else if (ours.empty() || heldBefore(key, ours)) {
            taking.push_back(key);
        }
    }
    const std::vector<SsLine>* siteLines = nullptr;
    if (base.facts == nullptr || !base.heldHere || untouched || takesSite) {
        if (const auto siteId = SubsurfaceToSelkarMapper::divesiteIdOf(diveLines)) {
            if (const auto site = sites.byId.find(*siteId); site != sites.byId.end())
                siteLines = &site->second->lines;
        }
    }
    const bool lacksSite =
        annotation == nullptr || !annotation->siteName || !annotation->siteLatitude || !annotation->siteLongitude;
    if (taking.empty() && !(siteLines != nullptr && lacksSite))
        return std::nullopt;
    // A repository that holds none of the facts still has them all: as empty.
    const auto theirs = SubsurfaceToSelkarMapper::readAnnotation(dive.id, diveLines, siteLines, {})
                            .value_or(model::DiveAnnotation(dive.id, {}, {}));
    // A new annotation is dated as the import would have dated it: a dive
    // not edited here stays one.
    const model::EpochMillis importedAt{std::chrono::milliseconds(dive.importedAt * 1000)};
    model::DiveAnnotation to =
        annotation != nullptr ? *annotation : model::DiveAnnotation(dive.id, importedAt, importedAt);
    bool changed = !taking.empty();
    for (const std::string& key : taking)
        copyOwnedFact(key, theirs, to);
    if (!to.siteName && theirs.siteName) {
        to.siteName = theirs.siteName;
        changed = true;
    }
    if ((!to.siteLatitude || !to.siteLongitude) && theirs.siteLatitude && theirs.siteLongitude) {
        to.siteLatitude = theirs.siteLatitude;
        to.siteLongitude = theirs.siteLongitude;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return DiveTake{dive.id, annotation != nullptr ? std::optional(*annotation) : std::nullopt, std::move(to)};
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

/// The first gps line of a site file, or null.
const GpsLine* firstGps(const std::vector<SsLine>& lines)
{
    for (const auto& line : lines)
        if (const auto* gps = std::get_if<GpsLine>(&line))
            return gps;
    return nullptr;
}

/// True when two sites' facts are the same as the local store keeps them.
bool sameSiteFacts(const LocalSiteFacts& a, const LocalSiteFacts& b)
{
    return a.name == b.name && storedE5(a.latitude) == storedE5(b.latitude) &&
        storedE5(a.longitude) == storedE5(b.longitude);
}

/// What this log last agreed on with each repository site, and what the
/// sites' past says, as the plan's judgements ask; names in `needing` the
/// sites whose past a judgement needs and the plan was not given.
class SiteBases {
public:
    SiteBases(const LocalSiteContext& context, const RemoteSnapshotData& remote, const RemoteSiteIndex& index,
              std::set<std::string>& needing)
        : m_context(context)
        , m_remote(remote)
        , m_index(index)
        , m_needing(needing)
    {
    }

    /// The facts the log and the repository last agreed on for the site: a
    /// pending write of ours once the repository holds it (its file now, or
    /// any commit of its branch), else the agreed facts; null when neither
    /// is known.
    const LocalSiteFacts* known(const std::string& hex)
    {
        const auto pending = m_context.pendingSites.find(hex);
        if (pending != m_context.pendingSites.end()) {
            const auto file = m_index.byId.find(hex);
            if (file != m_index.byId.end() && sameSiteFacts(siteFactsOf(file->second->lines), pending->second))
                return &pending->second;
            if (const std::vector<LocalSiteFacts>* past = pastOf(hex)) {
                if (std::any_of(past->begin(), past->end(),
                                [&](const LocalSiteFacts& held) { return sameSiteFacts(held, pending->second); }))
                    return &pending->second;
            }
        }
        const auto agreed = m_context.known.find(hex);
        return agreed != m_context.known.end() ? &agreed->second : nullptr;
    }

    /// Whether a dive holding `facts` of the site edited it here since the
    /// two logs last agreed: none while the site's past is needed first. A
    /// site nothing is known of counts as not edited.
    std::optional<bool> editedHere(const std::string& hex, const LocalSiteFacts& facts)
    {
        if (const LocalSiteFacts* agreed = known(hex))
            return !sameSiteFacts(*agreed, facts);
        const auto file = m_index.byId.find(hex);
        if (file != m_index.byId.end() && sameSiteFacts(siteFactsOf(file->second->lines), facts))
            return false;
        const std::vector<LocalSiteFacts>* past = pastOf(hex);
        if (past == nullptr)
            return std::nullopt;
        return !past->empty() && std::none_of(past->begin(), past->end(), [&facts](const LocalSiteFacts& held) {
            return sameSiteFacts(held, facts);
        });
    }

    /// Whether the site's file, which this log or the repository's history
    /// knew, was deleted there: none while its past is needed first.
    std::optional<bool> deletedThere(const std::string& hex)
    {
        if (m_index.byId.contains(hex) || m_remote.unreadableSiteIds.contains(hex))
            return false;
        if (m_context.known.contains(hex) || m_context.pendingSites.contains(hex))
            return true;
        const std::vector<LocalSiteFacts>* past = pastOf(hex);
        if (past == nullptr)
            return std::nullopt;
        return !past->empty();
    }

    /// The site's past, or null (and the site named as needing it) when
    /// the plan was not given the history.
    const std::vector<LocalSiteFacts>* pastOf(const std::string& hex)
    {
        static const std::vector<LocalSiteFacts> kNone;
        if (!m_context.pastRead) {
            m_needing.insert(hex);
            return nullptr;
        }
        const auto found = m_context.past.find(hex);
        return found != m_context.past.end() ? &found->second : &kNone;
    }

private:
    const LocalSiteContext& m_context;
    const RemoteSnapshotData& m_remote;
    const RemoteSiteIndex& m_index;
    std::set<std::string>& m_needing;
};

/// One local dive's facts about the site it names.
struct SiteClaim {
    const db::Dive* dive = nullptr;
    std::size_t order = 0; ///< start order: of two edits as new as each other, the later dive's wins
    model::EpochMillis changedAt{};
    std::optional<std::string> name; ///< none when the dive gives no name
    std::optional<GpsLine> gps; ///< the position as we write it, when the dive gives one
    LocalSiteFacts facts; ///< as the local log keeps them
    /// A dive the sync leaves out: it edits nothing and only follows an edit.
    bool leftOut = false;
    /// A dive moved to this site in Subsurface: it edits nothing and takes
    /// the site's facts, whatever it held of the site it was at.
    bool moved = false;
};

/// The claims of the local dives on each site id, the ids in the order they
/// were first met.
class SiteClaims {
public:
    struct Site {
        std::string hex;
        std::vector<SiteClaim> claims;
    };

    void add(const MappedSite& site, const model::DiveAnnotation& annotation, const db::Dive& dive, std::size_t order,
             bool leftOut = false, bool moved = false)
    {
        SiteClaim claim{.dive = &dive,
                        .order = order,
                        .changedAt = annotation.updatedAt,
                        .name = std::nullopt,
                        .gps = std::nullopt,
                        .facts = {annotation.siteName, annotation.siteLatitude, annotation.siteLongitude},
                        .leftOut = leftOut,
                        .moved = moved};
        for (const auto& line : site.lines) {
            if (const auto* quoted = std::get_if<QuotedLine>(&line);
                quoted != nullptr && quoted->keyword == "name" && !quoted->value.empty())
                claim.name = quoted->value;
            else if (const auto* gps = std::get_if<GpsLine>(&line))
                claim.gps = *gps;
        }
        auto [it, added] = m_index.try_emplace(site.hex, m_sites.size());
        if (added)
            m_sites.push_back({site.hex, {}});
        m_sites[it->second].claims.push_back(std::move(claim));
    }

    [[nodiscard]] const std::vector<Site>& sites() const { return m_sites; }
    [[nodiscard]] bool contains(const std::string& hex) const { return m_index.contains(hex); }

private:
    std::vector<Site> m_sites;
    std::unordered_map<std::string, std::size_t> m_index;
};

struct SiteDecisions {
    std::vector<PlannedFile> writes;
    std::vector<std::string> skipped; ///< paths of site files that could not be read
    std::vector<SiteCarry> carries;
    std::unordered_set<std::string> editedOn; ///< the dives whose facts a written site took
    KnownSiteFacts facts; ///< every decided site's facts as it stands after the plan
    std::set<std::string> withoutFacts; ///< see SyncPlan::sitesNeedingPast
    std::vector<KeptFact> kept; ///< site facts both sides changed, kept from the log
};

/// True when the dive's position is the one `known` holds, as stored.
bool knownPosition(const LocalSiteFacts& known, const LocalSiteFacts& dive)
{
    const auto lat = storedE5(known.latitude);
    const auto lon = storedE5(known.longitude);
    return lat && lon && lat == storedE5(dive.latitude) && lon == storedE5(dive.longitude);
}

/// The facts a site file's lines give, as the local log keeps them.
LocalSiteFacts factsOf(const std::string& name, const GpsLine* gps)
{
    LocalSiteFacts facts;
    if (!name.empty())
        facts.name = name;
    if (gps != nullptr) {
        const auto lat = util::parseFiniteDouble(gps->latitude);
        const auto lon = util::parseFiniteDouble(gps->longitude);
        if (lat && lon) {
            facts.latitude = lat;
            facts.longitude = lon;
        }
    }
    return facts;
}

/// The facts each site file gets. One rule decides a site several dives
/// name, the same on every sync: the site keeps its facts until a dive
/// gives another name or position, and of several such dives the one whose
/// annotation changed last wins (on a tie, the later dive), the name and the
/// position each on its own. A fact that agrees with the repository's (a
/// position at its own finer precision included) is never written, and
/// neither is one that this log last wrote to or read from the site: a dive
/// still holding it missed a later edit, it did not make one. Every other
/// dive naming the site then takes the site's facts, so the log says what
/// the repository says: the dives still holding the old facts are not a new
/// edit for the next sync to write back. A dive the sync leaves out takes
/// them too, where it holds the facts they replace (and keeps an edit of
/// its own for the sync it joins).
SiteDecisions decideSites(const SiteClaims& claims, const RemoteSnapshotData& remote, const RemoteSiteIndex& index,
                          const LocalSiteContext& context, SiteBases& bases)
{
    static const std::vector<LocalSiteFacts> kNoPast;
    SiteDecisions out;
    for (const auto& [hex, list] : claims.sites()) {
        const std::string path = "01-Divesites/Site-" + hex;
        if (remote.unreadableSiteIds.contains(hex)) {
            out.skipped.push_back(path);
            continue;
        }
        const auto found = index.byId.find(hex);
        const std::vector<SsLine>* remoteLines = found != index.byId.end() ? &found->second->lines : nullptr;
        if (remoteLines == nullptr && std::all_of(list.begin(), list.end(), [](const SiteClaim& claim) {
                return claim.leftOut || claim.moved;
            })) {
            // No site file is made for dives that are not synced, nor for
            // dives Subsurface moved to a site it holds no file of: those
            // have no site there, so none here either.
            for (const auto& claim : list)
                if (claim.moved && claim.facts != LocalSiteFacts{})
                    out.carries.push_back({claim.dive->id, claim.facts, LocalSiteFacts{}, true});
            continue;
        }
        const std::string remoteName = remoteLines != nullptr ? siteNameOf(*remoteLines) : std::string();
        const GpsLine* remoteGps = remoteLines != nullptr ? firstGps(*remoteLines) : nullptr;
        const LocalSiteFacts* last = remoteLines != nullptr ? bases.known(hex) : nullptr;
        // Without facts of its own the log asks the site's history: a fact
        // the repository held once and replaced is no edit made here.
        const auto pastIt = last == nullptr && remoteLines != nullptr ? context.past.find(hex) : context.past.end();
        const std::vector<LocalSiteFacts>& past = pastIt != context.past.end() ? pastIt->second : kNoPast;
        const auto lastName = [last, &past](const SiteClaim& claim) {
            if (last != nullptr)
                return last->name == claim.facts.name;
            return std::any_of(past.begin(), past.end(),
                               [&claim](const LocalSiteFacts& held) { return held.name == claim.facts.name; });
        };
        const auto lastPosition = [last, &past](const SiteClaim& claim) {
            if (last != nullptr)
                return knownPosition(*last, claim.facts);
            return std::any_of(past.begin(), past.end(),
                               [&claim](const LocalSiteFacts& held) { return knownPosition(held, claim.facts); });
        };

        const auto newer = [](const SiteClaim* best, const SiteClaim& claim) {
            return best == nullptr || std::tie(claim.changedAt, claim.order) > std::tie(best->changedAt, best->order);
        };
        const SiteClaim* nameEdit = nullptr;
        const SiteClaim* gpsEdit = nullptr;
        for (const auto& claim : list) {
            if (claim.leftOut || claim.moved)
                continue;
            if (last == nullptr && remoteLines != nullptr && !context.pastRead &&
                ((claim.name && *claim.name != remoteName) ||
                 (claim.gps && (remoteGps == nullptr || !samePosition(*remoteGps, *claim.gps)))))
                out.withoutFacts.insert(hex);
            if (claim.name && *claim.name != remoteName && !lastName(claim) && newer(nameEdit, claim))
                nameEdit = &claim;
            if (claim.gps && (remoteGps == nullptr || !samePosition(*remoteGps, *claim.gps)) && !lastPosition(claim) &&
                newer(gpsEdit, claim))
                gpsEdit = &claim;
        }

        std::vector<SsLine> lines;
        if (remoteLines == nullptr) {
            lines.emplace_back(QuotedLine{.keyword = "name", .value = nameEdit ? *nameEdit->name : std::string()});
            lines.emplace_back(QuotedLine{.keyword = "description", .value = ""});
            lines.emplace_back(QuotedLine{.keyword = "notes", .value = ""});
            if (gpsEdit != nullptr)
                lines.emplace_back(*gpsEdit->gps);
            out.writes.push_back({path, serialize(lines)});
        } else if (nameEdit == nullptr && gpsEdit == nullptr) {
            // Only a site whose facts changed is written: rewriting every
            // site on every sync would make a commit of nothing.
            lines = *remoteLines;
        } else {
            std::vector<SsLine> edits;
            if (nameEdit != nullptr)
                edits.emplace_back(QuotedLine{.keyword = "name", .value = *nameEdit->name});
            if (gpsEdit != nullptr)
                edits.emplace_back(*gpsEdit->gps);
            lines = SyncPlanner::mergeSiteLines(*remoteLines, edits);
            out.writes.push_back({path, serialize(lines)});
        }
        if (nameEdit != nullptr)
            out.editedOn.insert(nameEdit->dive->id);
        if (gpsEdit != nullptr)
            out.editedOn.insert(gpsEdit->dive->id);
        // A name or position Subsurface changed too since the two logs last
        // agreed: the log's goes up, as for a dive's own facts, and is named.
        if (last != nullptr && remoteLines != nullptr) {
            const LocalSiteFacts there = factsOf(remoteName, remoteGps);
            if (nameEdit != nullptr && there.name != last->name)
                out.kept.push_back({nameEdit->dive->id, "sitename"});
            if (gpsEdit != nullptr && !knownPosition(*last, there) &&
                (storedE5(last->latitude) || storedE5(there.latitude)))
                out.kept.push_back({gpsEdit->dive->id, "sitegps"});
        }

        const std::string writtenName = siteNameOf(lines);
        const GpsLine* writtenGps = firstGps(lines);
        const LocalSiteFacts written = factsOf(writtenName, writtenGps);
        out.facts.insert_or_assign(hex, written);
        for (const auto& claim : list) {
            LocalSiteFacts to = claim.facts;
            if (claim.moved) {
                // Its facts were those of the site it left: it takes this
                // one's as they stand, a position it lacks included.
                if (remoteLines != nullptr)
                    to = written;
                if (to != claim.facts)
                    out.carries.push_back({claim.dive->id, claim.facts, std::move(to), true});
                continue;
            }
            if (claim.name && *claim.name != writtenName &&
                (!claim.leftOut || *claim.name == remoteName || lastName(claim)))
                to.name = written.name;
            if (claim.gps && written.latitude && !samePosition(*writtenGps, *claim.gps) &&
                (!claim.leftOut || (remoteGps != nullptr && samePosition(*remoteGps, *claim.gps)) ||
                 lastPosition(claim))) {
                to.latitude = written.latitude;
                to.longitude = written.longitude;
            } else if (claim.gps && !written.latitude && lastPosition(claim)) {
                // The position this log knew was taken off the site there.
                to.latitude.reset();
                to.longitude.reset();
            }
            // Facts no edit of this log gave: what changed in Subsurface.
            if (to != claim.facts)
                out.carries.push_back(
                    {claim.dive->id, claim.facts, std::move(to), nameEdit == nullptr && gpsEdit == nullptr});
        }
    }
    return out;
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
    return annotation->version <= 1 &&
        annotation->createdAt.time_since_epoch().count() < (dive.importedAt + 1) * 1000;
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
    SyncPlan plan;
    FileWrites writes(plan.fileWrites);

    std::unordered_set<std::int64_t> usedNumbers;
    std::int64_t highest = 0;
    for (const auto& [key, dive] : remote.dives) {
        usedNumbers.insert(dive.diveNumber);
        highest = std::max(highest, dive.diveNumber);
    }
    const bool repositoryHadNoDives = usedNumbers.empty();
    // Dives without a serial hold numbers too: a new dive must not repeat one.
    for (const auto& dive : remote.unkeyedDives) {
        usedNumbers.insert(dive.diveNumber);
        highest = std::max(highest, dive.diveNumber);
    }
    const PlannerRemoteMatcher matcher(remote);

    std::vector<const SelkarDiveBundle*> sorted;
    sorted.reserve(bundles.size());
    for (const auto& bundle : bundles)
        sorted.push_back(&bundle);
    std::stable_sort(sorted.begin(), sorted.end(), [](const SelkarDiveBundle* a, const SelkarDiveBundle* b) {
        return a->dive.startTime < b->dive.startTime;
    });

    const auto siteIndex = indexSites(remote.sites);
    SiteBases siteBases(context, remote, siteIndex, plan.sitesNeedingPast);
    static const std::vector<OwnedDiveFacts> kNoPastDives;
    // Dives whose site was taken off in Subsurface and goes here too.
    std::unordered_set<std::string> clearedSites;
    // Every local dive's claim on the site it names, by site id in the order
    // the ids were first met: the facts of one repository site are decided
    // once all of its dives are known (see decideSites).
    SiteClaims claims;
    OwnSiteIds ownSites(siteIndex);
    std::size_t order = 0;
    std::vector<db::DiveComputer> computers;
    std::unordered_set<std::int64_t> computerSerials;
    std::vector<const db::Dive*> newDives;
    std::vector<const db::Dive*> updatedDives;
    std::unordered_set<std::string> pushed;
    const auto markUpdated = [&](const db::Dive& dive) {
        if (!pushed.insert(dive.id).second)
            return;
        plan.pushedDiveIds.push_back(dive.id);
        updatedDives.push_back(&dive);
        ++plan.stats.updatedDives;
    };
    // Existing dives whose Dive file stays as it is: updated only when the
    // site they name is written with their facts, unchanged otherwise.
    std::vector<const db::Dive*> unchangedButForSite;
    // The start order of every dive, which the pushed dives keep.
    std::unordered_map<std::string, std::size_t> startOrder;
    // Folders a new dive of this plan goes to: a second new dive starting in
    // the same second must not take them over either.
    std::set<std::vector<std::string>> plannedFolders;

    for (const SelkarDiveBundle* bundle : sorted) {
        const db::Dive& dive = bundle->dive;
        startOrder.emplace(dive.id, order++);
        const model::DiveAnnotation* annotation = bundle->annotation ? &*bundle->annotation : nullptr;
        const ExistingRemoteDive* existingDive = matcher.find(dive);
        if (existingDive == nullptr && matcher.presentWithoutFolder(dive)) {
            if (matcher.heldBack(dive))
                ++plan.stats.heldBackDives;
            else
                ++plan.stats.unchangedDives;
            continue;
        }
        // A fact changed in the repository and not here is the diver's
        // latest: the log takes it, and it is never written over.
        std::optional<model::DiveAnnotation> taken;
        bool moved = false;
        // The site the dive keeps against a move or a removal made in
        // Subsurface, where it was edited here too (the log's wins).
        std::optional<std::string> keptSite;
        OwnedDiveFacts repositoryFacts;
        if (existingDive != nullptr && !existingDive->diveLines.empty()) {
            repositoryFacts = diveFactsOf(existingDive->diveLines);
            const std::int64_t start = existingDive->startTime.value_or(dive.startTime);
            const std::vector<OwnedDiveFacts>* past = nullptr;
            if (context.pastRead) {
                const auto found = context.pastDives.find(start);
                past = found != context.pastDives.end() ? &found->second : &kNoPastDives;
            }
            const auto heldBefore = [&](const OwnedDiveFacts& facts) {
                return facts == repositoryFacts ||
                    (past != nullptr && std::find(past->begin(), past->end(), facts) != past->end());
            };
            bool needsPast = false;
            DiveBase base;
            if (const auto record = context.diveRecords.find(dive.id); record != context.diveRecords.end()) {
                const DiveFactsRecord& held = record->second;
                if (held.pending) {
                    if (heldBefore(*held.pending))
                        base = {&*held.pending, held.pendingHeldHere};
                    else if (past == nullptr)
                        needsPast = true;
                }
                if (base.facts == nullptr && held.agreed)
                    base = {&*held.agreed, held.agreedHeldHere};
            }
            const LocalSiteFacts here = annotation != nullptr
                ? LocalSiteFacts{annotation->siteName, annotation->siteLatitude, annotation->siteLongitude}
                : LocalSiteFacts{};
            const bool hasSite = annotation != nullptr && SelkarToSubsurfaceMapper::siteIdFor(*annotation).has_value();
            // The site a Dive file names is the dive's: one it names now and
            // did not when the two logs last agreed was given it in
            // Subsurface, so the dive takes that site's facts and claims
            // nothing of it with the facts of the site it left; one it no
            // longer names was taken off it there, and the dive's site here
            // goes too. Unless the dive's site was edited here since as well:
            // then, as for any fact, the log's stays and goes up, named.
            const auto now = repositoryFacts.find(kDiveSiteKey);
            std::optional<std::string> former;
            bool unsited = false;
            if (base.facts != nullptr) {
                const auto before = base.facts->find(kDiveSiteKey);
                if (before != base.facts->end() && (now == repositoryFacts.end() || before->second != now->second))
                    former = before->second;
                moved = now != repositoryFacts.end() && (before == base.facts->end() || before->second != now->second);
                unsited = now == repositoryFacts.end() && former.has_value();
            } else if (past != nullptr) {
                // Without a record, the dive's history tells a site it left.
                for (const OwnedDiveFacts& version : *past) {
                    const auto before = version.find(kDiveSiteKey);
                    if (before == version.end() || (now != repositoryFacts.end() && before->second == now->second))
                        continue;
                    former = before->second;
                    moved = now != repositoryFacts.end();
                    unsited = !moved;
                    break;
                }
            }
            if ((moved || unsited) && former && hasSite) {
                const std::optional<bool> edited = siteBases.editedHere(*former, here);
                if (edited && *edited) {
                    keptSite = former;
                    plan.keptOverRepository.push_back({dive.id, kDiveSiteKey});
                    moved = false;
                } else if (edited && unsited) {
                    // Taken off in Subsurface and not edited here: gone here too.
                    plan.siteCarries.push_back({dive.id, here, LocalSiteFacts{}, true});
                    clearedSites.insert(dive.id);
                }
            }
            bool differs = false;
            if (auto take = takeFromRepository(dive, annotation, existingDive->diveLines, repositoryFacts, siteIndex,
                                               base, past, moved && !hasSite, plan.keptOverRepository, needsPast,
                                               differs)) {
                taken = take->to;
                annotation = &*taken;
                plan.diveTakes.push_back(std::move(*take));
            }
            if (base.facts == nullptr && !differs && hasSite && past == nullptr) {
                // A site here other than the one the Dive file names: an edit
                // made here, or a move made in Subsurface.
                if (const auto siteId = SubsurfaceToSelkarMapper::divesiteIdOf(existingDive->diveLines)) {
                    if (const auto named = siteIndex.byId.find(*siteId); named != siteIndex.byId.end())
                        differs = !sameSiteFacts(siteFactsOf(named->second->lines), here);
                }
                needsPast = differs;
            }
            if (needsPast)
                plan.divesNeedingPast.insert(start);
            if (moved)
                plan.movedDives.insert(dive.id);
            plan.repositoryFacts.emplace(dive.id, repositoryFacts);
        }
        std::optional<MappedSite> site = annotation != nullptr && !clearedSites.contains(dive.id)
            ? m_mapper.mapSite(*annotation)
            : std::nullopt;
        // A dive the repository holds with a site keeps that site: the
        // diver's site facts are written into the site its Dive file names,
        // so a rename or a move changes that file and nothing refers to a
        // new one. Without one there, the diver's site is the dive's only
        // site: it is found or made as for a new dive and the Dive file
        // gains the line.
        bool addsSiteLine = false;
        if (site) {
            if (keptSite) {
                // Back to the site it had, which takes its facts.
                site->hex = *keptSite;
                addsSiteLine = !hasDivesiteLine(existingDive->diveLines);
            } else if (existingDive != nullptr && hasDivesiteLine(existingDive->diveLines)) {
                if (const auto own = SubsurfaceToSelkarMapper::divesiteIdOf(existingDive->diveLines)) {
                    site->hex = *own;
                    // A site file Subsurface deleted: a dive that did not
                    // edit the site here loses it too; one that did makes it
                    // again, named as a fact both sides changed.
                    if (const std::optional<bool> gone = siteBases.deletedThere(*own); gone && *gone) {
                        const LocalSiteFacts here{annotation->siteName, annotation->siteLatitude,
                                                  annotation->siteLongitude};
                        const std::optional<bool> edited = siteBases.editedHere(*own, here);
                        if (edited && !*edited) {
                            plan.siteCarries.push_back({dive.id, here, LocalSiteFacts{}, true});
                            site.reset();
                        } else if (edited) {
                            plan.keptOverRepository.push_back({dive.id, kDiveSiteKey});
                        }
                    }
                } else {
                    site.reset(); // an id no file can have: nothing to write it to
                }
            } else {
                const std::string name = annotation->siteName.value_or("");
                if (auto joined = repositorySiteFor(*site, name, siteIndex))
                    site->hex = std::move(*joined);
                else
                    site->hex = ownSites.idFor(site->hex, name);
                addsSiteLine = existingDive != nullptr;
            }
        }
        if (existingDive == nullptr) {
            auto folder = SelkarToSubsurfaceMapper::folderSegments(dive.startTime);
            if (plannedFolders.contains(folder)) {
                plan.aborted.push_back(
                    {dive, AbortReason::folderOccupied, {"<occupied " + joinSegments(folder) + ">"}});
                continue;
            }
            std::int64_t number = 0;
            if (repositoryHadNoDives && dive.dcDiveNumber > 0 && !usedNumbers.contains(dive.dcDiveNumber)) {
                number = dive.dcDiveNumber;
                highest = std::max(highest, number);
            } else if (highest < std::numeric_limits<std::int64_t>::max()) {
                do {
                    ++highest;
                } while (highest < std::numeric_limits<std::int64_t>::max() && usedNumbers.contains(highest));
                number = highest;
            }
            if (number == 0 || usedNumbers.contains(number)) {
                // A repository numbered up to the largest integer: take the
                // lowest free number instead of wrapping around.
                number = 1;
                while (usedNumbers.contains(number))
                    ++number;
            }
            usedNumbers.insert(number);

            auto mapped = m_mapper.mapDive(annotation, bundle->cylindersByMixIndex, dive, bundle->gasMixes,
                                           bundle->samples, bundle->tanks);
            if (site)
                referToSite(mapped.diveLines, site->hex);
            const std::string base = joinSegments(folder);
            writes.put(base + "/Dive-" + std::to_string(number), serialize(mapped.diveLines));
            writes.put(base + "/Divecomputer", serialize(mapped.divecomputerLines));
            plan.diveFacts.insert_or_assign(dive.id, diveFactsOf(mapped.diveLines));
            plannedFolders.insert(std::move(folder));
            plan.pushedDiveIds.push_back(dive.id);
            pushed.insert(dive.id);
            newDives.push_back(&dive);
            ++plan.stats.newDives;
        } else {
            const ExistingRemoteDive& existing = *existingDive;
            if (existing.diveLines.empty()) {
                plan.aborted.push_back({dive, AbortReason::foreignEditConflict, {"<unreadable Dive-NNN>"}});
                continue;
            }
            // The Divecomputer lines are built only when they are written:
            // they hold every sample.
            auto localLines = m_mapper.diveLines(annotation, bundle->cylindersByMixIndex, dive, bundle->gasMixes,
                                                 bundle->samples, bundle->tanks);
            if (site)
                referToSite(localLines, site->hex);
            const std::string base = joinSegments(existing.folderSegments);
            auto mergedLines = mergeDiveLines(existing.diveLines, localLines, &repositoryFacts);
            if (addsSiteLine)
                mergedLines = addDivesiteLine(mergedLines, localLines);
            else if (keptSite)
                referToSite(mergedLines, *keptSite);
            const auto merged = serialize(mergedLines);
            const bool rewritten = merged != serialize(existing.diveLines);
            plan.diveFacts.insert_or_assign(dive.id, rewritten ? diveFactsOf(mergedLines) : repositoryFacts);
            if (rewritten) {
                writes.put(base + "/Dive-" + std::to_string(existing.diveNumber), merged);
                markUpdated(dive);
            } else {
                unchangedButForSite.push_back(&dive);
            }
            if (rewritesDivecomputer(dive, existing)) {
                // The repository's Dive file keeps its cylinder lines: the
                // samples name those, by the gas each tank holds.
                const auto pairing = SelkarToSubsurfaceMapper::pairCylinders(
                    SelkarToSubsurfaceMapper::cylinderGasesOf(existing.diveLines), bundle->gasMixes, bundle->samples,
                    bundle->tanks);
                writes.put(base + "/Divecomputer",
                           serialize(m_mapper.divecomputerLines(dive, bundle->gasMixes, bundle->samples, pairing)));
                markUpdated(dive);
            }
        }

        if (site)
            claims.add(std::move(*site), *annotation, dive, startOrder.at(dive.id), false, moved);
        for (const auto& computer : bundle->diveComputers) {
            if (computerSerials.insert(computer.serial).second)
                computers.push_back(computer);
        }
    }

    // The dives the sync leaves out follow an edit of a site they name (the
    // one their Dive file names, or the one they would join as new dives).
    for (const SelkarDiveBundle& other : context.leftOut) {
        if (!other.annotation)
            continue;
        std::optional<MappedSite> site = m_mapper.mapSite(*other.annotation);
        if (!site)
            continue;
        const ExistingRemoteDive* existingDive = matcher.find(other.dive);
        if (existingDive != nullptr && hasDivesiteLine(existingDive->diveLines)) {
            const auto own = SubsurfaceToSelkarMapper::divesiteIdOf(existingDive->diveLines);
            if (!own)
                continue;
            site->hex = *own;
        } else if (existingDive == nullptr && matcher.presentWithoutFolder(other.dive)) {
            continue;
        } else if (auto joined = repositorySiteFor(*site, other.annotation->siteName.value_or(""), siteIndex)) {
            site->hex = std::move(*joined);
        } else {
            continue;
        }
        if (!claims.contains(site->hex) && !siteIndex.byId.contains(site->hex))
            continue;
        claims.add(*site, *other.annotation, other.dive, order++, true);
    }

    const SiteDecisions sites = decideSites(claims, remote, siteIndex, context, siteBases);
    for (const auto& path : sites.skipped)
        skip(plan, path);
    for (const auto& file : sites.writes)
        writes.put(file.path, file.text);
    plan.siteCarries.insert(plan.siteCarries.end(), sites.carries.begin(), sites.carries.end());
    plan.siteFacts = sites.facts;
    plan.sitesNeedingPast.insert(sites.withoutFacts.begin(), sites.withoutFacts.end());
    plan.keptOverRepository.insert(plan.keptOverRepository.end(), sites.kept.begin(), sites.kept.end());
    // A renamed or moved site is an edit of the dive it was made on.
    for (const db::Dive* dive : unchangedButForSite) {
        if (sites.editedOn.contains(dive->id))
            markUpdated(*dive);
        else
            ++plan.stats.unchangedDives;
    }
    const auto byStart = [&startOrder](const std::string& a, const std::string& b) {
        return startOrder.at(a) < startOrder.at(b);
    };
    std::stable_sort(plan.pushedDiveIds.begin(), plan.pushedDiveIds.end(), byStart);
    std::stable_sort(updatedDives.begin(), updatedDives.end(),
                     [&byStart](const db::Dive* a, const db::Dive* b) { return byStart(a->id, b->id); });

    std::vector<db::Dive> pushedDives;
    pushedDives.reserve(newDives.size() + updatedDives.size());
    // Only a download of ours adds a fingerprint. A dive the one-time import
    // stored came from this repository, which knows its download under its
    // own device id already; and one without a known computer (serial 0)
    // would name no real download.
    const auto fingerprinted = [](const db::Dive* dive) {
        return dive->dcSerial != 0 && dive->parserVersion != kSubsurfaceImportParserVersion;
    };
    for (const auto* dive : newDives)
        if (fingerprinted(dive))
            pushedDives.push_back(*dive);
    for (const auto* dive : updatedDives)
        if (fingerprinted(dive))
            pushedDives.push_back(*dive);
    const auto delta = m_mapper.topLevelDelta(computers, pushedDives);
    const auto top = mergeTopLevel(delta, remote.topLevel);
    const auto topText = serialize(top);
    if (topText != serialize(remote.topLevel)) {
        if (remote.topLevelUnreadable)
            skip(plan, "00-Subsurface");
        else
            writes.put("00-Subsurface", topText);
    }
    return plan;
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
    const SsLine* name = nullptr;
    const SsLine* gps = nullptr;
    for (const auto& line : local) {
        if (const auto* quoted = std::get_if<QuotedLine>(&line); quoted != nullptr && quoted->keyword == "name")
            name = &line;
        else if (std::holds_alternative<GpsLine>(line))
            gps = &line;
    }
    std::vector<SsLine> merged;
    merged.reserve(remote.size() + 2);
    bool nameReplaced = false;
    bool gpsReplaced = false;
    for (const auto& line : remote) {
        const auto* quoted = std::get_if<QuotedLine>(&line);
        if (name != nullptr && quoted != nullptr && quoted->keyword == "name") {
            merged.push_back(*name);
            nameReplaced = true;
        } else if (gps != nullptr && std::holds_alternative<GpsLine>(line)) {
            // The local store keeps positions to 1e-5 degree: a finer
            // repository position that rounds to ours is the same place
            // and stays as written, and so does the coordinate a move
            // along the other axis leaves.
            const auto& theirs = std::get<GpsLine>(line);
            const auto& ours = std::get<GpsLine>(*gps);
            if (samePosition(theirs, ours))
                merged.push_back(line);
            else
                merged.emplace_back(GpsLine{
                    .latitude = sameCoordinate(theirs.latitude, ours.latitude) ? theirs.latitude : ours.latitude,
                    .longitude = sameCoordinate(theirs.longitude, ours.longitude) ? theirs.longitude : ours.longitude});
            gpsReplaced = true;
        } else {
            merged.push_back(line);
        }
    }
    if (name != nullptr && !nameReplaced)
        merged.push_back(*name);
    if (gps != nullptr && !gpsReplaced)
        merged.push_back(*gps);
    return merged;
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
