#!/usr/bin/env bash
# Sets up, builds, starts the local development service and the client against it. Without a
# display it starts a private X server (with a tray) and says how to look at it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

port="${ZORVANE_SERVICE_PORT:-5080}"
data="${ZORVANE_DATA_DIR:-$PWD/.devdata}"
mkdir -p "$data"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The service's TURN relay on this machine, with time-limited users from a secret made for this run,
# and a media server of its own for voice channels.
turn_port="${ZORVANE_TURN_PORT:-3478}"
ZORVANE_TURN_SECRET="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" \
  node devservice/server.js --port "$port" --data "$data" --turn-port "$turn_port" --janus local &
pids+=($!)

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:77
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -noreset +extension Composite +extension DAMAGE +extension RANDR &
  pids+=($!)
  sleep 1
  trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
  pids+=($!)
  echo "run: no display: started Xvfb on $DISPLAY. Look at it with: DISPLAY=$DISPLAY xwd -root | convert xwd:- screen.png"
  echo "     or drive the pages over CDP: the client listens on 127.0.0.1:9222 (QTWEBENGINE_REMOTE_DEBUGGING)."
  export QTWEBENGINE_REMOTE_DEBUGGING="${QTWEBENGINE_REMOTE_DEBUGGING:-127.0.0.1:9222}"
fi

echo "run: development service on http://127.0.0.1:$port (data in $data), TURN relay on 127.0.0.1:$turn_port"
./build/zorvane --service-url "http://127.0.0.1:$port" --turn-url "turn:127.0.0.1:$turn_port" "$@"
