// What a Subsurface sync says it did, in one wording per outcome wherever
// it is shown: the shell's "Push to Subsurface Cloud", and "Sync now" and
// "Push to Subsurface" of the Sync tab.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace kb::subsurface {
struct SubsurfaceSyncResult;
}

namespace kb::ui {

/// The number the dive list shows for the dive of this id; none where the
/// list does not know the dive.
using DiveListNumber = std::function<std::optional<std::int64_t>(const std::string& diveId)>;

/// The number a text names a dive by: the one the dive list shows, or, as
/// on the list, the dive computer's number where the list has none.
[[nodiscard]] std::int64_t shownDiveNumber(const std::string& diveId, std::int64_t dcDiveNumber,
                                           const DiveListNumber& listNumber);

struct PushMessage {
    QString text;
    int timeoutMs;
};

/// The sentences of one sync result: the headline ("Pushed 8 dives to
/// Subsurface"; "Already up-to-date with Subsurface" only when the two logs
/// agree; else "Nothing pushed to Subsurface"), then each way in which they
/// still differ, when there is one.
struct SubsurfacePushOutcome {
    QString headline;
    std::optional<QString> skipped; ///< "Skipped 2 dives"
    std::optional<QString> withoutSamples; ///< "Dive #8 has no samples here yet and was not pushed"
    std::optional<QString> heldBack; ///< "8 dives came from another Subsurface account …"
    std::optional<QString> deletedHereKept; ///< "1 dive deleted here is kept in Subsurface"
    std::optional<QString> unreadableLeft; ///< "1 file in Subsurface could not be read …"
    /// "Took what changed in Subsurface for 4 dives into this log": the log
    /// changed although nothing went up, so the diver is told. With nothing
    /// else to say it is the headline, never beside "Already up-to-date".
    std::optional<QString> taken;
    /// "Dive #4 was saved here, in a fact Subsurface changed too, while the
    /// sync took what changed in Subsurface; the next sync settles it": the
    /// logs still differ.
    std::optional<QString> takesRefused;
    /// "Dive #4's notes changed both here and in Subsurface; Subsurface now
    /// holds this log's".
    std::optional<QString> keptOverSubsurface;
    /// "The record of what Subsurface last held could not be used (…); this
    /// sync judged every dive by the repository's history".
    std::optional<QString> recordProblem;
    /// "The repository's history could not be read within 30 s; …": the
    /// sync decided without it.
    std::optional<QString> historyNotRead;
    /// "Removed a leftover git lock (.git/index.lock) that no process of
    /// yours held; …": no difference between the logs, said all the same.
    std::optional<QString> locksRemoved;

    /// The sentences joined by ". ".
    [[nodiscard]] QString text() const;
};

/// The dives it names carry the numbers `listNumber` gives.
[[nodiscard]] SubsurfacePushOutcome subsurfacePushOutcome(const subsurface::SubsurfaceSyncResult& result,
                                                          const DiveListNumber& listNumber);

/// The outcome's text, shown for the default time.
[[nodiscard]] PushMessage subsurfacePushMessage(const subsurface::SubsurfaceSyncResult& result,
                                                const DiveListNumber& listNumber);
/// The text for a failed push; `error` is the exception the push ended with.
[[nodiscard]] PushMessage subsurfacePushFailureMessage(const std::exception_ptr& error);
/// What a failed sync left to say in the Sync tab's result, after "Sync
/// failed: ": the sync's own message, the keyring's plain words, or the
/// failure's text.
[[nodiscard]] QString subsurfaceSyncFailureText(const std::exception_ptr& error);

/// Where the Subsurface Cloud account is entered, as the screens title it.
[[nodiscard]] QString subsurfaceAccountPlace();

} // namespace kb::ui
