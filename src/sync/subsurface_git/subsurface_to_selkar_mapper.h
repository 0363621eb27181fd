// Turns one dive of a Subsurface repository, parsed into lines, into our own
// dive: the dive model with fixed-interval sample columns rebuilt from the
// sparse profile lines (every value is held until a later line changes it),
// plus an annotation for what the diver wrote about the dive. Pure but for
// the clock that stamps the annotation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/models/dive.h"
#include "data/models/dive_annotation.h"
#include "data/models/model_time.h"
#include "sync/subsurface_git/format/ss_line.h"

namespace kb::subsurface {

/// Oxygen cells read about 0.021 bar per millivolt when the log carries no
/// calibration for them (air at the surface over a typical cell's 10 mV):
/// the factor both directions of the mapping fall back to.
inline constexpr double kDefaultCellFactor = 0.021;

/// One cylinder line of a Dive file as the import reads it.
struct ProposedCylinder {
    std::int64_t workingPressureBar = 0;
    std::optional<std::string> description;
    std::int64_t o2Percent = 21;
    std::int64_t hePercent = 0;
    std::optional<std::string> use;
    std::optional<double> startBar;
    std::optional<double> endBar;
};

struct ImportedSubsurfaceDive {
    model::ConvertedDive converted;
    /// None when the Dive and site files carry nothing an annotation holds.
    std::optional<model::DiveAnnotation> annotation;
};

class SubsurfaceToSelkarMapper {
public:
    using Clock = std::function<model::EpochMillis()>;

    /// `clock` stamps the annotations' created and updated times; by default
    /// the system clock.
    explicit SubsurfaceToSelkarMapper(Clock clock = {});

    /// Maps one dive folder: its Dive file's lines, its Divecomputer file's
    /// lines, the lines of its site file (or null), the start the folder name
    /// gives (UTC calendar fields, epoch seconds) and the N of "Dive-N".
    /// Values that don't parse are left out and defaults fill the dive; it
    /// never fails on file content.
    [[nodiscard]] ImportedSubsurfaceDive mapDive(const std::vector<SsLine>& diveLines,
                                                 const std::vector<SsLine>& divecomputerLines,
                                                 const std::vector<SsLine>* siteLines, model::EpochSeconds folderStart,
                                                 std::int64_t diveNumber) const;

    /// A cylinder line's working pressure, description, mix, use and pressures.
    [[nodiscard]] static ProposedCylinder parseCylinderLine(const CylinderLine& line);

    /// The site a Dive file refers to: the trimmed value of its first
    /// "divesiteid" line; none when there is none, or it is empty or cannot
    /// name a file.
    [[nodiscard]] static std::optional<std::string> divesiteIdOf(const std::vector<SsLine>& diveLines);
    /// The annotation the import makes of a Dive file's lines and its site
    /// file's lines (or null), stamped with `now`; none when they carry
    /// nothing an annotation holds. The sync reads the repository's own facts
    /// the same way to tell a real change from a difference of writing.
    [[nodiscard]] static std::optional<model::DiveAnnotation> readAnnotation(const std::string& diveId,
                                                                             const std::vector<SsLine>& diveLines,
                                                                             const std::vector<SsLine>* siteLines,
                                                                             model::EpochMillis now);

private:
    Clock m_clock;
};

} // namespace kb::subsurface
