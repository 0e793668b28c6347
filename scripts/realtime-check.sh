#!/usr/bin/env bash
# The output path in real time, measured honestly: ONE JACK dummy server (256-frame periods)
# for MINUTES minutes of rounds of about 30 s, taking turns between four states:
#   metro    the trivial client alone (jack_metro -b 120), the server's baseline;
#   copy     our own minimal client (bench/realtime/jack_copy): copies a buffer, times itself
#            as the program's callback does; slow callbacks here are the machine's;
#   paused   the real vinyra (release build, under Xvfb, two generated tracks) with both decks
#            started by their play keys (F2, F6) and paused again;
#   playing  the same with both decks playing and every display running, both decks' channel
#            strips with every stage set.
# The dummy server's timer misses deadlines on a loaded or virtual machine whatever its clients
# do, so only rounds interleaved on one server compare. Each round's window starts a few
# seconds after its state is reached; the program's callback figures come from the report it
# writes with VINYRA_CALLBACK_STATS (outside its callback), its thread's system calls and
# context switches from perf on the client's real-time thread.
# Prints one JSON object: per state, xruns per minute (median, max), callback duration
# p50/p99/p99.9/max and callbacks longer than a period, CPU share of the whole client (and the
# server's beside it), and per cycle the client's real-time thread's system calls (futex and
# clock_gettime apart) and context switches; with the machine's load and steal time.
#   scripts/realtime-check.sh [MINUTES]     (default 10; ROUND_SECONDS, default 30; KEYLOCK=1|R2)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
release=build/release
bench=build/bench-headless
# shellcheck source=scripts/jack-dummy.sh
source scripts/jack-dummy.sh

# User and system ticks of a process, or of the whole machine's steal time ("steal").
ticks() {
  if [[ $1 == steal ]]; then
    awk '/^cpu / { print $9 }' /proc/stat
  else
    awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0
  fi
}

# The real-time threads of a process (the JACK process thread of a client), comma separated.
rt_threads() {
  ps -L -o tid=,cls= -p "$1" | awk '$2 == "FF" || $2 == "RR" { printf "%s%s", n++ ? "," : "", $1 }'
}

