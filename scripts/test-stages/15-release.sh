# A plain optimised g++ build, as a user makes it (its optimiser sees warnings the others do
# not), and its unit tests.
set -euo pipefail
source scripts/lib.sh
build_and_test release unit -DCMAKE_BUILD_TYPE=Release -DQUNO_BUILD_BENCH=OFF
