// A clone the sync cannot read: a missing or damaged object, a broken
// reference. Looked for only once a pull failed for a reason the remote's
// answer does not explain, so a healthy clone, and one that is offline,
// costs nothing. Valid git is never damage: a tag may name a tree or a
// blob, an index may be in a form git writes and libgit2 cannot read (a
// split index), and a configuration libgit2 refuses (an include of
// itself) is the diver's to mend, not a reason to clone again.
// Internal to the repository layer.
#pragma once

#include <QString>

namespace kb::subsurface::git_work {

/// What a look at a clone whose pull failed found.
struct CloneVerdict {
    enum class Kind {
        Sound, ///< nothing unreadable: the pull's own failure stands
        IndexRebuilt, ///< a damaged index was rebuilt from the last commit: pull again
        IndexNamed, ///< an index git can read and libgit2 cannot: named, nothing changed
        Damaged, ///< objects or references unreadable: set aside and clone afresh
    };
    Kind kind = Kind::Sound;
    QString text;
};

/// What makes the clone at `path` unreadable, in the library's words, and
/// what was done about it. A clone that cannot be looked at safely (a link
/// or a pipe in ".git", an include that is no file) or whose configuration
/// the library refuses is not judged here: its own text names it.
CloneVerdict examineClone(const QString& path);

} // namespace kb::subsurface::git_work
