#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one: scripts/fuzz.sh TARGET SECONDS
# Targets: facts_tail shell_link ini_parser mpeg_decoder wave_reader (fuzz/*.cpp).
# The corpus grows in build/fuzz/corpus/TARGET; crashes land in build/fuzz/crashes/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:-60}
bash scripts/install-deps.sh --fuzz
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVINYRA_FUZZ=ON -DVINYRA_TESTS=OFF -DVINYRA_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "fuzz_$target"
mkdir -p "$build/corpus/$target" "$build/crashes/$target"
seeds=()
[[ -d "fuzz/seeds/$target" ]] && seeds+=("fuzz/seeds/$target")
"$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/crashes/$target/" "$build/corpus/$target" "${seeds[@]}"
