#!/usr/bin/env bash
# Checks the Debian package of the system:
#   tests/package/check.sh PACKAGE.deb BUILD
# its contents and permissions (dpkg-deb), lintian where it is installed, the systemd
# units (systemd-analyze verify), the desktop entries, the data file type and the
# manual pages (against each program's --help and --version), then runs the programs
# unpacked from the package against pbxsim: the headless Collector stores call events in
# a data folder, rotates them, and the Extractor exports them; nothing is written
# beside the programs.
set -euo pipefail
deb=$1
build=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d /tmp/qel_package_XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
version=$(dpkg-deb -f "$deb" Version)

# ---- contents and permissions ----
dpkg-deb -c "$deb" | awk '{ sub(/^\.\//, "", $6); print $1, $2, $6 }' | sed 's| \./| /|' >"$work/contents"
listing() { awk -v p="./$1" '$3 == p || $3 == substr(p, 3) { print $1, $2 }' "$work/contents"; }
expect() {  # expect PATH MODE OWNER
  local got
  got=$(grep -E " (\./)?$1\$" "$work/contents" | awk '{ print $1, $2 }' | head -1)
  if [ "$got" = "$2 $3" ]; then pass "$1 $2 $3"; else fail "$1: '$got', expected '$2 $3'"; fi
}
opt=opt/qel-accounting
for f in Collect Extract pbxsim qel-desktop qel-service; do expect "$opt/$f" -rwxr-xr-x root/root; done
for f in Fixed.so Csv.so icons/qel-collect.svg icons/qel-extract.svg; do expect "$opt/$f" -rw-r--r-- root/root; done
for html in "$build"/bin/*.html; do
  [ -e "$html" ] || continue
  expect "$opt/$(basename "$html")" -rw-r--r-- root/root
done
expect "$opt/" drwxr-xr-x root/root
expect var/lib/qel-accounting/ drwxr-x--- root/root
for f in lib/systemd/system/qel-collector.service lib/systemd/system/qel-extract.service \
         lib/systemd/system/qel-extract.timer usr/share/applications/qel-collect.desktop \
         usr/share/applications/qel-extract.desktop usr/share/mime/packages/qel-accounting.xml \
         usr/share/icons/hicolor/scalable/apps/qel-collect.svg usr/share/icons/hicolor/scalable/apps/qel-extract.svg \
         usr/share/man/man1/Collect.1.gz usr/share/man/man1/Extract.1.gz usr/share/man/man1/pbxsim.1.gz \
         usr/share/man/man5/Extract.ini.5.gz usr/share/man/man5/qel-mask.5.gz usr/share/man/man5/qel-datafile.5.gz \
         usr/share/man/man5/qel-tariffs.5.gz usr/share/man/man5/qel-directory.5.gz \
         usr/share/man/man5/Collect.ini.5.gz etc/default/qel-accounting etc/logrotate.d/qel-accounting \
         usr/share/doc/qel-accounting/copyright; do
  expect "$f" -rw-r--r-- root/root
done
# Nothing in the package is writable by anyone but root, and everything belongs to root.
modes='^(l[rwx-]{9}|[d-][rwx-]{2}[-x][r-]-[x-][r-]-[x-]) root/root '
if grep -vE "$modes" "$work/contents" | grep -q .; then
  fail "entries writable by group or others, or not root's: $(grep -vE "$modes" "$work/contents" | tr '\n' ';')"
else
  pass "every entry is root's and writable by root only"
fi

# ---- control data ----
dpkg-deb -e "$deb" "$work/control"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *adduser*libqt6core6*) pass "Depends: $depends" ;; *) fail "Depends: $depends" ;; esac
for script in postinst prerm postrm; do
  if [ -x "$work/control/$script" ] && sh -n "$work/control/$script"; then pass "$script"; else fail "$script"; fi
done
grep -q 'adduser --quiet --system' "$work/control/postinst" && grep -q 'chmod 0750 "$data"' "$work/control/postinst" \
  && pass "postinst makes the system user and the data folder" || fail "postinst"
grep -q 'try-restart qel-collector.service' "$work/control/postinst" \
  && pass "an upgrade restarts a running Collector" || fail "postinst does not try-restart the Collector"
for conffile in /etc/default/qel-accounting /etc/logrotate.d/qel-accounting; do
  grep -qxF "$conffile" "$work/control/conffiles" 2>/dev/null && pass "conffile $conffile" || fail "$conffile is no conffile"
done

if command -v lintian >/dev/null 2>&1; then
  if out=$(lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges'); [ -z "$out" ]; then
    pass "lintian"
  else
    fail "lintian: $out"
  fi
else
  echo "skip: lintian is not installed"
fi

# ---- unpacked: units, desktop entries, data file type, manual pages ----
root=$work/root
dpkg-deb -x "$deb" "$root"
chmod 755 "$work" "$root"
if command -v systemd-analyze >/dev/null 2>&1; then
  # The units as installed, their programs taken from the unpacked tree.
  mkdir -p "$work/units"
  for unit in "$root"/lib/systemd/system/qel-*; do
    sed "s|/opt/qel-accounting/|$root/opt/qel-accounting/|g" "$unit" >"$work/units/$(basename "$unit")"
  done
  if out=$(systemd-analyze verify --man=no "$work"/units/* 2>&1); [ -z "$out" ]; then
    pass "systemd-analyze verify"
  else
    fail "systemd-analyze verify: $out"
  fi
  # The drop-ins of the README, each with the unit it names.
  awk -v dir="$work/units" '
    /^```ini$/ { block = 1; file = ""; next }
    block && /^```$/ { block = 0; next }
    block && file == "" && match($0, /^# \/etc\/systemd\/system\/[^ :]+\.conf/) {
      file = substr($0, 3, RLENGTH - 2); sub(/^\/etc\/systemd\/system\//, "", file)
      split(file, part, "/"); system("mkdir -p " dir "/" part[1]); file = dir "/" file; next
    }
    block && file != "" { print > file }
  ' "$top/README.md"
  dropins=$(cd "$work/units" && ls -d qel-*.d/*.conf 2>/dev/null | tr '\n' ' ')
  case "$dropins" in
    *qel-extract.service.d/postgresql.conf*qel-extract.service.d/sqlite.conf*) ;;
    *) fail "the README's drop-ins were not found: $dropins" ;;
  esac
  case "$dropins" in *qel-collector.service.d/sqlite.conf*) ;; *) fail "no drop-in for the Collector: $dropins" ;; esac
  if out=$(SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze verify --man=no "$work"/units/*.service 2>&1) && [ -z "$out" ]; then
    pass "systemd-analyze verify with the README's drop-ins ($dropins)"
  else
    fail "systemd-analyze verify with the drop-ins: $out"
  fi
  # The network drop-in opens exactly what a PostgreSQL server elsewhere needs.
  if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
    exposure=$(SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze security --offline=yes "$work/units/qel-extract.service" 2>&1)
    grep -q '✗ PrivateNetwork=' <<<"$exposure" && grep -q '✗ RestrictAddressFamilies=~AF_(INET|INET6)' <<<"$exposure" \
      && pass "the drop-in lets the export reach the network" || fail "the network drop-in has no effect: $exposure"
    mv "$work/units/qel-extract.service.d" "$work/qel-extract.service.d"
    exposure=$(SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze security --offline=yes "$work/units/qel-extract.service" 2>&1)
    grep -q '✓ PrivateNetwork=' <<<"$exposure" && pass "without it the export has no network" \
      || fail "the export has the network: $exposure"
  fi
  unit=$root/lib/systemd/system/qel-collector.service
  for line in 'User=qel-accounting' 'ExecStart=/opt/qel-accounting/qel-service collector /var/lib/qel-accounting' \
              'EnvironmentFile=-/etc/default/qel-accounting' \
              'KillSignal=SIGTERM' 'Restart=on-failure' 'UMask=0027' 'NoNewPrivileges=yes' 'ProtectSystem=strict' \
              'ReadWritePaths=/var/lib/qel-accounting' 'PrivateTmp=yes' 'PrivateDevices=yes' \
              'ExecReload=/bin/kill -HUP $MAINPID'; do
    grep -qxF "$line" "$unit" || fail "qel-collector.service lacks $line"
  done
  pass "qel-collector.service settings"
  for line in 'EnvironmentFile=-/etc/default/qel-accounting' \
              'ExecStart=/opt/qel-accounting/qel-service extract /var/lib/qel-accounting'; do
    grep -qxF "$line" "$root/lib/systemd/system/qel-extract.service" || fail "qel-extract.service lacks $line"
  done
else
  echo "skip: systemd-analyze is not installed"
fi
if command -v desktop-file-validate >/dev/null 2>&1; then
  if desktop-file-validate "$root"/usr/share/applications/*.desktop; then pass "desktop entries"; else fail "desktop entries"; fi
else
  echo "skip: desktop-file-validate is not installed"
fi
grep -qx 'MimeType=application/x-qel-accounting-data;' "$root/usr/share/applications/qel-extract.desktop" \
  && pass "the Extractor opens data files" || fail "qel-extract.desktop has no MimeType"
if command -v update-mime-database >/dev/null 2>&1; then
  mkdir -p "$work/mime/packages"
  cp "$root/usr/share/mime/packages/qel-accounting.xml" "$work/mime/packages/"
  if out=$(update-mime-database "$work/mime" 2>&1) && grep -q 'application/x-qel-accounting-data' "$work/mime/magic"; then
    pass "data file type"
  else
    fail "update-mime-database: $out"
  fi
  # Known by the header alone: no name pattern claims every "*.dat".
  if grep -q 'qel-accounting' "$work/mime/globs2"; then fail "the data file type has name patterns: $(cat "$work/mime/globs2")"; fi
fi

# ---- hardening of every binary ----
elves=0
for f in "$root/opt/qel-accounting"/*; do
  [ -f "$f" ] && readelf -h "$f" >/dev/null 2>&1 || continue
  elves=$((elves + 1))
  name=$(basename "$f")
  dynamic=$(readelf -dW "$f")
  symbols=$(readelf --dyn-syms -W "$f")
  readelf -lW "$f" | grep -q GNU_RELRO || fail "$name has no RELRO"
  grep -qE 'BIND_NOW|Flags: NOW' <<<"$dynamic" || fail "$name is not linked with BIND_NOW"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  grep -qE '__[a-z0-9_]+_chk' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" || fail "$name has no _FORTIFY_SOURCE functions"
done
[ "$elves" -ge 5 ] && pass "hardening (RELRO, BIND_NOW, stack protector, _FORTIFY_SOURCE) of $elves binaries" \
  || fail "only $elves binaries found"

# The manual pages render without warnings and name every option of --help, and the
# other way round.
bin=$root/opt/qel-accounting
for program in Collect Extract pbxsim; do
  page=$root/usr/share/man/man1/$program.1.gz
  if out=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) && [ -z "$out" ]; then pass "$program.1 renders"; else fail "$program.1: $out"; fi
  # The synopsis and the options, up to the files.
  roff=$(zcat "$page" | sed '/^\.SH FILES/,$d; s/\\-/-/g; s/\\f[BIRP]//g; s/\\c//g')
  help=$("$bin/$program" --help)
  for option in $(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$roff" || fail "$program.1 lacks $option"
  done
  for option in $(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$roff" | sort -u); do
    grep -qF -- "$option" <<<"$help" || fail "$program --help lacks $option (in $program.1)"
  done
  grep -qF "qel-accounting $version" <<<"$roff" || fail "$program.1 does not carry version $version"
  "$bin/$program" --version | grep -qF "$version" || fail "$program --version is not $version"
done
for option in -pPath -mFileWithMask; do
  grep -qF -- "$option" <<<"$("$bin/Extract" --help)" || fail "Extract --help lacks $option"
  zcat "$root/usr/share/man/man1/Extract.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\c//g' | tr -d '\n' \
    | grep -qF -- "${option:0:2}" || fail "Extract.1 lacks $option"
done
pass "manual pages agree with --help and --version"
# The pages of section 5 render without warnings and carry the version.
for page in "$root"/usr/share/man/man5/*.5.gz; do
  name=$(basename "$page" .gz)
  if out=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) && [ -z "$out" ]; then pass "$name renders"; else fail "$name: $out"; fi
  zcat "$page" | grep -qF "qel-accounting $version" || fail "$name does not carry version $version"
done

# ---- the programs from the package ----
# The programs run as an unprivileged user where the check runs as root, as the service
# does; the program folder then refuses writes as in the installation.
run_as=()
data=$work/data
mkdir -m 0750 "$data"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  chown nobody:"$(id -gn nobody)" "$data"
  run_as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
fi
before=$(cd "$bin" && find . | sort)
umask 0027
"${run_as[@]}" "$bin/pbxsim" --listen 127.0.0.1:0 --port-file "$data/sim.port" --events 5 --rate 0 --quiet \
  >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$data/sim.port" ] && break; sleep 0.1; done
port=$(cat "$data/sim.port" 2>/dev/null || true)
[ -n "$port" ] || { fail "pbxsim did not start: $(cat "$work/sim.out")"; exit 1; }
rm -f "$data/sim.port"
"${run_as[@]}" "$bin/Collect" --folder "$data" --add Unit-P 127.0.0.1 "$port" --autostart >/dev/null \
  || fail "Collect --add"

records() { local size; size=$(stat -c %s "$data/Simple.dat" 2>/dev/null || echo 0); echo $(((size - 44) / 621)); }
collect() {  # runs the headless Collector until the condition holds, then ends it with SIGTERM
  "${run_as[@]}" "$bin/qel-service" collector "$data" >"$work/collect.out" 2>"$work/collect.err" &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 200); do eval "$1" && break; sleep 0.1; done
  kill -TERM "$pid"
  wait "$pid" || fail "Collect --headless ended with $?: $(cat "$work/collect.err")"
}
collect '[ "$(records)" -ge 5 ]'
[ "$(records)" = 5 ] && pass "the headless Collector stored 5 call events" || fail "stored $(records) records"
# An autosave moment in the past: the next start rotates "Simple.dat" into a dated file.
sed -i '/^Autosave/d; /^\[Setting\]/a Autosave=1\r\nAutosave Next Timeout - Year=2000\r\nAutosave Next Timeout - Month=1\r\nAutosave Next Timeout - Day=1\r\nAutosave Next Timeout - Hour=0\r\nAutosave Next Timeout - Minute=0\r' "$data/Collect.ini"
collect 'ls "$data" | grep -qE "^[0-9]{4}-[0-9]{2}-[0-9]{2}---[0-9]{2}-[0-9]{2}\.dat$"'
rotated=$(ls "$data" | grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}---[0-9]{2}-[0-9]{2}\.dat$' | head -1 || true)
[ -n "$rotated" ] && pass "rotated into $rotated" || fail "no rotated data file: $(ls "$data")"

# A mask: the unit name, the call result and the duration, tab-separated, with a title.
"${run_as[@]}" "$bin/Extract" --make-mask "$data/export.msk" --fields Qel-name,Result,Duration --format tab \
  || fail "Extract --make-mask ended with $?"
"${run_as[@]}" "$bin/Extract" --show-mask "$data/export.msk" | grep -qx 'Fields: Qel-name, Result, Duration' \
  && pass "Extract --make-mask wrote the mask" || fail "Extract --show-mask: $("$bin/Extract" --show-mask "$data/export.msk" 2>&1)"
# The export timer's run, with the database of /etc/default/qel-accounting.
"${run_as[@]}" env QEL_DATABASE="sqlite:$data/calls.sqlite" "$bin/qel-service" extract "$data" \
  || fail "qel-service extract ended with $?"
db=$data/calls.sqlite
command -v sqlite3 >/dev/null 2>&1 || { fail "sqlite3 is not installed (scripts/packages.txt)"; exit 1; }
[ "$(sqlite3 -readonly "$db" 'SELECT count(*) FROM calls' 2>&1)" = 5 ] && pass "the export stored the 5 records" \
  || fail "calls: $(sqlite3 -readonly "$db" 'SELECT count(*) FROM calls' 2>&1)"
txt=$data/${rotated%.dat}.txt
if [ -f "$txt" ] && [ "$(grep -c 'Unit-P' "$txt")" = 5 ] && head -1 "$txt" | grep -q '^Qel-name'; then
  pass "the Extractor exported the 5 records"
else
  fail "export: $(cat "$txt" 2>/dev/null; cat "$data/Error.log" 2>/dev/null)"
fi
[ -f "$data/${rotated%.dat}.bck" ] && pass "the data file was kept as .bck" || fail "no .bck"
# The data file type by its header: a data file under any name is one, a text called
# "*.dat" is none.
if command -v gio >/dev/null 2>&1 && [ -f "$work/mime/magic" ]; then
  mkdir -p "$work/share" "$work/nohome"
  ln -sfn "$work/mime" "$work/share/mime"
  cp "$data/${rotated%.dat}.bck" "$work/calls.bin"
  echo "not a data file" >"$work/notes.dat"
  type_of() { XDG_DATA_DIRS="$work/share" XDG_DATA_HOME="$work/nohome" gio info -a standard::content-type "$1" 2>/dev/null \
    | sed -n 's/^ *standard::content-type: //p'; }
  [ "$(type_of "$work/calls.bin")" = application/x-qel-accounting-data ] && [ "$(type_of "$work/notes.dat")" != application/x-qel-accounting-data ] \
    && pass "data files are known by their header" \
    || fail "content types: $(type_of "$work/calls.bin"), $(type_of "$work/notes.dat")"
fi
after=$(cd "$bin" && find . | sort)
[ "$before" = "$after" ] && pass "nothing was written beside the programs" || fail "the program folder changed"
# With the service's umask nothing in the data folder is readable by others.
# (The mask holds no call data.)
if found=$(find "$data" -perm /o=rwx ! -name export.msk | tr '\n' ' ') && [ -z "$found" ]; then
  pass "the data folder keeps its files from others"
else
  fail "readable by others: $found"
fi
[ "$(stat -c %a "$data/Collect.ini")" = 600 ] || fail "Collect.ini is $(stat -c %a "$data/Collect.ini")"
umask 0022

# ---- the group reads the database ----
# A member of the data folder's group (not its owner) queries the SQLite database
# read-only: after the store has closed it, and while a writer holds a transaction.
if [ ${#run_as[@]} -gt 0 ] && id daemon >/dev/null 2>&1; then
  group=$(id -g nobody)
  member=(setpriv --reuid=daemon --regid=daemon --groups="$group" --)
  stranger=(setpriv --reuid=daemon --regid=daemon --clear-groups --)
  out=$("${member[@]}" sqlite3 -readonly "$db" 'SELECT count(*) FROM calls' 2>&1) && [ "$out" = 5 ] \
    && pass "a member of the group reads the closed database" || fail "a member of the group: $out"
  ( echo "BEGIN IMMEDIATE;"
    echo "INSERT INTO imports (file_name, file_size, records_stored, records_present, imported_at) VALUES ('x', 0, 0, 0, 'now');"
    sleep 3; echo "ROLLBACK;" ) | "${run_as[@]}" sqlite3 "$db" &
  writer=$!
  sleep 1
  out=$("${member[@]}" sqlite3 -readonly "$db" 'SELECT count(*) FROM calls' 2>&1) && [ "$out" = 5 ] \
    && pass "a member of the group reads it while a file is being stored" || fail "while storing: $out"
  wait "$writer" || true
  if out=$("${stranger[@]}" sqlite3 -readonly "$db" 'SELECT count(*) FROM calls' 2>&1); then
    fail "a user outside the group read the database: $out"
  else
    pass "a user outside the group cannot read it"
  fi
else
  echo "skip: the group's read needs root (setpriv) and the users nobody and daemon"
fi

# ---- log rotation ----
if command -v logrotate >/dev/null 2>&1; then
  owner=$(stat -c %U "$data"); owner_group=$(stat -c %G "$data")
  sed "s|/var/lib/qel-accounting/|$data/|g; s|su qel-accounting qel-accounting|su $owner $owner_group|" \
    "$root/etc/logrotate.d/qel-accounting" >"$work/logrotate.conf"
  # An Error.log of one line: a run with a mask that does not exist.
  "${run_as[@]}" "$bin/Extract" --folder "$data" -p"$data" -m"$data/none.msk" >/dev/null 2>&1 || true
  [ -s "$data/Collect.log" ] && [ -s "$data/Error.log" ] || fail "no logs to rotate: $(ls "$data")"
  lines=$(cat "$data/Collect.log" "$data/Error.log" | wc -l)
  if out=$(logrotate --force --state "$work/logrotate.state" "$work/logrotate.conf" 2>&1) \
     && [ ! -e "$data/Collect.log" ] && [ -s "$data/Collect.log.1" ] && [ -s "$data/Error.log.1" ]; then
    pass "logrotate renames Collect.log and Error.log"
  else
    fail "logrotate: $out $(ls "$data")"
  fi
  [ "$(cat "$data/Collect.log.1" "$data/Error.log.1" | wc -l)" = "$lines" ] || fail "the rotation lost lines"
  # The next lines make new logs of their own.
  umask 0027
  "${run_as[@]}" "$bin/Extract" --folder "$data" -p"$data" -m"$data/none.msk" >/dev/null 2>&1 || true
  # A setting the Collector warns about in its log at the start.
  sed -i '/^\[Setting\]/a Default Key=zz\r' "$data/Collect.ini"
  collect 'grep -q "" "$data/Collect.log" 2>/dev/null'
  sed -i '/^Default Key=/d' "$data/Collect.ini"
  umask 0022
  for log in Collect.log Error.log; do
    [ -s "$data/$log" ] && [ "$(stat -c %a "$data/$log")" = 640 ] && pass "a new $log after the rotation" \
      || fail "no new $log after the rotation: $(ls -l "$data")"
  done
else
  echo "skip: logrotate is not installed"
fi

# ---- the README's server from scratch ----
if "$top/tests/package/server-from-scratch.sh" "$root" "$top/README.md" "$work/scratch"; then
  pass "the README's server from scratch"
else
  fail "the README's server from scratch"
fi

# ---- the desktop launcher ----
home=$work/home
mkdir -p "$home"
[ ${#run_as[@]} -gt 0 ] && chown nobody "$home"
status=0
env -i HOME="$home" PATH=/usr/bin:/bin timeout 20 "${run_as[@]}" "$bin/qel-desktop" Collect >/dev/null 2>&1 || status=$?
[ -d "$home/.local/share/qel-accounting" ] && [ "$(stat -c %a "$home/.local/share/qel-accounting")" = 700 ] \
  && pass "qel-desktop made the user's data folder (0700)" || fail "qel-desktop: no data folder"
[ "$status" != 124 ] || fail "qel-desktop Collect did not end without a display"
status=0
"$bin/qel-desktop" Bogus >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] && pass "qel-desktop refuses other programs" || fail "qel-desktop Bogus: $status"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
