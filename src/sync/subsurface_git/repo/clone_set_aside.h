// A clone the sync could not read, set aside beside a fresh one: what it
// holds of the diver's, judged by content against the fresh clone, and the
// record the sync keeps in it of why and of what it found. Internal to the
// repository layer.
#pragma once

#include "sync/subsurface_git/repo/git_work.h"
#include "sync/subsurface_git/repo/own_work.h"

#include <QString>

#include <optional>
#include <utility>

namespace kb::subsurface::git_work {

/// The diver's work in a clone set aside as unreadable, judged by content
/// against the clone made in its place (`fresh`): a file counts only when
/// the repository never held its bytes (no object of the fresh clone has
/// them) and no sync of ours wrote them (the set-aside journal). Where the
/// old clone's status reads, only what it finds changed is looked at, and
/// its commits that the repository lacks and no sync made are named too.
/// Gives the work, and whether the old clone's own status could not be read.
std::pair<CloneWork, bool> workInSetAside(const QString& setAside, const QString& fresh, const QString& committerName);

/// What the sync noted in a clone it set aside (".git/keelbright-set-aside"):
/// why, and, once the clone made in its place could be compared with it,
/// what it holds of the diver's (the text the results give).
struct SetAsideRecord {
    QString damage;
    std::optional<QString> held;
};

SetAsideRecord readSetAsideRecord(const QString& kept);

/// Written whole to a file of its own, flushed, then renamed over the old.
void writeSetAsideRecord(const QString& kept, const SetAsideRecord& record);

/// The diver's work found in a set-aside clone, as the results say it
/// (empty: none).
QString heldText(const WorkerResult<std::pair<CloneWork, bool>>& judged);

} // namespace kb::subsurface::git_work
