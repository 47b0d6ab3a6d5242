#!/usr/bin/env bash
# Formats every tracked C++ file by .clang-format. With --check nothing is written: each place that
# differs is printed and the script fails, which is how the test command uses it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
[[ "${1:-}" == "--check" ]] && mode=(--dry-run -Werror)
git ls-files -z -- '*.cpp' '*.cc' '*.h' '*.hpp' | xargs -0 -r -n 32 -P "$(nproc)" clang-format --style=file "${mode[@]}"
