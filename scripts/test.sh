#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit and integration tests
# (CTest), the add-on's JavaScript tests (node --test), the tests again under the address
# and undefined-behaviour sanitizers, and the fuzzers for a bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${VORN_JOBS:-$(nproc)}

"$top/scripts/setup.sh"

echo "== build"
"$top/scripts/build.sh" build
echo "== ctest"
ctest --test-dir build --output-on-failure -j "$jobs" -LE fuzz

if compgen -G "vornhid_jsapi/tests/*.test.js" >/dev/null; then
  echo "== node --test"
  node --test --test-concurrency=1 vornhid_jsapi/tests/ scripts/tests/
fi

echo "== sanitizers"
"$top/scripts/build.sh" build-san -DVORN_SANITIZE=ON "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs" -LE 'fuzz|nosan'

echo "== fuzzers"
VORN_BUILD_TARGET=vorn_fuzzers "$top/scripts/build.sh" build-fuzz -DVORN_FUZZ=ON -DVORN_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore

echo "== all tests passed"
