#!/usr/bin/env bash
# Shows the system's main job on this machine: a simulated PBX unit (pbxsim) streams
# call events, the headless Collector dials it and stores them in "Simple.dat", and the
# Extractor exports them through the tab-separated plug-in into a text file.
#   scripts/demo.sh                  install what is missing, build into build/, run the demo
#   scripts/demo.sh --build-dir DIR  use (and build) another build folder
#   scripts/demo.sh --events N       call events the unit sends (default 20)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=build
events=20
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --events) events=$2; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

echo "== Setting up and building (${build}/)"
"$top/scripts/install-deps.sh"
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target Collect Extract Fixed Csv pbxsim

# An installation folder of its own: the programs side by side, as they are installed.
demo=$(mktemp -d "${TMPDIR:-/tmp}/qel-demo.XXXXXX")
sim_pid=""
collect_pid=""
cleanup() {
  [ -n "$collect_pid" ] && kill "$collect_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
}
trap cleanup EXIT
cp "$build"/bin/Collect "$build"/bin/Extract "$build"/bin/Fixed.so "$build"/bin/Csv.so "$build"/bin/pbxsim "$demo"/
cd "$demo"
echo "== Installation folder: $demo"

echo "== A simulated PBX unit streams $events call events"
./pbxsim --listen 127.0.0.1:0 --port-file sim.port --events "$events" --rate 20 --quiet >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s sim.port ] && break; sleep 0.1; done
port=$(cat sim.port)
echo "   pbxsim listens on 127.0.0.1:$port"

echo "== The Collector gets a connection entry for it"
./Collect --add PBX-1 127.0.0.1 "$port" --autostart
./Collect --list

echo "== Collect --headless dials the unit and stores the call events"
./Collect --headless >trace.out 2>collect.err &
collect_pid=$!
record_size=621
want=$((44 + events * record_size))
for _ in $(seq 600); do
  size=$(stat -c %s Simple.dat 2>/dev/null || echo 0)
  [ "$size" -ge "$want" ] && break
  sleep 0.1
done
kill -TERM "$collect_pid"
wait "$collect_pid" || { echo "demo.sh: the Collector did not end cleanly" >&2; cat collect.err >&2; exit 1; }
collect_pid=""
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
head -n 12 trace.out
echo "   ..."
tail -n 6 trace.out
size=$(stat -c %s Simple.dat)
echo "   Simple.dat: $size bytes = 44-byte header + $(( (size - 44) / record_size )) records of $record_size bytes"

echo "== The Extractor exports them (tab-separated, with a title line)"
# The Extractor picks up data files named as the autosave names them.
mkdir export
rotated="export/$(date +%Y-%m-%d---%H-%M).dat"
cp Simple.dat "$rotated"
{
  echo "[Exported items]"
  echo "Number items=7"
  i=0
  for field in 0 1 13 3 4 5 7; do echo "$i=$field"; i=$((i + 1)); done
  echo "[Connection type]"
  for key in Transparent VtoC CtoV CtoC Data Cluster "No routing" CtoVtoC VtoH HtoV Other VtoI ItoV ItoI ItoC CtoI \
             CtoH HtoC DtoV DtoC DtoI DtoH VtoD CtoD ItoD HtoD ItoH HtoI HtoH DtoD StoV StoC StoI StoH StoD VtoS \
             CtoS ItoS HtoS DtoS StoS AtoV AtoC AtoI AtoH AtoD AtoS VtoA CtoA ItoA HtoA DtoA StoA AtoA; do
    echo "$key=1"
  done
  echo "[Direction]"
  for key in Input Output Local Transit Other; do echo "$key=1"; done
  echo "[Call result]"
  for key in Failed Good Other; do echo "$key=1"; done
  echo "[Save format]"
  echo "Format=1"
  echo "Title=1"
} >demo.msk
./Extract "-p$demo/export" "-m$demo/demo.msk"
out="${rotated%.dat}.txt"
if [ ! -s "$out" ]; then
  echo "demo.sh: the Extractor wrote no $out" >&2
  [ -f Error.log ] && cat Error.log >&2
  exit 1
fi
echo "   $out ($(wc -l <"$out") lines); its first lines:"
head -n 8 "$out"
echo "== Done. Everything is in $demo"
