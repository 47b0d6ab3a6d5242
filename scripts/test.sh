#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Tests start their own private
# X servers; this wraps them in a private D-Bus session so nothing reaches the user's desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-tests
cmake --preset dev >/dev/null
cmake --build --preset dev
exec dbus-run-session -- ctest --preset dev -j "$(nproc)" "$@"
