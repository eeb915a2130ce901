#!/usr/bin/env bash
# Records the traces of tests/traces anew against the simulated instrument, with what quno
# prints beside each: after a change to the frames or to the simulator, run this, read the
# difference (quno trace show FILE) and commit it with the change.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "${QUNO_JOBS:-$(nproc)}" --target quno make-test-image
QUNO_MAKE_TEST_IMAGE=$PWD/build/native/tools/make-test-image/make-test-image \
  python3 tests/traces/recorded_traces_test.py --record "$PWD/build/native/tools/quno" tests/traces
