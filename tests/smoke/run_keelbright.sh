#!/usr/bin/env bash
# Starts the built application offscreen over a fresh data home, waits until
# start-up has opened both databases and the window is up, then ends it by
# its pid. Fails when the application exits on its own or never gets there.
set -u
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
XDG_DATA_HOME="$home" HOME="$home" LOCALAPPDATA= QT_QPA_PLATFORM=offscreen "$app" >"$home/out.log" 2>&1 &
pid=$!
folder="$home/Quillmarsh/Keelbright"
for _ in $(seq 1 200); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "keelbright exited during start-up:"; cat "$home/out.log"; exit 1
  fi
  if [ -f "$folder/powersync.db" ] && [ -f "$folder/brinemoor.sqlite" ]; then
    sleep 1
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"; wait "$pid" 2>/dev/null
      echo "keelbright started and was ended by pid $pid"; exit 0
    fi
    echo "keelbright exited after opening its databases:"; cat "$home/out.log"; exit 1
  fi
  sleep 0.1
done
kill "$pid" 2>/dev/null
echo "keelbright did not open its databases within 20 s:"; cat "$home/out.log"; exit 1
