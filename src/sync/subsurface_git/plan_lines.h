// The lines of the repository's files as the plan reads and writes them:
// which keys are ours, how a line is keyed, and the few edits the plan makes
// to a Dive file's site line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/subsurface_git/format/ss_line.h"

namespace kb::subsurface::planning {

// The facts of a Dive file that are ours; everything else there belongs to
// the repository once the dive exists in it.
inline const std::set<std::string, std::less<>> kOwnedKeys = {
    "rating",    "visibility", "wavesize", "current", "surge", "chill",        "airtemp",
    "watertemp", "tags",       "buddy",    "suit",    "notes", "weightsystem", "divemaster",
};

inline constexpr std::string_view kWeightsystem = "weightsystem";

/// The parser version of a dive the one-time import stored from a Subsurface repository.
inline constexpr std::int64_t kSubsurfaceImportParserVersion = -1;

std::string serialize(const std::vector<SsLine>& lines);

std::string joinSegments(const std::vector<std::string>& segments);

/// The key a line is merged under, or none.
std::optional<std::string> keyOf(const SsLine& line);

bool isGroupKey(std::string_view key);

/// A setpoint change in a Divecomputer file: its Dive file can't say it, so
/// such a file is written again whole from our samples.
bool looksLikeSpChangeEvent(const EventLine& event);

/// True when the Dive file names a site, usable or not.
bool hasDivesiteLine(const std::vector<SsLine>& diveLines);

/// Gives the divesiteid line of `lines` the value `hex`. A line read from
/// the repository is written from its source text: it is made anew.
void referToSite(std::vector<SsLine>& lines, const std::string& hex);

/// `remote` with the local divesiteid line added: the repository's Dive file
/// names no site, so the diver's site is the only one the dive has. It goes
/// where a Dive file of ours has it, before the people, notes and equipment.
std::vector<SsLine> addDivesiteLine(const std::vector<SsLine>& remote, const std::vector<SsLine>& local);

/// The serial of a divecomputerid line, without one pair of surrounding quotes.
std::optional<std::string> serialOf(const DivecomputerIdLine& line);

std::string fingerprintKey(const FingerprintLine& line);

/// The site a Dive file names, as its divesiteid line says it (usable or not).
std::optional<std::string> divesiteTextOf(const std::vector<SsLine>& diveLines);

} // namespace kb::subsurface::planning
