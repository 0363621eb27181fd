// How our stored dives, sites and dive computers are written into a Subsurface
// repository: the identifiers and number texts, the site file and the lines the
// top-level file should hold. Pure: no files, no state; every line is built
// from fields, so the serializer renders it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/db/rows/cylinder_row.h"
#include "data/db/rows/dive_computer_row.h"
#include "data/db/rows/dive_row.h"
#include "data/models/dive.h"
#include "data/models/dive_annotation.h"
#include "data/models/sample_set.h"
#include "sync/subsurface_git/format/ss_line.h"

namespace kb::subsurface {

struct MappedDive {
    std::vector<SsLine> diveLines;
    std::vector<SsLine> divecomputerLines;
};

struct MappedSite {
    std::string hex; ///< the site id
    std::vector<SsLine> lines;
};

/// The gas of one cylinder line as the pairing sees it.
struct CylinderGas {
    int o2 = 21; ///< whole percent
    int he = 0; ///< whole percent
    bool diluent = false;
    bool oxygen = false; ///< the loop's oxygen, or an open-circuit gas above 98 % O2
};

/// Which cylinder line each gas is breathed from and which carries each
/// tank's pressures. One pairing serves a dive's cylinder lines, its gas
/// changes and its sample pressures, so a tank's start, end and every
/// sample pressure are on one line: the line of the gas it holds.
struct CylinderPairing {
    /// Per gas-mix index: the cylinder line it is breathed from, or none.
    std::vector<std::optional<std::size_t>> lineOfMix;
    /// Per tank, and so per tank pressure column: the line that carries its
    /// pressures, or none when no line can.
    std::vector<std::optional<std::size_t>> lineOfTank;
    /// Lines after the gases' own, for tanks whose gas has none: the tank's
    /// index and the gas it holds, in line order.
    std::vector<std::pair<std::size_t, model::DiveGasMix>> ownLines;
};

struct TopLevelDelta {
    std::vector<DivecomputerIdLine> divecomputerIds;
    std::vector<FingerprintLine> fingerprints;
};

class SelkarToSubsurfaceMapper {
public:
    /// `value` with exactly `decimals` digits, rounding the exact binary
    /// value with ties away from zero: the text of util::fixedDecimals, made
    /// fast for the numbers a dive writes.
    [[nodiscard]] static std::string fixedText(double value, int decimals);
    /// The integer's low 32 bits, unsigned, as 8 lower-case hex digits.
    [[nodiscard]] static std::string paddedHex(std::int64_t value);
    /// First 8 hex digits of SHA-256 of "selkar:device:" and the serial in decimal.
    [[nodiscard]] static std::string deviceIdHex(std::int64_t serial);
    /// First 8 hex digits of SHA-256 of round(lat × 100000) ":" round(lon × 100000)
    /// when the annotation has both coordinates (and they are finite); else,
    /// for a site with a name alone, of "name:" and the name; else none.
    [[nodiscard]] static std::optional<std::string> siteIdFor(const model::DiveAnnotation& annotation);
    /// The annotation's site latitude and longitude, when it has both and
    /// they can be written (finite, within range of the site id's rounding).
    [[nodiscard]] static std::optional<std::pair<double, double>> sitePosition(const model::DiveAnnotation& annotation);
    /// m:ss with unpadded minutes (2730 -> "45:30", 5 -> "0:05"); negative counts as 0.
    [[nodiscard]] static std::string formatDurationMmSs(std::int64_t seconds);
    /// h:mm:ss with unpadded hours (9000 -> "2:30:00"); negative counts as 0.
    [[nodiscard]] static std::string formatHhMmSs(std::int64_t seconds);
    /// "Shearwater Perdix AI" for the model at this stored position; any
    /// position outside the list gives "Shearwater".
    [[nodiscard]] static std::string modelName(std::int64_t position);
    /// Year, month and day folder names of a dive starting at `startTime`
    /// (epoch seconds read as a UTC calendar time): "2024", "03", "09-Sat-07=05=00".
    [[nodiscard]] static std::vector<std::string> folderSegments(std::int64_t startTime);

