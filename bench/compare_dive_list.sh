#!/usr/bin/env bash
# Compares the dive list's costs at 5,000 and 20,000 dives, and a dive page's
# save, at 02da5e4 (an earlier main) and the current checkout (its working
# tree as it is, uncommitted changes to tracked files included).
#
#   bench/compare_dive_list.sh [--own-bench] [--sizes 5000,20000] [revision…]
#
# Each revision is checked out in a temporary git worktree under /tmp,
# configured as a Release build without sanitizers or tests, and only
# kb_ui_dive_list_bench and kb_ui_dive_detail_bench are built (at most 3
# jobs, KB_JOBS to lower it). By default every revision builds the current
# checkout's benchmark sources, so the revisions are measured alike; should
# one not build at a revision, or with --own-bench, that revision's own runs
# instead. One after the other, on the same disk, each runs the dive list
# benchmark at every size (the current source in one run; a revision's own,
# which may take one size a run, once per size) and BM_SaveOnADivePage.
# The table gives each revision's median of the road from a commit to the
# paint (road_median_ms) where a benchmark gives it, else its real and CPU
# time per iteration, and, for the change and the delete and restore, the
# ratio of the largest size to the smallest. The worktrees and builds are
# removed at the end.
#
# KB_BENCH_SMOKE=1 passes through: a 300-dive log, for a quick check.
set -euo pipefail

list_bench=kb_ui_dive_list_bench
detail_bench=kb_ui_dive_detail_bench
own_bench=0
sizes=5000,20000
revisions=()
while (($# > 0)); do
    case "$1" in
    --own-bench) own_bench=1 ;;
    --sizes)
        shift
        sizes="${1:-}"
        ;;
    --sizes=*) sizes="${1#--sizes=}" ;;
    -h | --help)
        sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) revisions+=("$1") ;;
    esac
    shift
done
if [[ ! "$sizes" =~ ^[0-9]+(,[0-9]+)*$ ]]; then
    printf 'sizes are dive counts separated by commas, not "%s"\n' "$sizes" >&2
    exit 2
fi
# The smoke run's log has one size whatever is asked.
[[ -n "${KB_BENCH_SMOKE:-}" ]] && sizes=300