if [[ ${1:-} == --rounds ]]; then
  # Runs inside xvfb-run with the server up: $2 work folder, $3 rounds, $4 window seconds.
  # Appends one JSON line per round to $work/rounds.jsonl.
  work=$2
  rounds=$3
  window=$4
  states=(metro copy paused playing)
  hz=$(getconf CLK_TCK)
  jackd_pid=$(cat "$work/jackd.pid")
  for round in $(seq 0 $((rounds - 1))); do
    state=${states[$((round % ${#states[@]}))]}
    report=$work/report-$round.json
    pid=""
    case $state in
      metro)
        jack_metro -b 120 >"$work/metro.log" 2>&1 &
        pid=$!
        sleep 1
        jack_connect metro:120_bpm system:playback_1 2>/dev/null || true
        ;;
      copy)
        "$root/$bench/bench/realtime/jack_copy" "$report" >"$work/copy.log" 2>&1 &
        pid=$!
        sleep 1
        ;;
      paused | playing)
        VINYRA_CALLBACK_STATS=$report VINYRA_CONFIG=$work/Vinyra.ini XDG_RUNTIME_DIR=$work/run \
          "$root/$release/src/app/vinyra" "$work/a.mp3" "$work/b.mp3" >"$work/vinyra.log" 2>&1 &
        pid=$!
        wid=$(main_window)
        if [[ -z $wid ]]; then
          echo "realtime-check: the window was never mapped" >&2
          kill "$pid" 2>/dev/null || true
          exit 1
        fi
        sleep 2  # both tracks load once the audio is built
        xdotool windowfocus --sync "$wid" 2>/dev/null || true
        keys=(F2 F6)
        [[ $state == paused ]] && keys+=(F2 F6)
        for key in "${keys[@]}"; do
          sleep 0.5
          xdotool key "$key"
        done
        ;;
    esac
    sleep 3
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "realtime-check: the $state client ended early" >&2
      exit 1
    fi
    tids=$(rt_threads "$pid")
    [[ -f $report ]] && cp "$report" "$work/before.json" || echo null >"$work/before.json"
    x0=$(xruns "$work/jackd.log")
    c0=$(ticks "$pid")
    s0=$(ticks "$jackd_pid")
    st0=$(ticks steal)
    t0=$(date +%s.%N)
    if [[ -n $tids ]]; then
      perf stat -x, -o "$work/perf.csv" -t "$tids" \
        -e raw_syscalls:sys_enter,syscalls:sys_enter_futex,syscalls:sys_enter_clock_gettime \
        -e context-switches,cpu-migrations -- sleep "$window" 2>/dev/null || sleep "$window"
    else
      : >"$work/perf.csv"
      sleep "$window"
    fi
    t1=$(date +%s.%N)
    c1=$(ticks "$pid")
    s1=$(ticks "$jackd_pid")
    st1=$(ticks steal)
    x1=$(xruns "$work/jackd.log")
    [[ -f $report ]] && cp "$report" "$work/after.json" || echo null >"$work/after.json"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    python3 - "$state" "$t0" "$t1" "$((x1 - x0))" "$((c1 - c0))" "$((s1 - s0))" "$((st1 - st0))" \
      "$hz" "$work/perf.csv" "$work/before.json" "$work/after.json" "$tids" "$(cut -d' ' -f1 /proc/loadavg)" \
      >>"$work/rounds.jsonl" <<'EOF'
import json, sys
state, t0, t1, xr, cpu, srv, steal, hz, perf, before, after, tids, load = sys.argv[1:]
wall = float(t1) - float(t0)
cycles = wall * 44100 / 256
counts = {}
for line in open(perf):
    f = line.strip().split(",")
    if len(f) > 2 and f[0].replace(".", "").isdigit():
        counts[f[2]] = float(f[0])
def per_cycle(name):
    return round(counts[name] / cycles, 4) if name in counts else None
r = {"state": state, "seconds": round(wall, 1), "xruns": int(xr),
     "xrunsPerMinute": round(int(xr) * 60 / wall, 2),
     "cpuPercent": round(int(cpu) / int(hz) / wall * 100, 2),
     "serverCpuPercent": round(int(srv) / int(hz) / wall * 100, 2),
     "stealPercent": round(int(steal) / int(hz) / wall * 100, 2), "loadAverage": float(load),
     "rtThreads": tids,
     "perCycle": {"syscalls": per_cycle("raw_syscalls:sys_enter"),
                  "futex": per_cycle("syscalls:sys_enter_futex"),
                  "clockGettime": per_cycle("syscalls:sys_enter_clock_gettime"),
                  "contextSwitches": per_cycle("context-switches"),
                  "migrations": per_cycle("cpu-migrations")}}
b, a = json.load(open(before)), json.load(open(after))
if a:
    b = b or {"callbacks": 0, "overruns": 0, "maxCallbackNs": 0, "callbackBuckets": []}
    hist = dict((i, n) for i, n in a["callbackBuckets"])
    for i, n in b["callbackBuckets"]:
        hist[i] -= n
    # The window's longest callback: the report's maximum when it grew in the window, else the
    # upper edge of the highest bucket the window filled.
    filled = [i for i, n in hist.items() if n > 0]
    top = (max(filled) + 1) * a["bucketNs"] if filled else 0
    r["callback"] = {"count": a["callbacks"] - b["callbacks"],
                     "longerThanPeriod": a["overruns"] - b["overruns"],
                     "maxNs": a["maxCallbackNs"] if a["maxCallbackNs"] > b["maxCallbackNs"] else top,
                     "bucketNs": a["bucketNs"],
                     "buckets": sorted([i, n] for i, n in hist.items() if n > 0)}
print(json.dumps(r))
EOF
    echo "realtime-check: round $((round + 1))/$rounds $(tail -1 "$work/rounds.jsonl" | cut -c1-160)" >&2
    sleep 1
  done
  exit 0
fi

minutes=${1:-10}
window=${ROUND_SECONDS:-30}
rounds=$(awk -v m="$minutes" -v w="$window" 'BEGIN { r = int(m * 60 / w + 0.5); if (r < 4) r = 4; print r }')
bash scripts/install-deps.sh >&2
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_TESTS=OFF -DVINYRA_GUI=ON >/dev/null
cmake --build "$release" -j "$(nproc)" --target vinyra vxtool >&2
cmake -S . -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_BENCH=ON -DVINYRA_TESTS=OFF \
  -DVINYRA_GUI=OFF >/dev/null
cmake --build "$bench" -j "$(nproc)" --target jack_copy >&2

work=$(mktemp -d)
mkdir -m 700 "$work/run"
trap 'stop_all; rm -rf "$work"' EXIT

# Two MPEG tracks longer than a round.
for t in a:440 b:660; do
  sox -q -n -r 44100 -c 2 -b 16 -t wav - synth $((window + 60)) sine "${t#*:}" vol 0.5 |
    lame --quiet -b 192 - "$work/${t%%:*}.mp3"
done

name="vinyra-rt-$$"
start_server "$name" "$work/jackd.log"
echo "$jack_pid" >"$work/jackd.pid"
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name"
program_settings "$release/src/app/vxtool" "$work/Vinyra.ini" "$work"
# Both decks play through their channel strips with every stage set (gain, the three bands,
# a kill through the knob's stop, the filter): the strips' cost is part of what is measured.
sed -i '/^\[General\]/a StripGainA=30\nStripLowA=-100\nStripMidA=40\nStripHighA=-30\nStripFilterA=-40\nStripGainB=-20\nStripLowB=50\nStripMidB=-60\nStripHighB=20\nStripFilterB=35' "$work/Vinyra.ini"
# KEYLOCK=1 (or R2): both decks key-locked as well, the stretchers in the output path.
case ${KEYLOCK:-} in
  1 | R3) printf '[KeyLock]\nEngine=R3\nOnA=1\nOnB=1\n' >>"$work/Vinyra.ini" ;;
  R2) printf '[KeyLock]\nEngine=R2\nOnA=1\nOnB=1\n' >>"$work/Vinyra.ini" ;;
