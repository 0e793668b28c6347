#!/usr/bin/env bash
# Two decks in real time for MINUTES minutes on a JACK dummy server at 256-frame periods, one
# looping and one jumping and searching now and then. Prints underruns and the CPU share.
#   scripts/realtime-check.sh [MINUTES]     (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
bash scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_BENCH=ON -DVINYRA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target realtime_check
name="vinyra-realtime-$$"
log="${TMPDIR:-/tmp}/$name.log"
jackd -R -S -n "$name" -d dummy -r 44100 -p 256 >"$log" 2>&1 &
jack_pid=$!
trap 'kill $jack_pid 2>/dev/null || true; wait $jack_pid 2>/dev/null || true' EXIT
JACK_NO_START_SERVER=1 timeout 10 jack_wait -s "$name" -w -t 5 >/dev/null
JACK_DEFAULT_SERVER="$name" "$build/bench/realtime/realtime_check" "$minutes"
