#!/usr/bin/env bash
# Two decks in real time for MINUTES minutes on a JACK dummy server at 256-frame periods, one
# looping and one jumping and searching now and then, side by side with a baseline: the same
# server for the same time with only a trivial client (jack_metro). The dummy server's timer
# misses deadlines on a loaded or virtual machine whatever its clients do, so our figures only
# mean something next to the baseline's. Prints one JSON object.
#   scripts/realtime-check.sh [MINUTES]     (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
bash scripts/install-deps.sh >&2
build=build/bench-headless
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_BENCH=ON -DVINYRA_TESTS=OFF \
  -DVINYRA_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target realtime_check >&2

work=$(mktemp -d)
# shellcheck source=scripts/jack-dummy.sh
source scripts/jack-dummy.sh
trap 'stop_all; rm -rf "$work"' EXIT

seconds=$(awk "BEGIN{printf \"%d\", $minutes * 60}")

echo "realtime-check: baseline (jack_metro) for $minutes min" >&2
name="vinyra-base-$$"
start_server "$name" "$work/base.log"
JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name" jack_metro -b 120 >"$work/metro.log" 2>&1 &
client_pid=$!
sleep 2
JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name" jack_connect metro:120_bpm system:playback_1 2>/dev/null || true
if ! kill -0 "$client_pid" 2>/dev/null; then
  echo "realtime-check: jack_metro did not start:" >&2
  cat "$work/metro.log" >&2
  exit 1
fi
sleep "$seconds"
stop_all
base=$(xruns "$work/base.log")

echo "realtime-check: two decks for $minutes min" >&2
name="vinyra-decks-$$"
start_server "$name" "$work/decks.log"
set +e
engine=$(JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name" "$build/bench/realtime/realtime_check" "$minutes")
status=$?
set -e
stop_all
ours=$(xruns "$work/decks.log")
[[ -n $engine ]] || engine=null
echo "{\"minutes\": $minutes, \"periodFrames\": 256, \"baseline\": {\"client\": \"jack_metro -b 120\", \"serverXruns\": $base}, \"decks\": {\"serverXruns\": $ours, \"engine\": $engine}}"
# The engine's own exit status (3: the backend reported underruns) is informative only.
[[ $status -eq 0 || $status -eq 3 ]]