    /// The pairing of a new dive's own cylinder lines: one per gas, in
    /// gas-mix order, then one for each tank whose gas has none. A tank goes
    /// with the gas it holds: first an oxygen or diluent tank with the
    /// oxygen or diluent the dive breathes, then sidemount tanks with the
    /// open-circuit gas breathed (not oxygen; without one, a line of their
    /// own); a tank without a use with the gas breathed while its pressure
    /// fell, else the gas its transmitter channel names when no other tank
    /// holds it, else the next open-circuit gas no tank holds.
    [[nodiscard]] static CylinderPairing pairCylinders(const std::vector<model::DiveGasMixPtr>& mixes,
                                                       const model::SampleSet& samples,
                                                       const std::vector<model::DiveTank>& tanks);
    /// The same pairing against the cylinder lines a repository's Dive file
    /// already holds: each gas goes with the line of its mix, a tank that
    /// would get a line of its own takes the next line no gas has that holds
    /// its gas, and one without such a line has none (the file keeps its
    /// lines). Against the lines a push wrote, every tank gets the line the
    /// push gave it.
    [[nodiscard]] static CylinderPairing pairCylinders(const std::vector<CylinderGas>& lines,
                                                       const std::vector<model::DiveGasMixPtr>& mixes,
                                                       const model::SampleSet& samples,
                                                       const std::vector<model::DiveTank>& tanks);

    /// The gases of a Dive file's cylinder lines, in order, as the pairing
    /// sees them: "diluent" and "oxygen" by their use, and an open-circuit
    /// line above 98 % O2 as oxygen too.
    [[nodiscard]] static std::vector<CylinderGas> cylinderGasesOf(const std::vector<SsLine>& diveLines);

    /// The Dive and Divecomputer lines of one stored dive. `annotation` may be
    /// null (every field empty); `cylinders` maps gas-mix indices to the
    /// cylinders assigned to them. Missing data leaves lines or fields out or
    /// takes the defaults (3 l, 232 bar, 0.021 bar/mV per cell); a sample
    /// whose depth is not a finite number gets no sample line.
    [[nodiscard]] MappedDive mapDive(const model::DiveAnnotation* annotation,
                                     const std::map<int, db::Cylinder>& cylinders, const db::Dive& dive,
                                     const std::vector<model::DiveGasMixPtr>& mixes, const model::SampleSet& samples,
                                     const std::vector<model::DiveTank>& tanks) const;

    /// The Dive lines alone (see mapDive).
    [[nodiscard]] std::vector<SsLine> diveLines(const model::DiveAnnotation* annotation,
                                                const std::map<int, db::Cylinder>& cylinders, const db::Dive& dive,
                                                const std::vector<model::DiveGasMixPtr>& mixes,
                                                const model::SampleSet& samples,
                                                const std::vector<model::DiveTank>& tanks) const;
    /// The Divecomputer lines alone (see mapDive), its gas changes and tank
    /// pressures naming the cylinder lines of `pairing`.
    [[nodiscard]] std::vector<SsLine> divecomputerLines(const db::Dive& dive,
                                                        const std::vector<model::DiveGasMixPtr>& mixes,
                                                        const model::SampleSet& samples,
                                                        const CylinderPairing& pairing) const;

    /// The site file of the annotation's site (with a gps line only when it
    /// has a position), or none without a site id.
    [[nodiscard]] std::optional<MappedSite> mapSite(const model::DiveAnnotation& annotation) const;

    /// One divecomputerid line per dive computer serial (first seen wins) and
    /// one fingerprint line per pushed dive, in the given orders.
    [[nodiscard]] TopLevelDelta topLevelDelta(std::span<const db::DiveComputer> computers,
                                              std::span<const db::Dive> pushedDives) const;

private:
    [[nodiscard]] std::vector<SsLine> diveLines(const model::DiveAnnotation* annotation,
                                                const std::map<int, db::Cylinder>& cylinders, const db::Dive& dive,
                                                const std::vector<model::DiveGasMixPtr>& mixes,
                                                const model::SampleSet& samples,
                                                const std::vector<model::DiveTank>& tanks,
                                                const CylinderPairing& pairing) const;
};

} // namespace kb::subsurface
