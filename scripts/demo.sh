#!/usr/bin/env bash
# Installs what is needed, builds, starts the device simulator on the example scenario and
# runs the example application against it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build

sim=$(mktemp -d)
trap 'kill "$devsim" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$sim"' EXIT
build/bin/vorn-devsim --dir "$sim" --scenario tools/scenarios/demo.json &
devsim=$!
for _ in $(seq 100); do [ -S "$sim/devsim.sock" ] && break; sleep 0.05; done
export VORN_SIM=$sim

if [ -f examples/demo.js ]; then
  node examples/demo.js
else
  build/bin/vornhid-probe --seconds 2
  build/bin/vorn-devsim ctl --dir "$sim" '{"cmd":"unplug","device":"stick"}'
fi
