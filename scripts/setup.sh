#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (run as root), then
# the npm packages of the add-on, as the checkout's owner. Safe to run again: present
# packages are skipped. With --packages it installs only the system packages.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/owner.sh"

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libtinyxml-dev
  clang libclang-rt-14-dev
  libx11-dev libxrandr-dev libxft-dev fontconfig fonts-dejavu-core xvfb xauth x11-xserver-utils
  libudev-dev umockdev libumockdev-dev libevdev-dev
  udev  # udevadm: the tests check vJoy devices against udev's own classification
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm come from Debian only where the machine has none of its own.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
# Debian's Node keeps its headers apart, in libnode-dev (with libuv1-dev); Node's own builds
# bring them beside the program.
node_headers=/usr/include/node/node_api.h
if command -v node >/dev/null 2>&1; then
  node_prefix=$(dirname "$(dirname "$(node -p process.execPath)")")
  [ -e "$node_headers" ] || node_headers=$node_prefix/include/node/node_api.h
fi
[ -e "$node_headers" ] || missing+=(libnode-dev)
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" != --packages ] || exit 0

as_checkout_owner "$top/scripts/setup.sh" "$@"
if [ -f "$top/package.json" ]; then
  (cd "$top" && npm install --no-audit --no-fund --loglevel=error)
fi
