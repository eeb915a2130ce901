# The image parser and the answer decoders under libFuzzer (clang, ASan+UBSan, leak checks),
# each for a bounded time.
set -euo pipefail
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUNO_BUILD_FUZZ=ON -DQUNO_BUILD_TESTS=OFF -DQUNO_BUILD_BENCH=OFF -DQUNO_BUILD_TOOLS=OFF \
  >/dev/null
cmake --build build/fuzz -j "${QUNO_JOBS}" --target image_parser_fuzz answer_decoders_fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
seconds=${QUNO_FUZZ_SECONDS:-45}
run() {
  local target=$1 max_len=$2
  mkdir -p "build/fuzz/corpus-${target}"
  "build/fuzz/fuzz/${target}" -max_total_time="${seconds}" -max_len="${max_len}" -len_control=0 \
    -rss_limit_mb=2048 -print_final_stats=1 "build/fuzz/corpus-${target}"
}
# Both targets at once where there are two cores, each with its output in a log shown when
# it ends.
if (($(nproc) >= 2)); then
  run image_parser_fuzz 512 >build/fuzz/image_parser_fuzz.log 2>&1 & image_parser=$!
  run answer_decoders_fuzz 160 >build/fuzz/answer_decoders_fuzz.log 2>&1 & answer_decoders=$!
  status=0
  wait "$image_parser" || status=1
  cat build/fuzz/image_parser_fuzz.log
  wait "$answer_decoders" || status=1
  cat build/fuzz/answer_decoders_fuzz.log
  exit "$status"
fi
run image_parser_fuzz 512
run answer_decoders_fuzz 160
