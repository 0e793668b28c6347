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

export seconds mode
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  ticks() { awk "{ print \$14 + \$15 }" "/proc/$1/stat"; }  # utime + stime, clock ticks
  "$0" "$mode" &
  pid=$!
  xpid=$(pgrep -n Xvfb || true)
  sleep 3  # start-up and first paint are not part of the steady state
  t0=$(ticks "$pid"); x0=$( [ -n "$xpid" ] && ticks "$xpid" || echo 0 ); s0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(ticks "$pid"); x1=$( [ -n "$xpid" ] && ticks "$xpid" || echo 0 ); s1=$(date +%s.%N)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  hz=$(getconf CLK_TCK)
  awk -v t0="$t0" -v t1="$t1" -v x0="$x0" -v x1="$x1" -v s0="$s0" -v s1="$s1" -v hz="$hz" \
    "BEGIN { wall = s1 - s0;
             printf \"vxgallery: %.2f %% of one core over %.1f s (%d ticks)\n\", (t1 - t0) / hz / wall * 100, wall, t1 - t0;
             printf \"Xvfb:      %.2f %% of one core\n\", (x1 - x0) / hz / wall * 100 }"
' "$build/src/controls/gallery/vxgallery"
