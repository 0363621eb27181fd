#!/usr/bin/env bash
# Runs a test program on a private session bus (session_bus.conf, no
# activatable services) under a private, empty home:
#   keyring_session.sh secret-service|none <program> [arguments...]
# With secret-service, gnome-keyring-daemon serves the Secret Service with its
# login keyring unlocked, and is stopped by its pid afterwards. With none, no
# Secret Service exists. KB_KEYRING_SESSION tells the tests which one runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ -z "${KB_KEYRING_INSIDE:-}" ]; then
    export KB_KEYRING_INSIDE=1
    exec dbus-run-session --config-file="$here/session_bus.conf" -- "$0" "$@"
fi

mode=$1
shift
home=$(mktemp -d /tmp/kb-keyring.XXXXXX)
keyring_pid=""
cleanup() {
    if [ -n "$keyring_pid" ]; then
        kill "$keyring_pid" 2>/dev/null || true
        wait "$keyring_pid" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export KB_KEYRING_SESSION="$mode"

if [ "$mode" = secret-service ]; then
    printf 'keelbright-test-login' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$home/keyring.log" 2>&1 &
    keyring_pid=$!
    for _ in $(seq 100); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
            break
        fi
        sleep 0.1
    done
fi
"$@"
