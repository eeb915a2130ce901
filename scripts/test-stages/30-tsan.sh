# The same tests under ThreadSanitizer.
set -euo pipefail
source scripts/lib.sh
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build_and_test tsan -DQUNO_SANITIZE=thread -DQUNO_BUILD_BENCH=OFF
