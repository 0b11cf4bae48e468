#!/usr/bin/env bash
# The windowed Collector under a private Xvfb against three simulated units: PNGs of the
# main window, the windows of a unit, and each dialog of the main window, into $OUT.
# The windows are driven through the Collector's test channel (QEL_COLLECT_TEST_CHANNEL).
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

# A private X server.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && grep -q . "$work/display" && break; sleep 0.05; done
number=$(head -n1 "$work/display")
[ -n "$number" ] || { echo "10-collector: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Three units.
ports=()
for i in 1 2 3; do
  "$work/pbxsim" --listen 127.0.0.1:0 --port-file "$work/sim$i.port" --events 400 --rate 20 --seed "$i" --quiet \
    >"$work/sim$i.out" 2>&1 &
  pids+=($!)
done
for i in 1 2 3; do
  for _ in $(seq 100); do [ -s "$work/sim$i.port" ] && break; sleep 0.05; done
  ports+=("$(cat "$work/sim$i.port")")
done
"$work/Collect" --add Vienna-Central 127.0.0.1 "${ports[0]}" --autostart >/dev/null
"$work/Collect" --add Graz-North 127.0.0.1 "${ports[1]}" --autostart >/dev/null
"$work/Collect" --add Linz-Plant 127.0.0.1 "${ports[2]}" >/dev/null

QEL_COLLECT_TEST_CHANNEL="$work/channel" "$work/Collect" >"$work/collect.out" 2>&1 &
collect=$!
pids+=($collect)

seq=0
# Sends one batch of commands and waits for its answer.
send() {
  seq=$((seq + 1))
  printf '%s\n' "$@" >"$work/channel/command.tmp"
  mv "$work/channel/command.tmp" "$work/channel/command"
  for _ in $(seq 200); do
    if [ -f "$work/channel/state" ] && grep -q "^seq $seq\$" "$work/channel/state"; then return 0; fi
    sleep 0.05
  done
  echo "10-collector: no answer to: $*" >&2
  return 1
}

sleep 3
send "select Vienna-Central" "trigger Options_ShowEvent"
sleep 0.5
send "select Vienna-Central" "trigger Options_ShowCallData"
sleep 0.5
send "select Graz-North" "trigger Options_ShowCallData"
sleep 2
send "select Vienna-Central" "grab $OUT/collector-main.png"
send "move-main 20,20" "grab-host $OUT/collector-host.png"
send "undock Graz-North - call events|560,600"
sleep 1
send "grab-window Graz-North - call events|$OUT/collector-call-events.png" "grab-screen $OUT/collector-desktop.png"
# The dialogs of the main window.
send "trigger Options_Add"
sleep 0.5
send "set-text Name|Salzburg-West" "set-text IPAddress|10.1.2.3" "grab $OUT/collector-add-connection.png" "close-modal"
send "select Graz-North" "trigger Options_Change"
sleep 0.5
send "grab $OUT/collector-change-connection.png" "close-modal"
send "trigger Options_Setting"
sleep 0.5
i=0
for page in events toolbars view autosaving; do
  send "tab $i" "grab $OUT/collector-settings-$page.png"
  i=$((i + 1))
done
send "check cbAutosave|1" "check rbWeek|1" "check cbMonday|1" "check cbThursday|1" "set-text emTime|6:00" \
     "grab $OUT/collector-settings-autosaving-weekly.png"
send "check rbMonth|1" "check rbAtDay|1" "set-text edDay|15" "grab $OUT/collector-settings-autosaving-monthly.png"
send "close-modal"
send "trigger Help_About"
sleep 0.5
send "grab $OUT/collector-about.png" "close-modal"

kill -TERM "$collect"
for _ in $(seq 200); do kill -0 "$collect" 2>/dev/null || break; sleep 0.05; done
ls "$OUT"/collector-*.png
