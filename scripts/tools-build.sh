# Sourced by the measuring scripts: installs what is missing and builds the given targets
# (vxtool, benchmarks) in one release configuration without windows or tests, `build/tools`,
# always configured alike so that the scripts never undo each other's configuration. Sets
# `build` and `vxtool`.
#   tools_build TARGET...
tools_build() {
  bash scripts/install-deps.sh >&2
  build=build/tools
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVINYRA_TESTS=OFF -DVINYRA_GUI=OFF \
    -DVINYRA_BENCH=ON >/dev/null
  cmake --build "$build" --target "$@" -j "$(nproc)" >&2
  vxtool=$build/src/app/vxtool
}
