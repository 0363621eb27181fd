// The repository's sites as the plan finds them: by rounded position, by id
// and by name, and how two positions or two sites' facts compare at the
// local store's precision.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/subsurface_git/format/remote_snapshot_data.h"
#include "sync/subsurface_git/selkar_to_subsurface_mapper.h"
#include "sync/subsurface_git/sync_planner.h"
#include "util/digest.h"

namespace kb::subsurface::planning {

struct SiteCoords {
    std::int64_t latE5 = 0;
    std::int64_t lonE5 = 0;
    friend auto operator<=>(const SiteCoords&, const SiteCoords&) = default;
};

/// The rounded position of the first gps line, or none when there is none or
/// either number doesn't parse (or can't be rounded to an integer).
std::optional<SiteCoords> coordsOf(const std::vector<SsLine>& lines);

/// True when two coordinate texts name the same degree at the local store's
/// resolution of 1e-5 degree.
bool sameCoordinate(const std::string& a, const std::string& b);

/// True when two gps lines name the same place at the local store's
/// resolution of 1e-5 degree.
bool samePosition(const GpsLine& a, const GpsLine& b);

/// The name the import reads from a site file: its last non-empty quoted
/// "name" line.
std::string siteNameOf(const std::vector<SsLine>& lines);

/// The repository's sites as the plan looks them up: by rounded position
/// (every site of a pair, in listing order: two sites a few decimetres apart
/// share one), by id, and those without a position.
struct RemoteSiteIndex {
    std::map<SiteCoords, std::vector<const RemoteSiteFile*>> byCoords;
    std::unordered_map<std::string, const RemoteSiteFile*> byId;
    std::vector<const RemoteSiteFile*> withoutPosition;
};

RemoteSiteIndex indexSites(const std::vector<RemoteSiteFile>& sites);

/// The repository site a local site of a dive without a site in the
/// repository joins, or none when it is a site of its own. At its rounded
/// position: the site of its name, or, for a dive that gives no name, the
/// last listed; a dive naming another name there gets a site of its own, so
/// that a name typed on one dive never renames the site of others. A site
/// known by name alone joins a site without a position of that name.
std::optional<std::string> repositorySiteFor(const MappedSite& site, const std::string& localName,
                                             const RemoteSiteIndex& index);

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

/// The first gps line of a site file, or null.
inline const GpsLine* firstGps(const std::vector<SsLine>& lines)
{
    for (const auto& line : lines)
        if (const auto* gps = std::get_if<GpsLine>(&line))
            return gps;
    return nullptr;
}

/// True when two sites' facts are the same as the local store keeps them.
bool sameSiteFacts(const LocalSiteFacts& a, const LocalSiteFacts& b);

/// True when the dive's position is the one `known` holds, as stored.
bool knownPosition(const LocalSiteFacts& known, const LocalSiteFacts& dive);

/// The facts a site file's lines give, as the local log keeps them.
LocalSiteFacts factsOf(const std::string& name, const GpsLine* gps);

/// An existing site file with the local name and gps position; its
/// description, notes and other lines stay.
std::vector<SsLine> mergeSiteFileLines(const std::vector<SsLine>& remote, const std::vector<SsLine>& local);

} // namespace kb::subsurface::planning
