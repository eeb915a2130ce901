# The libFuzzer targets (clang, ASan+UBSan, leak checks), each for a bounded time: the image
# parser and the answer decoders for the longest, the trace reader, the frame builders against
# the table of frame kinds, the resync's block finder and quno serve's parsing for a short
# run each.
set -euo pipefail
targets=(image_parser_fuzz answer_decoders_fuzz trace_reader_fuzz frame_builders_fuzz
  block_finder_fuzz serve_parsing_fuzz)
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUNO_BUILD_FUZZ=ON -DQUNO_BUILD_TESTS=OFF -DQUNO_BUILD_BENCH=OFF -DQUNO_BUILD_TOOLS=OFF \
  >/dev/null
cmake --build build/fuzz -j "${QUNO_JOBS:-$(nproc)}" --target "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
seconds=${QUNO_FUZZ_SECONDS:-45}
short_seconds=${QUNO_FUZZ_SHORT_SECONDS:-10}
# The recorded traces start the trace reader off with whole events to take apart.
trace_seeds=$(git ls-files 'tests/traces/*.jsonl' | paste -sd, -)
run() {
  local target=$1 max_len=$2 time=$3
  shift 3
  mkdir -p "build/fuzz/corpus-${target}"
  "build/fuzz/fuzz/${target}" -max_total_time="${time}" -max_len="${max_len}" -len_control=0 \
    -rss_limit_mb=2048 -print_final_stats=1 "$@" "build/fuzz/corpus-${target}"
}
# Target, input length limit, seconds, further options; the long runs first.
runs=("image_parser_fuzz 512 $seconds" "answer_decoders_fuzz 160 $seconds"
  "trace_reader_fuzz 2048 $short_seconds -seed_inputs=$trace_seeds"
  "frame_builders_fuzz 256 $short_seconds" "block_finder_fuzz 1024 $short_seconds"
  "serve_parsing_fuzz 512 $short_seconds")
# As many at once as the stage has cores, each with its output in a log shown when all have
# ended: on two cores the short runs follow the long ones, on six or more all run side by side.
at_once=${QUNO_JOBS:-$(nproc)}
rm -f build/fuzz/*.status
for entry in "${runs[@]}"; do
  read -r -a args <<<"$entry"
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
  {
    rc=0
    run "${args[@]}" >"build/fuzz/${args[0]}.log" 2>&1 || rc=$?
    echo "$rc" >"build/fuzz/${args[0]}.status"
  } &
done
wait
status=0
for entry in "${runs[@]}"; do
  read -r target _ <<<"$entry"
  cat "build/fuzz/${target}.log"
  if [[ $(cat "build/fuzz/${target}.status" 2>/dev/null) != 0 ]]; then
    echo "fuzz: ${target} failed (build/fuzz/${target}.log)"
    status=1
  fi
done
exit "$status"
