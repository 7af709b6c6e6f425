#!/usr/bin/env bash
# Runs CTest on a build folder while CPU hogs keep the cores busy, to show the tests that
# only pass on a quiet machine. The hogs end with the script, however it ends: each also
# stops by itself once the script is gone.
#
#   scripts/load-test.sh [--hogs N] [--cores LIST] DIR [CTEST OPTIONS...]
#
#   --hogs N      hogs per core (default 2)
#   --cores LIST  a taskset core list ("0,1", "0-3"): hogs and tests run on those cores only
#                 (default: every core)
#   DIR           the build folder; CTest runs its tests at -j <cores>, with the options given
#                 after it (for example -LE 'fuzz|nosan' or -R '^hid_tests$')
set -euo pipefail
hogs=2 cores=''
while [ $# -gt 0 ]; do
  case $1 in
    --hogs) hogs=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || ! [[ $hogs =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [--hogs N] [--cores LIST] DIR [CTEST OPTIONS...]" >&2
  exit 2
fi
dir=$1
shift

# The cores to load, one number a line.
if [ -n "$cores" ]; then
  list=$(taskset -c "$cores" sh -c 'taskset -cp $$' | sed 's/.*: //')
else
  list=$(taskset -cp $$ | sed 's/.*: //')
fi
core_numbers=()
IFS=',' read -ra ranges <<<"$list"
for r in "${ranges[@]}"; do
  if [[ $r == *-* ]]; then
    for ((c = ${r%-*}; c <= ${r#*-}; c++)); do core_numbers+=("$c"); done
  else
    core_numbers+=("$r")
  fi
done

pids=()
stop_hogs() {
  if [ ${#pids[@]} -gt 0 ]; then kill "${pids[@]}" 2>/dev/null || true; fi
  pids=()
}
trap stop_hogs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A hog spins until it is killed or the script is gone (the check is what it spins on).
me=$$
for c in "${core_numbers[@]}"; do
  for ((i = 0; i < hogs; i++)); do
    taskset -c "$c" bash -c "while kill -0 $me 2>/dev/null; do :; done" &
    pids+=($!)
  done
done
echo "== load: $hogs hog(s) on each of cores ${core_numbers[*]}; ctest -j ${#core_numbers[@]} in $dir"

run=(ctest --test-dir "$dir" --output-on-failure -j "${#core_numbers[@]}" "$@")
if [ -n "$cores" ]; then run=(taskset -c "$cores" "${run[@]}"); fi
status=0
"${run[@]}" || status=$?
exit "$status"
