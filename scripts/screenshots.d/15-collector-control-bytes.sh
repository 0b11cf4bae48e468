#!/usr/bin/env bash
# The windowed Collector under a private Xvfb against a unit that sends control bytes in
# its numbers and names (pbxsim --fault control-bytes): PNGs of its call events window
# and its session trace, which show those bytes as blanks, into $OUT.
set -euo pipefail
: "${BUILD:?}" "${OUT:?}"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for f in Collect pbxsim Collect.html; do cp "$BUILD/bin/$f" "$work/"; done
mkdir -p "$work/channel"

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && grep -q . "$work/display" && break; sleep 0.05; done
number=$(head -n1 "$work/display")
[ -n "$number" ] || { echo "15-collector-control-bytes: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

"$work/pbxsim" --listen 127.0.0.1:0 --port-file "$work/sim.port" --events 12 --rate 10 --modes 3 \
  --fault control-bytes --quiet >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.port" ] && break; sleep 0.05; done
"$work/Collect" --add Hostile-Unit 127.0.0.1 "$(cat "$work/sim.port")" --autostart >/dev/null

QEL_COLLECT_TEST_CHANNEL="$work/channel" "$work/Collect" >"$work/collect.out" 2>&1 &
collect=$!
pids+=($collect)

seq=0
send() {
  seq=$((seq + 1))
  printf '%s\n' "$@" >"$work/channel/command.tmp"
  mv "$work/channel/command.tmp" "$work/channel/command"
  for _ in $(seq 200); do
    if [ -f "$work/channel/state" ] && grep -q "^seq $seq\$" "$work/channel/state"; then return 0; fi
    sleep 0.05
  done
  echo "15-collector-control-bytes: no answer to: $*" >&2
  return 1
}

sleep 3
send "select Hostile-Unit" "trigger Options_ShowCallData"
sleep 2
send "grab-window Hostile-Unit - call events|$OUT/collector-control-bytes-call-events.png"
send "select Hostile-Unit" "trigger Options_ShowEvent"
sleep 1
send "grab-host $OUT/collector-control-bytes-host.png"

kill -TERM "$collect"
for _ in $(seq 200); do kill -0 "$collect" 2>/dev/null || break; sleep 0.05; done
ls "$OUT"/collector-control-bytes-*.png
