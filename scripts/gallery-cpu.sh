#!/usr/bin/env bash
# Measures what the display controls cost while a console is playing: vxgallery --animate
# updates two decks' meters and gauges every 50 ms and the clock every second, under Xvfb.
# Reports the gallery's CPU share of one core (and the X server's) over the measuring time.
# Usage: scripts/gallery-cpu.sh [seconds] [--animate|--animate-time]
#   (default 30 s, --animate; --animate-time also runs both decks' time digits)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
mode=${2:---animate}
build=${VINYRA_CPU_BUILD_DIR:-build/release}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_WERROR=ON \
  -DVINYRA_SANITIZE=OFF -DVINYRA_TESTS=OFF >/dev/null
cmake --build "$build" --target vxgallery -j 2 >/dev/null

. scripts/cpu-share.sh
cpu_share "vxgallery:" "$seconds" "$build/src/controls/gallery/vxgallery" "$mode"
