#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the native build, then the same tests
# under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)

run_build() {
  local name=$1
  shift
  echo "=== ${name} ==="
  cmake -S . -B "build/${name}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/${name}" -j "${jobs}"
  ctest --test-dir "build/${name}" --output-on-failure -j "${jobs}"
}

run_build native
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build asan -DQUNO_SANITIZE=address -DQUNO_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_build tsan -DQUNO_SANITIZE=thread -DQUNO_BUILD_BENCH=OFF

echo "=== benchmarks (short runs) ==="
./build/native/bench/identify_bench 1000
