#!/usr/bin/env bash
# Builds the Debian package of the system with CPack from the build in build/ (or $BUILD):
#   scripts/package.sh            configure and build if needed, then make the package
#   scripts/package.sh --check    the same, then check the package (tests/package/check.sh)
# The package lands in <build>/package/ and its path is printed last.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build}
check=0
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
  esac
done
"$top/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja
fi
if grep -q '^QEL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "package.sh: $build is a sanitizer build; package a release build" >&2
  exit 1
fi
cmake --build "$build"
rm -f "$build"/package/*.deb
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
deb=$(ls "$build"/package/*.deb)
if [ "$check" = 1 ]; then
  "$top/tests/package/check.sh" "$deb" "$build"
fi
echo "$deb"
