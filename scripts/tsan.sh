#!/usr/bin/env bash
# Builds the engine, sound-layer and deck tests under ThreadSanitizer and runs them.
# Qt itself is not built with the sanitizer, so races inside Qt's own code are not reported
# reliably; scripts/tsan.supp lists the ones known to come from there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINYRA_TSAN=ON \
  -DVINYRA_TESTS=ON -DVINYRA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target engine_tests platform_audio_tests deck_tests
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
status=0
"$build/tests/engine/engine_tests" || status=1
"$build/tests/platform/platform_audio_tests" --gtest_filter=-PortAudio* || status=1
QT_QPA_PLATFORM=offscreen "$build/tests/deck/deck_tests" || status=1
exit $status
