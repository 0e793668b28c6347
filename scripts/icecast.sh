# Sourced by the scripts that stream to a real server (broadcast-bench.sh, soak.sh): an Icecast 2
# server on 127.0.0.1 only, on a free port, with a configuration and logs of its own in a folder
# of its own (icecast_dir: the server may run as another user, who must reach it) and a fresh
# source password. Sets icecast_port, icecast_password and icecast_pid; stop_icecast stops it and
# removes the folder.
icecast_pid=""
icecast_dir=""
start_icecast() {
  local dir owner=""
  dir=$(mktemp -d)
  chmod 777 "$dir"
  icecast_dir=$dir
  icecast_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  icecast_password=src-$RANDOM$RANDOM
  # Icecast refuses to run as root unless told whom to become.
  [[ $(id -u) -eq 0 ]] && owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
  cat >"$dir/icecast.xml" <<XML
<icecast>
  <limits><sources>4</sources><source-timeout>30</source-timeout></limits>
  <authentication><source-password>$icecast_password</source-password>
    <admin-user>admin</admin-user><admin-password>$icecast_password-admin</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$icecast_port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>$dir</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>$owner</security>
</icecast>
XML
  icecast2 -c "$dir/icecast.xml" >"$dir/icecast-console.log" 2>&1 &
  icecast_pid=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$icecast_port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "icecast: the server never listened on port $icecast_port" >&2
  return 1
}

stop_icecast() {
  [[ -n $icecast_pid ]] && kill "$icecast_pid" 2>/dev/null && wait "$icecast_pid" 2>/dev/null
  icecast_pid=""
  [[ -n $icecast_dir ]] && rm -rf "$icecast_dir"
  icecast_dir=""
}

# The mounts that have a source now, one per line (from the server's JSON status page).
icecast_mounts() {
  python3 - "$icecast_port" <<'PY'
import json, sys, urllib.request
try:
    with urllib.request.urlopen("http://127.0.0.1:%s/status-json.xsl" % sys.argv[1], timeout=5) as r:
        s = json.load(r)["icestats"].get("source", [])
except Exception:
    sys.exit()
for m in s if isinstance(s, list) else [s]:
    print(m.get("listenurl", "").rsplit("/", 1)[-1])
PY
}
