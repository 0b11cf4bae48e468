#!/usr/bin/env bash
# The package test of CTest: builds the package from the build tree into
# <build>/package-test (apart from scripts/package.sh's <build>/package) and checks it.
#   tests/package/run.sh BUILD CPACK
set -euo pipefail
build=$1
cpack=$2
rm -rf "$build/package-test"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$build/package-test" >/dev/null
exec "$(dirname "$0")/check.sh" "$(ls "$build"/package-test/*.deb)" "$build"
