# Short benchmark runs: each prints its ratio against a raw baseline of the same run.
set -euo pipefail
source scripts/lib.sh
configure_native
cmake --build build/native -j "${QUNO_JOBS:-$(nproc)}" >/dev/null
for bench in build/native/bench/*_bench; do
  "$bench" 1000
done

# quno serve and its page in headless Chromium over a readout at 100 per second: the server's
# CPU share and memory, the page's heap and delays, interval by interval (the full soak:
# node bench/soak.mjs --seconds 600).
(cd web && npm ci --no-audit --no-fund >/dev/null \
  && QUNO=../build/native/tools/quno QUNO_SIM=../build/native/tools/quno-sim node bench/soak.mjs --seconds 30 --every 10)
