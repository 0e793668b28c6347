#!/usr/bin/env bash
# The program unattended for hours: the release build of vinyra under Xvfb on a JACK dummy
# server, the Auto pilot playing a Wait list of generated tracks in every format (track k a sine
# of 300 + 50 k Hz pulsed at 120 BPM) over and over with sync hand-overs, key lock on deck A,
# both waveforms, the mix recorded and streamed live (MP3 192 kbit/s and Opus 128 kbit/s to an
# Icecast 2 server on 127.0.0.1) and the Record case open; a trivial client (jack_metro) runs in
# the same server as the yardstick. Every minute it samples the program's private memory
# (RssAnon + RssFile), its CPU share and the client's, the server's xruns and the recording's
# size and how many of the two streams the server has on air (samples.jsonl in SOAK_KEEP). At the end the recording must decode to its end, its track
# list must name every track that was heard, and the tracks must have played whole and in order.
# Prints one JSON object.
#   scripts/soak.sh [HOURS]     (default 2; SOAK_KEEP=folder keeps samples, logs and lists)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/jack-dummy.sh
source scripts/jack-dummy.sh
# shellcheck source=scripts/icecast.sh
source scripts/icecast.sh

formats=(mp3 wav flac ogg opus m4a aiff)
tracks=$((2 * ${#formats[@]}))
trackSeconds=90
tone() { echo $((300 + 50 * $1)); }

if [[ ${1:-} == --inner ]]; then
  # Runs inside xvfb-run: $2 work folder, $3 seconds, $4 Wait-list entries. Writes
  # $work/samples.jsonl and $work/inner.json.
  work=$2
  seconds=$3
  entries=$4
  bin=$root/build/release/src/app/vinyra
  VINYRA_CONFIG=$work/Vinyra.ini VINYRA_LIBRARY_DB=$work/library.db XDG_RUNTIME_DIR=$work/run \
    "$bin" >"$work/vinyra.log" 2>&1 &
  pid=$!
  wid=$(main_window)
  if [[ -z $wid ]]; then
    echo "soak: the window was never mapped" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 2
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  key() {
    xdotool key "$@"
    sleep 0.12
  }
  # Key lock on deck A (F11), the recording on (Ctrl+R), the streams on air (Ctrl+B), the pilot
  # on (T); then, once the console
  # has settled, every entry of the group onto the Wait list from the first (Home, then Insert and
  # Down for each), the pilot starting at the first.
  key F11
  key ctrl+r
  key ctrl+b
  key t
  sleep 5
  key Home
  key Insert
  for _ in $(seq 2 "$entries"); do
    key Down
    key Insert
  done
  sleep 3
  import -window root "$work/soak.png" 2>/dev/null || true
  hz=$(getconf CLK_TCK)
  ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
  private() { awk '/^Rss(Anon|File):/ { kb += $2 } END { printf "%.1f", kb / 1024 }' "/proc/$1/status"; }
  recording() { du -m --apparent-size "$work"/rec/*.flac 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
  metro=$(pgrep -n jack_metro || true)
  : >"$work/samples.jsonl"
  start=$(date +%s)
  prev=$(ticks "$pid")
  prevMetro=$(ticks "${metro:-0}")
  prevTime=$start
  alive=true
  minute=0
  while (($(date +%s) - start < seconds)); do
    sleep 60
    if ! kill -0 "$pid" 2>/dev/null; then
      alive=false
      break
    fi
    minute=$((minute + 1))
    now=$(date +%s)
    cur=$(ticks "$pid")
    curMetro=$(ticks "${metro:-0}")
    cpu=$(awk -v a="$cur" -v b="$prev" -v t=$((now - prevTime)) -v hz="$hz" 'BEGIN{printf "%.2f", 100 * (a - b) / hz / t}')
    cpuMetro=$(awk -v a="$curMetro" -v b="$prevMetro" -v t=$((now - prevTime)) -v hz="$hz" 'BEGIN{printf "%.2f", 100 * (a - b) / hz / t}')
    echo "{\"minute\": $minute, \"privateMB\": $(private "$pid"), \"cpuPercent\": $cpu, \"clientCpuPercent\": $cpuMetro, \"serverXruns\": $(xruns "$work/program.log"), \"recordingMB\": $(recording), \"streamsOnAir\": $(icecast_mounts | grep -c '^soak' || true)}" >>"$work/samples.jsonl"
    prev=$cur
    prevMetro=$curMetro
    prevTime=$now
  done
  if $alive; then
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    key ctrl+r  # the recording closes its file and lists
    sleep 3
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  echo "{\"runningAtEnd\": $alive, \"minutesSampled\": $minute}" >"$work/inner.json"
  exit 0
fi

hours=${1:-2}
seconds=$(awk "BEGIN{printf \"%d\", $hours * 3600}")
pilotTime=2
# Enough Wait-list entries for the whole run and one more pass.
passes=$(awk -v s="$seconds" -v n="$tracks" -v t="$trackSeconds" 'BEGIN{printf "%d", s / (n * t) + 2}')
entries=$((passes * tracks))
build_release

work=$(mktemp -d)
mkdir -m 700 "$work/run"
mkdir "$work/rec"
trap 'stop_all; stop_icecast; rm -rf "$work"' EXIT
start_icecast
export icecast_port

# Track k in format k mod 7, pulsed at 120 BPM (its beats are what sync and the analysis see;
# the pulses leave the tone's zero crossings where they are).
python3 - "$work" "$tracks" "$trackSeconds" <<'EOF'
import array, math, sys, wave
work, tracks, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rate = 44100
beat = rate // 2
for k in range(tracks):
    hz = 300 + 50 * k  # a whole number of cycles per beat: one beat repeats exactly
    s = array.array("h")
    for i in range(beat):
        envelope = 1.0 if i < 2646 else 0.35
        v = int(12000 * envelope * math.sin(2 * math.pi * hz * i / rate))
        s.extend((v, v))
    with wave.open("%s/src%02d.wav" % (work, k), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(s.tobytes() * (seconds * 2))
EOF
{
  echo "[Default]"
  for k in $(seq 0 $((tracks - 1))); do
    src=$(printf "%s/src%02d.wav" "$work" "$k")
    format=${formats[$((k % ${#formats[@]}))]}
    name=$(printf "Tone %02d" "$k")
    out="$work/$name.$format"
    case $format in
      mp3) lame --quiet -b 192 "$src" "$out" ;;
      wav) cp "$src" "$out" ;;
      flac) flac -s -f "$src" -o "$out" ;;
      ogg) oggenc -Q "$src" -o "$out" ;;
      opus) opusenc --quiet "$src" "$out" ;;
      m4a) ffmpeg -v error -y -i "$src" -c:a aac -b:a 192k "$out" ;;
      aiff) sox "$src" "$out" ;;
    esac
  done
  # Every pass its own entries (the Wait list takes an entry once), their BPM column rising so
  # that the Record case's sort by it keeps this order.
  n=0
  for pass in $(seq 1 "$passes"); do
    for k in $(seq 0 $((tracks - 1))); do
      format=${formats[$((k % ${#formats[@]}))]}
      name=$(printf "Tone %02d" "$k")
      title="$name pass $pass"
      [[ $pass == 1 ]] || ln "$work/$name.$format" "$work/$title.$format"
      [[ $pass == 1 ]] && title=$name
      bpm=$(awk -v n="$n" 'BEGIN{printf "%.2f", 100 + n / 100}')
      echo "Track$n=$bpm;Artist;$title;;;Id=1;|$title.$format||$work/|||00000001"
      n=$((n + 1))
    done
  done
} >"$work/Soak.ini"
order=$(for _ in $(seq 1 "$passes"); do seq 0 $((tracks - 1)); done | paste -sd,)

echo "soak: the pilot plays $entries entries for $hours h" >&2
name="vinyra-soak-$$"
start_server "$name" "$work/program.log"
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name"
jack_metro -b 120 >"$work/metro.log" 2>&1 &
client_pid=$!
sleep 1
jack_connect metro:120_bpm system:playback_1 2>/dev/null || true
program_settings "$build/src/app/vxtool" "$work/Vinyra.ini" "$work"
cat >>"$work/Vinyra.ini" <<EOF
[Groups]
Name0=Soak
[AUTO]
PilotTime=$pilotTime
[Recording]
Folder=$work/rec
[Broadcast1]
Host=127.0.0.1
Port=$icecast_port
Mount=/soak.mp3
User=source
Password=$icecast_password
Format=0
Bitrate=192
[Broadcast2]
Host=127.0.0.1
Port=$icecast_port
Mount=/soak.opus
User=source
Password=$icecast_password
Format=2
Bitrate=128
EOF
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$root/scripts/soak.sh" --inner "$work" "$seconds" "$entries"
stop_all
stop_icecast

# The recording: decodes to its end; its track list; the tracks heard in it.
flacFile=$(ls "$work"/rec/*.flac 2>/dev/null | head -1 || true)
decodes=false
recordedS=0
heard='"tracksStarted": 0'
listed=0
if [[ -n $flacFile ]]; then
  flac -t -s "$flacFile" 2>"$work/flac-test.log" && decodes=true
  recordedS=$(soxi -D "$flacFile" 2>/dev/null || echo 0)
  sox -q "$flacFile" -r 8000 -c 1 -b 16 -e signed -t raw "$work/main.raw"
  heard=$(python3 scripts/tone-runs.py "$work/main.raw" "$tracks" "$pilotTime" "$order")
  listed=$(grep -c "Tone " "${flacFile%.flac}.txt" 2>/dev/null || echo 0)
fi
started=$(echo "{$heard}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["tracksStarted"])')
summary=$(python3 - "$work/samples.jsonl" <<'EOF'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
if not rows:
    print('"samples": 0')
    sys.exit()
after = [r for r in rows if r["minute"] >= 10]
base = after[0]["privateMB"] if after else rows[0]["privateMB"]
growth = (max(r["privateMB"] for r in after) - base) if after else 0.0
# Both streams on air at every sample after the first minute (they connect within seconds).
onAir = all(r.get("streamsOnAir", 0) == 2 for r in rows[1:])
avg = lambda key: sum(r[key] for r in rows) / len(rows)
print('"samples": %d, "privateMB": {"first": %.1f, "atTenMinutes": %.1f, "last": %.1f, '
      '"growthAfterTenMinutes": %.1f}, "streamsOnAirThroughout": %s, "cpuPercent": {"average": %.2f, "max": %.2f}, '
      '"clientCpuPercent": {"average": %.2f}, "serverXruns": %d, "recordingMB": %d'
      % (len(rows), rows[0]["privateMB"], base, rows[-1]["privateMB"], growth, "true" if onAir else "false", avg("cpuPercent"),
         max(r["cpuPercent"] for r in rows), avg("clientCpuPercent"), rows[-1]["serverXruns"],
         rows[-1]["recordingMB"]))
EOF
)
if [[ -n ${SOAK_KEEP:-} ]]; then
  mkdir -p "$SOAK_KEEP"
  cp "$work"/samples.jsonl "$work"/*.log "$work"/soak.png "$SOAK_KEEP"/ 2>/dev/null || true
  cp "$work"/rec/*.txt "$work"/rec/*.cue "$SOAK_KEEP"/ 2>/dev/null || true
fi
echo "{\"hours\": $hours, \"entries\": $entries, \"program\": $(cat "$work/inner.json"), $summary, \"recording\": {\"decodesToItsEnd\": $decodes, \"seconds\": $recordedS, \"trackListEntries\": $listed, \"namesEveryTrackHeard\": $([[ $listed -ge $started && $started -gt 0 ]] && echo true || echo false), $heard}}"
