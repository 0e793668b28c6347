#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Vinyra.
# Until the windows exist this runs the command-line tool vxtool with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_TESTS=OFF >&2
cmake --build "$build" -j "$(nproc)" >&2
exec "$build/src/app/vxtool" "$@"
