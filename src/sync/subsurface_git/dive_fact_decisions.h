// Which of a dive's owned facts the log takes from the repository and which
// it writes over the repository's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/subsurface_git/site_index.h"
#include "sync/subsurface_git/sync_planner.h"

namespace kb::subsurface::planning {

/// The owned facts of an annotation (or of none) as we write them: the
/// serialized lines of each owned key (all weightsystem lines together), for
/// the keys our writing gives.
OwnedDiveFacts ownedTextsOf(const model::DiveAnnotation* annotation);

/// The owned facts of a Dive file's lines as we would write them after
/// importing them.
OwnedDiveFacts ownedTextsAsWritten(const std::vector<SsLine>& diveLines);

/// Gives `to` the facts of `from` that an owned key of a Dive file holds.
void copyOwnedFact(std::string_view key, const model::DiveAnnotation& from, model::DiveAnnotation& to);

/// True when a fact's text says nothing: absent, or an empty quoted text.
bool saysNothing(const std::string& key, const std::string& text);

/// The facts the log and the repository last agreed on for a dive, as
/// the plan judges by them.
struct DiveBase {
    const OwnedDiveFacts* facts = nullptr; ///< none: no record counts
    /// The log held them (a record of this release's): a fact it lacks now
    /// was emptied here.
    bool heldHere = false;
};

/// The text of `key` in `facts`, with an empty quoted text read as none.
std::string factText(const OwnedDiveFacts& facts, const std::string& key);

/// The owned facts as a dive's record holds them once written and read
/// back (none of a key: its empty value).
model::DiveAnnotation annotationOfFacts(const OwnedDiveFacts& facts);

/// What the plan knows of one repository dive when it decides its facts.
struct DiveFactInputs {
    const db::Dive& dive;
    const model::DiveAnnotation* annotation; ///< the log's, or null
    const std::vector<SsLine>& diveLines; ///< the repository's Dive file
    const OwnedDiveFacts& repository; ///< diveFactsOf(diveLines)
    const RemoteSiteIndex& sites;
    DiveBase base;
    const std::vector<OwnedDiveFacts>* past = nullptr; ///< the file's versions; null: not read
    const std::vector<DiveFactsStep>* steps = nullptr; ///< the file's changes; null: not read
    /// The dive was given another site in Subsurface and names none here:
    /// it takes that site's facts.
    bool takesSite = false;
};

struct DiveFactOutcome {
    /// The facts the log takes (a merged set of names included), or none.
    std::optional<DiveTake> take;
    /// Keys both sides changed since they last agreed, or whose order
    /// nothing tells: the log's value goes up (a set: both sides' names),
    /// and the result names them.
    std::vector<std::string> kept;
    /// The history is needed to tell whose a differing value is.
    bool needsPast = false;
    /// Any owned fact differs between the log and the repository.
    bool differs = false;
};

/// Decides each owned fact of a repository dive with the dive page's own
/// three-way merge (field_merge.h) over the facts as written: the record
/// is what both last agreed on, the log's facts the edit, the repository's
/// what the store holds. A fact changed on one side goes to the other; a set
/// of names (buddies, tags) merges name by name, so that a name added on
/// each side stays on both; a single value both changed is the log's and is
/// named, even where the log's is a value the repository once held. A dive
/// not edited here since its import takes every fact that differs, and a
/// fact the log lacks is an emptying only where the record says the log
/// held it. Without a record the history decides: a value the repository
/// never held was made here and goes up; one it held, or none, is taken
/// where the log was last changed before the commit that brought the
/// repository's value, and otherwise stays, named (a set keeps both sides'
/// names); a fact a dive the one-time import stored lacks is taken where
/// the repository held it then (the import may have read none). Where that
/// needs the history and it was not read, `needsPast`.
/// Likewise, without a record, a site fact the dive lacks is taken from the
/// site its Dive file names.
DiveFactOutcome decideDiveFacts(const DiveFactInputs& in);

/// The take that gives the log the `merged` facts it lacks (null: none) and
/// the site facts it lacks, or none.
std::optional<DiveTake> takeOf(const DiveFactInputs& in, const OwnedDiveFacts& local,
                               const model::DiveAnnotation* merged);

} // namespace kb::subsurface::planning
