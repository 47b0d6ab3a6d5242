#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Tests start their own private
# X servers; this wraps them in a private D-Bus session so nothing reaches the user's desktop.
# With arguments only the dev build's tests run, the arguments going to ctest (-R NAME, -L LABEL).
# Without, the formatter check comes first and clang-tidy follows the dev build (REELKEEPER_TIDY=0
# leaves it out); after the dev build's tests the unit and Xvfb tests run
# once more under AddressSanitizer with UndefinedBehaviorSanitizer (REELKEEPER_SANITIZERS=0 leaves
# that out). REELKEEPER_TSAN=1 then runs the capture and replay tests under ThreadSanitizer too,
# about six minutes more, which keeps it out of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-tests
# A fresh build tree compiles through ccache (a test package), so a fresh clone on a machine that
# built before reuses the objects (the paths are taken relative to the clone).
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR-1}
fi
if [[ $# -gt 0 ]]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev
  exec dbus-run-session -- ctest --preset dev -j "$(nproc)" "$@"
fi

# Runs one stage and says how long it took, so a slow stage shows in the CI log.
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "== ${name}: $((SECONDS - start)) s"
}

stage "format check" scripts/format.sh --check
cmake --preset dev >/dev/null
stage "dev build" cmake --build --preset dev
[[ "${REELKEEPER_TIDY:-1}" == 0 ]] || stage "tidy" scripts/tidy.py
stage "dev tests" dbus-run-session -- ctest --preset dev -j "$(nproc)"
[[ "${REELKEEPER_SANITIZERS:-1}" == 0 ]] && exit 0

# The sanitizer builds (-O1, line tables only) make only the unit and Xvfb test programs, not the
# program, the end-to-end tests or the benchmarks. The label check needs every test program built;
# the dev run made it.
cmake --preset asan >/dev/null
stage "asan build" cmake --build --preset asan --target reelkeeper_unit_and_xvfb_tests
stage "asan tests" dbus-run-session -- ctest --preset asan -j "$(nproc)" -L 'unit|xvfb' -E '^labels\.' \
  --no-tests=error
[[ "${REELKEEPER_TSAN:-0}" == 1 ]] || exit 0

cmake --preset tsan >/dev/null
stage "tsan build" cmake --build --preset tsan --target capture_unit_tests capture_xvfb_tests \
  capture_encoder_tests replay_unit_tests replay_xvfb_tests replay_joins_xvfb_tests
stage "tsan tests" dbus-run-session -- ctest --preset tsan -j "$(nproc)" -R '^(capture|replay)\.' --no-tests=error