compare_cmake_args=(-DKB_BUILD_BENCH=ON -DKB_BUILD_TESTS=OFF -DKB_SANITIZE=OFF -DKB_SANITIZE_BELOW_UI=OFF)
compare_sources=("bench/$list_bench.cpp" "bench/$detail_bench.cpp")
# shellcheck source=bench/compare_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/compare_support.sh"
compare_init dive-list
if ((${#revisions[@]} == 0)); then
    revisions=(02da5e4 current)
fi

# run_bench <label> <tree> <bench> <out name> [args…]: runs a benchmark with
# its temporary files where every revision's go, its JSON to the results,
# and notes the machine's load before and after.
run_bench() {
    local label="$1" tree="$2" bench="$3" name="$4"
    shift 4
    local out="$work/results/$label/$name.json"
    log "   running $bench${KB_BENCH_DIVES:+ at $KB_BENCH_DIVES dives} ($name)"
    echo "$name before $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/results/$label/load.txt"
    if ! (cd "$tree" && TMPDIR="$work/tmp" "$tree/build/bench/$bench" --benchmark_format=console \
        --benchmark_out="$out" --benchmark_out_format=json "$@") >>"$work/run-${label}.log" 2>&1; then
        tail -30 "$work/run-${label}.log" >&2
        log "   $label's $bench failed"
    fi
    echo "$name after $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/results/$label/load.txt"
}

entries=()
for rev in "${revisions[@]}"; do
    label="$rev"
    compare_checkout "$rev"
    tree="$compare_tree"
    build_log="$work/build-${label}.log"
    mkdir -p "$work/results/$label"
    if ! compare_configure "$tree" "$build_log"; then
        log "   $label does not build"
        continue
    fi
    list_kind=none
    if compare_build_bench "$tree" "$build_log" "$list_bench" "bench/$list_bench.cpp" "$own_bench"; then
        list_kind="$compare_kind"
    else
        log "   $label's $list_bench does not build"
    fi
    detail_kind=none
    if compare_build_bench "$tree" "$build_log" "$detail_bench" "bench/$detail_bench.cpp" "$own_bench"; then
        detail_kind="$compare_kind"
    else
        log "   $label's $detail_bench does not build"
    fi
    if [[ "$list_kind" == current ]]; then
        KB_BENCH_DIVES="$sizes" run_bench "$label" "$tree" "$list_bench" list
    elif [[ "$list_kind" == own ]]; then
        # An earlier benchmark takes its log's size alone; its names do not
        # show it, so each run's file does.
        for size in ${sizes//,/ }; do
            KB_BENCH_DIVES="$size" run_bench "$label" "$tree" "$list_bench" "list-$size"
        done
    fi
    if [[ "$detail_kind" != none ]]; then
        run_bench "$label" "$tree" "$detail_bench" detail --benchmark_filter='^BM_SaveOnADivePage'
    fi
    entries+=("$label:$list_kind:$detail_kind")
    compare_drop_build "$tree"
done

python3 - "$work/results" "$sizes" "${entries[@]}" <<'EOF'
import json, os, re, sys

results, sizes, entries = sys.argv[1], [int(s) for s in sys.argv[2].split(",")], sys.argv[3:]
low, high = min(sizes), max(sizes)

def runs_of(path, size):
    """{(benchmark, size): run} of one JSON output; a name's size is its
    first number of 100 or more (the other arguments are 0 or 1), else the
    size the file was run at."""
    found = {}
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return found
    for run in data.get("benchmarks", []):
        if run.get("run_type", "iteration") != "iteration":
            continue
        parts = [p for p in run.get("run_name", run.get("name", "")).split("/")
                 if ":" not in p and p not in ("manual_time", "real_time")]
        at = next((i for i, p in enumerate(parts) if i > 0 and p.isdigit() and int(p) >= 100), None)
        run_size = size if at is None else int(parts.pop(at))
        found[("/".join(parts), run_size)] = run
    return found

def load(label):
    found = {}
    folder = os.path.join(results, label)
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        m = re.fullmatch(r"list(?:-(\d+))?\.json", name)
        if m:
            found.update(runs_of(os.path.join(folder, name), int(m.group(1)) if m.group(1) else None))
        elif name == "detail.json":
            found.update(runs_of(os.path.join(folder, name), None))
    return found

to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def value(run, key):
    if run is None:
        return None
    if run.get("error_occurred"):
        return "error"
    if key in ("real_time", "cpu_time"):
        return run[key] * to_ms[run.get("time_unit", "ns")]
    return run.get(key)

def text(v):
    if v is None:
        return "n/a"
    if isinstance(v, str):
        return v
    return f"{v:.3f}" if v < 1 else f"{v:.2f}" if v < 100 else f"{v:.1f}"

revs = []
for entry in entries:
    label, list_kind, detail_kind = entry.rsplit(":", 2)
    revs.append((label, list_kind, detail_kind, load(label)))

# The benchmarks in the order they ran, the save apart.
order = []
for _, _, _, found in revs:
    for name, _ in found:
        if name not in order:
            order.append(name)
save = "BM_SaveOnADivePage"
listed = [n for n in order if n != save]

def measures(name):
    runs = [run for _, _, _, found in revs for (n, _), run in found.items() if n == name]
    if any("road_median_ms" in r for r in runs):
        wanted = [("road median ms", "road_median_ms"), ("UI CPU median ms", "ui_cpu_median_ms"),
                  ("UI total median ms", "ui_total_median_ms"), ("longest hold ms", "hold_max_ms"),
                  ("restore road median ms", "restore_road_median_ms"),
                  ("restore longest hold ms", "restore_hold_max_ms")]
        return [(m, k) for m, k in wanted if any(k in r for r in runs)]
    return [("real ms/iteration", "real_time"), ("CPU ms/iteration", "cpu_time")]

ratioed = ("BM_CommittedElsewhereToRowPainted", "BM_DeletedElsewhereToListPainted")
ratioed_keys = ("road_median_ms", "restore_road_median_ms")
columns = [str(s) for s in sizes] + ([f"{high}/{low}"] if high != low else [])
rows = []
for name in listed:
    for i, (measure, key) in enumerate(measures(name)):
        row = [name if i == 0 else "", measure]
        for _, _, _, found in revs:
            cells = [value(found.get((name, s)), key) for s in sizes]
            row += [text(c) for c in cells]
            if high != low:
                a, b = value(found.get((name, low)), key), value(found.get((name, high)), key)
                fit = name.split("/")[0] in ratioed and key in ratioed_keys
                row.append(f"{b / a:.2f}" if fit and isinstance(a, float) and isinstance(b, float) and a > 0 else "")
        rows.append(row)

head = ["benchmark", "measure"] + columns * len(revs)
widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
# Each revision's name over its columns, which widen to hold it.
names = []
for j, (label, list_kind, _, _) in enumerate(revs):
    name = f"{label} ({list_kind} source)"
    span = slice(2 + j * len(columns), 2 + (j + 1) * len(columns))
    room = sum(widths[span]) + 2 * (len(columns) - 1)
    widths[span.stop - 1] += max(0, len(name) - room)
    names.append(name.ljust(sum(widths[span]) + 2 * (len(columns) - 1)))
print(f"The dive list at {', '.join(map(str, sizes))} dives: per revision and size, the median road from "
      "a commit to the paint where a benchmark times one, else the mean time per iteration (ms)")
print("  ".join([" " * widths[0], " " * widths[1]] + names).rstrip())
for r in [head] + rows:
    print("  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())

print()
print(f"A dive page's save ({save}): the save's real time and the UI thread's CPU time with its echo, ms")
save_rows = [["measure"] + [f"{label} ({kind} source)" for label, _, kind, _ in revs]]
for measure, key in (("save real ms (mean)", "real_time"), ("UI CPU with echo median ms", "cpu_with_echo_median_ms")):
    save_rows.append([measure] + [text(value(found.get((save, None)), key)) for _, _, _, found in revs])
sw = [max(len(r[i]) for r in save_rows) for i in range(len(save_rows[0]))]
for r in save_rows:
    print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, sw))))

print()
print("Load average (1, 5, 15 min) before and after each run:")
for label, _, _, _ in revs:
    try:
        with open(os.path.join(results, label, "load.txt")) as f:
            for line in f:
                print(f"  {label} {line.rstrip()}")
    except OSError:
        pass
EOF
