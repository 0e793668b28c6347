#!/usr/bin/env bash
# The Auto pilot unattended, for real: starts the release build of vinyra under Xvfb on a JACK
# dummy server with a group of generated one-minute tracks (each its own tone), puts them all
# on the Wait list and switches the pilot on with xdotool clicks, and records the main output
# with jack_rec for MINUTES minutes. A baseline run of the same server with only jack_metro
# gives the server's own xruns (BASELINE_MINUTES, default MINUTES; 0 skips it).
# Prints one JSON object: tracks started (in order) against tracks expected, the longest
# silence in the recording beyond the configured gap, xruns beside the baseline's, and the
# process's resident memory at the start and at the end.
#   scripts/autopilot-check.sh [MINUTES]     (default 30; PILOT_TIME, default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/jack-dummy.sh
source scripts/jack-dummy.sh

# Tone of track k (Hz): far enough apart to tell apart by zero crossings in a quarter second.
tone() { echo $((300 + 50 * $1)); }

if [[ ${1:-} == --inner ]]; then
  # Runs inside xvfb-run: $2 work folder, $3 seconds, $4 tracks. Writes $work/inner.json.
  work=$2
  seconds=$3
  tracks=$4
  bin=$root/build/release/src/app/vinyra
  VINYRA_CONFIG=$work/Vinyra.ini XDG_RUNTIME_DIR=$work/run "$bin" >"$work/vinyra.log" 2>&1 &
  pid=$!
  wid=$(main_window)
  if [[ -z $wid ]]; then
    echo "autopilot-check: the window was never mapped" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 2
  click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.15; }
  # Every entry of the group onto the Wait list: one line down, then "Add".
  for _ in $(seq 1 "$tracks"); do
    click 536 549  # btnCaseDn
    click 586 549  # btnWListAdd
  done
  rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }
  # The deck's output ports (everything but the server's own).
  ports=$(jack_lsp -p | awk '/^[^ \t]/ { port = $0 } /properties:.*output/ { print port }' |
    grep -v '^system:' | head -2)
  if [[ -z $ports ]]; then
    echo "autopilot-check: no output ports of vinyra" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  # shellcheck disable=SC2086
  jack_rec -f "$work/main.wav" -d "$seconds" -b 16 $ports >"$work/rec.log" 2>&1 &
  rec=$!
  sleep 0.5
  click 1006 687  # btnPilot
  sleep 3
  import -window root "$work/pilot.png" 2>/dev/null || true
  echo "$ports" >"$work/ports.log"
  sleep 10
  rssStart=$(rss)
  wait "$rec" || true
  alive=true
  kill -0 "$pid" 2>/dev/null || alive=false
  rssEnd=$(rss || echo 0)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "{\"runningAtEnd\": $alive, \"residentMB\": {\"start\": ${rssStart:-0}, \"end\": ${rssEnd:-0}}}" \
    >"$work/inner.json"
  exit 0
fi

minutes=${1:-30}
pilotTime=${PILOT_TIME:-2}
baseMinutes=${BASELINE_MINUTES:-$minutes}
seconds=$(awk "BEGIN{printf \"%d\", $minutes * 60}")
gap=$((pilotTime > 0 ? pilotTime : 0))
# One-minute tracks, one more than the run can use up.
tracks=$(awk -v s="$seconds" -v g="$gap" 'BEGIN{printf "%d", s / (60 + g) + 2}')
build_release

work=$(mktemp -d)
mkdir -m 700 "$work/run"
trap 'stop_all; rm -rf "$work"' EXIT

# The group "Pilot": track k is "Tone k" at its own frequency.
{
  echo "[Default]"
  for k in $(seq 0 $((tracks - 1))); do
    name=$(printf "Tone %02d" "$k")
    sox -q -n -r 44100 -c 2 -b 16 -t wav - synth 60 sine "$(tone "$k")" vol 0.5 |
      lame --quiet -b 192 - "$work/$name.mp3"
    echo "Track$k=120.00;Artist;$name;;;Id=1;|$name.mp3||$work/|||00000001"
  done
} >"$work/Pilot.ini"

base=null
if [[ $baseMinutes != 0 ]]; then
  echo "autopilot-check: baseline (jack_metro) for $baseMinutes min" >&2
  name="vinyra-apbase-$$"
  start_server "$name" "$work/base.log"
  JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name" jack_metro -b 120 >"$work/metro.log" 2>&1 &
  client_pid=$!
  sleep 2
  JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name" jack_connect metro:120_bpm system:playback_1 2>/dev/null || true
  sleep "$(awk "BEGIN{printf \"%d\", $baseMinutes * 60}")"
  stop_all
  base=$(xruns "$work/base.log")
fi

echo "autopilot-check: the pilot plays $tracks tracks for $minutes min" >&2
name="vinyra-pilot-$$"
start_server "$name" "$work/program.log"
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name"
program_settings "$build/src/app/vxtool" "$work/Vinyra.ini" "$work"
cat >>"$work/Vinyra.ini" <<EOF
[Groups]
Name0=Pilot
[AUTO]
PilotTime=$pilotTime
EOF
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$root/scripts/autopilot-check.sh" --inner "$work" "$seconds" "$tracks"
stop_all
ours=$(xruns "$work/program.log")
# AUTOPILOT_KEEP=folder keeps the screenshot after the pilot click and the logs.
if [[ -n ${AUTOPILOT_KEEP:-} ]]; then
  mkdir -p "$AUTOPILOT_KEEP"
  cp "$work"/pilot.png "$work"/*.log "$AUTOPILOT_KEEP"/ 2>/dev/null || true
  cp "$work/main.wav" "$AUTOPILOT_KEEP/" 2>/dev/null || true
fi

# The recording, mono at 8 kHz: which tracks it holds, in order, and the silences between.
sox -q "$work/main.wav" -r 8000 -c 1 -b 16 -e signed -t raw "$work/main.raw"
analysis=$(python3 scripts/tone-runs.py "$work/main.raw" "$tracks" "$gap")
expected=$(awk -v s="$seconds" -v g="$gap" 'BEGIN{printf "%d", int(s / (60 + g)) + 1}')
echo "{\"minutes\": $minutes, \"pilotTime\": $pilotTime, \"tracksExpected\": $expected, $analysis, \"program\": $(cat "$work/inner.json"), \"serverXruns\": $ours, \"baseline\": {\"minutes\": $baseMinutes, \"client\": \"jack_metro -b 120\", \"serverXruns\": $base}}"
