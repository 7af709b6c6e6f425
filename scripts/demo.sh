#!/usr/bin/env bash
# Installs what is needed, builds, starts the device simulator on the example scenario and
# runs the example application against it. With --no-build it runs on what is built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
case ${1:-} in
  --no-build) ;;
  "") "$top/scripts/setup.sh"; "$top/scripts/build.sh" build ;;
  *) echo "usage: scripts/demo.sh [--no-build]" >&2; exit 2 ;;
esac

sim=$(mktemp -d)
devsim=
trap '[ -z "$devsim" ] || kill "$devsim" 2>/dev/null || true; wait || true; rm -rf "$sim"' EXIT
build/bin/vorn-devsim --dir "$sim" --scenario tools/scenarios/demo.json &
devsim=$!
for _ in $(seq 200); do [ -S "$sim/devsim.sock" ] && break; sleep 0.05; done
[ -S "$sim/devsim.sock" ] || { echo "the device simulator did not start" >&2; exit 1; }
export VORN_SIM=$sim
# A pipe folder of the demo's own, so that its mapper meets only its own application.
export VORN_PIPE_DIR=$sim/pipes

node examples/demo.js
