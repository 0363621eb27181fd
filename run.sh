#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Keelbright.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/tools/install-deps.sh"
"$root/tools/build.sh" "$root/build/release" Release -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display available: start it headless with 'xvfb-run -a ./run.sh'."
  exit 1
fi
exec "$root/build/release/src/keelbright"
