# The clang build, with its lock analysis (-Wthread-safety), and its unit tests. Unoptimised
# and without debug information (half the compile time): the analysis and clang's warnings
# are its front end's.
set -euo pipefail
source scripts/lib.sh
CC=clang CXX=clang++ build_and_test clang unit "${unity_build[@]}" -DCMAKE_BUILD_TYPE=None -DQUNO_BUILD_BENCH=OFF \
  -DQUNO_THREAD_SAFETY_ANALYSIS=ON
