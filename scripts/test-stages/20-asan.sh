# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source scripts/lib.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# -O1 (what the sanitizers ask for at least) with line tables only (-g1): a third less compile
# time than -O2 -g, and reports still name the file and line of each frame, inlined ones too.
flags="-O1 -g1 -DNDEBUG"
build_and_test asan all "${unity_build[@]}" -DQUNO_SANITIZE=address -DQUNO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags"
