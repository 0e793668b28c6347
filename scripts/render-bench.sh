#!/usr/bin/env bash
# Time and peak resident size of `vxtool render` for a set of MINUTES minutes (default 60) in
# work mode 5, both decks playing 10-minute MPEG tracks for the whole set (each deck restarts
# its track when it ends). VXTOOL=path measures another build of vxtool. Prints one JSON object.
#   scripts/render-bench.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
if [[ -z ${VXTOOL:-} ]]; then
  bash scripts/install-deps.sh >&2
  build=build/tools
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_TESTS=OFF -DVINYRA_GUI=OFF >/dev/null
  cmake --build "$build" --target vxtool -j "$(nproc)" >&2
  VXTOOL=$build/src/app/vxtool
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/a.wav" synth 600 sine 100-4000 vol 0.3 2>/dev/null
sox -n -r 44100 -c 2 -b 16 "$work/b.wav" synth 600 pinknoise vol 0.2 2>/dev/null
lame --quiet -b 192 "$work/a.wav" "$work/a.mp3"
lame --quiet -b 192 "$work/b.wav" "$work/b.mp3"
rm "$work/a.wav" "$work/b.wav"
{
  echo "mode 5"
  echo "0 A open a.mp3"
  echo "0 B open b.mp3"
  # A stopped track rests at its start; play it again every 10 minutes.
  for ((t = 0; t < minutes * 60; t += 605)); do
    echo "$((t + 1)) A PlayPause"
    echo "$((t + 1)) B PlayPause"
  done
  echo "end $((minutes * 60))"
} >"$work/set.txt"

/usr/bin/time -o "$work/time" -f "%e %M" "$VXTOOL" render "$work/set.txt" -o "$work/set" >/dev/null 2>"$work/err" || true
out=$(tail -n1 "$work/time")

secs=${out% *}
kb=${out#* }
size1=$(stat -c %s "$work/set-1.wav" 2>/dev/null || echo 0)
size2=$(stat -c %s "$work/set-2.wav" 2>/dev/null || echo 0)
speed=$(awk "BEGIN{printf \"%.1f\", $minutes * 60 / $secs}")
echo "{\"minutes\": $minutes, \"seconds\": $secs, \"timesRealTime\": $speed, \"maxRssKb\": $kb, \"wav1Bytes\": $size1, \"wav2Bytes\": $size2, \"errors\": \"$(tr -d "\"\\\\" < "$work/err" | head -c 200)\"}"
