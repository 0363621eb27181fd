#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/tools/install-deps.sh"
"$root/tools/build.sh" "$root/build/debug" RelWithDebInfo
cd "$root/build/debug"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${KB_JOBS:-$(nproc)}" "$@"
