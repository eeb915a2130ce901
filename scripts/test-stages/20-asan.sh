# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source scripts/lib.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test asan all -DQUNO_SANITIZE=address -DQUNO_BUILD_BENCH=OFF
