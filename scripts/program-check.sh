#!/usr/bin/env bash
# The real program, measured: starts the release build of vinyra under Xvfb on a JACK dummy
# server (256-frame periods) with a prepared settings file (work mode 1), a library database of
# its own (the tracks are analysed at the start) and two generated tracks on its command line, starts both decks with their play keys through xdotool, and
# samples the process every second for MINUTES minutes. Then runs the same server for the
# same time with only a trivial client (jack_metro) as the baseline for the server's xruns (the dummy
# server's timer misses deadlines on a loaded or virtual machine whatever its clients do).
# Prints one JSON object: time from start to the window being mapped, CPU share of one core
# and resident memory (average and peak), xruns beside the baseline's.
#   scripts/program-check.sh [MINUTES]     (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/jack-dummy.sh
source scripts/jack-dummy.sh

# "RssAnon": MB, "RssFile": MB, "RssShmem": MB of a process.
rss_parts() {
  awk '/^Rss(Anon|File|Shmem)/ { sub(":", "", $1); printf "%s\"%s\": %.1f", n++ ? ", " : "", $1, $2 / 1024 }' \
    "/proc/$1/status" 2>/dev/null
}

if [[ ${1:-} == --inner ]]; then
  # Runs inside xvfb-run: $2 work folder, $3 seconds. Writes $work/program.json.
  work=$2
  seconds=$3
  bin=$root/build/release/src/app/vinyra
  start=$(date +%s.%N)
  VINYRA_CONFIG=$work/Vinyra.ini VINYRA_LIBRARY_DB=$work/library.db XDG_RUNTIME_DIR=$work/run \
    "$bin" "$work/a.mp3" "$work/b.mp3" \
    >"$work/vinyra.log" 2>&1 &
  pid=$!
  wid=$(main_window)
  mapped=$(date +%s.%N)
  if [[ -z $wid ]]; then
    echo "program-check: the window was never mapped" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 2  # both tracks load once the audio is built
  # Play/Pause of deck A and of deck B by their keys (F2, F6): real key codes through the
  # X server, as a keyboard sends them.
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  for key in F2 F6; do
    xdotool key "$key"
    sleep 0.3
  done
  import -window root "$work/playing.png" 2>/dev/null || true
  hz=$(getconf CLK_TCK)
  ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
  rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
  : >"$work/samples.txt"
  prev=$(ticks)
  prevTime=$(date +%s.%N)
  for _ in $(seq 1 "$seconds"); do
    sleep 1
    kill -0 "$pid" 2>/dev/null || break
    now=$(ticks)
    nowTime=$(date +%s.%N)
    echo "$now $prev $nowTime $prevTime $(rss)" >>"$work/samples.txt"
    prev=$now
    prevTime=$nowTime
  done
  alive=true
  kill -0 "$pid" 2>/dev/null || alive=false
  # Where the resident memory is at the end: the process's own, mapped files, shared memory.
  parts=$(rss_parts "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v hz="$hz" -v start="$start" -v mapped="$mapped" -v alive="$alive" '
    { share = ($1 - $2) / hz / ($3 - $4) * 100; sum += share; if (share > peak) peak = share;
      shares[n] = share; rss += $5; if ($5 > rssPeak) rssPeak = $5; n++ }
    END { # The second half: both tracks analysed long before, only playing and drawing.
          for (i = int(n / 2); i < n; i++) { late += shares[i]; m++ }
          printf "{\"windowMappedMs\": %.0f, \"samples\": %d, \"runningAtEnd\": %s, ", (mapped - start) * 1000, n, alive;
          printf "\"cpuPercentOfOneCore\": {\"average\": %.2f, \"secondHalfAverage\": %.2f, \"peak\": %.2f}, ", n ? sum / n : 0, m ? late / m : 0, peak;
          printf "\"residentMB\": {\"average\": %.1f, \"peak\": %.1f, \"atEnd\": {%s}}}", n ? rss / n / 1024 : 0, rssPeak / 1024, parts }
  ' parts="${parts:-}" "$work/samples.txt" >"$work/program.json"
  exit 0
fi

minutes=${1:-5}
seconds=$(awk "BEGIN{printf \"%d\", $minutes * 60}")
build_release

work=$(mktemp -d)
mkdir -m 700 "$work/run"
trap 'stop_all; rm -rf "$work"' EXIT

# Two MPEG tracks longer than the run: tones whose level swells and falls twice a second, so
# that the level meters move at every display tick as they do with music.
length=$((seconds + 60))
for t in a:440 b:660; do
  sox -q -n -r 44100 -c 2 -b 16 -t wav - synth "$length" sine "${t#*:}" vol 0.5 tremolo 2 90 |
    lame --quiet -b 192 - "$work/${t%%:*}.mp3"
done

echo "program-check: baseline (jack_metro) for $minutes min" >&2
name="vinyra-base-$$"
start_server "$name" "$work/base.log"
JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name" jack_metro -b 120 >"$work/metro.log" 2>&1 &
client_pid=$!
sleep 2
JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name" jack_connect metro:120_bpm system:playback_1 2>/dev/null || true
sleep "$seconds"
# The trivial client maps the server's shared memory too: the part of a JACK client's memory
# that is not its own.
metro=$(rss_parts "$client_pid")
stop_all
base=$(xruns "$work/base.log")

echo "program-check: vinyra with two decks playing for $minutes min" >&2
name="vinyra-program-$$"
start_server "$name" "$work/program.log"
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name"
program_settings "$build/src/app/vxtool" "$work/Vinyra.ini" "$work"
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$root/scripts/program-check.sh" --inner "$work" "$seconds"
stop_all
ours=$(xruns "$work/program.log")
[[ -n ${VINYRA_CHECK_KEEP:-} ]] && cp "$work/playing.png" "$VINYRA_CHECK_KEEP" 2>/dev/null
echo "{\"minutes\": $minutes, \"periodFrames\": 256, \"program\": $(cat "$work/program.json"), \"baseline\": {\"client\": \"jack_metro -b 120\", \"serverXruns\": $base, \"clientResidentMB\": {$metro}}, \"serverXruns\": $ours}"
