#!/usr/bin/env bash
# Starts the built application offscreen over a fresh data home, waits until
# start-up has opened both databases and the window is up, starts it a second
# time over the same data home (which must end by itself as already running),
# then ends the first by its pid. Fails when the application exits on its own
# or never gets there.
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
      # A second start over the same data folder says so and ends by itself
      # without touching the folder.
      before="$(ls -A "$folder")"
      XDG_DATA_HOME="$home" HOME="$home" LOCALAPPDATA= QT_QPA_PLATFORM=offscreen timeout 20 "$app" \
        >"$home/second.log" 2>&1
      second=$?
      after="$(ls -A "$folder")"
      if [ "$second" -ne 0 ] || ! grep -q "Keelbright is already running" "$home/second.log"; then
        echo "a second keelbright did not end as already running (exit $second):"; cat "$home/second.log"
        kill "$pid"; exit 1
      fi
      if [ "$before" != "$after" ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "a second keelbright touched the data folder or the first one"; kill "$pid" 2>/dev/null; exit 1
      fi
      kill "$pid"; wait "$pid" 2>/dev/null
      echo "keelbright started, a second start ended as already running, and the first was ended by pid $pid"
      exit 0
    fi
    echo "keelbright exited after opening its databases:"; cat "$home/out.log"; exit 1
  fi
  sleep 0.1
done
kill "$pid" 2>/dev/null
echo "keelbright did not open its databases within 20 s:"; cat "$home/out.log"; exit 1
