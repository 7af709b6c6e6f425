#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (run as root), then
# the npm packages of the add-on. Safe to run again: present packages are skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libtinyxml-dev
  clang libclang-rt-14-dev
  libx11-dev libxrandr-dev libxft-dev fontconfig fonts-dejavu-core xvfb xauth x11-xserver-utils
  libudev-dev umockdev libumockdev-dev libevdev-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm come from Debian only where the machine has none of its own.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$top/package.json" ]; then
  (cd "$top" && npm install --no-audit --no-fund --loglevel=error)
fi
