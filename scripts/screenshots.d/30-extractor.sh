#!/usr/bin/env bash
# The Extractor's windows: main window with a summary of several units, export
# dialog, unit selection, mask editor, settings dialog, the progress of an export
# and of reading a data file, the question of an existing output file and the
# about box.
set -euo pipefail
: "${BUILD:?}" "${OUT:?}"
QT_QPA_PLATFORM=offscreen "$BUILD/tests/extract_ui_screens" "$OUT"
