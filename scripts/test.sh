#!/usr/bin/env bash
# Installs what the build needs, configures, builds everything into build/ and runs every test.
#   scripts/test.sh              the release build in build/
#   scripts/test.sh --sanitize   the same with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"

build=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DQEL_SANITIZE=ON -DQEL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The font cache of fontconfig (under every Qt window test) is never freed.
  export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp"
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
