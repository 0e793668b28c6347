#!/usr/bin/env bash
# Measures what two playing decks' displays cost: vxdeckdemo shows both decks (50 ms display
# timers driving time digits, progress bars, level meters, buffer gauges and the console's four
# main meters) while both play on the Null sound backend, under Xvfb. The same two streams are
# then measured without windows (--streams-only); the difference is the displays' share.
# Usage: scripts/deck-cpu.sh [seconds]   (default 30 s per run)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${VINYRA_CPU_BUILD_DIR:-build/release}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_WERROR=ON \
  -DVINYRA_SANITIZE=OFF -DVINYRA_TESTS=OFF >/dev/null
cmake --build "$build" --target vxdeckdemo -j 2 >/dev/null

. scripts/cpu-share.sh
cpu_share "decks shown:" "$seconds" "$build/src/deck/vxdeckdemo"
cpu_share "streams only:" "$seconds" "$build/src/deck/vxdeckdemo" --streams-only
