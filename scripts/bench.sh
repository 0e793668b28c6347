#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench) and runs one benchmark program.
#   scripts/bench.sh NAME [BENCHMARK_OPTIONS...]
# NAME is a folder of bench/ (bench/NAME/CMakeLists.txt builds bench_NAME). Example:
#   scripts/bench.sh decoder --benchmark_filter=Decode
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 1 ]]; then
  echo "usage: scripts/bench.sh NAME [BENCHMARK_OPTIONS...]" >&2
  exit 2
fi
name=$1
shift
if [[ ! -f bench/$name/CMakeLists.txt ]]; then
  echo "scripts/bench.sh: no bench/$name" >&2
  exit 2
fi
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_BENCH=ON -DVINYRA_GUI=ON \
  -DVINYRA_TESTS=OFF >/dev/null
cmake --build "$build" --target "bench_$name" -j2
exec "$build/bench/$name/bench_$name" "$@"
