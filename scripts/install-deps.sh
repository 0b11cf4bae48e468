#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing (as root or through sudo).
#   scripts/install-deps.sh          the packages of the build and the tests
#   scripts/install-deps.sh --fuzz   the same and the "fuzz:" lines (clang and its sanitizer runtime)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -vE '^\s*(#|$|fuzz:)' "$here/packages.txt")
if [ "${1:-}" = "--fuzz" ]; then
  mapfile -t -O "${#wanted[@]}" wanted < <(sed -nE 's/^fuzz:\s*//p' "$here/packages.txt")
fi
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
