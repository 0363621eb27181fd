// What each repository site a local dive names is given: the facts the log
// and the repository last agreed on, every dive's claim on the site, and one
// rule deciding the facts a site file gets from them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sync/subsurface_git/fact_order.h"
#include "sync/subsurface_git/site_index.h"
#include "sync/subsurface_git/sync_planner.h"

namespace kb::subsurface::planning {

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
    /// a commit of its branch that made the step from the agreed facts to it
    /// after those came there), else the agreed facts; null when neither is
    /// known.
    const LocalSiteFacts* known(const std::string& hex)
    {
        const auto agreed = m_context.known.find(hex);
        const LocalSiteFacts* agreedFacts = agreed != m_context.known.end() ? &agreed->second : nullptr;
        const auto pending = m_context.pendingSites.find(hex);
        if (pending != m_context.pendingSites.end() && pendingArrived(hex, agreedFacts, pending->second))
            return &pending->second;
        return agreedFacts;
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
    bool pendingArrived(const std::string& hex, const LocalSiteFacts* agreed, const LocalSiteFacts& pending)
    {
        const auto file = m_index.byId.find(hex);
        if (file != m_index.byId.end() && sameSiteFacts(siteFactsOf(file->second->lines), pending))
            return true;
        if (agreed != nullptr) {
            if (!m_context.pastRead) {
                m_needing.insert(hex);
                return false;
            }
            const auto steps = m_context.pastSiteSteps.find(hex);
            return steps != m_context.pastSiteSteps.end() &&
                arrivedAfter(steps->second, *agreed, pending, sameSiteFacts);
        }
        // A site this log knew nothing of before its write: any version.
        const std::vector<LocalSiteFacts>* past = pastOf(hex);
        return past != nullptr && std::any_of(past->begin(), past->end(), [&](const LocalSiteFacts& held) {
                   return sameSiteFacts(held, pending);
               });
    }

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
                          const LocalSiteContext& context, SiteBases& bases);

} // namespace kb::subsurface::planning
