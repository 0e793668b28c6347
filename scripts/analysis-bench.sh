#!/usr/bin/env bash
# Accuracy and speed of the track analysis beside aubio (tempo, beat) and bpm-tools, on tracks
# with known truth generated into a cache outside the repository (made once, then reused).
#   scripts/analysis-bench.sh [TRACKS_PER_STYLE]     (default 8: 48 tracks in six styles)
# VINYRA_ANALYSIS_CACHE chooses the cache (default ~/.cache/vinyra/analysis-bench-N).
set -euo pipefail
cd "$(dirname "$0")/.."
per_style=${1:-8}
# shellcheck source=scripts/tools-build.sh
source scripts/tools-build.sh
tools_build vxtool
cache=${VINYRA_ANALYSIS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vinyra/analysis-bench-$per_style}
if [[ ! -f $cache/truth.json ]]; then
  echo "analysis-bench: generating $((per_style * 6)) tracks into $cache" >&2
  python3 bench/analysis/make_tracks.py "$cache" --count-per-style "$per_style" --vxtool "$vxtool"
fi
python3 bench/analysis/run_bench.py "$cache" --vxtool "$vxtool" --by-style
