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

measure() {  # $1: label, then the program's arguments
  local label=$1
  shift
  export seconds label
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    ticks() { awk "{ print \$14 + \$15 }" "/proc/$1/stat"; }  # utime + stime, clock ticks
    "$0" "$@" &
    pid=$!
    xpid=$(pgrep -n Xvfb || true)
    sleep 4  # track generation, start-up and first paint are not part of the steady state
    t0=$(ticks "$pid"); x0=$( [ -n "$xpid" ] && ticks "$xpid" || echo 0 ); s0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(ticks "$pid"); x1=$( [ -n "$xpid" ] && ticks "$xpid" || echo 0 ); s1=$(date +%s.%N)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    hz=$(getconf CLK_TCK)
    awk -v t0="$t0" -v t1="$t1" -v x0="$x0" -v x1="$x1" -v s0="$s0" -v s1="$s1" -v hz="$hz" \
      -v label="$label" \
      "BEGIN { wall = s1 - s0;
               printf \"%-14s %.2f %% of one core over %.1f s (%d ticks); Xvfb %.2f %%\n\",
                      label, (t1 - t0) / hz / wall * 100, wall, t1 - t0, (x1 - x0) / hz / wall * 100 }"
  ' "$build/src/deck/vxdeckdemo" "$@"
}

measure "decks shown:"
measure "streams only:" --streams-only
