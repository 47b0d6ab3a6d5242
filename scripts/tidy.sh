#!/usr/bin/env bash
# Runs clang-tidy, as .clang-tidy sets it, over every C++ source a build compiles (the dev build by
# default: build it first, so compile_commands.json and the generated headers exist). Fails on any
# finding. Needs clang-tidy 16 or later for C++23 (Debian 12: apt-get install clang-tidy-19).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "no $build/compile_commands.json: configure and build first (cmake --preset dev)" >&2
  exit 2
fi
runner=""
for candidate in run-clang-tidy-19 run-clang-tidy-18 run-clang-tidy-17 run-clang-tidy-16; do
  command -v "$candidate" >/dev/null && { runner="$candidate"; break; }
done
if [[ -z "$runner" ]]; then
  echo "clang-tidy 16 or later is missing: apt-get install clang-tidy-19" >&2
  exit 2
fi
# The layering probe is meant not to compile: it is how the build shows a forbidden include fails.
# Asio turns its coroutine support on for GCC only; the tree is built with GCC, so it is on here too.
exec "$runner" -quiet -p "$build" -j "$(nproc)" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-DASIO_HAS_STD_COROUTINE=1 \
  '^(?!.*/build/)(?!.*/tests/layering/).*/(platform|src|tests|tools|bench)/.*\.cpp$'
