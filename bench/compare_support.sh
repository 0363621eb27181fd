# Sourced by the bench/compare_*.sh scripts: the temporary worktrees, their
# Release builds and their removal, shared so the scripts measure alike.
#
# A script sets these, sources this file and calls compare_init <name>:
#   compare_cmake_args  the cmake options of its builds (an array; the
#                       Release build type and Ninja are given here)
#   compare_sources     its benchmark sources, relative to the checkout (an
#                       array); compare_init keeps the checkout's copies
# compare_init then sets:
#   repo      the checkout the script belongs to
#   jobs      build jobs: KB_JOBS, 3 at most (the machine is shared)
#   current   a commit of the checkout as it is: its working tree, tracked
#             files' uncommitted changes included (git stash create touches
#             neither the tree nor any ref), or HEAD when nothing differs
#   work      the run's temporary folder, removed on exit with every worktree
#             made in it; $work/tmp is the benchmarks' TMPDIR, so every
#             revision's run writes to the same disk, and $work/results is
#             for their output
# The scripts set compare_sources and compare_cmake_args before sourcing it.
# shellcheck shell=bash disable=SC2154

log() { printf '%s\n' "$*" >&2; }

compare_init() {
    local name="$1"
    repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    jobs="${KB_JOBS:-3}"
    ((jobs > 3)) && jobs=3
    ((jobs < 1)) && jobs=1
    current="$(git -C "$repo" stash create 2>/dev/null || true)"
    [[ -n "$current" ]] || current="$(git -C "$repo" rev-parse HEAD)"
    work="$(mktemp -d "/tmp/kb-compare-${name}.XXXXXX")"
    compare_worktrees=()
    trap compare_cleanup EXIT
    mkdir -p "$work/tmp" "$work/results" "$work/current"
    local source
    for source in "${compare_sources[@]}"; do
        mkdir -p "$work/current/$(dirname "$source")"
        cp "$repo/$source" "$work/current/$source"
    done
    export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/keelbright-ccache}"
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
}

compare_cleanup() {
    local tree
    for tree in "${compare_worktrees[@]}"; do
        # Only when its removal fails is the stale entry of a tree pruned.
        git -C "$repo" worktree remove --force "$tree" >/dev/null 2>&1 ||
            { rm -rf "$tree" && git -C "$repo" worktree prune >/dev/null 2>&1; } || true
    done
    rm -rf "$work"
}

# compare_commit <revision>: prints the commit a revision names ("current":
# the checkout as it is); fails on an unknown one.
compare_commit() {
    local commit="$1"
    [[ "$commit" == current ]] && commit="$current"
    git -C "$repo" rev-parse --verify --quiet "${commit}^{commit}"
}

# compare_worktree <label> <commit>: checks the commit out, detached, in a
# worktree of the run's folder, and sets compare_tree to its path.
compare_worktree() {
    compare_tree="$work/tree-$1"
    log "== $1: worktree at $(git -C "$repo" rev-parse --short "$2")"
    git -C "$repo" worktree add --detach --quiet "$compare_tree" "$2"
    compare_worktrees+=("$compare_tree")
}

# compare_checkout <revision>: compare_worktree of the revision, labelled by
# the name it was given; an unknown revision ends the script.
compare_checkout() {
    local commit
    if ! commit="$(compare_commit "$1")"; then
        log "unknown revision: $1"
        exit 2
    fi
    compare_worktree "$1" "$commit"
}

# compare_configure <tree> <log>: a Release build folder, $tree/build.
compare_configure() {
    # A path-relative ccache key, so the revisions share the cache with each
    # other and with the checkout's own builds.
    CCACHE_BASEDIR="$1" cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "${compare_cmake_args[@]}" >>"$2" 2>&1 || {
        tail -30 "$2" >&2
        return 1
    }
}

# compare_build_bench <tree> <log> <target> <source> <own>: builds one
# benchmark and sets compare_kind to the source it was built from. Unless
# <own> is 1 that is the checkout's copy of <source>, so the revisions are
# measured alike; should it not build there, the revision's own source is
# built instead. compare_kind is "current" or "own", or "none" (and the
# call fails) when neither builds.
compare_build_bench() {
    local tree="$1" out="$2" target="$3" source="$4" own="$5"
    compare_kind=own
    if ((own == 0)); then
        cp "$work/current/$source" "$tree/$source"
        compare_kind=current
    fi
    log "   building $target (-j $jobs, $compare_kind benchmark source)"
    if CCACHE_BASEDIR="$tree" cmake --build "$tree/build" --target "$target" -j "$jobs" >>"$out" 2>&1; then
        return 0
    fi
    if [[ "$compare_kind" == current ]]; then
        log "   the current $target does not build here; building this revision's own"
        git -C "$tree" checkout --quiet -- "$source"
        compare_kind=own
        if CCACHE_BASEDIR="$tree" cmake --build "$tree/build" --target "$target" -j "$jobs" >>"$out" 2>&1; then
            return 0
        fi
    fi
    tail -30 "$out" >&2
    compare_kind=none
    return 1
}

# compare_drop_build <tree>: a tree's build is large; the next revision
# needs the room more.
compare_drop_build() {
    rm -rf "$1/build"
}
