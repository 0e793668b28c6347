#!/usr/bin/env bash
# What live streaming costs: starts an Icecast 2 server on 127.0.0.1 (a free port, a
# configuration of its own in a temporary folder), runs bench/broadcast against it (MP3
# 192 kbit/s and Opus 128 kbit/s at once, in real time) and stops the server.
#   scripts/broadcast-bench.sh [ROUNDS] [ROUND_SECONDS]     # default 6 rounds of 10 s
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-6}
seconds=${2:-10}
# shellcheck source=scripts/icecast.sh
source scripts/icecast.sh
trap stop_icecast EXIT
start_icecast
scripts/bench.sh broadcast "$icecast_port" "$icecast_password" "$rounds" "$seconds"
