#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/tools/install-deps.sh"
# Optimised enough for the engines' tests, with assertions on and without
# debug information, which would double the build time of a clean CI run.
"$root/tools/build.sh" "$root/build/check" Release -DCMAKE_CXX_FLAGS_RELEASE=-O1
cd "$root/build/check"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${KB_JOBS:-$(nproc)}" "$@"
