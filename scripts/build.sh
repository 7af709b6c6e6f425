#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1: a relative one inside the
# checkout, an absolute one as it is), with further CMake options, which override the
# defaults below: a quick-to-build debug configuration, given only when the folder is first
# configured, so that a folder keeps its build type unless the options name one. A first
# argument that starts with '-' is already an option, for build/. VORN_JOBS sets the number
# of parallel jobs (default: every processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  -h|--help) echo "usage: scripts/build.sh [DIR] [CMake options]   (VORN_JOBS, VORN_BUILD_TARGET: see the README)"; exit 0 ;;
esac
. "$top/scripts/owner.sh"
as_checkout_owner "$top/scripts/build.sh" "$@"
dir=build
case ${1:-} in
  ''|-*) ;;
  *) dir=$1; shift ;;
esac
case $dir in
  /*) ;;
  *) dir=$top/$dir ;;
esac
defaults=()
if [ ! -f "$dir/CMakeCache.txt" ]; then
  defaults=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g1")
fi
cmake -S "$top" -B "$dir" -G Ninja "${defaults[@]}" "$@" >/dev/null
# VORN_BUILD_TARGET builds the targets it names (and what they need) instead of everything.
cmake --build "$dir" --parallel "${VORN_JOBS:-$(nproc)}" ${VORN_BUILD_TARGET:+--target $VORN_BUILD_TARGET}
