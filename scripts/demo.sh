#!/usr/bin/env bash
# Installs what is needed, builds, starts the device simulator on the example scenario and
# runs the example application against it. With --no-build it runs on what is built. With
# --linux the application runs on the Linux backends instead (hidraw, evdev, udev, uinput),
# inside vorn-devsim --linux's umockdev testbed of the same scenario.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=1 linux=
for arg in "$@"; do
  case $arg in
    --no-build) build= ;;
    --linux) linux=1 ;;
    *) echo "usage: scripts/demo.sh [--no-build] [--linux]" >&2; exit 2 ;;
  esac
done
. "$top/scripts/owner.sh"
as_checkout_owner ${build:+--packages} "$top/scripts/demo.sh" "$@"
if [ -n "$build" ]; then "$top/scripts/setup.sh"; "$top/scripts/build.sh" build; fi

sim=$(mktemp -d)
devsim=
trap '[ -z "$devsim" ] || kill "$devsim" 2>/dev/null || true; wait || true; rm -rf "$sim"' EXIT
# A pipe folder of the demo's own, so that its mapper meets only its own application.
export VORN_PIPE_DIR=$sim/pipes

if [ -n "$linux" ]; then
  # The vJoy configuration in the demo's folder, not the user's, and vJoy "installed" there
  # as its installer would: x64/vJoyConfig.exe (our vJoyConfig) under the folder that the
  # registry's uninstall entry names.
  export XDG_CONFIG_HOME=$sim/config VORN_DEVSIM_DIR=$sim
  unset VORN_SIM
  mkdir -p "$sim/vJoy/x64" "$XDG_CONFIG_HOME/vorn"
  ln -s "$top/build/bin/vJoyConfig" "$sim/vJoy/x64/vJoyConfig.exe"
  node -e 'const [file, folder] = process.argv.slice(1);
    const key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1";
    require("fs").writeFileSync(file, JSON.stringify({HKEY_LOCAL_MACHINE: {[key]: {InstallLocation: folder}}}));' \
    "$XDG_CONFIG_HOME/vorn/registry.json" "$sim/vJoy"
  umockdev-wrapper build/bin/vorn-devsim --linux --dir "$sim" --scenario tools/scenarios/demo.json \
    -- node examples/demo.js
  exit
fi

build/bin/vorn-devsim --dir "$sim" --scenario tools/scenarios/demo.json &
devsim=$!
for _ in $(seq 200); do [ -S "$sim/devsim.sock" ] && break; sleep 0.05; done
[ -S "$sim/devsim.sock" ] || { echo "the device simulator did not start" >&2; exit 1; }
export VORN_SIM=$sim

node examples/demo.js
