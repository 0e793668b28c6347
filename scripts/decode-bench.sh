#!/usr/bin/env bash
# Whole-process time and peak resident size of `vxtool decode FILE --raw /dev/null` side by side
# with `mpg123 -q --no-gapless -s FILE > /dev/null`, on generated 128k, 320k and VBR files.
#   scripts/decode-bench.sh [MINUTES] [RUNS]     (defaults: 3-minute files, 5 runs, best taken)
# Prints a table and one JSON object.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-3}
runs=${2:-5}
# shellcheck source=scripts/tools-build.sh
source scripts/tools-build.sh
tools_build vxtool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
sox -n -r 44100 -c 2 -b 16 "$work/src.wav" synth "$seconds" sine 100-8000 sine 440 vol 0.5 2>/dev/null
lame --quiet -b 128 "$work/src.wav" "$work/cbr128.mp3"
lame --quiet -b 320 "$work/src.wav" "$work/cbr320.mp3"
lame --quiet -V 2 "$work/src.wav" "$work/vbr.mp3"

# Best of `runs`: "seconds kilobytes" (wall time to the microsecond, peak resident size).
measure() {
  local best_t="" best_m=""
  for ((i = 0; i < runs; i++)); do
    local start=$EPOCHREALTIME
    /usr/bin/time -o "$work/time" -f "%M" "$@" >/dev/null 2>/dev/null
    local end=$EPOCHREALTIME
    local t m
    t=$(awk "BEGIN{printf \"%.4f\", $end - $start}")
    m=$(tail -n1 "$work/time")
    if [[ -z $best_t ]] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
    if [[ -z $best_m ]] || ((m > best_m)); then best_m=$m; fi
  done
  echo "$best_t $best_m"
}

printf '%-10s %10s %10s %8s %12s %12s\n' file vxtool_s mpg123_s ratio vxtool_kB mpg123_kB >&2
json="{\"minutes\": $minutes, \"runs\": $runs, \"files\": {"
sep=""
for f in cbr128 cbr320 vbr; do
  read -r vt vm < <(measure "$vxtool" decode "$work/$f.mp3" --raw /dev/null)
  read -r mt mm < <(measure sh -c "mpg123 -q --no-gapless -s '$work/$f.mp3' > /dev/null")
  ratio=$(awk "BEGIN{printf \"%.3f\", $vt / $mt}")
  printf '%-10s %10s %10s %8s %12s %12s\n' "$f" "$vt" "$mt" "$ratio" "$vm" "$mm" >&2
  json+="$sep\"$f\": {\"vxtool_s\": $vt, \"mpg123_s\": $mt, \"ratio\": $ratio, \"vxtool_max_rss_kb\": $vm, \"mpg123_max_rss_kb\": $mm}"
  sep=", "
done
echo "$json}}"
