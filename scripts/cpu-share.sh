# Shared by the CPU measuring scripts: cpu_share LABEL SECONDS PROGRAM [ARGS...] runs the
# program under Xvfb, skips its first seconds, and prints its CPU share of one core (and the
# X server's) over SECONDS. Source this file; it needs xvfb-run.
cpu_share() {
  local label=$1 seconds=$2
  shift 2
  export label seconds
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    ticks() { awk "{ print \$14 + \$15 }" "/proc/$1/stat"; }  # utime + stime, clock ticks
    "$0" "$@" &
    pid=$!
    xpid=$(pgrep -n Xvfb || true)
    sleep 4  # start-up and first paint are not part of the steady state
    t0=$(ticks "$pid"); x0=$( [ -n "$xpid" ] && ticks "$xpid" || echo 0 ); s0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(ticks "$pid"); x1=$( [ -n "$xpid" ] && ticks "$xpid" || echo 0 ); s1=$(date +%s.%N)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    hz=$(getconf CLK_TCK)
    awk -v t0="$t0" -v t1="$t1" -v x0="$x0" -v x1="$x1" -v s0="$s0" -v s1="$s1" -v hz="$hz" \
      -v label="$label" \
      "BEGIN { wall = s1 - s0;
               printf \"%-14s %.2f %% of one core over %.1f s (%d ticks); Xvfb %.2f %%\n\",
                      label, (t1 - t0) / hz / wall * 100, wall, t1 - t0, (x1 - x0) / hz / wall * 100 }"
  ' "$@"
}
