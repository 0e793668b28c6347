# Sourced by the measuring scripts that run a JACK dummy server (realtime-check.sh,
# program-check.sh, autopilot-check.sh): one server and one client at a time, both stopped by
# stop_all (the sourcing script calls it from its EXIT trap).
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

# The xruns a server logged.
xruns() { grep -c "XRun" "$1" || true; }
