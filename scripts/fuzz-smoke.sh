#!/usr/bin/env bash
# Builds every libFuzzer target (clang, ASan+UBSan, without the windows) and runs each for a few
# seconds on its seeds, so that a broken fuzz build, or a parser that fails on its own seeds,
# shows up in CI rather than the next time someone fuzzes.
#   scripts/fuzz-smoke.sh [SECONDS]    (default 5 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}

bash scripts/install-deps.sh --fuzz
build=build/fuzz
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVINYRA_FUZZ=ON -DVINYRA_TESTS=OFF -DVINYRA_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A crashing input outlives the temporary folder: it is kept here, where the message names it.
crashes=${VINYRA_FUZZ_CRASHES:-build/fuzz-crashes}
for src in fuzz/*.cpp; do
  target=$(basename "$src" .cpp)
  seeds=()
  [[ -d fuzz/seeds/$target ]] && seeds+=("fuzz/seeds/$target")
  [[ $target == mpeg_decoder ]] && seeds+=(tests/data/mpeg-conformance/robustness)
  mkdir -p "$work/$target"
  echo "fuzz-smoke: $target for ${seconds} s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$work/$target/" \
    "$work/$target" "${seeds[@]}" 2>"$work/$target.log" || {
    tail -n 40 "$work/$target.log" >&2
    mkdir -p "$crashes/$target"
    kept=()
    for f in "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* \
      "$work/$target"/oom-*; do
      [[ -e $f ]] || continue
      cp "$f" "$crashes/$target/" && kept+=("$crashes/$target/$(basename "$f")")
    done
    echo "fuzz-smoke: $target failed; input kept: ${kept[*]:-none written}" >&2
    echo "fuzz-smoke: replay with $build/fuzz/fuzz_$target ${kept[0]:-INPUT}" >&2
    exit 1
  }
done
echo "fuzz-smoke: every target built and ran"
