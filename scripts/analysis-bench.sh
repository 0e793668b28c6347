#!/usr/bin/env bash
# Accuracy and speed of the track analysis beside aubio (tempo, beat) and bpm-tools, on tracks
# with known truth generated into a cache outside the repository (made once, then reused).
#   scripts/analysis-bench.sh [TRACKS_PER_STYLE]     (default 8: 48 tracks in six styles)
# VINYRA_ANALYSIS_CACHE chooses the cache (default ~/.cache/vinyra/analysis-bench-N).
set -euo pipefail
cd "$(dirname "$0")/.."
per_style=${1:-8}
bash scripts/install-deps.sh >&2
build=build/tools
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_TESTS=OFF -DVINYRA_GUI=OFF >/dev/null
cmake --build "$build" --target vxtool -j "$(nproc)" >&2
vxtool=$build/src/app/vxtool
cache=${VINYRA_ANALYSIS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vinyra/analysis-bench-$per_style}
if [[ ! -f $cache/truth.json ]]; then
  echo "analysis-bench: generating $((per_style * 6)) tracks into $cache" >&2
  python3 bench/analysis/make_tracks.py "$cache" --count-per-style "$per_style" --vxtool "$vxtool"
fi
python3 bench/analysis/run_bench.py "$cache" --vxtool "$vxtool" --by-style
