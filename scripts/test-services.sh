# Sourced by scripts/test.sh: starts the services that tests need, appending each PID to
# service_pids so that test.sh stops them on exit.

# A JACK server on the dummy driver, for the sound layer's real-time pacing test: 44100 Hz,
# 256-frame periods, under a server name of its own so that it never meets a user's server.
# The test finds it through VINYRA_JACK_SERVER (and JACK_DEFAULT_SERVER, which PortAudio's
# JACK client uses) and skips with a message when it is not set.
if command -v jackd >/dev/null 2>&1; then
  vx_jack_name="vinyra-test-$$"
  vx_jack_log="${TMPDIR:-/tmp}/$vx_jack_name.log"
  jackd -R -S -n "$vx_jack_name" -d dummy -r 44100 -p 256 >"$vx_jack_log" 2>&1 &
  vx_jack_pid=$!
  service_pids+=("$vx_jack_pid")
  if command -v jack_wait >/dev/null 2>&1 &&
    JACK_NO_START_SERVER=1 timeout 10 jack_wait -s "$vx_jack_name" -w -t 5 >/dev/null 2>&1; then
    export VINYRA_JACK_SERVER="$vx_jack_name"
    export JACK_DEFAULT_SERVER="$vx_jack_name"
  else
    echo "test-services: jackd did not start (see $vx_jack_log); the JACK pacing test will skip" >&2
  fi
else
  echo "test-services: jackd not installed; the JACK pacing test will skip" >&2
fi
