#!/usr/bin/env bash
# Builds the Subsurface line-format fuzzer with clang's libFuzzer (plus
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs it. Not part of the
# normal build; needs clang (Debian package "clang").
#
#   tools/fuzz-subsurface-lines.sh [seconds=300] [extra libFuzzer arguments...]
#
# New inputs go to build/fuzz-subsurface/corpus (seeded from
# tests/fixtures/subsurface); a crash leaves build/fuzz-subsurface/crash-*
# behind. Keep a reproducer as a named file in tests/fixtures/subsurface (its
# name starting with the kind it is read as), where SubsurfaceFileTest replays it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-300}"
shift || true
out="$root/build/fuzz-subsurface"
mkdir -p "$out/corpus"

CXX="${CXX_FUZZ:-clang++}"
command -v "$CXX" >/dev/null || { echo "clang++ not found: apt-get install clang" >&2; exit 1; }

"$CXX" -std=c++20 -O1 -g -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$root"/src/sync/subsurface_git/format/*.cpp "$root/src/util/number_text.cpp" \
  "$root/fuzz/subsurface_line_fuzzer.cpp" -o "$out/subsurface_line_fuzzer"

for f in "$root"/tests/fixtures/subsurface/*; do
  case "$f" in *.md) continue ;; esac
  cp -n "$f" "$out/corpus/" 2>/dev/null || true
done

cd "$out"
exec ./subsurface_line_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=5 -rss_limit_mb=2048 "$@" corpus
