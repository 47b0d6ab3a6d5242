#!/bin/sh
# Runs a command in a private D-Bus session with an unlocked keyring of its own: a fresh home and
# XDG folders below one temporary root (REELKEEPER_TEST_ROOT), a gnome-keyring-daemon whose login
# collection is created with a test password, and nothing left running afterwards.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/keyring-test.XXXXXX")
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/run"
chmod 700 "$root/run"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
       XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/run" \
       REELKEEPER_TEST_ROOT="$root"
status=0
dbus-run-session -- sh -c '
  set -eu
  printf "%s" "reelkeeper-test-password" |
    gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
  keyring=$!
  trap "kill $keyring 2>/dev/null || true; wait $keyring 2>/dev/null || true" EXIT
  gdbus wait --session --timeout 20 org.freedesktop.secrets
  "$@"
' with-keyring "$@" || status=$?
rm -rf "$root"
exit "$status"
