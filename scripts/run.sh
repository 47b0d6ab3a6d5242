#!/usr/bin/env bash
# Builds the program (release) and starts it on the current X11 display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bin/marrowfin-reelkeeper
