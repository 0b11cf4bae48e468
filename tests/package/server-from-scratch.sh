#!/usr/bin/env bash
# Runs every command of the README's "A server from scratch", in its order, in a
# throwaway folder against a simulated unit:
#   tests/package/server-from-scratch.sh ROOT README WORK
# ROOT is the unpacked package, WORK a folder that must not exist. Each command has its
# equivalent here: the data folder is WORK/data instead of /var/lib/qel-accounting, the
# unit is pbxsim on a free loopback port, /etc/default/qel-accounting is a copy in WORK,
# "systemctl enable --now" starts the services' own commands (qel-service) the way their
# units do (the units themselves are checked with systemd-analyze by check.sh), and
# "journalctl -p err" looks for error lines in what they wrote under JOURNAL_STREAM. A
# command without an equivalent fails the test, so the list and the test stay one.
set -euo pipefail
root=$1
readme=$2
work=$3
bin=$root/opt/qel-accounting
failures=0
fail() { echo "FAIL: scratch: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: scratch: $*"; }

mkdir -m 0755 "$work"
data=$work/data
mkdir -m 0750 "$data"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
run_as=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  chown nobody:"$(id -gn nobody)" "$data"
  run_as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
fi
umask 0027

# The unit: sends a few call events, then keeps its session.
"${run_as[@]}" "$bin/pbxsim" --listen 127.0.0.1:0 --port-file "$data/sim.port" --events 3 --rate 0 --quiet \
  >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$data/sim.port" ] && break; sleep 0.1; done
port=$(cat "$data/sim.port" 2>/dev/null || true)
[ -n "$port" ] || { fail "pbxsim did not start"; exit 1; }
rm -f "$data/sim.port"

defaults=$work/qel-accounting.default
cp "$root/etc/default/qel-accounting" "$defaults"
collector=

# The commands of the README's block, one per line.
commands=$(awk '/^### A server from scratch/ { section = 1 } section && /^```sh$/ { block = 1; next }
                block && /^```$/ { exit } block { print }' "$readme")
[ "$(wc -l <<<"$commands")" -ge 8 ] || fail "the README's list was not found"

local_path() { sed "s|/var/lib/qel-accounting|$data|g; s|pbx1\.example\.net 2060|127.0.0.1 $port|g" <<<"$1"; }

while IFS= read -r line; do
  [ -n "$line" ] || continue
  case "$line" in
    "sudo apt install ./build/package/qel-accounting_"*".deb")
      # The package, unpacked by check.sh, stands for the installed one.
      [ -x "$bin/Collect" ] && [ -f "$root/lib/systemd/system/qel-collector.service" ] \
        && pass "$line" || fail "$line: the package has no Collector"
      ;;
    "sudo -u qel-accounting Collect --folder /var/lib/qel-accounting --status")
      # Exit status 0 once the unit is connected (a monitoring check passes).
      status=1
      for _ in $(seq 100); do
        status=0
        "${run_as[@]}" "$bin/Collect" --folder "$data" --status >"$work/status.out" 2>"$work/status.err" || status=$?
        [ "$status" = 0 ] && break
        sleep 0.1
      done
      if [ "$status" = 0 ] && grep -qE '^PBX-1	Connected	yes	' "$work/status.out"; then
        pass "$line: $(grep '^PBX-1' "$work/status.out" | tr '\t' ' ')"
      else
        fail "$line: status $status: $(cat "$work/status.out" "$work/status.err")"
      fi
      ;;
    "sudo -u qel-accounting "*)
      read -r -a words <<<"$(local_path "${line#sudo -u qel-accounting }")"
      program=${words[0]}
      if out=$("${run_as[@]}" "$bin/$program" "${words[@]:1}" 2>&1); then
        pass "$line"
      else
        fail "$line: $out"
      fi
      ;;
    "echo '"*"' | sudo tee -a /etc/default/qel-accounting")
      setting=${line#echo \'}
      setting=${setting%%\'*}
      local_path "$setting" >>"$defaults"
      pass "$line"
      ;;
    "sudo systemctl enable --now qel-collector qel-extract.timer")
      # As the units run them: the environment file, then the service's command.
      settings=()
      while IFS= read -r setting; do settings+=("$setting"); done \
        < <(grep -E '^[A-Z_]+=' "$defaults" || true)
      if ! "$bin/Collect" --help | grep -q -- '--database'; then
        # A Collector without the live store: its calls reach the database with the export.
        echo "skip: this Collector stores no calls as they end; QEL_DATABASE is left to the export"
        collector_settings=()
      else
        collector_settings=("${settings[@]}")
      fi
      JOURNAL_STREAM=8:1 "${run_as[@]}" env "${collector_settings[@]}" "$bin/qel-service" collector "$data" \
        >"$work/collector.out" 2>"$work/collector.err" &
      collector=$!
      pids+=($collector)
      # The timer's first run: nothing rotated yet, so nothing to export, and no error.
      if JOURNAL_STREAM=8:1 "${run_as[@]}" env "${settings[@]}" "$bin/qel-service" extract "$data" \
           >"$work/extract.out" 2>"$work/extract.err"; then
        pass "$line"
      else
        fail "$line: the export's run ended with $?: $(cat "$work/extract.err")"
      fi
      ;;
    "journalctl -u qel-collector -u qel-extract -p err")
      errors=$(cat "$work/collector.out" "$work/collector.err" "$work/extract.out" "$work/extract.err" | grep '^<3>' || true)
      if [ -z "$errors" ]; then
        pass "$line: no errors"
      else
        fail "$line: $errors"
      fi
      ;;
    *)
      fail "no equivalent for the README's command: $line"
      ;;
  esac
done <<<"$commands"

# The work of the commands: the entry, the schedule and the mask are in place.
grep -qF 'Autosave=1' "$data/Collect.ini" || fail "no autosave in Collect.ini"
[ -f "$data/export.msk" ] || fail "no export.msk"
if [ -n "$collector" ]; then
  kill -TERM "$collector"
  status=0
  wait "$collector" || status=$?
  [ "$status" = 0 ] && pass "the Collector ended in order" || fail "the Collector ended with $status: $(cat "$work/collector.err")"
  # Under the journal every line carries its priority, and none was an error.
  if grep -q '^<6>' "$work/collector.out" && ! grep -vqE '^<[346]>' "$work/collector.out" "$work/collector.err" \
     && ! grep -q '^<3>' "$work/collector.out" "$work/collector.err"; then
    pass "the Collector's lines carry their priorities, none an error"
  else
    fail "the Collector's lines: $(cat "$work/collector.out" "$work/collector.err")"
  fi
fi
[ "$failures" = 0 ]
