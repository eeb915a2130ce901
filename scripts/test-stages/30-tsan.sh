# The unit and end-to-end tests under ThreadSanitizer: the library's threads, and those of quno
# serve and the tools (the realtime tests run the same threads, only slower).
set -euo pipefail
source scripts/lib.sh
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Built as the asan stage is (-O1, line tables).
flags="-O1 -g1 -DNDEBUG"
build_and_test tsan "unit|e2e" "${unity_build[@]}" -DQUNO_SANITIZE=thread -DQUNO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags"
