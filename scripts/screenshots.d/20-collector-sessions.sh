#!/usr/bin/env bash
# Pictures of the Collector's session windows: a tabbed host with trace and call events
# pages, a floating trace window, a floating call events window, the detail dialog and
# the column selection dialog (drawn offscreen by the picture program of the benchmarks).
set -euo pipefail
: "${BUILD:?BUILD must name the build folder}"
: "${OUT:?OUT must name the output folder}"
program="$BUILD/bench/collector_ui_shots"
if [ ! -x "$program" ]; then
  echo "20-collector-sessions: $program is missing (configure with -DQEL_BUILD_BENCH=ON)" >&2
  exit 1
fi
mkdir -p "$OUT"
QT_QPA_PLATFORM=offscreen "$program" "$OUT"
