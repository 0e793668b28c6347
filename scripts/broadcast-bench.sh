#!/usr/bin/env bash
# What live streaming costs: starts an Icecast 2 server on 127.0.0.1 (a free port, a
# configuration of its own in a temporary folder), runs bench/broadcast against it (MP3
# 192 kbit/s and Opus 128 kbit/s at once, in real time) and stops the server.
#   scripts/broadcast-bench.sh [ROUNDS] [ROUND_SECONDS]     # default 6 rounds of 10 s
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-6}
seconds=${2:-10}
dir=$(mktemp -d)
chmod 777 "$dir"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=bench-$RANDOM$RANDOM
owner=""
[[ $(id -u) -eq 0 ]] && owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
cat > "$dir/icecast.xml" <<XML
<icecast>
  <limits><sources>4</sources><source-timeout>30</source-timeout></limits>
  <authentication><source-password>$password</source-password>
    <admin-user>admin</admin-user><admin-password>$password-admin</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>$dir</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>$owner</security>
</icecast>
XML
icecast2 -c "$dir/icecast.xml" >"$dir/console.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.1
done
scripts/bench.sh broadcast "$port" "$password" "$rounds" "$seconds"
