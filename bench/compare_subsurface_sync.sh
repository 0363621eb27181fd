#!/usr/bin/env bash
# Compares what a Subsurface sync that writes 1 and 100 dives costs at three
# revisions, on the same disk: 055795d (before the sync flushed what it
# writes), 488c2f8 (an earlier main) and the current checkout (its working
# tree as it is, uncommitted changes to tracked files included).
#
#   bench/compare_subsurface_sync.sh [--own-bench] [revision…]
#
# Each revision is checked out in a temporary git worktree under /tmp,
# configured as a Release build without sanitizers with the benchmarks on,
# and only kb_services_subsurface_repository_bench is built (at most 3 jobs,
# KB_JOBS to lower it). By default every revision builds the current
# checkout's benchmark source, so the three are measured alike (it builds at
# those revisions); should it not build at one, or with --own-bench, that
# revision's own benchmark runs instead. One after the other, each runs
# BM_Sync/1 and BM_Sync/100 with its temporary files in one folder, so every
# run writes to the same disk. A counter a benchmark does not give reads
# "n/a". The worktrees and their builds are removed at the end.
#
# KB_BENCH_SMOKE=1 passes through: a 200-dive repository, for a quick check.
set -euo pipefail

bench=kb_services_subsurface_repository_bench
source_file=bench/${bench}.cpp
own_bench=0
revisions=()
for arg in "$@"; do
    case "$arg" in
    --own-bench) own_bench=1 ;;
    -h | --help)
        sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) revisions+=("$arg") ;;
    esac
done

compare_cmake_args=(-DKB_BUILD_BENCH=ON -DKB_BUILD_TESTS=ON -DKB_SANITIZE=OFF -DKB_SANITIZE_BELOW_UI=OFF
    -DKB_WITHOUT_UI=ON)
compare_sources=("$source_file")
# shellcheck source=bench/compare_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/compare_support.sh"
compare_init subsurface-sync
if ((${#revisions[@]} == 0)); then
    revisions=(055795d 488c2f8 current)
fi

labels=()
for rev in "${revisions[@]}"; do
    label="$rev"
    compare_checkout "$rev"
    tree="$compare_tree"
    if ! compare_configure "$tree" "$work/build-${label}.log" ||
        ! compare_build_bench "$tree" "$work/build-${label}.log" "$bench" "$source_file" "$own_bench"; then
        log "   $label does not build"
        continue
    fi
    kind="$compare_kind"
    log "   running BM_Sync/1 and BM_Sync/100"
    # The benchmarks' temporary folders all go to one place on one disk.
    if ! (cd "$tree" && TMPDIR="$work/tmp" "$tree/build/bench/$bench" \
        --benchmark_filter='^BM_Sync/(1|100)/' --benchmark_format=console \
        --benchmark_out="$work/results/${label}.json" --benchmark_out_format=json) >"$work/run-${label}.log" 2>&1; then
        tail -30 "$work/run-${label}.log" >&2
        log "   $label's benchmark failed"
    fi
    labels+=("$label:$kind")
    compare_drop_build "$tree"
done

python3 - "$work/results" "${labels[@]}" <<'EOF'
import json, os, re, sys

results, entries = sys.argv[1], sys.argv[2:]

def counters(label):
    path = os.path.join(results, label + ".json")
    found = {}
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return found
    for run in data.get("benchmarks", []):
        m = re.match(r"BM_Sync/(\d+)/", run.get("name", ""))
        if m and not run.get("error_occurred"):
            found[int(m.group(1))] = run
    return found

def cell(run, key, fmt):
    if run is None or key not in run:
        return "n/a"
    return fmt.format(run[key])

header = ["revision", "bench",
          "1 dive s", "1 flushes", "1 flush s",
          "100 dives s", "100 flushes", "100 flush s"]
rows = [header]
for entry in entries:
    label, kind = entry.rsplit(":", 1)
    runs = counters(label)
    row = [label, kind]
    for dives in (1, 100):
        run = runs.get(dives)
        row += [cell(run, "median_s", "{:.3f}"), cell(run, "flushes_median", "{:,.0f}"),
                cell(run, "flush_median_s", "{:.3f}")]
    rows.append(row)
widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
print("Median of each benchmark's iterations: real time of the whole sync (s), disk flushes, real time inside them (s)")
for r in rows:
    print("  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))))
EOF
