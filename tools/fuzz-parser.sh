#!/usr/bin/env bash
# Builds the dive-log parser fuzzer with clang's libFuzzer (plus AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it. Not part of the normal build;
# needs clang (Debian package "clang").
#
#   tools/fuzz-parser.sh [seconds=300] [extra libFuzzer arguments...]
#
# New inputs go to build/fuzz/corpus (seeded from tests/fixtures/parser_corpus
# and the simulated dive logs); a crash leaves build/fuzz/crash-* behind.
# Keep a reproducer as a named file in tests/fixtures/parser_corpus, where
# ParserCorpusTest replays it. To refresh the kept corpus with a small set:
#   build/fuzz/parser_fuzzer -merge=1 -max_len=4096 <empty dir> build/fuzz/corpus
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-300}"
shift || true
out="$root/build/fuzz"
mkdir -p "$out/corpus"

CXX="${CXX_FUZZ:-clang++}"
command -v "$CXX" >/dev/null || { echo "clang++ not found: apt-get install clang" >&2; exit 1; }

sources=(
  "$root"/src/shearwater/parser/*.cpp
  "$root/src/data/models/dive.cpp"
  "$root/src/data/models/dive_enums.cpp"
  "$root/src/util/digest.cpp"
  "$root/src/util/json.cpp"
  "$root/src/util/number_text.cpp"
  "$root/fuzz/parser_fuzzer.cpp"
)
"$CXX" -std=c++20 -O1 -g -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "${sources[@]}" -lcrypto -lz -o "$out/parser_fuzzer"

# Seeds: the kept corpus, and the simulated dives as Petrel 3 logs (model
# position 3 in front of each log).
cp -n "$root"/tests/fixtures/parser_corpus/* "$out/corpus/" 2>/dev/null || true
for f in "$root"/resources/simulated_dives/*.bin; do
  seed="$out/corpus/simulated-$(basename "$f")"
  [ -e "$seed" ] || { printf '\x03' >"$seed"; cat "$f" >>"$seed"; }
done

cd "$out"
exec ./parser_fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=5 -rss_limit_mb=2048 "$@" corpus
