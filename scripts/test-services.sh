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

# An X server for the tests that press keys through xdotool (console_x11_tests), on the first
# free display number from 90; they skip without it.
if command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1; then
  vx_x_nr=90
  while [[ -e /tmp/.X$vx_x_nr-lock || -e /tmp/.X11-unix/X$vx_x_nr ]]; do vx_x_nr=$((vx_x_nr + 1)); done
  vx_x_log="${TMPDIR:-/tmp}/vinyra-test-xvfb-$$.log"
  Xvfb ":$vx_x_nr" -screen 0 1280x1024x24 -nolisten tcp >"$vx_x_log" 2>&1 &
  service_pids+=("$!")
  for _ in $(seq 1 100); do
    [[ -e /tmp/.X11-unix/X$vx_x_nr ]] && break
    sleep 0.1
  done
  if [[ -e /tmp/.X11-unix/X$vx_x_nr ]]; then
    export VINYRA_X11_DISPLAY=":$vx_x_nr"
  else
    echo "test-services: Xvfb did not start (see $vx_x_log); the X11 key tests will skip" >&2
  fi
fi
