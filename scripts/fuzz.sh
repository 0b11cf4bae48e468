#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/fuzz/ and runs them.
#   scripts/fuzz.sh            build only
#   scripts/fuzz.sh 60         build, then run every target for 60 s (corpora in build-fuzz/corpus/; inputs
#                              up to 8 KiB: a data file of several records needs more than 4 KiB)
#   scripts/fuzz.sh --smoke    build, then run every target for a fixed, seeded number of inputs;
#                              fails when a target finds a crash (CI runs this)
# Without clang the targets are skipped, not failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh" --fuzz || echo "clang not installable: fuzz targets will be skipped"
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzz targets skipped"
  exit 0
fi
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_FUZZ=ON -DQEL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build build-fuzz --target fuzz_all
mode=${1:-}
[ -n "$mode" ] || exit 0
status=0
for target in build-fuzz/fuzz/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  if [ "$mode" = "--smoke" ]; then
    log=$(mktemp)
    if "$target" -seed=1 -runs=20000 -max_len=4096 >"$log" 2>&1; then
      echo "fuzz $name: $(grep -Eo 'Done [0-9]+ runs' "$log" || echo done)"
    else
      echo "fuzz $name: FAILED"; tail -n 40 "$log"; status=1
    fi
    rm -f "$log"
  else
    mkdir -p "build-fuzz/corpus/$name"
    echo "== $name for ${mode}s"
    "$target" -max_total_time="$mode" -max_len=8192 -print_final_stats=1 "build-fuzz/corpus/$name" 2>&1 \
      | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || status=1
  fi
done
exit $status
