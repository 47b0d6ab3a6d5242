#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Tests start their own private
# X servers; this wraps them in a private D-Bus session so nothing reaches the user's desktop.
# With arguments only the dev build's tests run, the arguments going to ctest (-R NAME, -L LABEL).
# Without, the formatter check comes first. With REELKEEPER_SANITIZERS=1 the unit and Xvfb tests
# then run once more under AddressSanitizer with UndefinedBehaviorSanitizer, and the capture and
# replay tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-tests
if [[ $# -gt 0 ]]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev
  exec dbus-run-session -- ctest --preset dev -j "$(nproc)" "$@"
fi

scripts/format.sh --check
cmake --preset dev >/dev/null
cmake --build --preset dev
dbus-run-session -- ctest --preset dev -j "$(nproc)"
[[ "${REELKEEPER_SANITIZERS:-0}" == 1 ]] || exit 0

cmake --preset asan >/dev/null
cmake --build --preset asan
dbus-run-session -- ctest --preset asan -j "$(nproc)" -L 'unit|xvfb' --no-tests=error

# Only what the threaded capture and replay tests need is built here.
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target capture_unit_tests capture_xvfb_tests capture_encoder_tests \
  replay_unit_tests replay_xvfb_tests replay_joins_xvfb_tests
dbus-run-session -- ctest --preset tsan -j "$(nproc)" -R '^(capture|replay)\.' --no-tests=error
