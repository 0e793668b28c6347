#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

build=${VINYRA_BUILD_DIR:-build/ci}
jobs=$(nproc)

launcher=()
# A compiler cache makes rebuilds of unchanged files free (several work trees share it).
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

cmake -S . -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVINYRA_WERROR=ON -DVINYRA_SANITIZE=ON -DVINYRA_TESTS=ON -DVINYRA_BENCH=ON
cmake --build "$build" -j "$jobs"

# The headless benchmark configuration (no GUI, benchmarks on: what realtime-check and the
# benchmark scripts build) must keep configuring, compiling and linking. Checked unoptimised and
# without debug information, so that it costs little beside the main build.
cmake -S . -B build/headless-check -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS=-O0 -DVINYRA_GUI=OFF -DVINYRA_BENCH=ON -DVINYRA_TESTS=OFF >/dev/null
cmake --build build/headless-check -j "$jobs"

# Every fuzz target still builds and survives a few seconds on its seeds (before the tests, so
# that the test summary stays the last word).
bash scripts/fuzz-smoke.sh "${VINYRA_FUZZ_SECONDS:-5}"

# Services the tests talk to are started here and stopped on exit, whatever happens.
service_pids=()
cleanup() {
  for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${service_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# shellcheck source=/dev/null
[[ -f scripts/test-services.sh ]] && source scripts/test-services.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
