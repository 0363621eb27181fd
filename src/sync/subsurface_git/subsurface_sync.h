// What the shell and the settings screen see of the Subsurface push: one
// asynchronous "sync now" with its result and its failures. The orchestrator
// implements it; tests give a fake.
#pragma once

#include "sync/subsurface_git/repo/git_failure.h"
#include "sync/subsurface_git/sync_planner.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb::subsurface {

/// A dive the sync left out: its id, by which the dive list finds the
/// number it shows, and the dive computer's number for a dive the list
/// does not know.
struct LeftOutDive {
    std::string diveId;
    std::int64_t dcDiveNumber = 0;
};

/// A dive whose facts both sides changed: the log's were kept.
struct KeptOverSubsurface {
    std::string diveId;
    std::int64_t dcDiveNumber = 0;
    std::vector<std::string> keys; ///< the Dive file keys ("notes", "buddy", ...)
};

struct SubsurfaceSyncResult {
    std::int64_t pushed = 0; ///< dives written new or updated in the pushed commit
    std::int64_t unchanged = 0; ///< dives the repository already held as they are
    std::vector<AbortedDive> aborted; ///< dives left out because someone else edited them
    /// Dives imported from another account's repository, never pushed here.
    std::int64_t heldBack = 0;
    /// Dives deleted here that the repository still holds: a sync never
    /// deletes there, so the two logs differ by these.
    std::int64_t deletedHereKept = 0;
    /// Repository files the sync would have changed but left as they are,
    /// because they could not be read.
    std::int64_t unreadableLeft = 0;
    /// Live dives left out because their samples are not stored here yet
    /// (a dive another device logged, replicated before its samples): the
    /// repository may lack them or an edit of them.
    std::int64_t withoutSamples = 0;
    /// Those dives, so that the result can name them as the dive list does.
    std::vector<LeftOutDive> withoutSamplesDives{};
    /// The git lock files the sync removed from the clone as leftovers, in
    /// a line that says how it judged them (SubsurfaceRepo::staleLocksNote).
    std::optional<QString> locksRemoved{};
    /// Dives not edited here since their import whose facts the log took
    /// from the repository (edited in Subsurface since, or read wrongly by
    /// an earlier release's import), in place of writing its own over them.
    std::int64_t taken = 0;
    /// Dives where a fact Subsurface gave was saved here to another value
    /// (or the annotation deleted) while the sync took it: the take was
    /// refused, and the next sync decides again.
    std::int64_t takesRefused = 0;
    /// Dives a fact of which both sides changed since they last agreed: the
    /// log's was written over Subsurface's.
    std::vector<KeptOverSubsurface> keptOverSubsurface{};
    /// Why the record of what the repository held could not be used (a
    /// table of another shape, say): the sync judged by the repository's
    /// history alone and recorded nothing.
    std::optional<QString> recordProblem{};
    /// Said when the repository's history could not be read within the
    /// sync's time for it: the dives and sites that needed it were decided
    /// without it.
    std::optional<QString> historyNotRead{};
};

/// A failed sync. The callers tell the kinds apart by type; each carries one
/// message, and its text form is "SubsurfaceSyncException: " and the message.
class SubsurfaceSyncException : public std::runtime_error {
public:
    // A failure names no password a URL carried, whichever layer wrote it.
    explicit SubsurfaceSyncException(const QString& message)
        : std::runtime_error((QStringLiteral("SubsurfaceSyncException: ") + withoutCredentials(message)).toStdString())
        , m_message(withoutCredentials(message))
    {
    }

    [[nodiscard]] QString message() const { return m_message; }
    /// "SubsurfaceSyncException: " and the message.
    [[nodiscard]] QString toString() const { return QString::fromUtf8(what()); }

private:
    QString m_message;
};

/// The clone cannot be brought in line with the remote without manual work.
class UnresolvedConflictException : public SubsurfaceSyncException {
public:
    using SubsurfaceSyncException::SubsurfaceSyncException;
};

/// The Subsurface Cloud refused the account's e-mail and password.
class AuthFailedSyncException : public SubsurfaceSyncException {
public:
    using SubsurfaceSyncException::SubsurfaceSyncException;
};

/// git cannot be used on this platform.
class PlatformNotSupportedSyncException : public SubsurfaceSyncException {
public:
    using SubsurfaceSyncException::SubsurfaceSyncException;
};

/// The Subsurface server gave no answer for too long, or the diver cancelled
/// the wait; the message says which. The clone and the local log are left as
/// they were, and the next sync starts afresh.
class NoAnswerSyncException : public SubsurfaceSyncException {
public:
    using SubsurfaceSyncException::SubsurfaceSyncException;
};

/// No account is saved.
class NoCredentialsException : public SubsurfaceSyncException {
public:
    NoCredentialsException()
        : SubsurfaceSyncException(QStringLiteral("No Subsurface Cloud credentials saved"))
    {
    }
};

class SubsurfaceSync {
public:
    virtual ~SubsurfaceSync() = default;
    /// Pulls, merges and pushes; fails with SubsurfaceSyncException (or any
    /// other error passing through).
    virtual QCoro::Task<SubsurfaceSyncResult> syncNow() = 0;
};

} // namespace kb::subsurface
