#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Vinyra needs.
# Idempotent: does nothing when all packages are present. Pass --fuzz to add clang (libFuzzer).
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ clang-format
  qt6-base-dev libqt6opengl6-dev
  portaudio19-dev libasound2-dev librtmidi-dev libsamplerate0-dev librubberband-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mpg123 libmpg123-dev lame sox jackd2 libasound2-plugins
  twolame
  libsndfile1-dev libvorbis-dev libtag1-dev libavformat-dev libavcodec-dev libavutil-dev
  flac vorbis-tools opus-tools ffmpeg
  xvfb xauth xdotool imagemagick fonts-dejavu-core
  util-linux time ccache
  libjack-jackd2-dev python3 linux-perf
  libqm-dsp-dev libfftw3-dev libebur128-dev libsqlite3-dev zlib1g-dev
  fluidsynth fluid-soundfont-gm aubio-tools bpm-tools
  liblilv-dev lv2-examples mda-lv2
  libshout3-dev libmp3lame-dev libopus-dev libopusenc-dev libogg-dev icecast2
)
if [[ " $* " == *" --fuzz "* ]]; then
  packages+=(clang)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
