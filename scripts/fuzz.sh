#!/usr/bin/env bash
# Builds one libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and runs it for a number of seconds.
#   scripts/fuzz.sh TARGET SECONDS [SEED_DIR...] [-- LIBFUZZER_OPTIONS...]
# TARGET is the name of fuzz/TARGET.cpp. New inputs are kept in build/fuzz/corpus/TARGET;
# crashes are written to build/fuzz/artifacts/TARGET/. Example:
#   scripts/fuzz.sh mpeg_decoder 600 tests/data/mpeg-conformance/robustness
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 2 ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [SEED_DIR...] [-- LIBFUZZER_OPTIONS...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
seeds=()
while [[ $# -gt 0 && $1 != "--" ]]; do seeds+=("$1"); shift; done
[[ ${1:-} == "--" ]] && shift

if [[ ! -f fuzz/$target.cpp ]]; then
  echo "scripts/fuzz.sh: no fuzz/$target.cpp" >&2
  exit 2
fi

bash scripts/install-deps.sh --fuzz
# Seeds kept in the repository for this target are always used.
[[ -d fuzz/seeds/$target ]] && seeds+=("fuzz/seeds/$target")

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVINYRA_FUZZ=ON -DVINYRA_TESTS=OFF -DVINYRA_GUI=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j2

corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"
exe=$(find "$build" -name "fuzz_$target" -type f -perm -u+x | head -n1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$exe" -max_total_time="$seconds" -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "$@" "$corpus" "${seeds[@]}"
