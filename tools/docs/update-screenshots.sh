#!/usr/bin/env bash
# Takes the README's screenshots again: runs the widget tests that save them
# (offscreen, the simulated dive computer's dives and the test logs) and
# copies the PNGs into docs/screenshots/. Uses the test build folder, and
# builds kb_ui_tests there first (with ./test.sh's settings if it is new).
#   tools/docs/update-screenshots.sh [build-folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/check}"
if [ ! -f "$build/build.ninja" ]; then
  "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
        -DKB_SANITIZE_BELOW_UI=ON >/dev/null
fi
cmake --build "$build" --target kb_ui_tests -j "${KB_JOBS:-$(nproc)}"

# test name -> the screenshot of it the README shows
shots=(
  "ImportScreenTest.WalkThroughTheSimulatedDiveComputer import_manifest"
  "DiveListScreenTest.ShowsDivesByMonthWithTheMergedGroupAsOneRow dive-list-loaded"
  "DiveDetailScreenTest.ACrosshairMoveReplaysNothingAndTheAlgorithmReplaysOnce dive_detail_crosshair"
  "DivePlanScreenTest.PlanTabShowsChartOnlyWithAResultAndAProblemInPlaceOfTheHint plan_screen_deco"
  "BlendScreenTest.ShowsTheFillOfAnEmptyCylinderStepByStep blend_screen_default"
)
filter=""
for entry in "${shots[@]}"; do filter="${filter:+$filter:}${entry%% *}"; done
# intercept_tls_get_addr=0 as in test.sh: the sanitizer runtime's
# __tls_get_addr interceptor can crash a program at its exit.
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0 "$build/tests/kb_ui_tests" --gtest_filter="$filter" >/dev/null
mkdir -p "$root/docs/screenshots"
for entry in "${shots[@]}"; do
  cp "$build/screenshots/${entry##* }.png" "$root/docs/screenshots/"
done
echo "docs/screenshots/ updated from $build/screenshots/"
