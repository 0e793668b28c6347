# Sourced by the measuring scripts that run a JACK dummy server (realtime-check.sh,
# program-check.sh, autopilot-check.sh): one server and one client at a time, both stopped by
# stop_all (the sourcing script calls it from its EXIT trap), and the program's settings and
# main window on it.
jack_pid=""
client_pid=""
stop_all() {
  [[ -n $client_pid ]] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null
  [[ -n $jack_pid ]] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  client_pid=""
  jack_pid=""
}

# Starts a dummy server named $1 (44100 Hz, 256-frame periods) logging to $2, and waits for it.
start_server() {
  jackd -R -S -n "$1" -d dummy -r 44100 -p 256 >"$2" 2>&1 &
  jack_pid=$!
  JACK_NO_START_SERVER=1 timeout 10 jack_wait -s "$1" -w -t 5 >/dev/null
}

# Installs what is missing and builds the program and vxtool in the release configuration,
# `build/release`; sets `build`.
build_release() {
  bash scripts/install-deps.sh >&2
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_TESTS=OFF -DVINYRA_GUI=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vinyra vxtool >&2
}

# The xruns a server logged.
xruns() { grep -c "XRun" "$1" || true; }

# Writes the settings file $2 for the program on the running server: its JACK device for both
# outputs (as vxtool $1 lists it), 256-frame periods, data folder $3. Fails when the device is
# not listed.
program_settings() {
  local device
  device=$("$1" devices 2>/dev/null | awk '/JACK Audio Connection Kit/ && $2 == "system" { print $1; exit }')
  if [[ -z $device ]]; then
    echo "$(basename "$0" .sh): the JACK device is not listed" >&2
    return 1
  fi
  cat >"$2" <<EOF
[General]
WorkMode=1
Device1=$device
Device2=$device
AudioBufferFrames=256
[Directory]
DataPath=$3/
EOF
}

# Waits for the program's main window under the current display; prints its id, or nothing
# after about ten seconds.
main_window() {
  local w width
  for _ in $(seq 1 1000); do
    for w in $(xdotool search --onlyvisible --name '^Vinyra$' 2>/dev/null || true); do
      width=$(xdotool getwindowgeometry "$w" | awk '/Geometry/ { split($2, g, "x"); print g[1] }')
      if [[ ${width:-0} -ge 1000 ]]; then
        echo "$w"
        return
      fi
    done
    sleep 0.01
  done
}
