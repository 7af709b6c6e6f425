#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit and integration tests
# (CTest), the add-on's JavaScript tests (node --test), the tests again under the address
# and undefined-behaviour sanitizers, the threaded suites under the thread sanitizer, and the
# fuzzers for a bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  -h|--help) echo "usage: scripts/test.sh   (builds and runs every test; VORN_JOBS: see the README)"; exit 0 ;;
esac
cd "$top"
. "$top/scripts/owner.sh"
as_checkout_owner --packages "$top/scripts/test.sh" "$@"
jobs=${VORN_JOBS:-$(nproc)}

# Each stage begins with `stage NAME`. As it ends its time is printed: wall clock, and the
# CPU time of its programs (what a machine with fewer cores would have to spend).
stage_times=()
stage_name='' stage_start=0 stage_cpu=0
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) / hz }' "/proc/$$/stat"; }
stage() {
  if [ -n "$stage_name" ]; then
    stage_times+=("$stage_name: $((SECONDS - stage_start)) s, cpu $(($(cpu_seconds) - stage_cpu)) s")
    echo "== ${stage_times[-1]}"
  fi
  stage_name=$1 stage_start=$SECONDS stage_cpu=$(cpu_seconds)
  if [ -n "$stage_name" ]; then echo "== $stage_name"; fi
}
# A failing stage ends the run: the times so far, and which stage it was.
failed() {
  local status=$? name=$stage_name
  [ "$status" -ne 0 ] && [ -n "$name" ] || return 0
  stage ''
  printf '== %s\n' "${stage_times[@]}"
  echo "== failed in stage: $name (exit status $status)"
}
trap failed EXIT

stage setup
"$top/scripts/setup.sh"

stage build
"$top/scripts/build.sh" build
stage ctest
ctest --test-dir build --output-on-failure -j "$jobs" -LE fuzz

stage "node --test"
node --test --test-concurrency=1 vornhid_jsapi/tests/ scripts/tests/

stage "sanitizer build"
# The sanitizer builds are unoptimised, as the plain build is: instrumented code takes twice
# as long to compile at -O1, and the tests mostly wait on devices and clocks.
"$top/scripts/build.sh" build-san -DVORN_SANITIZE=ON
stage "sanitizer ctest"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs" -LE 'fuzz|nosan'

stage "node --test (sanitizers)"
# The add-on and the programs the tests start come from build-san. Node is not instrumented,
# so the address sanitizer's runtime is preloaded into it and every process it starts. The
# short allocation stacks let node.lsan.supp tell Node's blocks from ours (it says how). This
# runtime at times misreads the dynamic TLS of a module that came through dlopen (as the add-on
# does), and its leak checker then dies at exit: those blocks are left to the heap scan.
# The tests' limits stretch as the sanitizer build's own do.
LD_PRELOAD="$(gcc -print-file-name=libasan.so)" VORN_BUILD_DIR=build-san VORN_TEST_TIME_SCALE=2 \
  ASAN_OPTIONS=detect_leaks=1:malloc_context_size=4:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$top/vornhid_jsapi/tests/node.lsan.supp:print_suppressions=0" \
  node --test --test-concurrency=1 vornhid_jsapi/tests/

# The threaded suites, built alone with the programs their tests run.
stage "thread sanitizer build"
tsan_suites=(platform_tests hid_tests mapper_tests maplink_tests vjoy_tests cls_tests cls_sim_tests monitor_tests)
VORN_BUILD_TARGET="${tsan_suites[*]} vornhid-probe vorn-devsim" "$top/scripts/build.sh" build-tsan -DVORN_TSAN=ON
stage "thread sanitizer ctest"
TSAN_OPTIONS=second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R "^($(IFS='|'; echo "${tsan_suites[*]}"))\$"

stage "fuzzer build"
VORN_BUILD_TARGET=vorn_fuzzers "$top/scripts/build.sh" build-fuzz -DVORN_FUZZ=ON -DVORN_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
stage fuzzers
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore

stage ''
printf '== %s\n' "${stage_times[@]}"
echo "== all tests passed"
