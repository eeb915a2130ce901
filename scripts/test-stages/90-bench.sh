# Short benchmark runs: each prints its ratio against a raw baseline of the same run.
set -euo pipefail
for bench in build/native/bench/*_bench; do
  "$bench" 1000
done
