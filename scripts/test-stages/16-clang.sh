# The clang build, with its lock analysis (-Wthread-safety), and its tests.
set -euo pipefail
source scripts/lib.sh
CC=clang CXX=clang++ build_and_test clang -DQUNO_BUILD_BENCH=OFF -DQUNO_THREAD_SAFETY_ANALYSIS=ON
