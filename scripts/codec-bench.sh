#!/usr/bin/env bash
# Whole-process decoding time of `vxtool decode FILE --raw /dev/null` against each format's own
# command-line decoder writing 16-bit PCM to /dev/null, on generated files, with the rounds of
# ours and the peer's interleaved; beside them `vxtool decode FILE` alone (start-up and open,
# no decoding: vxtool loads FFmpeg's many shared libraries at start). Then the in-process
# open, seek and decode times (bench/codecs). Prints a table and one JSON object.
#   scripts/codec-bench.sh [MINUTES] [ROUNDS]     (defaults: 5-minute files, 5 rounds, best taken)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
rounds=${2:-5}
# shellcheck source=scripts/tools-build.sh
source scripts/tools-build.sh
tools_build vxtool bench_codecs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/src.wav" synth $((minutes * 60)) sine 100-9000 pinknoise vol 0.4
flac -s -f "$work/src.wav" -o "$work/t.flac"
oggenc -Q "$work/src.wav" -o "$work/t.ogg"
sox -n -r 48000 -c 2 -b 16 "$work/src48.wav" synth $((minutes * 60)) sine 100-9000 pinknoise vol 0.4
opusenc --quiet "$work/src48.wav" "$work/t.opus"
sox "$work/src.wav" "$work/t.aiff"
ffmpeg -v error -y -i "$work/src.wav" -c:a aac -b:a 256k "$work/t.m4a"
ffmpeg -v error -y -i "$work/src.wav" -c:a alac "$work/t-alac.m4a"

# The peers, each decoding to 16-bit PCM as ours does.
peer() {
  case $1 in
    flac) flac -s -d -c --force-raw-format --endian=little --sign=signed "$2" ;;
    ogg) oggdec -Q -R -o - "$2" ;;
    opus) opusdec --quiet --rate 48000 --no-dither "$2" - ;;
    aiff) sox "$2" -t raw - ;;
    aac | alac) ffmpeg -v error -i "$2" -f s16le - ;;
  esac
}
elapsed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  awk "BEGIN{printf \"%.4f\", $EPOCHREALTIME - $start}"
}
min() {
  if [[ -z $1 ]] || awk "BEGIN{exit !($2 < $1)}"; then echo "$2"; else echo "$1"; fi
}

printf '%-6s %10s %10s %8s %14s   %s\n' format vxtool_s peer_s ratio vxtool_open_s peer >&2
json="{\"minutes\": $minutes, \"rounds\": $rounds, \"decode\": {"
sep=""
for pair in flac:t.flac ogg:t.ogg opus:t.opus aiff:t.aiff aac:t.m4a alac:t-alac.m4a; do
  fmt=${pair%%:*}
  file=$work/${pair#*:}
  best_v="" best_p="" best_o=""
  for ((r = 0; r < rounds; r++)); do
    best_v=$(min "$best_v" "$(elapsed "$vxtool" decode "$file" --raw /dev/null)")
    best_p=$(min "$best_p" "$(elapsed peer "$fmt" "$file")")
    best_o=$(min "$best_o" "$(elapsed "$vxtool" decode "$file")")
  done
  ratio=$(awk "BEGIN{printf \"%.3f\", $best_v / $best_p}")
  peername=$(case $fmt in flac) echo "flac -d" ;; ogg) echo oggdec ;; opus) echo opusdec ;;
    aiff) echo sox ;; *) echo ffmpeg ;; esac)
  printf '%-6s %10s %10s %8s %14s   %s\n' "$fmt" "$best_v" "$best_p" "$ratio" "$best_o" "$peername" >&2
  json+="$sep\"$fmt\": {\"vxtool_s\": $best_v, \"peer_s\": $best_p, \"ratio\": $ratio, \"vxtool_open_s\": $best_o}"
  sep=", "
done
json+="}}"
echo "$json"
echo "in-process open, seek and decode (bench/codecs, 5-minute files):" >&2
"$build/bench/codecs/bench_codecs" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >&2
