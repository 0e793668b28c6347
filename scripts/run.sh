#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Vinyra, the DJ player, with the
# given arguments (track files to load into deck A and deck B). Without a sound card, run it
# as VINYRA_AUDIO=null scripts/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_TESTS=OFF -DVINYRA_GUI=ON >&2
cmake --build "$build" -j "$(nproc)" >&2
exec "$build/src/app/vinyra" "$@"