esac
echo "realtime-check: $rounds rounds of $window s on one server" >&2
load0=$(cut -d' ' -f1-3 /proc/loadavg)
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$root/scripts/realtime-check.sh" --rounds "$work" "$rounds" "$window"
load1=$(cut -d' ' -f1-3 /proc/loadavg)
[[ -n ${REALTIME_KEEP:-} ]] && cp "$work/rounds.jsonl" "$REALTIME_KEEP"
python3 - "$work/rounds.jsonl" "$minutes" "$window" "$load0" "$load1" "$(nproc)" <<'EOF'
import json, statistics, sys
path, minutes, window, load0, load1, cpus = sys.argv[1:]
rounds = [json.loads(l) for l in open(path)]
period_ms = 256 * 1000 / 44100
def med(v):
    v = [x for x in v if x is not None]
    return round(statistics.median(v), 4) if v else None
out = {"minutes": float(minutes), "roundSeconds": int(window), "periodFrames": 256,
       "periodMs": round(period_ms, 3), "cpus": int(cpus),
       "loadAverage": {"start": load0, "end": load1}, "states": {}}
for state in ["metro", "copy", "paused", "playing"]:
    rs = [r for r in rounds if r["state"] == state]
    if not rs:
        continue
    xr = [r["xrunsPerMinute"] for r in rs]
    s = {"rounds": len(rs), "xrunsPerMinute": {"median": med(xr), "max": max(xr), "all": xr},
         "cpuPercent": {"median": med([r["cpuPercent"] for r in rs]),
                        "max": max(r["cpuPercent"] for r in rs)},
         "serverCpuPercent": {"median": med([r["serverCpuPercent"] for r in rs])},
         "stealPercent": {"median": med([r["stealPercent"] for r in rs])},
         "perCycle": {k: med([r["perCycle"][k] for r in rs]) for k in rs[0]["perCycle"]}}
    timed = [r["callback"] for r in rs if "callback" in r]
    if timed:
        hist = {}
        for c in timed:
            for i, n in c["buckets"]:
                hist[i] = hist.get(i, 0) + n
        total = sum(hist.values())
        width = timed[0]["bucketNs"]
        top = max(c["maxNs"] for c in timed)
        def pct(p):
            rank, seen = p * total, 0
            for i in sorted(hist):
                seen += hist[i]
                if seen >= rank:
                    return round(min((i + 1) * width, top) / 1e6, 3)
            return round(top / 1e6, 3)
        s["callbackMs"] = {"count": total, "p50": pct(0.5), "p99": pct(0.99), "p999": pct(0.999),
                           "max": round(top / 1e6, 3),
                           "longerThanPeriod": sum(c["longerThanPeriod"] for c in timed)}
    out["states"][state] = s
print(json.dumps(out))
EOF
