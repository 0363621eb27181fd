// Places with a stored position but no site name. The map shows a pin for
// each; the pin, its card and the sites list all call the place after the
// dives that put it there, numbered as the dive list numbers them, so the
// three name it the same way.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "data/db/dao/dive_annotations_dao.h"

namespace kb::ui {

struct UnnamedSite {
    double lat = 0; ///< degrees, the pin's
    double lon = 0; ///< degrees, the pin's
    /// The live dives there without a site name, as the dive list numbers
    /// them, ascending.
    std::vector<std::int64_t> diveNumbers;
    std::int64_t firstDiveTime = 0; ///< epoch seconds
    std::int64_t lastDiveTime = 0; ///< epoch seconds

    /// "Unnamed site, dive #4", "Unnamed site, dives #4 and #6",
    /// "Unnamed site, dives #1–#3 and #7"; "Unnamed site" without a live dive.
    [[nodiscard]] QString name() const;
};

/// The key that tells places apart: both coordinates written with 5
/// decimals, as the store groups positions.
[[nodiscard]] std::string placeKey(double lat, double lon);

/// Whether the position carries a site name (blanks are no name).
[[nodiscard]] bool hasSiteName(const db::SitePosition& position);

/// The places of `positions` that carry no site name, by placeKey, each with
/// the live dives whose annotation puts them there without a name. Reads the
/// annotations and the dive numbering once each; throws what the store
/// throws.
[[nodiscard]] std::map<std::string, UnnamedSite> unnamedSites(db::DiveAnnotationsDao& annotations,
                                                              std::span<const db::SitePosition> positions);

} // namespace kb::ui
