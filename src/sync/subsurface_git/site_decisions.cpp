#include "sync/subsurface_git/site_decisions.h"

#include <algorithm>
#include <tuple>

#include "sync/subsurface_git/fact_order.h"
#include "sync/subsurface_git/plan_lines.h"

namespace kb::subsurface::planning {

namespace {

/// The author date of the latest commit that gave the site file the name it
/// has now, or none where its changes were not read.
std::optional<std::int64_t> nameArrival(const LocalSiteContext& context, const std::string& hex,
                                        const std::string& remoteName)
{
    const auto steps = context.pastSiteSteps.find(hex);
    if (steps == context.pastSiteSteps.end())
        return std::nullopt;
    const std::optional<std::string> name = remoteName.empty() ? std::nullopt : std::optional(remoteName);
    return partBroughtAt(
        steps->second, [](const LocalSiteFacts& facts) { return facts.name; }, name);
}

} // namespace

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
        // Without a record, a name the repository held before is no edit
        // made here only where the dive's last change came before the commit
        // that brought the site's name now; a later one is the diver's.
        const std::optional<std::int64_t> nameBroughtAt = nameArrival(context, hex, remoteName);
        const auto heldName = [&past](const SiteClaim& claim) {
            return std::any_of(past.begin(), past.end(),
                               [&claim](const LocalSiteFacts& held) { return held.name == claim.facts.name; });
        };
        const auto lastName = [last, &heldName, nameBroughtAt](const SiteClaim& claim) {
            if (last != nullptr)
                return last->name == claim.facts.name;
            return heldName(claim) &&
                (!nameBroughtAt || claim.changedAt.time_since_epoch().count() < (*nameBroughtAt + 1) * 1000);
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
            lines = mergeSiteFileLines(*remoteLines, edits);
            out.writes.push_back({path, serialize(lines)});
        }
        if (nameEdit != nullptr)
            out.editedOn.insert(nameEdit->dive->id);
        if (gpsEdit != nullptr)
            out.editedOn.insert(gpsEdit->dive->id);
        // A name or position Subsurface changed too since the two logs last
        // agreed: the log's goes up, as for a dive's own facts, and is named.
        if (last == nullptr && nameEdit != nullptr && remoteLines != nullptr && heldName(*nameEdit))
            out.kept.push_back({nameEdit->dive->id, "sitename"}); // a name set back, or older: named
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

} // namespace kb::subsurface::planning
