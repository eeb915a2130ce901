# The image loader under libFuzzer (clang, ASan+UBSan, leak checks) for a bounded time.
set -euo pipefail
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUNO_BUILD_FUZZ=ON -DQUNO_BUILD_TESTS=OFF -DQUNO_BUILD_BENCH=OFF -DQUNO_BUILD_TOOLS=OFF \
  >/dev/null
cmake --build build/fuzz -j "${QUNO_JOBS}" --target image_loader_fuzz
mkdir -p build/fuzz/corpus
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build/fuzz/fuzz/image_loader_fuzz -max_total_time="${QUNO_FUZZ_SECONDS:-60}" -max_len=512 -len_control=0 \
  -rss_limit_mb=2048 -print_final_stats=1 build/fuzz/corpus
