#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing (as root or through sudo).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
extra=("$@")
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
wanted+=("${extra[@]}")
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
