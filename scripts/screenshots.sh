#!/usr/bin/env bash
# Builds, then writes a PNG of every window and dialog into build/screenshots/.
# Each program has its own part in scripts/screenshots.d/ (run in name order); each part
# gets the build folder in $BUILD and the output folder in $OUT and starts what it needs
# (Xvfb, pbxsim) itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
export BUILD="$top/build"
export OUT="$top/build/screenshots"
mkdir -p "$OUT"
status=0
for part in "$top"/scripts/screenshots.d/*.sh; do
  [ -e "$part" ] || continue
  echo "== $(basename "$part")"
  bash "$part" || { echo "screenshots: $(basename "$part") failed" >&2; status=1; }
done
ls -1 "$OUT"
exit $status
